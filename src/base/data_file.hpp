#pragma once
// Reading the files of the application data folder, and tidying what killed
// writes leave there. Anything can stand in that folder (a FIFO, a link to a
// device, a file of many gigabytes), so a reader takes only a regular file of a
// size that suits it, and never waits.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorrix {

// The whole content of the regular file at `path`. The file is opened without
// following a link in its last component and without waiting (a FIFO or a device
// never blocks), and its kind and size are checked on the open descriptor, so a
// swap after the check cannot matter. Errors: "a symbolic link", "not a regular
// file", "larger than {max_bytes} bytes", or the operating system's text.
Result<std::string> read_data_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// read_data_file for a file the user places outside the data folder (game
// data): a link in its last component is the user's own layout and is
// followed; the open still never waits, and kind and size are checked on the
// open descriptor.
Result<std::string> read_placed_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// A placed file read in pieces of a small buffer, for a reader that goes
// through it once: a file of megabytes is never held whole. Opened with
// read_placed_file's checks and errors; the cap holds however far the file grows.
class PlacedFileReader {
 public:
  static Result<PlacedFileReader> open(const std::filesystem::path& path, std::uint64_t max_bytes);
  PlacedFileReader(PlacedFileReader&& other) noexcept;
  PlacedFileReader& operator=(PlacedFileReader&&) = delete;
  PlacedFileReader(const PlacedFileReader&) = delete;
  PlacedFileReader& operator=(const PlacedFileReader&) = delete;
  ~PlacedFileReader();
  // The next piece; empty at the end of the file and after an error.
  std::string_view next();
  // Why the reading stopped short, once it has.
  const std::optional<std::string>& error() const { return error_; }

 private:
  static constexpr std::size_t kPieceBytes = 64 * 1024;
  PlacedFileReader(int fd, std::uint64_t max_bytes) : fd_(fd), left_(max_bytes), max_bytes_(max_bytes) {}
  int fd_ = -1;
  std::uint64_t left_ = 0;  // bytes the cap still allows
  std::uint64_t max_bytes_ = 0;
  std::string buffer_;
  std::optional<std::string> error_;
};

// A folder of the application data folder, opened once with a link in its
// place refused, so that every read, write, listing and delete afterwards works in
// that folder and no later path can lead through a link elsewhere.
class OpenedFolder {
 public:
  struct Entry {
    std::string name;
    bool regular = false;                                // a regular file, not reached through a link
    std::optional<std::filesystem::file_time_type> written;  // the entry's own last write time
    std::uint64_t size = 0;                              // the entry's own size in bytes
    std::uint64_t inode = 0;                             // 0 when it could not be read
    // The last change of the entry's content or metadata: unlike the write
    // time no program can set it back.
    std::optional<std::filesystem::file_time_type> changed;
  };

  // "{dir}: a symbolic link, not a folder", "{dir}: not a folder", or
  // "{dir}: " and the operating system's text (ENOENT tells a missing folder).
  static Result<OpenedFolder> open(const std::filesystem::path& dir);

  OpenedFolder(OpenedFolder&& other) noexcept;
  OpenedFolder& operator=(OpenedFolder&& other) noexcept;
  OpenedFolder(const OpenedFolder&) = delete;
  OpenedFolder& operator=(const OpenedFolder&) = delete;
  ~OpenedFolder();

  const std::filesystem::path& path() const { return path_; }
  // The entries other than "." and ".."; false in `complete` when the listing broke off.
  std::vector<Entry> list(bool* complete = nullptr) const;
  // The names alone, without a look at each entry (a fraction of the system calls).
  std::vector<std::string> names(bool* complete = nullptr) const;
  // read_data_file for the entry `name` of this folder, with its errors.
  Result<std::string> read_file(std::string_view name, std::uint64_t max_bytes) const;
  // atomic_write of the entry `name` in this folder: the temporary file is made
  // and renamed here, so a link swapped in for the folder's path cannot carry
  // the write elsewhere. Logs and fails as atomic_write does.
  Result<void> write_file(std::string_view name, std::span<const std::uint8_t> content) const;
  Result<void> write_file(std::string_view name, std::string_view content) const;
  // Removes the entry `name` when it is no folder (a link goes, not its target);
  // the operating system's text on failure.
  Result<void> remove_file(std::string_view name) const;
  // Whether the folder has an entry of that name (a link counts, dangling or not).
  bool has_entry(std::string_view name) const;

 private:
  // Calls fn with each name other than "." and ".."; false when the listing broke off.
  bool each_name(const std::function<void(const char*)>& fn) const;
  OpenedFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// When this process started, on the clock of file times, set back by more than
// their grain: a file stamped before it was written before this process began.
std::filesystem::file_time_type process_start_time();

// Whether `file_name` has the form atomic_write gives its temporary files,
// "<name>.<pid>.<counter>.tmp"; gives the pid, and the target's name in `target`.
std::optional<long long> temp_file_pid(std::string_view file_name, std::string_view* target = nullptr);

// Removes from `folder` the temporary files of atomic_write that a killed write
// left behind: regular files of that form, last written before `older_than`,
// whose process no longer runs (or is this one). With `only_target` set, only the
// temporary files of that target name go. Returns how many were removed; each is
// logged at debug level.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder, std::filesystem::file_time_type older_than,
                                    std::string_view only_target = {});

}  // namespace quorrix
