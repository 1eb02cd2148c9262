#include "base/ordered_json.hpp"

#include <functional>
#include <utility>
#include <vector>

namespace quorrix {
namespace {

using Json = nlohmann::ordered_json;
using Members = std::vector<std::pair<std::string, Json>>;

// Objects this small are searched member by member; larger ones get an index.
constexpr std::size_t kIndexFrom = 16;
constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

// Positions of an object's members by name: open addressing over the member
// list itself, so no name is stored twice.
class NameIndex {
 public:
  std::size_t find(const Members& members, std::string_view name) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == name) return i;
      }
      return kAbsent;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(name) & mask;; at = (at + 1) & mask) {
      const std::size_t slot = slots_[at];
      if (slot == 0) return kAbsent;
      if (members[slot - 1].first == name) return slot - 1;
    }
  }
  // Takes in the member just appended at the end.
  void added(const Members& members) {
    if (slots_.empty() && members.size() < kIndexFrom) return;
    if (members.size() * 2 > slots_.size()) {
      std::size_t size = 64;
      while (size < members.size() * 4) size *= 2;
      slots_.assign(size, 0);
      for (std::size_t i = 0; i < members.size(); ++i) insert(members, i);
      return;
    }
    insert(members, members.size() - 1);
  }

 private:
  void insert(const Members& members, std::size_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = std::hash<std::string_view>{}(members[position].first) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = position + 1;
  }

  std::vector<std::size_t> slots_;  // member position + 1; 0 is free
};

// Builds the value as nlohmann's own parser does. An object's members gather
// in a list of their own, with a name index in place of the library's walk
// over the members, and move into the object when it closes.
class OrderedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json root;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t&) { return false; }  // JSON text has none
  bool start_object(std::size_t) {
    open_.push_back({place(Json(Json::value_t::object)), true, {}, {}});
    return true;
  }
  bool key(string_t& name) {
    Open& top = open_.back();
    if (const std::size_t found = top.index.find(top.members, name); found != kAbsent) {
      slot_ = &top.members[found].second;
      return true;
    }
    top.members.emplace_back(std::move(name), nullptr);
    top.index.added(top.members);
    slot_ = &top.members.back().second;
    return true;
  }
  bool end_object() {
    Open& top = open_.back();
    auto& object = top.value->get_ref<Json::object_t&>();
    object.reserve(top.members.size());
    for (auto& [name, value] : top.members) object.Container::emplace_back(std::move(name), std::move(value));
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back({place(Json(Json::value_t::array)), false, {}, {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Open {
    Json* value;
    bool is_object;
    Members members;  // an object's, until it closes
    NameIndex index;
  };

  // Where the next value goes: the root, the end of the open array, or the
  // member whose name was just read. What an open container's pointer points
  // at stays put: nothing is added to a container while one inside it is open.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Open& top = open_.back();
    if (!top.is_object) {
      auto& items = top.value->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  template <class V> bool put(V&& value) {
    place(Json(std::forward<V>(value)));
    return true;
  }

  std::vector<Open> open_;
  Json* slot_ = nullptr;
};

}  // namespace

Json parse_ordered_json(std::string_view text) {
  OrderedBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true))
    return Json(Json::value_t::discarded);
  return std::move(builder.root);
}

void append_new_member(Json& object, std::string key, Json value) {
  object.get_ref<Json::object_t&>().Container::emplace_back(std::move(key), std::move(value));
}

}  // namespace quorrix
