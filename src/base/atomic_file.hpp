#pragma once
// The one way files are replaced: the new content goes to a temporary file beside
// the target and is renamed over it, so readers see the old file or the new one,
// never half of one. The target's mode, owner (when run as root) and access ACL are
// carried over; new files are owner-only. The temporary file is created new (never
// through a link), and the file and then its folder are synced, so a finished
// write survives a power loss.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace quorrix {

// Replaces `target` with `content`. The target's folder must exist. On failure the
// target is untouched, the temporary file is gone and the warning
// "Could not atomically write {}: {}" has been logged.
Result<void> atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> content);
Result<void> atomic_write(const std::filesystem::path& target, std::string_view content);

// Creates `dir` and its missing ancestors, each owner-only (0700); an existing
// folder is no error. `dir` itself must not be a symbolic link ("{dir}: a symbolic
// link, not a folder"): a link planted there would carry every write elsewhere.
Result<void> create_private_dirs(const std::filesystem::path& dir);

}  // namespace quorrix
