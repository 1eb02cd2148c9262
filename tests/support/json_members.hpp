#pragma once
// Readable JSON object fixtures: members as (key, JSON value text) pairs in order,
// with single members replaced, added or removed per test case.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace quorrix::testing {

class JsonMembers {
 public:
  JsonMembers(std::initializer_list<std::pair<std::string, std::string>> members) : members_(members) {}

  // Replaces the first member of that key, or appends it.
  JsonMembers set(const std::string& key, const std::string& value) const {
    JsonMembers out = *this;
    for (auto& [k, v] : out.members_) {
      if (k == key) {
        v = value;
        return out;
      }
    }
    out.members_.emplace_back(key, value);
    return out;
  }
  // Appends a member even when the key is already there.
  JsonMembers add(const std::string& key, const std::string& value) const {
    JsonMembers out = *this;
    out.members_.emplace_back(key, value);
    return out;
  }
  JsonMembers drop(std::initializer_list<std::string> keys) const {
    JsonMembers out = *this;
    for (const auto& key : keys) std::erase_if(out.members_, [&](const auto& m) { return m.first == key; });
    return out;
  }
  std::string text() const {
    std::string s = "{";
    for (const auto& [k, v] : members_) s += (s.size() > 1 ? ",\"" : "\"") + k + "\":" + v;
    return s + "}";
  }
  // The values alone, in order, as the array form of the record.
  std::string array(std::size_t count) const {
    std::string s = "[";
    for (std::size_t i = 0; i < count && i < members_.size(); ++i) s += (i ? "," : "") + members_[i].second;
    return s + "]";
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// The error text without the " at line L column C" that readers of text append.
inline std::string without_position(std::string error) {
  const auto at = error.rfind(" at line ");
  if (at != std::string::npos) error.resize(at);
  return error;
}

}  // namespace quorrix::testing
