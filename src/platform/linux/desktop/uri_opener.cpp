#include "platform/linux/desktop/uri_opener.hpp"

#include <gio/gio.h>

namespace quorrix::platform {

Result<void> open_uri_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "no handler for " + uri;
  if (error) g_error_free(error);
  return Err(std::move(text));
}

}  // namespace quorrix::platform
