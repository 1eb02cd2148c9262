// The page's files from the embedded asset table through the host's own
// scheme: one web context for every window, its website data (local storage)
// kept under the data folder, nothing reaching the network.
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/text.hpp"

#include "platform/linux/desktop/gtk/gtk_host_impl.hpp"

namespace quorrix::platform {

namespace {
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }


// The data folder is made here, before the web engine first touches it, and
// kept owner-only: an earlier run may have left it readable to others.
void make_owner_only_folder(const std::filesystem::path& dir) {
  if (auto made = create_private_dirs(dir); !made) {
    logging::warn(kGtkLog, "Could not create {}: {}", log_quoted(dir.string()), made.error());
    return;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    (void)::chmod(dir.c_str(), st.st_mode & 0700);
}

}  // namespace

void GtkHost::create_web_context() {
  std::filesystem::path base = options_.app_data_dir ? *options_.app_data_dir / "webview"
                                                     : std::filesystem::temp_directory_path() / "qx-webview";
  if (options_.app_data_dir) make_owner_only_folder(*options_.app_data_dir);
  make_owner_only_folder(base);
  std::string data = base.string(), cache = (base / "cache").string();
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                      nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      web_context_, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkHost*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_local(security, kScheme);
  // The page fetches its dictionaries and data tables from its own scheme.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void GtkHost::serve(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = uri;
  if (starts_with(path, kOrigin)) path.remove_prefix(std::string_view(kOrigin).size());
  else if (auto slash = path.find('/', std::string_view("qx://").size()); slash != std::string_view::npos)
    path = path.substr(slash);
  auto response = app::serve_asset(assets_, path, policy_, unchanged_);
  auto* bytes = new std::string(std::move(response.body));
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (response.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", response.content_security_policy->c_str());
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  // The engine checks the page's fetches of its own scheme as cross-origin
  // requests; only the page's own origin is let through.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace quorrix::platform
