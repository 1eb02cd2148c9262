#pragma once
// What the window host starts with: the configuration (product, version,
// application identifier, the windows created at start), the content-security
// policies, the page permission set and the embedded asset table.
#include <string>
#include <vector>

#include "app/assets/asset_table.hpp"
#include "app/page_permissions.hpp"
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
  ContentSecurityPolicy production_policy;
  ContentSecurityPolicy development_policy;
  // Directives the host adds nothing to when it serves markup.
  std::vector<std::string> unchanged_directives;
  PagePermissions permissions;
  // The page's files; the table refers to bytes that live in the program.
  AssetTable assets;
};

// The context without page files (tests and the headless host serve none).
AppContext build_app_context();
// The context over the embedded page.
AppContext build_app_context_from(const AssetTable& assets);

// "'sha256-" + base64 of the digest of `text` + "'".
std::string script_hash_source(std::string_view text);

}  // namespace quorrix::app
