/*
 * Turns hotkey labels into modifier bits and key codes with a key table parsed from embedded JSON.
 * hotkey_bindings_of passes each stored label to parse_hotkey, which splits it at "+" and looks up
 * every part. One unknown part rejects the whole label, and that hotkey's default takes its place.
 */
#include "app/hotkeys.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/settings.hpp"
#include "base/text.hpp"
#include "base/text_fold.hpp"

namespace quorrix::app {

// The key table's file, embedded by the build (hotkey_keys_table.cpp.in).
extern const char* const kHotkeyKeysJson;

namespace {

std::vector<HotkeyKey> read_table() {
  std::vector<HotkeyKey> keys;
  // With exceptions off, malformed text gives a discarded value, which fails the object test below
  // and leaves the table empty.
  auto json = nlohmann::json::parse(kHotkeyKeysJson, nullptr, false);
  if (!json.is_object() || !json.contains("keys") || !json["keys"].is_array()) return keys;
  for (const auto& k : json["keys"]) {
    HotkeyKey key{k.value("name", ""), k.value("aliases", std::vector<std::string>{}), k.value("vk", 0u), k.value("keysym", 0u)};
    // Key code 0 means "no key" in a binding, so an entry with it could never be used.
    if (!key.name.empty() && key.vk != 0) keys.push_back(std::move(key));
  }
  return keys;
}

// The first match in table order wins; within one entry the name is tried before its aliases.
std::optional<std::uint32_t> key_code_of(std::string_view part) {
  const std::string wanted = ascii_lower(part);
  for (const auto& key : hotkey_keys()) {
    if (ascii_lower(key.name) == wanted) return key.vk;
    for (const auto& alias : key.aliases)
      if (ascii_lower(alias) == wanted) return key.vk;
  }
  return std::nullopt;
}

// Expects lower case. Zero says the word is no modifier, which sends parse_hotkey on to the key
// table.
std::uint32_t modifier_of(std::string_view word) {
  if (word == "alt") return 0x1;
  if (word == "ctrl" || word == "control") return 0x2;
  if (word == "shift") return 0x4;
  if (word == "win" || word == "super") return 0x8;
  return 0;
}

}  // namespace

const std::vector<HotkeyKey>& hotkey_keys() {
  // Built on first use, once even with several threads calling, so returned references stay valid
  // while the program runs.
  static const std::vector<HotkeyKey> keys = read_table();
  return keys;
}

std::optional<std::uint32_t> hotkey_keysym(std::uint32_t vk) {
  for (const auto& key : hotkey_keys())
    if (key.vk == vk) return key.keysym;
  return std::nullopt;
}

std::optional<HotkeyBinding> parse_hotkey(std::string_view text) {
  const std::string label = trim_unicode_space(text);
  if (label.empty()) return std::nullopt;
  HotkeyBinding binding;
  std::string_view rest = label;
  // "Ctrl+Alt+R" takes three rounds: 0x2, then 0x1 make modifiers 3, and the last part, with no
  // "+" left, sets the key to 82 and ends the loop.
  for (bool more = true; more;) {
    const auto plus = rest.find('+');
    more = plus != std::string_view::npos;
    const std::string part = trim_unicode_space(rest.substr(0, plus));
    if (more) rest.remove_prefix(plus + 1);
    if (auto bit = modifier_of(ascii_lower(part))) {
      binding.modifiers |= bit;
    } else if (auto key = key_code_of(part)) {
      binding.key = *key;  // a later key name replaces an earlier one
    } else {
      return std::nullopt;
    }
  }
  // Refuses incomplete labels such as "R" or "Ctrl+Alt".
  if (binding.modifiers == 0 || binding.key == 0) return std::nullopt;
  return binding;
}

HotkeyBindings hotkey_bindings_of(const config::SettingsStore& settings) {
  // Each setting falls back on its own, so one bad label leaves the other two as stored.
  auto read = [&](std::string_view key, HotkeyBinding fallback) {
    return parse_hotkey(settings.get(key).value_or("")).value_or(fallback);
  };
  return {read("dpsMeter.hotkey", kDefaultReloadHotkey), read("dpsMeter.toggleWindowHotkey", kDefaultToggleHotkey),
          read("dpsMeter.lockHotkey", kDefaultLockHotkey)};
}

}  // namespace quorrix::app
