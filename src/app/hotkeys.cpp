#include "app/hotkeys.hpp"

namespace quorrix::app {

// Until hotkeys are built every text is refused, so the defaults apply.
std::optional<HotkeyBinding> parse_hotkey(std::string_view) { return std::nullopt; }

void run_hotkey_thread(const App&, HotkeyBindings, std::shared_ptr<std::atomic<bool>>) {}

}  // namespace quorrix::app
