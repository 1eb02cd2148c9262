/*
 * Writes captured game payloads as text lines to one capture file at a time, for the whole
 * process. A single shared record holds an atomic switch, which is tested without locking, and a
 * mutex that guards the open file, its folder and its byte count. Switching on prunes old
 * captures, creates a file outside the lock and then installs it under the lock; switching off
 * clears the switch first and then closes the file. Each packet is formatted, written and flushed
 * under the lock, and the write that brings the count to the limit also opens the next file.
 */
#include "base/packet_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/core.h>

#include "base/logger.hpp"
#include "base/name_text.hpp"
#include "base/text.hpp"

namespace quorrix::logging {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::logging::packet_log";
constexpr std::size_t kLineBuffer = 8192;

std::string error_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

struct RawPacketLog {
  std::atomic<bool> enabled{false};
  std::mutex mu;
  std::optional<PacketLogFile> current;
  std::filesystem::path folder;
  // Counts the data lines of the current file that were written whole; the header is left out.
  std::uint64_t bytes = 0;
};

// Never destroyed: the dispatch task may still log while the process exits.
RawPacketLog& raw_log() {
  static RawPacketLog* log = new RawPacketLog;
  return *log;
}

struct Instant {
  std::int64_t seconds;
  std::int64_t nanos;
};

Instant instant_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {ts.tv_sec, ts.tv_nsec};
}

std::optional<std::tm> local_tm(std::int64_t seconds) {
  std::tm tm{};
  time_t t = static_cast<time_t>(seconds);
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

struct OpenFailure {
  std::filesystem::path path;
  std::string error;
};

Expected<PacketLogFile, OpenFailure> create_packet_file(const std::filesystem::path& folder, Instant at) {
  auto tm = local_tm(at.seconds).value_or(std::tm{});
  // A time that cannot be converted leaves the tm zeroed, so the stamp reads 19000100_000000 and
  // the creation still goes on.
  const std::string stamp = fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Owner-only: the lines hold game traffic with character names. Each name is
  // created new (O_EXCL follows no link), so a link planted under a free name is
  // passed over like a taken name; only the last number is taken over, and only
  // when it is a regular file of its own.
  std::filesystem::path path;
  int fd = -1;
  // The names tried for one second are packets_S.txt, then packets_S_1.txt up to packets_S_99.txt,
  // S being the stamp.
  for (int n = 0; n <= 99 && fd < 0; ++n) {
    path = folder / (n == 0 ? fmt::format("packets_{}.txt", stamp) : fmt::format("packets_{}_{}.txt", stamp, n));
    // O_NONBLOCK keeps the open from hanging when the last name belongs to a pipe without a
    // reader. It is taken off again once the entry has proved to be a regular file.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    flags |= n == 99 ? O_TRUNC : O_EXCL;
    fd = ::open(path.c_str(), flags, 0600);
    // Only a taken name is worth another number; a missing folder or a denied permission would
    // fail the same way for each one.
    if (fd < 0 && errno != EEXIST) break;
  }
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
    // The branch for a missing stream below reads errno, which fstat leaves unset when it succeeds
    // on an entry of the wrong kind and which close may have changed.
    errno = EINVAL;
  }
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    // Saved before the close, which can overwrite it.
    int err = errno;
    // A failed fdopen leaves the descriptor with this function; after a successful one, closing
    // the stream closes it too.
    if (fd >= 0) ::close(fd);
    return Unexpected(OpenFailure{path, error_text(err)});
  }
  // The buffer has to be set before the first read or write on the stream.
  std::setvbuf(f, nullptr, _IOFBF, kLineBuffer);
  PacketLogFile out{std::unique_ptr<std::FILE, FileCloser>(f), path};
  std::string header = fmt::format("# Packet capture started at {}\n# Format: TIMESTAMP|STREAMKEY|HEX_DATA\n\n",
                                   format_rfc3339_local(at.seconds, at.nanos));
  std::fwrite(header.data(), 1, header.size(), f);
  std::fflush(f);
  std::clearerr(f);
  return out;
}

void prune_old_logs(const std::filesystem::path& folder) {
  std::error_code ec;
  // Opened only to learn whether the folder can be listed, since collect_old_packet_logs gives
  // back no error.
  std::filesystem::directory_iterator probe(folder, ec);
  if (ec) return;  // an unlistable folder skips the pruning
  auto old = collect_old_packet_logs(folder);
  if (old.size() <= kPacketLogsKept) return;
  // Names carry their creation time, so byte order is age order.
  std::sort(old.begin(), old.end());
  // With six files and four kept, i takes 0 and 1, the two oldest. Adding on the left rather than
  // subtracting on the right keeps the unsigned arithmetic from wrapping.
  for (std::size_t i = 0; i + kPacketLogsKept < old.size(); ++i) {
    const auto& p = old[i];
    struct stat st {};
    // Read before the unlink, while the entry still exists, and used only in the message; lstat
    // measures a link itself, not what it points to.
    std::uint64_t size = ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (::unlink(p.c_str()) == 0) {
      info(kTarget, "Removed old packet capture {} ({} bytes)", p.string(), size);
    } else {
      warn(kTarget, "Could not remove {}: {}", p.string(), error_text(errno));
    }
  }
}

}  // namespace

void FileCloser::operator()(std::FILE* f) const {
  if (f != nullptr) std::fclose(f);
}

std::string format_rfc3339_local(std::int64_t unix_seconds, std::int64_t nanos) {
  auto tm = local_tm(unix_seconds).value_or(std::tm{});
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The shortest exact form is chosen: 45,000,000 ns gives ".045", 45,600,000 gives ".045600" and
  // 45,600,001 gives ".045600001".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  // Seconds east of UTC. The sign is taken off first so that the division and the remainder work
  // on a positive number: -12600 becomes "-03:30".
  long offset = tm.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  out += fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
  return out;
}

std::string packet_log_line(const CapturedPacket& packet) {
  const std::uint64_t t = packet.timestamp_ms;
  Instant at;
  // Only a millisecond count within this range is taken as the packet's time; zero or a count in
  // another unit falls back to the clock. 1,736,940,667,045 splits into 1,736,940,667 s and
  // 45,000,000 ns.
  if (t >= 1'000'000'000'000ULL && t < 2'000'000'000'000ULL) {
    at = {static_cast<std::int64_t>(t / 1000), static_cast<std::int64_t>(t % 1000) * 1'000'000};
  } else {
    at = instant_now();
  }
  std::string line = format_rfc3339_local(at.seconds, at.nanos);
  line += fmt::format("|Client:{}:{}|", packet.src_port, packet.dst_port);
  append_hex(line, packet.payload, HexCase::upper);
  line += '\n';
  return line;
}

Result<PacketLogFile> open_packet_log_file(const std::filesystem::path& folder) {
  Instant now = instant_now();
  return open_packet_log_file_at(folder, now.seconds, now.nanos);
}

Result<PacketLogFile> open_packet_log_file_at(const std::filesystem::path& folder, std::int64_t unix_seconds,
                                              std::int64_t nanos) {
  auto made = create_packet_file(folder, {unix_seconds, nanos});
  if (!made) return Err(made.error().error);
  return std::move(*made);
}

std::vector<std::filesystem::path> collect_old_packet_logs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // The error_code forms do not throw on a listing error: the loop ends and the names found so far
  // are returned.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= 12 && name.starts_with("packets_") && name.ends_with(".txt") && is_valid_utf8(name)) {
      out.push_back(it->path());
    }
  }
  return out;
}

void set_raw_packet_logging(bool on, const std::filesystem::path& folder) {
  RawPacketLog& log = raw_log();
  bool was = log.enabled.exchange(on);
  // Setting the state it already has does nothing, so a different folder passed while the log is
  // on is not taken up.
  if (was == on) return;
  if (!on) {
    // The path is copied out under the lock so that the message can be logged after its release.
    std::optional<std::filesystem::path> closed;
    {
      std::lock_guard lock(log.mu);
      if (log.current) {
        closed = log.current->path;
        log.current.reset();
      }
    }
    if (closed) info(kTarget, "Raw packet logging stopped: {}", closed->string());
    return;
  }
  // Done before the new file exists, so the kept files are all older ones and the new capture
  // comes on top of them.
  prune_old_logs(folder);
  auto made = create_packet_file(folder, instant_now());
  if (!made) {
    // The switch stays on without a file, as before; the warning says why nothing is written.
    warn(kTarget, "Could not open {}: {}", made.error().path.string(), made.error().error);
    return;
  }
  // Copied now because the move below empties `made`.
  std::filesystem::path path = made->path;
  {
    std::lock_guard lock(log.mu);
    log.current = std::move(*made);
    log.folder = folder;
    log.bytes = 0;
  }
  info(kTarget, "Raw packet logging started: {}", path.string());
}

std::optional<std::filesystem::path> current_packet_log_path() {
  RawPacketLog& log = raw_log();
  std::lock_guard lock(log.mu);
  if (!log.current) return std::nullopt;
  return log.current->path;
}

void log_raw_packet(const CapturedPacket& packet) {
  RawPacketLog& log = raw_log();
  if (!log.enabled.load()) return;
  std::lock_guard lock(log.mu);
  // The switch can be on without a file: its creation failed, or it is still under way in
  // set_raw_packet_logging. Such packets are dropped.
  if (!log.current) return;
  // Its readers would skip the line: it is no packet of the game.
  if (packet.payload.size() > kMaxPacketLogPayloadBytes) return;
  const std::string line = packet_log_line(packet);
  std::FILE* f = log.current->file.get();
  if (std::fwrite(line.data(), 1, line.size(), f) == line.size()) {
    std::fflush(f);
    log.bytes += line.size();
  }
  std::clearerr(f);  // a failed write loses this line only
  // Tested after the write, so a file can pass the limit by part of its last line.
  if (log.bytes < kPacketLogRollBytes) return;
  // Runs with the lock held, which works because nothing on this path takes it again. The old file
  // stays open until a new one is there.
  auto next = open_packet_log_file(log.folder);
  if (next) {
    std::filesystem::path old_path = log.current->path;
    log.current = std::move(*next);
    log.bytes = 0;
    info(kTarget, "Packet capture rolled over: {} -> {}", old_path.string(), log.current->path.string());
  } else {
    warn(kTarget, "Could not roll over packet capture; stopping capture");
    // Clearing the switch as well lets a later call to switch on get past the equal-state test and
    // open a file again.
    log.enabled.store(false);
    log.current.reset();
  }
}

}  // namespace quorrix::logging
