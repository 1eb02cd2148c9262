#pragma once
// What the hotkey thread found when it took the hotkeys: the ones the desktop
// refused because another program holds them. The pages read it through the
// diagnostics command, so the Keybinds tab can say so. A binding changed in the
// settings is passed to the thread through it, to be taken at once.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/hotkeys.hpp"

namespace quorrix::app {

// A refused hotkey: the settings key it was read from and the label of the
// binding tried.
struct UnavailableHotkey {
  std::string setting_key;
  std::string label;
  bool operator==(const UnavailableHotkey&) const = default;
};

class HotkeyRegistration {
 public:
  // True when the list differs from the one before.
  bool set(std::vector<UnavailableHotkey> unavailable);
  std::vector<UnavailableHotkey> unavailable() const;
  // As the pages read it: [{"label", "settingKey"}].
  Json unavailable_json() const;

  // The hotkey thread's wake while it runs (an empty function when it ends).
  void set_wake(std::function<void()> wake);
  // A hotkey setting changed: the thread reads the three again.
  void ask_rebind();
  // Whether a rebind was asked since the last call.
  bool take_rebind();

 private:
  mutable std::mutex mu_;
  std::vector<UnavailableHotkey> unavailable_;
  std::function<void()> wake_;
  std::atomic<bool> rebind_{false};
};

// The settings keys of the three hotkeys.
bool is_hotkey_setting(std::string_view key);

// The label of a binding as the page stores it: the modifiers in the order Ctrl,
// Alt, Shift, Win, then the key's name, joined by "+" ("Ctrl+Alt+Up"); the key
// code in hexadecimal for a key outside the table.
std::string hotkey_label(HotkeyBinding binding);

}  // namespace quorrix::app
