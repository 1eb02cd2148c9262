#pragma once
// What the window host starts with: the configuration (product, version,
// application identifier, the windows created at start).
#include <string>
#include <vector>

#include "app/window_host.hpp"

namespace quorrix::app {

// Names the application data folder ($XDG_DATA_HOME/<identifier>).
inline constexpr const char* kAppIdentifier = "app.velmor.dps-meter";
inline constexpr const char* kAppVersion = "1.0.0";

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSpec> windows;  // created by the host before setup runs
};

AppContext build_app_context();

}  // namespace quorrix::app
