/*
 * Keeps a process-wide list of the environment values the user had, and builds from it a fresh GIO
 * launch context for each URI launch or environment listing. A name therefore has to be recorded
 * before the launch that should see it.
 */
#include "platform/linux/desktop/uri_opener.hpp"

#include <gio/gio.h>

#include <mutex>
#include <utility>

namespace quorrix::platform {

namespace {

struct GivenBack {
  std::mutex mu;
  // An empty optional means the variable is unset for the launched program, which differs from set
  // to an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> variables;
};

GivenBack& given_back() {
  static GivenBack g;
  return g;
}

// The launch context carries the user's environment: GIO starts the handler
// with it instead of this program's.
GAppLaunchContext* user_launch_context() {
  // The caller owns the returned reference and must unref it.
  GAppLaunchContext* context = g_app_launch_context_new();
  auto& g = given_back();
  std::lock_guard lock(g.mu);
  for (const auto& [name, value] : g.variables) {
    if (value) g_app_launch_context_setenv(context, name.c_str(), value->c_str());
    else g_app_launch_context_unsetenv(context, name.c_str());
  }
  return context;
}

}  // namespace

void give_back_to_launched_programs(std::string name, std::optional<std::string> users_value) {
  auto& g = given_back();
  std::lock_guard lock(g.mu);
  // A second call for a name may already carry this program's own value, so it must not replace
  // the first.
  for (const auto& [known, value] : g.variables)
    if (known == name) return;  // the first value seen is the user's
  g.variables.emplace_back(std::move(name), std::move(users_value));
}

std::vector<std::string> launched_program_environment() {
  GAppLaunchContext* context = user_launch_context();
  std::vector<std::string> out;
  if (gchar** env = g_app_launch_context_get_environment(context)) {
    for (gchar** e = env; *e; ++e) out.emplace_back(*e);
    g_strfreev(env);
  }
  g_object_unref(context);
  return out;
}

Result<void> open_uri_with_default_handler(const std::string& uri) {
  GAppLaunchContext* context = user_launch_context();
  GError* error = nullptr;
  const bool started = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (started) return {};
  // The message is copied here because freeing the error frees it too.
  std::string text = error ? error->message : "no handler for " + uri;
  if (error) g_error_free(error);
  return Err(std::move(text));
}

}  // namespace quorrix::platform
