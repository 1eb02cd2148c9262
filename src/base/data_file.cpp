#include "base/data_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>

#include <fmt/core.h>

#include "base/logger.hpp"

namespace quorrix {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::data_file";

// Taken while the program loads, before any store runs, and set back by two
// seconds: the kernel stamps files from a coarser clock than this one (and some
// file systems round further down), so a file this process writes in its first
// moments could otherwise look older than the process and be taken for a leftover.
const fs::file_time_type g_started = fs::file_time_type::clock::now() - std::chrono::seconds(2);

std::string os_text(int err) { return std::system_category().message(err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process of `pid` still runs (a process of another user counts as running).
bool process_runs(long long pid) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

Result<std::string> read_data_file(const fs::path& path, std::uint64_t max_bytes) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    struct stat st {};
    // O_NOFOLLOW answers a link with ELOOP; tell that apart from a real loop.
    if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Err("a symbolic link");
    return Err(os_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(os_text(errno));
  if (!S_ISREG(st.st_mode)) return Err("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return Err(fmt::format("larger than {} bytes", max_bytes));
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == text.size()) {
      // The file may have grown since fstat: read on, up to one byte past the cap.
      if (text.size() > max_bytes) return Err(fmt::format("larger than {} bytes", max_bytes));
      text.resize(std::min<std::uint64_t>(max_bytes + 1, text.size() + 65536));
    }
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_text(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

fs::file_time_type process_start_time() { return g_started; }

std::optional<long long> temp_file_pid(std::string_view name, std::string_view* target) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - kSuffix.size());
  const auto counter_dot = rest.rfind('.');
  if (counter_dot == std::string_view::npos || !all_digits(rest.substr(counter_dot + 1))) return std::nullopt;
  rest = rest.substr(0, counter_dot);
  const auto pid_dot = rest.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  const std::string_view pid_text = rest.substr(pid_dot + 1);
  long long pid = 0;
  if (!all_digits(pid_text) ||
      std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid).ec != std::errc())
    return std::nullopt;
  if (target) *target = rest.substr(0, pid_dot);
  return pid;
}

std::size_t remove_stale_temp_files(const fs::path& folder, fs::file_time_type older_than,
                                    std::string_view only_target) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    std::string_view target;
    const auto pid = temp_file_pid(name, &target);
    if (!pid || (!only_target.empty() && target != only_target)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::error_code time_ec;
    const auto written = fs::last_write_time(it->path(), time_ec);
    if (time_ec || written >= older_than) continue;
    if (*pid != ::getpid() && process_runs(*pid)) continue;
    if (::unlink(it->path().c_str()) == 0) {
      ++removed;
      logging::debug(kTarget, "Removed leftover temporary file {}", it->path().string());
    }
  }
  return removed;
}

}  // namespace quorrix
