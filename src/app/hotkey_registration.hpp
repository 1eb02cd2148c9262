#pragma once
// What the hotkey thread found when it took the hotkeys at start: the ones the
// desktop refused because another program holds them. The pages read it
// through the diagnostics command, so the Keybinds tab can say so.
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
  void set(std::vector<UnavailableHotkey> unavailable);
  std::vector<UnavailableHotkey> unavailable() const;

 private:
  mutable std::mutex mu_;
  std::vector<UnavailableHotkey> unavailable_;
};

// The label of a binding as the page stores it: the modifiers in the order Ctrl,
// Alt, Shift, Win, then the key's name, joined by "+" ("Ctrl+Alt+Up"); the key
// code in hexadecimal for a key outside the table.
std::string hotkey_label(HotkeyBinding binding);

}  // namespace quorrix::app
