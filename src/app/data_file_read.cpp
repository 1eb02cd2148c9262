/*
 * Opens the file once and does every check on that descriptor, not on the path, so the file that
 * was checked is the file that is read even if the path is replaced meanwhile.
 */
#include "app/data_file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorrix::app {

Result<std::string> read_small_data_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat could
  // refuse it. O_NOFOLLOW makes a link in the last place fail with ELOOP.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Err(std::string(errno == ELOOP ? "a symbolic link" : std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return Err(std::string("not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return Err("larger than " + std::to_string(max_bytes) + " bytes");
  std::string content;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(std::string(std::strerror(errno)));
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
    // The file grew since fstat: it is still only read up to the limit.
    if (content.size() > max_bytes) return Err("larger than " + std::to_string(max_bytes) + " bytes");
  }
  return content;
}

}  // namespace quorrix::app
