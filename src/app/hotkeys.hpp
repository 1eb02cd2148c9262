#pragma once
// The global hotkeys: reload, show/hide and the overlay lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app.hpp"

namespace quorrix::app {

// Modifier bits: 1 Alt, 2 Ctrl, 4 Shift, 8 Win.
struct HotkeyBinding {
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;  // virtual-key code
  bool operator==(const HotkeyBinding&) const = default;
};

inline constexpr HotkeyBinding kDefaultReloadHotkey{3, 82};   // Ctrl+Alt+R
inline constexpr HotkeyBinding kDefaultToggleHotkey{3, 38};   // Ctrl+Alt+Up
inline constexpr HotkeyBinding kDefaultLockHotkey{3, 76};     // Ctrl+Alt+L

struct HotkeyBindings {
  HotkeyBinding reload = kDefaultReloadHotkey;
  HotkeyBinding toggle = kDefaultToggleHotkey;
  HotkeyBinding lock = kDefaultLockHotkey;
};

// None for a text that is no hotkey.
std::optional<HotkeyBinding> parse_hotkey(std::string_view text);

// Starts the hotkey thread, which polls while `running` stays set.
void run_hotkey_thread(const App& app, HotkeyBindings bindings, std::shared_ptr<std::atomic<bool>> running);

}  // namespace quorrix::app
