#pragma once
// The global hotkeys: reload, show/hide and the overlay lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"

namespace quorrix::config {
class SettingsStore;
}

namespace quorrix::app {

// Modifier bits: 1 Alt, 2 Ctrl, 4 Shift, 8 Win.
struct HotkeyBinding {
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;  // virtual-key code
  bool operator==(const HotkeyBinding&) const = default;
};

// Combinations that the usual Linux desktops leave free: Ctrl+Alt with an
// arrow switches workspaces on most of them, and Ctrl+Alt+L locks the session.
inline constexpr HotkeyBinding kDefaultReloadHotkey{3, 82};   // Ctrl+Alt+R
inline constexpr HotkeyBinding kDefaultToggleHotkey{3, 72};   // Ctrl+Alt+H
inline constexpr HotkeyBinding kDefaultLockHotkey{3, 79};     // Ctrl+Alt+O

struct HotkeyBindings {
  HotkeyBinding reload = kDefaultReloadHotkey;
  HotkeyBinding toggle = kDefaultToggleHotkey;
  HotkeyBinding lock = kDefaultLockHotkey;
};

// One key a hotkey may use, from the table the page shares (src/app/hotkey_keys.json):
// the name a label stores, other names a label may use, the virtual-key code of the
// binding and the X11 keysym the key is grabbed by.
struct HotkeyKey {
  std::string name;
  std::vector<std::string> aliases;
  std::uint32_t vk = 0;
  std::uint32_t keysym = 0;
};

// The shared key table, in its file's order.
const std::vector<HotkeyKey>& hotkey_keys();

// The keysym of a binding's key code; none for a code outside the table.
std::optional<std::uint32_t> hotkey_keysym(std::uint32_t vk);

// A label such as "Ctrl+Alt+R": modifier words and one key name of the table, joined by
// "+", compared without regard to case. None for a text that is no hotkey (no modifier,
// no key, or a part that is neither).
std::optional<HotkeyBinding> parse_hotkey(std::string_view text);

// The three bindings the settings hold, each default in the place of a text that is no hotkey.
HotkeyBindings hotkey_bindings_of(const config::SettingsStore& settings);

// Ids of the three hotkeys.
inline constexpr int kReloadHotkeyId = 1;
inline constexpr int kToggleHotkeyId = 2;
inline constexpr int kLockHotkeyId = 3;

// Starts the hotkey thread, which grabs the bindings and polls every 50 ms
// while `running` stays set and the program runs. Without desktop hotkeys no
// thread starts.
void run_hotkey_thread(const App& app, HotkeyBindings bindings, std::shared_ptr<std::atomic<bool>> running);

// What a press of the hotkey with this id does (the hotkey thread runs it).
void handle_hotkey(const App& app, int id);

}  // namespace quorrix::app
