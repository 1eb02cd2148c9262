#pragma once
// Reads a JSON object whose member names are codes straight into a map, as
// the parser goes, without a JSON value in between: a table of 60,000 names
// costs little more than its parse.
//
// It reads what the loaders read from the document's ordered value: members
// in the order of their first appearance, a repeated name keeping its last
// value. So when two names stand for one code ("12" and "+12") the one that
// first appears later wins, with its last value, and a member whose last value
// the shape cannot use is left out.
//
// A Shape gives:
//   using Code, Value, Draft, Map;               Map is Code -> Value
//   static constexpr bool kUnusableRejects;     an unusable value (under any
//                                               name) rejects the whole table
//   static std::optional<Code> code(std::string_view name);
//   static std::optional<Value> scalar(JsonScalar& value);
//   static void field(Draft& draft, std::string_view name, JsonScalar& value);
//   static std::optional<Value> object(Draft&& draft);   after the last field
// An object value is read from its own members (`field`, in document order,
// starting from a default Draft); a value inside it that is no scalar comes as
// one of kind `container`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorrix {

struct JsonScalar {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, container };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  const std::string* text = nullptr;  // the parser's own
};

template <class Shape> class CodeTableReader {
 public:
  using Code = typename Shape::Code;
  using Value = typename Shape::Value;
  using Draft = typename Shape::Draft;
  using Map = typename Shape::Map;
  using Json = nlohmann::json;

  // `under`: the table is the root's member of that name (the last one of it),
  // else the root itself.
  explicit CodeTableReader(std::optional<std::string_view> under = std::nullopt) : under_(under) {}

  // The table, or none when the text is no JSON value, the table is no object,
  // or (kUnusableRejects) a member's value is unusable.
  std::optional<Map> read(std::string_view text) && {
    if (!Json::sax_parse(text.begin(), text.end(), this, Json::input_format_t::json, /*strict=*/true)) {
      return std::nullopt;
    }
    return std::move(*this).table();
  }
  // The same after this reader, as a SAX handler, went through a whole text.
  std::optional<Map> table() && {
    if (!found_ || (Shape::kUnusableRejects && !unusable_.empty())) return std::nullopt;
    return std::move(map_);
  }

  // nlohmann's SAX interface.
  bool null() { return scalar({JsonScalar::Kind::null}); }
  bool boolean(bool v) { return scalar({JsonScalar::Kind::boolean, v}); }
  bool number_integer(Json::number_integer_t v) { return scalar({JsonScalar::Kind::integer, false, v}); }
  bool number_unsigned(Json::number_unsigned_t v) {
    return scalar({JsonScalar::Kind::unsigned_integer, false, 0, v});
  }
  bool number_float(Json::number_float_t, const std::string&) { return scalar({JsonScalar::Kind::floating}); }
  bool string(std::string& v) { return scalar({JsonScalar::Kind::string, false, 0, 0, &v}); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has none
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool key(std::string& name) {
    if (depth_ == skip_from_) {
      if (depth_ == 1 && under_) {
        // A root member: only the table's own name matters.
        if (name != *under_) skip_value_ = true;
      } else if (depth_ == table_depth()) {
        member_name_.swap(name);
        member_code_ = Shape::code(member_name_);
      } else {
        field_name_.swap(name);
      }
    }
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Where the reader stands: depth_ open containers; skip_from_ the depth at
  // which events still count (deeper ones belong to a value being passed over).
  std::size_t table_depth() const { return under_ ? 2 : 1; }

  bool scalar(JsonScalar value) {
    if (depth_ != skip_from_) return true;
    if (skip_value_) {
      skip_value_ = false;
      return true;
    }
    if (depth_ == 0) return true;  // the root is no object: no table
    if (depth_ == 1 && under_) {
      table_is_scalar();
      return true;
    }
    if (depth_ == table_depth()) {
      member(Shape::scalar(value));
    } else {
      Shape::field(draft_, field_name_, value);
    }
    return true;
  }

  bool open(bool is_object) {
    ++depth_;
    if (depth_ - 1 != skip_from_) return true;
    const std::size_t at = depth_ - 1;  // the depth the value stands at
    if (skip_value_) {
      skip_value_ = false;
      return true;  // skip_from_ stays below: the whole value is passed over
    }
    if (at == 0) {
      if (is_object && !under_) begin_table();
      if (is_object) skip_from_ = 1;
      return true;
    }
    if (at == 1 && under_) {
      if (is_object) {
        begin_table();
        skip_from_ = 2;
      } else {
        table_is_scalar();
      }
      return true;
    }
    if (at == table_depth() && is_object) {
      draft_ = Draft{};
      skip_from_ = depth_;
      return true;
    }
    if (at == table_depth()) {
      member(std::nullopt);  // an array is no value of any shape
    } else {
      JsonScalar other{JsonScalar::Kind::container};
      Shape::field(draft_, field_name_, other);
    }
    return true;
  }

  bool close() {
    const bool counted = depth_ == skip_from_;
    --depth_;
    if (!counted) return true;
    skip_from_ = depth_;
    if (depth_ == table_depth()) member(Shape::object(std::move(draft_)));
    return true;
  }

  void begin_table() {
    found_ = true;
    map_.clear();
    mixed_.clear();
    unusable_.clear();
    position_ = 0;
  }
  void table_is_scalar() {
    found_ = false;
    map_.clear();
  }

  // A member of the table with the name just read.
  void member(std::optional<Value> value) {
    if constexpr (Shape::kUnusableRejects) {
      if (!value) {
        unusable_.insert(member_name_);
      } else if (!unusable_.empty()) {
        unusable_.erase(member_name_);
      }
    }
    if (!member_code_) return;
    ++position_;
    const Code code = *member_code_;
    const std::uint64_t form = name_form(member_name_);
    if (!mixed_.empty()) {
      if (auto it = mixed_.find(code); it != mixed_.end()) {
        settle(code, it->second, form, std::move(value));
        return;
      }
    }
    if (form == kPlainForm && value) {
      map_.insert_or_assign(code, std::move(*value));
      return;
    }
    // The code's first name in another form, or its first unusable value:
    // from now on each of its names is kept apart. Until now it had only its
    // plain name, each time with a value that counted.
    auto& names = mixed_[code];
    if (auto it = map_.find(code); it != map_.end()) names.push_back({kPlainForm, 0, std::move(it->second)});
    settle(code, names, form, std::move(value));
  }

  // One name of a code, as its form, where it first appeared and its last value.
  struct Name {
    std::uint64_t form;
    std::size_t first;
    std::optional<Value> last;
  };

  void settle(Code code, std::vector<Name>& names, std::uint64_t form, std::optional<Value> value) {
    Name* same = nullptr;
    for (auto& name : names) {
      if (name.form == form) same = &name;
    }
    if (same) {
      same->last = std::move(value);
    } else {
      names.push_back({form, position_, std::move(value)});
    }
    const Name* winner = nullptr;
    for (const auto& name : names) {
      if (name.last && (!winner || name.first > winner->first)) winner = &name;
    }
    if (winner) {
      map_.insert_or_assign(code, *winner->last);
    } else {
      map_.erase(code);
    }
  }

  // The names of one code differ only in a sign and leading zeros, so the sign
  // and the length tell them apart. The code's own decimal text is form 0.
  static constexpr std::uint64_t kPlainForm = 0;
  static std::uint64_t name_form(std::string_view name) {
    const bool sign = name[0] == '+' || name[0] == '-';
    const std::string_view digits = name.substr(sign ? 1 : 0);
    const bool plain = name[0] != '+' && !(digits[0] == '0' && (digits.size() > 1 || sign));
    if (plain) return kPlainForm;
    return name.size() * 3 + (name[0] == '+' ? 1 : name[0] == '-' ? 2 : 0);
  }

  std::optional<std::string_view> under_;
  std::size_t depth_ = 0;
  std::size_t skip_from_ = 0;
  bool skip_value_ = false;
  bool found_ = false;

  std::string member_name_;
  std::optional<Code> member_code_;
  std::string field_name_;
  Draft draft_{};

  Map map_;
  std::unordered_map<Code, std::vector<Name>> mixed_;
  std::unordered_set<std::string> unusable_;  // names whose last value is unusable
  std::size_t position_ = 0;
};

}  // namespace quorrix
