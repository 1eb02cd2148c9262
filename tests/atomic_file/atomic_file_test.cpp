/*
 * Checks atomic file replacement and private folder creation against real files, with a fresh
 * temporary folder for each test or retry case. Most write tests go through atomic_write and then
 * look at content, metadata and the folder listing, where a forgotten temporary file would show
 * up. The retry test calls atomic_write_with instead and hands it FakeRename's functions, so
 * failures are scripted and waits are recorded rather than slept. FakeRename keeps its state in
 * statics, so ops() has to run before each such write to reset it.
 */
#include "base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include <fmt/core.h>

#include "base/logger.hpp"
#include "base/posix_atomic_file.hpp"
#include "support/temp_dir.hpp"

using namespace quorrix;
using logging::Level;
using logging::LogCapture;
using qxtest::TempDir;

namespace {

// Sorted because directory iteration has no defined order, while callers compare with a fixed
// list.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky. If
  // stat fails, the zeroed struct makes the result 0.
  return st.st_mode & 07777;
}

// A rename that fails with `err` for the first `failures` calls; records the sleeps.
struct FakeRename {
  // The hooks are static functions with no object behind them, so the script and the record live
  // in statics.
  static inline int err = 0;
  static inline int failures = 0;
  static inline std::vector<int> sleeps;
  static int rename(int dir, const char* from, const char* to) {
    if (failures > 0) {
      --failures;
      errno = err;
      return -1;
    }
    // Once the scripted failures are used up the real rename runs, with both names relative to the
    // same folder descriptor.
    return ::renameat(dir, from, dir, to);
  }
  static void sleep(int ms) { sleeps.push_back(ms); }
  static platform::os::ReplaceOps ops(int e, int n) {
    err = e;
    failures = n;
    sleeps.clear();
    return {&FakeRename::rename, &FakeRename::sleep};
  }
};

}  // namespace

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  ASSERT_TRUE(atomic_write(dir / "a.json", "first"));
  EXPECT_EQ(mode_of(dir / "a.json"), 0600u);  // new files are owner-only
  ASSERT_TRUE(atomic_write(dir / "a.json", "second"));
  EXPECT_EQ(qxtest::read_file(dir / "a.json"), "second");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
}

TEST(AtomicWrite, RefusesTargetsItMustNotReplace) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  // Mode 0444 alone would not stop a replacement: rename needs write permission on the folder, not
  // on the file it replaces.
  qxtest::write_file(dir / "locked", "old");
  ::chmod((dir / "locked").c_str(), 0444);
  qxtest::write_file(dir / "real", "old");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  struct Case {
    std::filesystem::path target;
    std::string error;
  };
  // The link points to a regular file and is still refused, so the link itself is judged, not what
  // it leads to. An empty path and one ending in ".." are turned down for their name, before the
  // missing folder could matter.
  const Case cases[] = {
      {dir / "folder", "target is not a regular file"},
      {dir / "link", "target is not a regular file"},
      {dir / "locked", "target is read-only"},
      {"", "no file name"},
      {dir / "missing" / "..", "no file name"},
      {dir / "missing" / "a.json", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps an earlier warning from satisfying this one.
    LogCapture capture;
    auto r = atomic_write(c.target, "new");
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(capture.contains(Level::Warn, fmt::format("Could not atomically write {}: {}", c.target.string(), c.error)));
  }
  EXPECT_EQ(qxtest::read_file(dir / "locked"), "old");
  EXPECT_EQ(qxtest::read_file(dir / "real"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "link", "locked", "real"}));
}

TEST(AtomicWrite, CarriesModeOwnerAndAclOver) {
  TempDir dir;
  const auto target = dir / "kept";
  qxtest::write_file(target, "old");
  ::chmod(target.c_str(), 0640);
  // With an ACL present, the group bits of the mode show the mask entry. The mask r-- therefore
  // keeps the mode at 0640, which is checked after the write.
  acl_t acl = acl_from_text("u::rw-,u:4321:r--,g::r--,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  // Some file systems have no ACL support; the ACL check is then skipped and the rest still runs.
  bool has_acl = acl_set_file(target.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  bool root = ::geteuid() == 0;
  // Giving a file to another user takes root, so the owner is only checked there.
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
  }

  LogCapture capture;
  ASSERT_TRUE(atomic_write(target, "new"));
  EXPECT_EQ(qxtest::read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(capture.count_prefix(Level::Warn, "Could not"), 0u);
  if (has_acl) {
    acl_t now = acl_get_file(target.c_str(), ACL_TYPE_ACCESS);
    char* text = acl_to_any_text(now, nullptr, ',', 0);
    EXPECT_NE(std::string(text).find("user:4321:r--"), std::string::npos) << text;
    acl_free(text);
    acl_free(now);
  }
  if (root) {
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

TEST(AtomicWrite, SkipsALeftoverTemporaryName) {
  TempDir dir;
  // The temporary name holds the process id and this counter, so peeking just before the write
  // tells which name it will try first.
  const auto next = platform::os::peek_temp_name_counter();
  const auto leftover = dir / fmt::format("t.json.{}.{}.tmp", ::getpid(), next);
  qxtest::write_file(leftover, "leftover");
  ASSERT_TRUE(atomic_write(dir / "t.json", "new"));
  EXPECT_EQ(qxtest::read_file(leftover), "leftover");
  EXPECT_EQ(qxtest::read_file(dir / "t.json"), "new");
  // One number went to the occupied name and one to the name that worked.
  EXPECT_EQ(platform::os::peek_temp_name_counter(), next + 2);
}

TEST(AtomicWrite, RetriesOnlyRenameErrorsThatCanClear) {
  struct Case {
    int err;
    int failures;
    bool ok;
    std::vector<int> sleeps;
  };
  // Waits double from 20 ms and stop at 200, not 320. Five waits allow six attempts: five failures
  // still end in success, while a sixth gives up without another wait. EACCES and EXDEV fail at
  // once, with no wait.
  const Case cases[] = {
      {EBUSY, 2, true, {20, 40}},
      {ETXTBSY, 5, true, {20, 40, 80, 160, 200}},
      {EBUSY, 6, false, {20, 40, 80, 160, 200}},
      {EINTR, 1, true, {20}},
      {EAGAIN, 1, true, {20}},
      {EACCES, 1, false, {}},
      {EXDEV, 1, false, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    qxtest::write_file(dir / "t", "old");
    auto ops = FakeRename::ops(c.err, c.failures);
    const std::string_view content = "new";
    auto r = platform::os::atomic_write_with(
        dir / "t", std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), ops);
    EXPECT_EQ(r.has_value(), c.ok) << c.err << "x" << c.failures;
    EXPECT_EQ(FakeRename::sleeps, c.sleeps) << c.err << "x" << c.failures;
    EXPECT_EQ(qxtest::read_file(dir / "t"), c.ok ? "new" : "old");
    // Holds for the failed cases too: giving up also removes the temporary file.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
  }
}

TEST(PrivateDirs, CreatesMissingFoldersOwnerOnly) {
  TempDir dir;
  ASSERT_TRUE(create_private_dirs(dir / "a" / "b"));
  // The parent created on the way gets the same mode as the folder asked for.
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  // A folder that already exists counts as success, so the call can be repeated.
  EXPECT_TRUE(create_private_dirs(dir / "a" / "b"));
  qxtest::write_file(dir / "file", "");
  EXPECT_FALSE(create_private_dirs(dir / "file" / "c"));
}
