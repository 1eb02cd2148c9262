#pragma once
// The process-wide log facility. Call sites name their module path as target
// (e.g. "quorrix_dps_meter_lib::config::settings") and pass an English message
// without a final full stop. Fields declared before the message are replaced by it;
// fields after it follow it on the debug-log line.
//
// Outputs: the console (filtered by the environment variable QUORRIX_LOG, default
// "info"; colours unless NO_COLOR is set and not empty) and debug.log (debug level
// and above, while switched on with set_debug_file_logging).
//
// QUORRIX_LOG holds comma-separated directives: a bare level sets the default,
// "target=level" sets the level of a target and every target below it
// ("quorrix_dps_meter_lib::capture=debug"); the longest matching target wins.
// Levels: trace, debug, info, warn, error, off. A value that does not parse means
// "info".
#include <fmt/core.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrix::logging {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct Field {
  std::string name;
  std::string value;
};

// A field with any fmt-formattable value (strings unchanged, numbers as text).
template <class T> Field field(std::string name, const T& value) {
  return Field{std::move(name), fmt::format("{}", value)};
}

enum class ConsoleStream { Stdout, Stderr };

// Installs the facility; a second call ends the process with
// "failed to set global default subscriber". Until it is called nothing reaches
// the console, while debug.log and log captures work as usual.
void init_logging();
// The same, writing console lines to the given stream (developer tools keep
// standard output for their own results).
void init_logging(ConsoleStream stream);

// True when at least one output (console, debug log or a capture) takes this event.
bool enabled(Level level, std::string_view target);

// Sends one event. An empty target means "no module path".
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields_before = {},
          std::initializer_list<Field> fields_after = {});

// Switches debug.log in `folder` on or off.
void set_debug_file_logging(bool enabled, const std::filesystem::path& folder);

// The message text of one debug-log line: fields before the message are replaced
// by it, fields after it are appended as " name=value".
std::string visit_message(std::string_view message, std::initializer_list<Field> fields_before,
                          std::initializer_list<Field> fields_after);
// Whether the console filter made of `directives` (QUORRIX_LOG syntax; "info"
// when they do not parse) passes this event.
bool filter_passes(std::string_view directives, Level level, std::string_view target);
// Cuts a debug-log message longer than 240 bytes to at most 237 bytes on a UTF-8
// character boundary, followed by "...".
std::string cut_debug_message(std::string_view message);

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

// One event as a capture saw it.
struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;  // before the message, then after it
};

// Records every event (all levels, all targets) from any thread while it lives;
// for tests that check what was logged.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedEvent> events() const;
  // Events of this level whose message equals `message`.
  std::size_t count(Level level, std::string_view message) const;
  bool contains(Level level, std::string_view message) const { return count(level, message) > 0; }
  // Events of this level whose message starts with `prefix`.
  std::size_t count_prefix(Level level, std::string_view prefix) const;
  void clear();

  void record(CapturedEvent event);

 private:
  mutable std::mutex mu_;
  std::vector<CapturedEvent> events_;
};

}  // namespace quorrix::logging
