#pragma once
// The process-wide log facility. Call sites name their module path as target
// (e.g. "quorrix_dps_meter_lib::config::settings") and pass an English message
// without a final full stop. Fields declared before the message are replaced by it;
// fields after it follow it on the debug-log line.
#include <fmt/core.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace quorrix::logging {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct Field {
  std::string name;
  std::string value;
};

// Installs the facility; a second call ends the process with
// "failed to set global default subscriber".
void init_logging();

// True when at least one output (console or debug log) takes this event.
bool enabled(Level level, std::string_view target);

// Sends one event. `module_path` empty means "no module path".
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields_before = {},
          std::initializer_list<Field> fields_after = {});

// Switches debug.log in `folder` on or off.
void set_debug_file_logging(bool enabled, const std::filesystem::path& folder);

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level, target)) return;
  emit(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A> void trace(std::string_view t, fmt::format_string<A...> f, A&&... a) { log(Level::Trace, t, f, std::forward<A>(a)...); }
template <class... A> void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) { log(Level::Debug, t, f, std::forward<A>(a)...); }
template <class... A> void info(std::string_view t, fmt::format_string<A...> f, A&&... a) { log(Level::Info, t, f, std::forward<A>(a)...); }
template <class... A> void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) { log(Level::Warn, t, f, std::forward<A>(a)...); }
template <class... A> void error(std::string_view t, fmt::format_string<A...> f, A&&... a) { log(Level::Error, t, f, std::forward<A>(a)...); }

}  // namespace quorrix::logging
