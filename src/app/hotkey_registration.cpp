#include "app/hotkey_registration.hpp"

#include <fmt/format.h>

#include <utility>

namespace quorrix::app {

void HotkeyRegistration::set(std::vector<UnavailableHotkey> unavailable) {
  std::lock_guard lock(mu_);
  unavailable_ = std::move(unavailable);
}

std::vector<UnavailableHotkey> HotkeyRegistration::unavailable() const {
  std::lock_guard lock(mu_);
  return unavailable_;
}

std::string hotkey_label(HotkeyBinding binding) {
  std::string label;
  for (auto [bit, name] : {std::pair{0x2u, "Ctrl"}, {0x1u, "Alt"}, {0x4u, "Shift"}, {0x8u, "Win"}})
    if (binding.modifiers & bit) label += std::string(name) + "+";
  for (const auto& key : hotkey_keys())
    if (key.vk == binding.key) return label + key.name;
  return label + fmt::format("{:#x}", binding.key);
}

}  // namespace quorrix::app
