/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, so the
 * name leads to the old content or the new, not to a half-written mix. Both write entry points end
 * in write_steps_at, which reads the target's permissions, writes and syncs the temporary file,
 * applies the permissions, closes it, renames it and syncs the folder, in that order. A failure
 * between creation and rename removes the temporary file. The calls share only an atomic counter
 * that keeps temporary names apart.
 */
#include "base/posix_atomic_file.hpp"

#include <fcntl.h>
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "base/logger.hpp"

namespace quorrix::platform::os {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::atomic_file";
// One wait per retry of the rename, 500 ms together; the limit of five attempts in write_steps_at
// must match the number of entries.
constexpr int kRetryDelaysMs[] = {20, 40, 80, 160, 200};

std::atomic<std::uint64_t> g_temp_counter{0};

void sleep_for_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// These say that the file system or kernel has no such permissions at all, which is logged at
// debug level rather than as a warning.
bool is_no_security_error(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

Result<void> write_all(int fd, std::span<const std::uint8_t> content) {
  std::size_t done = 0;
  while (done < content.size()) {
    // A write may take only part of the data: if 4,096 of 10,000 bytes go out, the next round
    // starts at byte 4,096.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data has to reach the disk before the rename does, or a power loss could leave the
  // target's name on an empty or partial file.
  if (::fsync(fd) != 0) return Err(os_error_text(errno));
  return {};
}

// Sole owner of a descriptor, closed on destruction; -1 means none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; false (with errno) when the close reported an error.
  bool reset(int next = -1) {
    bool ok = true;
    // An interrupted close counts as done: Linux has released the number by then, and closing it
    // again could hit a descriptor another thread just opened.
    if (fd_ >= 0) ok = ::close(fd_) == 0 || errno == EINTR;
    fd_ = next;
    return ok;
  }

 private:
  int fd_;
};

// What is kept of `name` in the folder `dir`: the kind and mode come from the entry
// itself (a link is not followed), the ACL from the same file opened without
// following a link, so a swap between the two looks cannot carry over another
// file's permissions.
Result<std::optional<KeptSecurity>> capture_security_at(int dir, const std::string& name,
                                                        const std::filesystem::path& target) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing target is a success with nothing kept, so the new file stays at mode 0600.
    if (errno == ENOENT) return std::optional<KeptSecurity>{};
    return Err(os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return Err("target is not a regular file");
  // A rename needs write permission on the folder only, so without this test a file marked
  // read-only would be replaced all the same.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return Err("target is read-only");

  KeptSecurity kept;
  // Drops the file-type bits and keeps permissions, set-id and sticky bits: 0100644 becomes 0644.
  kept.mode = st.st_mode & 07777;
  kept.uid = st.st_uid;
  kept.gid = st.st_gid;
  // O_NONBLOCK keeps the open from waiting if a pipe has taken the name since the look above.
  const Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (file.get() < 0) {
    // A file that may be written but not read, such as mode 0200, is still replaced; mode and
    // owner are kept and only the ACL is lost.
    log_permission_fallback("read", target, errno);
  } else if (::fstat(file.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    // Device and inode together identify a file, so a difference means the name now leads to
    // another one.
    return Err("target changed while it was read");
  } else if (acl_t acl = acl_get_fd(file.get()); acl == nullptr) {
    log_permission_fallback("read", target, errno);
  } else if (acl_equiv_mode(acl, nullptr) == 1) {
    kept.acl.reset(acl);  // named users or groups: more than the mode bits say
  } else {
    // The mode bits already say everything, or the comparison failed: nothing is carried over, so
    // the ACL is freed here instead of by `kept`.
    acl_free(acl);
  }
  return std::optional<KeptSecurity>(std::move(kept));
}

Fd open_folder(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  // A bare name such as "a.txt" has an empty parent path, which stands for the working directory.
  return Fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Every step works in the folder `dir`, opened once, so the folder cannot change
// under it; `target` names the file in messages.
Result<void> write_steps_at(int dir, const std::string& name, const std::filesystem::path& target,
                            std::span<const std::uint8_t> content, const ReplaceOps& ops) {
  // atomic_write_at passes its name straight here, and a slash in it would lead openat out of
  // `dir`.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return Err("no file name");
  // Comes before the temporary file, so a refused target leaves nothing to clean up.
  auto kept = capture_security_at(dir, name, target);
  if (!kept) return Err(kept.error());

  std::string temp;
  Fd file;
  const auto pid = static_cast<long long>(::getpid());
  for (;;) {
    // For "a.json" in process 4711 this gives "a.json.4711.0.tmp", then ".1.tmp" and so on. The
    // process id separates programs and the counter separates calls; a leftover with the same name
    // just costs one more number.
    temp = fmt::format("{}.{}.{}.tmp", name, pid, take_temp_name_counter());
    // Owner-only until apply_security, so the content is not open to others while it is being
    // written.
    file.reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() >= 0) break;
    if (errno == EEXIST) continue;
    if (errno == EINTR) continue;
    return Err(os_error_text(errno));
  }

  // Takes the error as finished text, because the close and the unlink here may change errno.
  auto discard = [&](std::string error) -> Result<void> {
    file.reset();
    ::unlinkat(dir, temp.c_str(), 0);
    return Err(std::move(error));
  };

  if (auto w = write_all(file.get(), content); !w) return discard(w.error());
  // Follows the writing because a write can clear set-id bits. The path built here serves messages
  // only.
  apply_security(file.get(), std::filesystem::path(target).replace_filename(temp), *kept);
  // Some file systems report a failed write only at close, so the result is checked while the old
  // target is still in place.
  if (!file.reset()) return discard(os_error_text(errno));

  int attempt = 0;
  // Up to six tries: after failures 0 to 4 it waits 20, 40, 80, 160 and 200 ms, and the sixth
  // failure or an error that waiting cannot clear gives up.
  while (ops.rename(dir, temp.c_str(), name.c_str()) != 0) {
    int err = errno;
    if (attempt >= 5 || !is_retryable_replace_error(err)) return discard(os_error_text(err));
    ops.sleep_ms(kRetryDelaysMs[attempt]);
    ++attempt;
  }
  // The rename lives in the folder: without this a power loss can undo it.
  if (::fsync(dir) != 0 && errno != EINVAL)
    logging::warn(kTarget, "Could not sync the folder of {}: {}", target.string(), os_error_text(errno));
  // Reached even when the folder could not be synced: the new content already stands under its
  // name, so that is no failure of the write.
  return {};
}

Result<void> write_steps(const std::filesystem::path& target, std::span<const std::uint8_t> content,
                         const ReplaceOps& ops) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return Err("no file name");
  const Fd dir = open_folder(target);
  if (dir.get() < 0) return Err(os_error_text(errno));
  return write_steps_at(dir.get(), name, target, content, ops);
}

int rename_in_folder(int dir, const char* from, const char* to) { return ::renameat(dir, from, dir, to); }

}  // namespace

void AclDeleter::operator()(void* acl) const {
  if (acl != nullptr) acl_free(acl);
}

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

Result<std::optional<KeptSecurity>> capture_target_security(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  if (name.empty()) return Err("no file name");
  const Fd dir = open_folder(target);
  if (dir.get() < 0) {
    if (errno == ENOENT) return std::optional<KeptSecurity>{};
    return Err(os_error_text(errno));
  }
  return capture_security_at(dir.get(), name, target);
}

void apply_security(int fd, const std::filesystem::path& temp, const std::optional<KeptSecurity>& kept) {
  if (!kept) return;
  // Owner first: a change of owner clears set-id bits, which the mode then restores.
  if (::geteuid() == 0 && ::fchown(fd, kept->uid, kept->gid) != 0) {
    log_permission_fallback("apply", temp, errno);
  }
  if (::fchmod(fd, kept->mode) != 0) {
    log_permission_fallback("apply", temp, errno);
    // Without the mode the ACL is not tried either.
    return;
  }
  // Last, because changing the mode also rewrites entries of an access ACL.
  if (kept->acl && acl_set_fd(fd, static_cast<acl_t>(kept->acl.get())) != 0) {
    log_permission_fallback("apply", temp, errno);
  }
}

bool is_retryable_replace_error(int err) {
  return err == EBUSY || err == ETXTBSY || err == EINTR || err == EAGAIN;
}

void log_permission_fallback(std::string_view operation, const std::filesystem::path& path, int err) {
  if (is_no_security_error(err)) {
    logging::debug(kTarget, "No file security to {} for {}; it inherits its folder's: {}", operation, path.string(),
                   os_error_text(err));
  } else {
    logging::warn(kTarget, "Could not {} the permissions of {}; it inherits its folder's: {}", operation,
                  path.string(), os_error_text(err));
  }
}

// For looking only: another thread may take the value before the caller uses it.
std::uint64_t peek_temp_name_counter() { return g_temp_counter.load(); }
std::uint64_t take_temp_name_counter() { return g_temp_counter.fetch_add(1); }

const ReplaceOps& system_replace_ops() {
  static const ReplaceOps ops{&rename_in_folder, &sleep_for_ms};
  return ops;
}

Result<void> atomic_write_with(const std::filesystem::path& target, std::span<const std::uint8_t> content,
                               const ReplaceOps& ops) {
  auto r = write_steps(target, content, ops);
  if (!r) logging::warn(kTarget, "Could not atomically write {}: {}", target.string(), r.error());
  return r;
}

Result<void> atomic_write_at(int dir, std::string_view name, const std::filesystem::path& target,
                             std::span<const std::uint8_t> content, const ReplaceOps& ops) {
  auto r = write_steps_at(dir, std::string(name), target, content, ops);
  if (!r) logging::warn(kTarget, "Could not atomically write {}: {}", target.string(), r.error());
  return r;
}

}  // namespace quorrix::platform::os
