/*
 * Sends each log event to up to three outputs: a filtered console, a size-capped debug file and
 * in-memory captures. The logging templates ask enabled() first, so a message no output wants is
 * not formatted; emit() then tests every output's own condition and delivers. All of this works on
 * one process-wide State, in which atomics tell whether an output is on and two mutexes guard the
 * debug file and the capture list. init_logging() may run only once, and set_debug_file_logging()
 * opens and closes the file independently of it.
 */
#include "base/logger.hpp"

#include <fcntl.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>

#include "base/posix_atomic_file.hpp"
#include "base/text.hpp"

namespace quorrix::logging {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::logging::logger";
// Compared with the bytes already counted, before a line is written, so the last accepted line may
// carry the file past this size.
constexpr std::uint64_t kDebugLogCap = 5'242'880;
constexpr std::size_t kDebugLineBuffer = 8192;
// One above Level::Error (4), so a threshold of this value lets no level through.
constexpr int kOff = 5;

struct Directive {
  std::string target;
  int level;
};

struct ConsoleFilter {
  int default_level = static_cast<int>(Level::Info);
  std::vector<Directive> directives;

  // The longest matching directive sets the threshold; of two with the same target the first
  // stays, as a replacement must be strictly longer. With a=warn and a::b=debug, target a::b::c
  // gets debug, while a::bc gets warn: it matches only a, because a directive's target must be
  // followed by "::" or end the text.
  bool passes(Level level, std::string_view target) const {
    int threshold = default_level;
    std::size_t best = 0;
    bool matched = false;
    for (const auto& d : directives) {
      bool hit = target == d.target ||
                 (target.size() > d.target.size() && target.substr(0, d.target.size()) == d.target &&
                  target.substr(d.target.size(), 2) == "::");
      if (hit && (!matched || d.target.size() > best)) {
        matched = true;
        best = d.target.size();
        threshold = d.level;
      }
    }
    return static_cast<int>(level) >= threshold;
  }
};

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<int> parse_level(std::string_view word) {
  const std::string w = ascii_lower(word);
  if (w == "trace") return 0;
  if (w == "debug") return 1;
  if (w == "info") return 2;
  if (w == "warn" || w == "warning") return 3;
  if (w == "error") return 4;
  if (w == "off") return kOff;
  return std::nullopt;
}

// Reads the pieces from left to right: a later bare level replaces an earlier one, and one bad
// piece rejects the whole text. "warn, a::b=debug" gives default_level 3 and the directive {a::b,
// 1}.
std::optional<ConsoleFilter> parse_filter(std::string_view text) {
  ConsoleFilter f;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = trim_ascii(text.substr(pos, comma - pos));
    // After the last piece this is text.size() + 1, which ends the loop. Empty text and a trailing
    // comma each give an empty piece, skipped below.
    pos = comma + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (auto lvl = parse_level(piece)) {
        f.default_level = *lvl;
      } else {
        // A bare target turns everything of it on.
        if (piece.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
        f.directives.push_back({std::string(piece), 0});
      }
      continue;
    }
    std::string_view target = trim_ascii(piece.substr(0, eq));
    auto lvl = parse_level(trim_ascii(piece.substr(eq + 1)));
    if (target.empty() || !lvl) return std::nullopt;
    f.directives.push_back({std::string(target), *lvl});
  }
  return f;
}

// console is a plain pointer: it is written before console_filter is stored and read only after a
// non-null filter was loaded. debug_mu guards debug_writer and debug_bytes, captures_mu guards
// captures. debug_enabled and captures_active let a caller pass by without a mutex while that
// output is off.
struct State {
  std::atomic<bool> installed{false};
  std::atomic<const ConsoleFilter*> console_filter{nullptr};
  std::shared_ptr<spdlog::logger> console;

  std::atomic<bool> debug_enabled{false};
  std::mutex debug_mu;
  std::FILE* debug_writer = nullptr;
  std::uint64_t debug_bytes = 0;

  std::atomic<int> captures_active{0};
  std::mutex captures_mu;
  std::vector<LogCapture*> captures;
};

// Never destroyed: background threads may still log while the process exits.
State& state() {
  static State* s = new State;
  return *s;
}

// The level indexes the array directly, so it must be one of the five enum values; kOff is not.
const char* level_name(Level level) {
  static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  return names[static_cast<int>(level)];
}

spdlog::level::level_enum spd_level(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

void append_field(std::string& text, const Field& f) {
  if (!text.empty()) text += ' ';
  text += f.name;
  text += '=';
  text += f.value;
}

// Local time of day; nanoseconds are cut, not rounded, to milliseconds, so 7,900,000 ns prints as
// .007.
std::string local_clock_text() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1'000'000);
}

// "a::b::logger" gives "logger"; a path without "::" is returned whole.
std::string_view last_segment(std::string_view module_path) {
  auto pos = module_path.rfind("::");
  return pos == std::string_view::npos ? module_path : module_path.substr(pos + 2);
}

// The debug-log layer: never waits for its mutex, so logging never blocks on it.
void debug_file_on_event(Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> before, std::initializer_list<Field> after) {
  State& s = state();
  if (!s.debug_enabled.load()) return;
  std::unique_lock lock(s.debug_mu, std::try_to_lock);
  // Another thread is writing or switching the file: this line is dropped.
  if (!lock.owns_lock()) return;
  // Checked again under the lock, as the switch can be on with no file: while it is being opened,
  // or after opening failed.
  if (s.debug_writer == nullptr || s.debug_bytes > kDebugLogCap) return;
  std::string line = fmt::format("{} {} {} - {}\n", local_clock_text(), level_name(level), last_segment(target),
                                 cut_debug_message(visit_message(message, before, after)));
  if (std::fwrite(line.data(), 1, line.size(), s.debug_writer) == line.size()) {
    // Only complete lines count towards the cap. The flush hands each line to the system at once,
    // so a crash later does not lose it in the buffer.
    s.debug_bytes += line.size();
    std::fflush(s.debug_writer);
  }
  // Clears a failed write's error mark, so that it does not stick to the stream for later lines.
  std::clearerr(s.debug_writer);
}

// The caller must hold debug_mu. The null pointer left behind makes a repeated call harmless and
// tells debug_file_on_event there is no file.
void close_debug_writer_locked(State& s) {
  if (s.debug_writer != nullptr) {
    std::fclose(s.debug_writer);
    s.debug_writer = nullptr;
  }
}

}  // namespace

std::string visit_message(std::string_view message, std::initializer_list<Field> fields_before,
                          std::initializer_list<Field> fields_after) {
  // Fields before the message are collected and then replaced by it.
  std::string text(message);
  for (const auto& f : fields_after) append_field(text, f);
  return text;
}

// If a three-byte character takes bytes 236 to 238, byte 237 continues it, so the cut moves to 236
// and the result is 239 bytes with the dots.
std::string cut_debug_message(std::string_view message) {
  constexpr std::size_t kMax = 240;
  constexpr std::size_t kKeep = 237;
  if (message.size() <= kMax) return std::string(message);
  std::size_t cut = kKeep;
  // A byte 10xxxxxx continues a character: the cut moves back to its first byte.
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  std::string out(message.substr(0, cut));
  out += "...";
  return out;
}

// Parses the directives anew on each call and does not touch the installed console filter.
bool filter_passes(std::string_view directives, Level level, std::string_view target) {
  return parse_filter(directives).value_or(ConsoleFilter{}).passes(level, target);
}

void init_logging() { init_logging(ConsoleStream::Stdout); }

void init_logging(ConsoleStream stream) {
  State& s = state();
  if (s.installed.exchange(true)) {
    std::fputs("failed to set global default subscriber\n", stderr);
    std::abort();
  }
  const char* env = std::getenv("QUORRIX_LOG");
  std::optional<ConsoleFilter> filter;
  if (env != nullptr) filter = parse_filter(env);
  if (!filter) filter = ConsoleFilter{};

  const char* no_color = std::getenv("NO_COLOR");
  auto mode = (no_color != nullptr && *no_color != '\0') ? spdlog::color_mode::never : spdlog::color_mode::always;
  spdlog::sink_ptr sink;
  if (stream == ConsoleStream::Stderr) {
    sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  } else {
    sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
  }
  auto logger = std::make_shared<spdlog::logger>("quorrix", std::move(sink));
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%f%z %^%5l%$ %v");
  // spdlog's own default level would drop trace and debug; ConsoleFilter has already decided by
  // the time a line gets here.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  s.console = std::move(logger);
  // Stored last: a thread that sees the filter also sees the finished console logger. The object
  // is never freed, since other threads may be using it.
  s.console_filter.store(new ConsoleFilter(std::move(*filter)));
}

// A live capture takes everything, so it is asked first and even trace messages get formatted. The
// relaxed loads are only a hint; emit() tests the outputs again.
bool enabled(Level level, std::string_view target) {
  State& s = state();
  if (s.captures_active.load(std::memory_order_relaxed) > 0) return true;
  if (level >= Level::Debug && s.debug_enabled.load(std::memory_order_relaxed)) return true;
  const ConsoleFilter* f = s.console_filter.load(std::memory_order_acquire);
  return f != nullptr && f->passes(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields_before, std::initializer_list<Field> fields_after) {
  State& s = state();
  const ConsoleFilter* f = s.console_filter.load(std::memory_order_acquire);
  // Unlike the debug file, the console prints the fields before the message too, after its text.
  if (f != nullptr && f->passes(level, target)) {
    std::string text;
    if (!target.empty()) {
      text += target;
      text += ": ";
    }
    text += message;
    for (const auto& fl : fields_before) fmt::format_to(std::back_inserter(text), " {}={}", fl.name, fl.value);
    for (const auto& fl : fields_after) fmt::format_to(std::back_inserter(text), " {}={}", fl.name, fl.value);
    // The text goes in as a finished string, not as a format, so braces in a message stay as they
    // are.
    s.console->log(spd_level(level), spdlog::string_view_t(text.data(), text.size()));
  }
  if (level >= Level::Debug) debug_file_on_event(level, target, message, fields_before, fields_after);
  if (s.captures_active.load() > 0) {
    // Held while recording, so a LogCapture cannot finish its destructor while an event is being
    // delivered to it. The lock order is captures_mu, then the capture's mu_.
    std::lock_guard lock(s.captures_mu);
    for (LogCapture* c : s.captures) {
      CapturedEvent ev{level, std::string(target), std::string(message), {}};
      ev.fields.insert(ev.fields.end(), fields_before.begin(), fields_before.end());
      ev.fields.insert(ev.fields.end(), fields_after.begin(), fields_after.end());
      c->record(std::move(ev));
    }
  }
}

void set_debug_file_logging(bool on, const std::filesystem::path& folder) {
  State& s = state();
  // The exchange makes a repeated call with the same value do nothing, so a new folder takes
  // effect only after switching off and on again.
  bool was = s.debug_enabled.exchange(on);
  if (was == on) return;
  if (!on) {
    {
      std::lock_guard lock(s.debug_mu);
      close_debug_writer_locked(s);
    }
    // Logged after the switch went off, so this line reaches the console and captures but not the
    // file.
    info(kTarget, "Debug file logging stopped");
    return;
  }
  std::filesystem::path path = folder / "debug.log";
  // Owner-only: the log holds character names. Never through a link planted under
  // the name, and never waiting on a FIFO there (O_NONBLOCK does not change writes
  // to a regular file).
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
  if (file == nullptr) {
    // Saved first, because close() may overwrite errno. The descriptor is still ours to close when
    // fdopen was what failed.
    int err = errno;
    if (fd >= 0) ::close(fd);
    // The switch stays on without a file, as before; the warning says why nothing is written.
    warn(kTarget, "Could not open {}: {}", path.string(), platform::os::os_error_text(err));
    return;
  }
  // Must come before any other operation on the stream.
  std::setvbuf(file, nullptr, _IOFBF, kDebugLineBuffer);
  {
    std::lock_guard lock(s.debug_mu);
    struct stat st {};
    // Starting from the existing size makes the cap cover what earlier runs appended; if fstat
    // fails, counting starts at 0.
    std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    close_debug_writer_locked(s);
    s.debug_writer = file;
    s.debug_bytes = size;
  }
  // Outside the block above, because writing this line to the file takes debug_mu again.
  info(kTarget, "Debug file logging started: {}", path.string());
}

// The list and its counter change together under captures_mu; from then on enabled() returns true
// for every event.
LogCapture::LogCapture() {
  State& s = state();
  std::lock_guard lock(s.captures_mu);
  s.captures.push_back(this);
  s.captures_active.fetch_add(1);
}

// Waits for an emit() that is going through the list, so no event arrives once the members are
// destroyed.
LogCapture::~LogCapture() {
  State& s = state();
  std::lock_guard lock(s.captures_mu);
  s.captures.erase(std::remove(s.captures.begin(), s.captures.end(), this), s.captures.end());
  s.captures_active.fetch_sub(1);
}

void LogCapture::record(CapturedEvent event) {
  std::lock_guard lock(mu_);
  events_.push_back(std::move(event));
}

// Returns a copy, so the caller can read it while other threads go on recording.
std::vector<CapturedEvent> LogCapture::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::size_t LogCapture::count(Level level, std::string_view message) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const CapturedEvent& e) {
    return e.level == level && e.message == message;
  }));
}

// A message shorter than the prefix compares unequal, as substr stops at its end; an empty prefix
// counts every event of the level.
std::size_t LogCapture::count_prefix(Level level, std::string_view prefix) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const CapturedEvent& e) {
    return e.level == level && std::string_view(e.message).substr(0, prefix.size()) == prefix;
  }));
}

void LogCapture::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

}  // namespace quorrix::logging
