/*
 * Replaces whole files through the shared POSIX routine and creates owner-only folder chains. The
 * text form of the write only reinterprets its characters as bytes.
 */
#include "base/atomic_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/posix_atomic_file.hpp"

namespace quorrix {

Result<void> atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> content) {
  return platform::os::atomic_write_with(target, content, platform::os::system_replace_ops());
}

Result<void> atomic_write(const std::filesystem::path& target, std::string_view content) {
  return atomic_write(target, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

Result<void> create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  // Links above the folder are the user's own layout; the folder itself is ours.
  struct stat own {};
  if (::lstat(dir.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
    return Err(dir.string() + ": a symbolic link, not a folder");
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // Creating first and judging the error afterwards leaves no gap between a check and the
    // creation. Only folders made here get mode 0700; existing ones keep theirs.
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st {};
    // stat follows links, so a linked ancestor that leads to a folder is accepted.
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // Something other than a folder holds the name, which ENOTDIR tells better than "exists".
    if (err == EEXIST) err = ENOTDIR;
    return Err(partial.string() + ": " + platform::os::os_error_text(err));
  }
  return {};
}

}  // namespace quorrix
