#pragma once
// POSIX layer of atomic_write: what is carried from a target to its replacement,
// which rename errors can clear, and the seams that tests drive.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorrix::platform::os {

struct AclDeleter {
  void operator()(void* acl) const;
};

// Mode bits, owner and (when it says more than the mode) the access ACL of a target.
struct KeptSecurity {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::unique_ptr<void, AclDeleter> acl;  // acl_t, or null
};

// The operating system's text of an errno value, with its number.
std::string os_error_text(int err);

// Nothing to keep when the target does not exist; refuses folders, symbolic links
// and other non-regular files ("target is not a regular file") and targets without
// any write bit ("target is read-only"). The ACL is read from the file itself,
// opened without following a link.
Result<std::optional<KeptSecurity>> capture_target_security(const std::filesystem::path& target);

// Applies what was kept to the open temporary file. A failure is logged and
// ignored: the replacement then keeps the owner-only mode it was created with.
void apply_security(int fd, const std::filesystem::path& temp, const std::optional<KeptSecurity>& kept);

// Errors of rename(2) that can clear when tried again.
bool is_retryable_replace_error(int err);

// Logs a permission that could not be read or applied ("read" or "apply").
void log_permission_fallback(std::string_view operation, const std::filesystem::path& path, int err);

// The next value of the process-wide temporary-name counter, without taking it.
std::uint64_t peek_temp_name_counter();
std::uint64_t take_temp_name_counter();

// The steps of the rename that tests replace.
struct ReplaceOps {
  // Renames `from` to `to`, both in the open folder `dir`; returns 0 or sets errno.
  int (*rename)(int dir, const char* from, const char* to);
  void (*sleep_ms)(int ms);
};
const ReplaceOps& system_replace_ops();

Result<void> atomic_write_with(const std::filesystem::path& target, std::span<const std::uint8_t> content,
                               const ReplaceOps& ops);
// The same for the entry `name` of the open folder `dir`; `target` names it in messages.
Result<void> atomic_write_at(int dir, std::string_view name, const std::filesystem::path& target,
                             std::span<const std::uint8_t> content, const ReplaceOps& ops);

}  // namespace quorrix::platform::os
