#pragma once
// JSON values that keep their members in the order they were written, read and
// built in time linear in their size. nlohmann's ordered object finds a member
// by walking the ones before it, so its own parser and `object[key] = value`
// cost the square of the member count: a table or request of 100,000 members
// took tens of seconds.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorrix {

// The value of the text as nlohmann::ordered_json::parse(text, nullptr, false)
// gives it: members in the order of their first appearance, a repeated name
// keeping its last value; a discarded value when the text is not one JSON value.
nlohmann::ordered_json parse_ordered_json(std::string_view text);

// Adds a member the caller knows the object does not have yet, without looking
// for it; `object` must be an object.
void append_new_member(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value);

}  // namespace quorrix
