/*
 * Keeps the current list of unavailable hotkeys behind a mutex and passes rebind requests to the
 * hotkey thread. That thread's loop stores the list with set on each pass and collects a request
 * with take_rebind.
 */
#include "app/hotkey_registration.hpp"

#include <fmt/format.h>

#include <utility>

namespace quorrix::app {

// Entry order counts in the comparison. The hotkey loop emits "hotkeys-changed" only on true, so a
// pass that finds the same list stays silent.
bool HotkeyRegistration::set(std::vector<UnavailableHotkey> unavailable) {
  std::lock_guard lock(mu_);
  if (unavailable_ == unavailable) return false;
  unavailable_ = std::move(unavailable);
  return true;
}

Json HotkeyRegistration::unavailable_json() const {
  Json list = Json::array();
  for (const auto& h : unavailable()) list.push_back(Json{{"label", h.label}, {"settingKey", h.setting_key}});
  return list;
}

void HotkeyRegistration::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

void HotkeyRegistration::ask_rebind() {
  // Raised before the wake, so the woken loop finds it; without a wake it stays set until
  // take_rebind. The wake runs under the mutex, so it must not call back into functions here that
  // lock it.
  rebind_ = true;
  std::lock_guard lock(mu_);
  if (wake_) wake_();
}

bool HotkeyRegistration::take_rebind() { return rebind_.exchange(false); }

bool is_hotkey_setting(std::string_view key) {
  return key == "dpsMeter.hotkey" || key == "dpsMeter.toggleWindowHotkey" || key == "dpsMeter.lockHotkey";
}

std::vector<UnavailableHotkey> HotkeyRegistration::unavailable() const {
  std::lock_guard lock(mu_);
  return unavailable_;
}

std::string hotkey_label(HotkeyBinding binding) {
  std::string label;
  // This list sets the label's order, not the bit values: modifiers 3 give "Ctrl+Alt+".
  for (auto [bit, name] : {std::pair{0x2u, "Ctrl"}, {0x1u, "Alt"}, {0x4u, "Shift"}, {0x8u, "Win"}})
    if (binding.modifiers & bit) label += std::string(name) + "+";
  for (const auto& key : hotkey_keys())
    if (key.vk == binding.key) return label + key.name;
  return label + fmt::format("{:#x}", binding.key);
}

}  // namespace quorrix::app
