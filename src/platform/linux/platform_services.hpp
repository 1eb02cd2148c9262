#pragma once
// The application's platform pieces on Linux: capture through the system's
// libpcap, the game window through X11, URIs through the desktop's handler.
#include <filesystem>
#include <optional>

#include "app/app.hpp"

namespace quorrix::platform {

// `capture_off`: the user started the program without capture: it is switched
// off, and its probe and device listing fail with one text.
app::PlatformServices linux_platform_services(bool capture_off);

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>; none without either.
std::optional<std::filesystem::path> default_app_data_dir();
// The folder of the running executable (the start-up search looks for data/ there).
std::optional<std::filesystem::path> executable_dir();

}  // namespace quorrix::platform
