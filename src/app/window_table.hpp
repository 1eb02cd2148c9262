#pragma once
// The open windows of a window host, by label: the look-ups every host makes
// and the texts of their failures, kept in one place so the hosts answer alike.
#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorrix::app {

inline std::string window_not_found_text(std::string_view label) {
  return fmt::format("window not found: {}", label);
}

inline std::string window_exists_text(std::string_view label) {
  return fmt::format("a window with the label {} already exists", label);
}

// Not locked: each host guards it as it guards the rest of its windows.
template <class Window>
class WindowTable {
 public:
  bool contains(std::string_view label) const { return windows_.find(label) != windows_.end(); }
  bool empty() const { return windows_.empty(); }

  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    out.reserve(windows_.size());
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  }

  Window* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
  }
  const Window* find(std::string_view label) const { return const_cast<WindowTable*>(this)->find(label); }

  // The window with the label, or the not-found text.
  Result<Window*> get(std::string_view label) {
    if (Window* w = find(label)) return w;
    return Err(window_not_found_text(label));
  }
  Result<const Window*> get(std::string_view label) const {
    if (const Window* w = find(label)) return w;
    return Err(window_not_found_text(label));
  }

  // Adds the window under its label, or fails when one is open with that label.
  Result<Window*> add(std::string label, Window window) {
    if (contains(label)) return Err(window_exists_text(label));
    return &windows_.emplace(std::move(label), std::move(window)).first->second;
  }

  // Removes the window and hands it back; none when no window has the label.
  std::optional<Window> take(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    std::optional<Window> out(std::move(it->second));
    windows_.erase(it);
    return out;
  }

  void clear() { windows_.clear(); }
  auto begin() { return windows_.begin(); }
  auto end() { return windows_.end(); }
  auto begin() const { return windows_.begin(); }
  auto end() const { return windows_.end(); }

 private:
  std::map<std::string, Window, std::less<>> windows_;
};

}  // namespace quorrix::app
