/*
 * Reads, lists, writes and deletes data files under size, type and link checks, and clears away
 * temporary files left by ended processes. Whole-file and piecewise reads share one opening step
 * that checks the descriptor it has just opened. An opened folder keeps its descriptor and reaches
 * its entries by plain name relative to it, so its operations stay in that folder even if the path
 * is later replaced. The clean-up builds on this: it lists the folder, parses each name, then
 * deletes through the same descriptor.
 */
#include "base/data_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/posix_atomic_file.hpp"
#include "base/text.hpp"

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

// Owns one descriptor and closes it at the end of the scope, so each early error return frees it.
// release() hands it on and leaves -1, which is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process of `pid` still runs (a process of another user counts as running).
bool process_runs(long long pid) {
  // kill() takes zero and negative numbers as process groups, and a number above INT32_MAX would
  // not survive the cast to pid_t.
  if (pid <= 0 || pid > INT32_MAX) return false;
  // Signal 0 delivers nothing; it only tests that the process exists.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

namespace {

// read_data_file on `name` in the folder `dir` (AT_FDCWD: the path itself);
// `follow` lets a link in the last component lead on.
// Opens `name` in the folder `dir` as read_data_file_at reads it, with its
// checks; the descriptor and the size fstat gave.
Result<std::pair<int, std::uint64_t>> open_data_file_at(int dir, const char* name, std::uint64_t max_bytes,
                                                       bool follow) {
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer, before the file type can be
  // checked; O_NOCTTY keeps a terminal from becoming the controlling one.
  Fd fd(::openat(dir, name, O_RDONLY | (follow ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    struct stat st {};
    // O_NOFOLLOW answers a link with ELOOP; tell that apart from a real loop.
    if (err == ELOOP && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return Err("a symbolic link");
    return Err(os_text(err));
  }
  struct stat st {};
  // The checks ask the open descriptor, not the name, so they hold for the very file that is read
  // later.
  if (::fstat(fd.get(), &st) != 0) return Err(os_text(errno));
  if (!S_ISREG(st.st_mode)) return Err("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return Err(fmt::format("larger than {} bytes", max_bytes));
  // From here the caller owns the descriptor and must close it.
  return std::pair{fd.release(), static_cast<std::uint64_t>(st.st_size)};
}

Result<std::string> read_data_file_at(int dir, const char* name, std::uint64_t max_bytes, bool follow = false) {
  auto opened = open_data_file_at(dir, name, max_bytes, follow);
  if (!opened) return Err(opened.error());
  const Fd fd(opened->first);
  // The size from fstat is only the starting size of the buffer; the loop reads until the file
  // really ends.
  std::string text(static_cast<std::size_t>(opened->second), '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == text.size()) {
      // The file may have grown since fstat: read on, up to one byte past the cap.
      if (text.size() > max_bytes) return Err(fmt::format("larger than {} bytes", max_bytes));
      // The buffer must grow before the next read, as a read into no space returns 0 and looks
      // like the end. With a cap of 10 and a 10-byte file it grows to 11: a read of 0 then ends
      // the loop, while an eleventh byte fills it and the next turn fails.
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
  // Drops the part of the buffer that was never filled.
  text.resize(done);
  return text;
}

// The kernel counts from 1970 while file_clock may use another epoch; from_sys converts, so the
// result can be compared with process_start_time().
fs::file_time_type file_time_of(const struct timespec& t) {
  const auto since = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  const auto sys = std::chrono::sys_time<std::chrono::nanoseconds>(since);
  return std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(sys));
}

// A name that stays inside the folder: one component, not "." or "..".
bool plain_entry_name(std::string_view name) {
  // A zero byte is refused because the system calls would end the name there and act on another
  // entry than the one checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::string> read_data_file(const fs::path& path, std::uint64_t max_bytes) {
  return read_data_file_at(AT_FDCWD, path.c_str(), max_bytes);
}

Result<std::string> read_placed_file(const fs::path& path, std::uint64_t max_bytes) {
  return read_data_file_at(AT_FDCWD, path.c_str(), max_bytes, /*follow=*/true);
}

Result<PlacedFileReader> PlacedFileReader::open(const fs::path& path, std::uint64_t max_bytes) {
  auto opened = open_data_file_at(AT_FDCWD, path.c_str(), max_bytes, /*follow=*/true);
  if (!opened) return Err(opened.error());
  return PlacedFileReader(opened->first, max_bytes);
}

// The source is left with -1, so only one of the two readers closes the descriptor.
PlacedFileReader::PlacedFileReader(PlacedFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), left_(other.left_), max_bytes_(other.max_bytes_), buffer_(std::move(other.buffer_)),
      error_(std::move(other.error_)) {}

PlacedFileReader::~PlacedFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives the next piece as a view into buffer_, which the following call overwrites. An empty view
// means the end or a failure; error_ tells them apart. Both states last, so further calls stay
// empty.
std::string_view PlacedFileReader::next() {
  if (fd_ < 0 || error_) return {};
  if (buffer_.empty()) buffer_.resize(kPieceBytes);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = os_text(errno);
      return {};
    }
    const auto got = static_cast<std::uint64_t>(n);
    // The file may have grown since it was opened: the cap holds all the same.
    if (got > left_) {
      error_ = fmt::format("larger than {} bytes", max_bytes_);
      return {};
    }
    // Cannot wrap, as a piece larger than left_ was turned away above.
    left_ -= got;
    if (n == 0) {
      ::close(std::exchange(fd_, -1));
      return {};
    }
    return {buffer_.data(), got};
  }
}

Result<OpenedFolder> OpenedFolder::open(const fs::path& dir) {
  // O_NOFOLLOW concerns only the last component; links higher up in the path are still followed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) return OpenedFolder(fd, dir);
  const int err = errno;
  struct stat st {};
  // Only picks the error text, as the open has already failed. It comes before the ENOTDIR test
  // because a link can fail with that code too.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Err(dir.string() + ": a symbolic link, not a folder");
  if (err == ENOTDIR) return Err(dir.string() + ": not a folder");
  return Err(dir.string() + ": " + os_text(err));
}

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

OpenedFolder& OpenedFolder::operator=(OpenedFolder&& other) noexcept {
  // Without this test, assigning a folder to itself would close the descriptor it goes on using.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

OpenedFolder::~OpenedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// Calls `fn` for each entry except "." and "..". False means the listing could not start or broke
// off, in which case `fn` may already have seen some of the names.
bool OpenedFolder::each_name(const std::function<void(const char*)>& fn) const {
  // The listing reads a descriptor of its own: the folder's stays at its start.
  const int dup = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return false;
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    ::close(dup);
    return false;
  }
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") fn(e->d_name);
    // readdir returns null both at the end and on an error, and only errno tells which. `fn` may
    // have changed errno, so it is cleared before each call.
    errno = 0;
  }
  // Taken before closedir, which may set errno itself.
  const bool complete = errno == 0;
  ::closedir(d);
  return complete;
}

// An entry that cannot be examined, for example because it was deleted meanwhile, is still listed,
// but with only its name filled in. `complete` may be null.
std::vector<OpenedFolder::Entry> OpenedFolder::list(bool* complete) const {
  std::vector<Entry> out;
  const bool whole = each_name([&](const char* name) {
    Entry entry;
    entry.name = name;
    struct stat st {};
    // A link is described as itself, so it does not count as a regular file even when it leads to
    // one.
    if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.regular = S_ISREG(st.st_mode);
      entry.written = file_time_of(st.st_mtim);
      entry.size = static_cast<std::uint64_t>(st.st_size);
      entry.inode = static_cast<std::uint64_t>(st.st_ino);
      entry.changed = file_time_of(st.st_ctim);
    }
    out.push_back(std::move(entry));
  });
  if (complete) *complete = whole;
  return out;
}

std::vector<std::string> OpenedFolder::names(bool* complete) const {
  std::vector<std::string> out;
  const bool whole = each_name([&](const char* name) { out.emplace_back(name); });
  if (complete) *complete = whole;
  return out;
}

Result<std::string> OpenedFolder::read_file(std::string_view name, std::uint64_t max_bytes) const {
  if (!plain_entry_name(name)) return Err(os_text(EINVAL));
  // The copy supplies the terminating zero that a string_view need not have.
  return read_data_file_at(fd_, std::string(name).c_str(), max_bytes);
}

Result<void> OpenedFolder::write_file(std::string_view name, std::span<const std::uint8_t> content) const {
  if (!plain_entry_name(name)) return Err(os_text(EINVAL));
  return platform::os::atomic_write_at(fd_, name, path_ / name, content, platform::os::system_replace_ops());
}

Result<void> OpenedFolder::write_file(std::string_view name, std::string_view content) const {
  return write_file(name, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

Result<void> OpenedFolder::remove_file(std::string_view name) const {
  if (!plain_entry_name(name)) return Err(os_text(EINVAL));
  // With flags 0 a folder is not removed, and for a link the link itself goes, not what it leads
  // to.
  if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) return Err(os_text(errno));
  return {};
}

bool OpenedFolder::has_entry(std::string_view name) const {
  if (!plain_entry_name(name)) return false;
  struct stat st {};
  // A link counts as an entry even when its target is missing.
  return ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

fs::file_time_type process_start_time() { return g_started; }

// Reads names of the form target.pid.counter.tmp from the right, because the target may contain
// dots itself: "a.json.1234.7.tmp" gives 1234 and the target "a.json".
std::optional<long long> temp_file_pid(std::string_view name, std::string_view* target) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - kSuffix.size());
  const auto counter_dot = rest.rfind('.');
  if (counter_dot == std::string_view::npos || !all_digits(rest.substr(counter_dot + 1))) return std::nullopt;
  rest = rest.substr(0, counter_dot);
  const auto pid_dot = rest.rfind('.');
  // A dot at position 0 would leave an empty target name.
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  const std::string_view pid_text = rest.substr(pid_dot + 1);
  long long pid = 0;
  // Digits alone are not enough: from_chars also rejects a number too large for long long.
  if (!all_digits(pid_text) ||
      std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid).ec != std::errc())
    return std::nullopt;
  // Set only on success, and a view into `name`, so it lives no longer than that text.
  if (target) *target = rest.substr(0, pid_dot);
  return pid;
}

std::size_t remove_stale_temp_files(const fs::path& folder, fs::file_time_type older_than,
                                    std::string_view only_target) {
  // In the folder itself: a link in its place would lead the deletes elsewhere.
  auto opened = OpenedFolder::open(folder);
  if (!opened) return 0;
  std::size_t removed = 0;
  // The list is complete before the first delete, so the folder does not change under a running
  // readdir.
  for (const auto& e : opened->list()) {
    std::string_view target;
    const auto pid = temp_file_pid(e.name, &target);
    if (!pid || (!only_target.empty() && target != only_target)) continue;
    // A file of unknown age is kept.
    if (!e.regular || !e.written || *e.written >= older_than) continue;
    // A running process may still be writing its file. This process's own number is no reason to
    // keep one: with process_start_time() as the cut-off, such a file comes from an earlier
    // process that had the same number.
    if (*pid != ::getpid() && process_runs(*pid)) continue;
    // A failed delete is passed over and not counted; the remaining entries are still tried.
    if (opened->remove_file(e.name)) {
      ++removed;
      logging::debug(kTarget, "Removed leftover temporary file {}", log_quoted((folder / e.name).string()));
    }
  }
  return removed;
}

}  // namespace quorrix
