/*
 * Replaces a file whole, so that a reader of its name finds the old content or the new. The
 * content goes to a temporary file in the same folder, is synced, takes over the old file's mode,
 * ACL and, for root, owner, and is then renamed over the target. Failure at any step before the
 * rename succeeds removes the temporary file and leaves the target alone.
 */
#include "platform/linux/atomic_file.hpp"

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

#include "logging/logger.hpp"

namespace quorrix::platform::os {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::atomic_file";
// One wait per retry, 500 ms in all; the length must match the attempt limit in write_steps.
constexpr int kRetryDelaysMs[] = {20, 40, 80, 160, 200};

std::atomic<std::uint64_t> g_temp_counter{0};

void sleep_for_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool is_no_security_error(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// A write may take fewer bytes than asked, so each pass goes on from `done`. The sync comes before
// the rename, so the name does not point to content still unwritten.
Result<void> write_all(int fd, std::span<const std::uint8_t> content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return Err(os_error_text(errno));
  return {};
}

Result<void> write_steps(const std::filesystem::path& target, std::span<const std::uint8_t> content,
                         const ReplaceOps& ops) {
  // Read before the temporary file exists, so a refused target leaves nothing to remove.
  auto kept = capture_target_security(target);
  if (!kept) return Err(kept.error());

  std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return Err("no file name");
  std::filesystem::path folder = target.parent_path();

  std::filesystem::path temp;
  int fd = -1;
  const auto pid = static_cast<long long>(::getpid());
  for (;;) {
    // Each try takes a new number, so a name already in use is passed over: "a.json" in process 42
    // at count 7 gives "a.json.42.7.tmp".
    temp = folder / fmt::format("{}.{}.{}.tmp", name.string(), pid, take_temp_name_counter());
    // Only the owner can open the file until apply_security widens the mode; with no old file it
    // stays so.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    if (errno == EEXIST) continue;
    if (errno == EINTR) continue;
    return Err(os_error_text(errno));
  }

  auto discard = [&](std::string error) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return Err(std::move(error));
  };

  if (auto w = write_all(fd, content); !w) return discard(w.error());
  apply_security(fd, temp, *kept);
  int closed = ::close(fd);
  // Linux frees the descriptor even when close fails, so discard must not close it again.
  fd = -1;
  if (closed != 0 && errno != EINTR) return discard(os_error_text(errno));

  int attempt = 0;
  while (ops.rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (attempt >= 5 || !is_retryable_replace_error(err)) return discard(os_error_text(err));
    ops.sleep_ms(kRetryDelaysMs[attempt]);
    ++attempt;
  }
  return {};
}

}  // namespace

void AclDeleter::operator()(void* acl) const {
  if (acl != nullptr) acl_free(acl);
}

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

// A missing target gives an empty optional, not an error. A symbolic link is refused, because
// lstat does not follow it.
Result<std::optional<KeptSecurity>> capture_target_security(const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<KeptSecurity>{};
    return Err(os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return Err("target is not a regular file");
  // A rename needs no write permission on the file it replaces, so mode 0444 has to be refused
  // here.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return Err("target is read-only");

  KeptSecurity kept;
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  kept.mode = st.st_mode & 07777;
  kept.uid = st.st_uid;
  kept.gid = st.st_gid;
  acl_t acl = acl_get_file(target.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) {
    log_permission_fallback("read", target, errno);
  } else if (acl_equiv_mode(acl, nullptr) == 1) {
    kept.acl.reset(acl);  // named users or groups: more than the mode bits say
  } else {
    acl_free(acl);
  }
  return std::optional<KeptSecurity>(std::move(kept));
}

// Failures here are logged and the write goes on.
void apply_security(int fd, const std::filesystem::path& temp, const std::optional<KeptSecurity>& kept) {
  if (!kept) return;
  // Owner first: a change of owner clears set-id bits, which the mode then restores.
  if (::geteuid() == 0 && ::fchown(fd, kept->uid, kept->gid) != 0) {
    log_permission_fallback("apply", temp, errno);
  }
  if (::fchmod(fd, kept->mode) != 0) {
    log_permission_fallback("apply", temp, errno);
    return;
  }
  // Set after the mode, because fchmod on a file with an ACL rewrites its mask entry.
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

std::uint64_t peek_temp_name_counter() { return g_temp_counter.load(); }
// Returns the count before the increment, so threads writing at once get different names.
std::uint64_t take_temp_name_counter() { return g_temp_counter.fetch_add(1); }

const ReplaceOps& system_replace_ops() {
  static const ReplaceOps ops{&::rename, &sleep_for_ms};
  return ops;
}

Result<void> atomic_write_with(const std::filesystem::path& target, std::span<const std::uint8_t> content,
                               const ReplaceOps& ops) {
  auto r = write_steps(target, content, ops);
  if (!r) logging::warn(kTarget, "Could not atomically write {}: {}", target.string(), r.error());
  return r;
}

}  // namespace quorrix::platform::os
