/*
 * Runs the capture helper as a child process and feeds what it captures into the meter's packet
 * channel. check_helper starts it once with --check and turns its exit status and output into a
 * refusal or none. start_helper_capture spawns it on one end of a socket pair and hands the other
 * end to a detached thread. Until the shared running flag is cleared or the helper fails, that
 * thread sends lock changes, reads and decodes records, forwards them and notes drops; then it
 * stops and reaps the child.
 */
#include "platform/linux/capture_helper/client.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.hpp"
#include "pipeline/loopback_devices.hpp"
#include "platform/linux/capture_helper/wire.hpp"

extern char** environ;

namespace quorrix::capture_helper {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "quorrix_dps_meter_lib::capture::helper";
// How long a read waits before the lock is looked at again.
constexpr int kWaitMs = 100;
constexpr std::size_t kReadBytes = 256 << 10;
// Its start may take seconds on a loaded machine (or a sanitizer build).
constexpr auto kCheckTimeout = std::chrono::seconds(20);
constexpr auto kEndTimeout = std::chrono::seconds(2);

// Waits for the child to end, at most `timeout`; then kills it. Its exit status, or -1.
int reap(pid_t pid, std::chrono::milliseconds timeout) {
  // Looks every 10 ms, as waitpid has no timeout of its own. The clock is checked after a look, so
  // even a zero timeout collects a child that has already ended.
  const auto until = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  // Without this wait the killed child would stay a zombie. The answer is -1 whatever status it
  // leaves.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

// Starts the helper with `fd` as its standard input and output (and its
// standard error the meter's). The spawn's own error number, 0 on success.
int spawn(const fs::path& helper, std::vector<std::string> args, int in_fd, int out_fd, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A copy made by dup2 does not keep close-on-exec, so descriptors 0 and 1 survive the exec while
  // the callers' O_CLOEXEC originals close in the child. With in_fd -1 the helper keeps the
  // meter's standard input.
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  std::string path = helper.string();
  // argv points into path and args, so both must live, unchanged, until posix_spawn has returned.
  std::vector<char*> argv{path.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

std::string not_permitted(const fs::path& helper) {
  return fmt::format(
      "this user may not start the capture helper {0}: only root and members of the group {1} may "
      "(sudo adduser $USER {1}, then log out and in again)",
      helper.string(), kCaptureGroup);
}

bool send_command(int fd, const Command& command) {
  const std::string line = command_line(command) + "\n";
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

// Hands on what the helper sends: packets to the channel, its devices' drop
// counts and skipped packets to the status, as the capture threads note them.
// A device's drops are the helper's (the kernel's and its own queue's) and
// those of this side's channel, which may drop another record than the one
// offered and counts by the dropped one's device.
class Forwarder {
 public:
  explicit Forwarder(PacketSender sender) : sender_(std::move(sender)) {}

  void operator()(CapturedPacket& packet) { (void)sender_.try_send(std::move(packet)); }
  // Adds the device to devices_ at once, so that report() also covers one for which no Drops
  // record has come yet.
  void operator()(Device& device) {
    if (device.loopback) note_loopback_device(device.label);
    (void)device_of(device.label);
  }
  // Replaces the counts instead of adding, because the helper sends totals: 5 followed by 8 means
  // 8 lost, not 13.
  void operator()(Drops& drops) { device_of(drops.label).helper = drops.totals; }
  void operator()(Skipped& skipped) { note_skipped_packets(skipped.label, skipped.skipped); }

  // After each batch of records: notes the totals that changed (a few devices).
  void report() {
    for (auto& d : devices_) {
      // A copy, so that this side's total is added to the helper's word afresh on each call. With
      // 3 from the helper's queue and 2 dropped here, channel becomes 5, and the next call starts
      // from 3 again.
      CaptureDrops totals = d.helper;
      totals.channel += sender_.dropped(d.label);
      if (totals == d.reported) continue;
      d.reported = totals;
      note_capture_drops(d.label, totals);
    }
  }

 private:
  struct Totals {
    std::string label;
    CaptureDrops helper;    // the helper's last word on them
    CaptureDrops reported;  // what was noted here
  };
  Totals& device_of(const std::string& label) {
    for (auto& d : devices_) {
      if (d.label == label) return d;
    }
    return devices_.emplace_back(Totals{label, {}, {}});
  }

  PacketSender sender_;
  std::vector<Totals> devices_;
};

// Tells the helper the lock and the chosen device whenever they changed.
class LockFollower {
 public:
  explicit LockFollower(std::shared_ptr<const CombatPortDetector> detector) : detector_(std::move(detector)) {}
  bool follow(int fd) {
    if (!detector_) return true;
    // The generation is read before the device, so a choice that raises it in between is sent
    // again on the next call.
    if (const auto generation = detector_->manual_generation(); generation != manual_generation_) {
      manual_generation_ = generation;
      if (!send_command(fd, Manual{detector_->manual_device()})) return false;
    }
    const auto view = detector_->lock_view();
    // The word alone decides whether the lock changed. sent_ lets the first one through: a first
    // word of 0 equals word_'s initial value and would otherwise go unsent.
    if (sent_ && view.word == word_) return true;
    sent_ = true;
    word_ = view.word;
    return send_command(fd, Lock{view.word, view.device});
  }

 private:
  std::shared_ptr<const CombatPortDetector> detector_;
  // All ones, so that a generation counted up from a low number differs on the first call and the
  // choice is sent.
  std::uint64_t manual_generation_ = ~std::uint64_t{0};
  std::uint64_t word_ = 0;
  bool sent_ = false;
};

void forward_helper(int fd, pid_t pid, std::shared_ptr<std::atomic<bool>> running, PacketSender sender,
                    std::shared_ptr<const CombatPortDetector> detector) {
  Forwarder forward(std::move(sender));
  LockFollower lock(std::move(detector));
  // Room for a whole read beside a record left partial by the one before.
  std::vector<std::uint8_t> buffer(kReadBytes + kMaxRecordBytes + 4);
  std::size_t held = 0;
  std::vector<Record> records;
  std::string ended = "it was stopped";
  // The chosen device and the lock go before start, so the helper can read them before it begins
  // to capture.
  if (!lock.follow(fd) || !send_command(fd, Start{})) ended = "it took no commands";
  while (running->load()) {
    if (!lock.follow(fd)) {
      ended = "it took no more commands";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kWaitMs);
    if (ready < 0 && errno != EINTR) {
      ended = fmt::format("poll: {}", std::strerror(errno));
      break;
    }
    if (ready <= 0) continue;
    // After decoding, less than one whole record stays held, at most kMaxRecordBytes + 3 bytes. So
    // a full kReadBytes fits, and the size asked for is never 0, which would make read return 0
    // and look like the helper's end.
    const ssize_t n = ::read(fd, buffer.data() + held, std::min(kReadBytes, buffer.size() - held));
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      ended = n == 0 ? "it ended" : fmt::format("read: {}", std::strerror(errno));
      break;
    }
    if (n > 0) held += static_cast<std::size_t>(n);
    auto read = read_records(std::span(buffer.data(), held), records);
    if (!read) {
      ended = fmt::format("it sent what is no record ({})", read.error());
      break;
    }
    std::memmove(buffer.data(), buffer.data() + *read, held - *read);
    held -= *read;
    // forward is passed as an lvalue, so its totals persist from record to record. read_records
    // appends, so the vector must be emptied before the next batch.
    for (auto& record : records) std::visit(forward, record);
    records.clear();
    forward.report();
  }
  (void)send_command(fd, Stop{});
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  // Comes after Stop and the close, so the helper has had its command or the end of its input and
  // can exit by itself before the kill falls due.
  const int status = reap(pid, kEndTimeout);
  // Still set means the loop was left by a failure, not because capture was switched off.
  if (running->load()) {
    logging::warn(kTarget, "Capture stopped: the capture helper ended early ({}; exit status {})", ended, status);
  } else {
    logging::info(kTarget, "Capture helper stopped (exit status {})", status);
  }
}

}  // namespace

Expected<void, CaptureRefusal> check_helper(const fs::path& helper) {
  const auto refused = [](CaptureCause cause, std::string reason) {
    return Unexpected(CaptureRefusal{cause, std::move(reason)});
  };
  std::error_code ec;
  if (!fs::exists(helper, ec)) {
    return refused(CaptureCause::NoHelper,
                   fmt::format("the capture helper {} is missing beside the meter (build its target {}, or install the "
                               "package)",
                               helper.string(), kHelperName));
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return refused(CaptureCause::Unknown, fmt::format("pipe: {}", std::strerror(errno)));
  pid_t pid = 0;
  // The meter's copy of the write end is closed straight after, or the read below would not see
  // the end of the helper's output.
  const int rc = spawn(helper, {"--check"}, -1, out[1], pid);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    if (rc == EACCES || rc == EPERM) return refused(CaptureCause::NotInGroup, not_permitted(helper));
    return refused(CaptureCause::Unknown,
                   fmt::format("the capture helper {} could not be started: {}", helper.string(), std::strerror(rc)));
  }
  std::string said;
  const auto until = std::chrono::steady_clock::now() + kCheckTimeout;
  // Bounds the text kept: the last read can start at 4095 bytes and add 512, so it ends at 4607 or
  // less.
  while (said.size() < 4096) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    // The time left is checked first, because a negative timeout would make poll wait without
    // limit.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[512];
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    said.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  // This wait is counted anew, so together with the reading a check can take about 40 seconds.
  const int status = reap(pid, std::chrono::duration_cast<std::chrono::milliseconds>(kCheckTimeout));
  if (status == 0) return {};
  if (status == kCheckNoLibrary) return refused(CaptureCause::NoLibrary, said);
  if (status == kCheckNoPermission) {
    return refused(CaptureCause::NoCapability,
                   fmt::format("{} (reinstall the package, or allow it: sudo setcap cap_net_raw=ep {})", said,
                               helper.string()));
  }
  // Also reached with -1, for a helper that a signal ended or that reap killed.
  return refused(CaptureCause::Unknown, fmt::format("the capture helper {} failed its check (exit status {}): {}",
                                                    helper.string(), status, said));
}

void start_helper_capture(const fs::path& helper, std::shared_ptr<std::atomic<bool>> running, PacketSender sender,
                          std::shared_ptr<const CombatPortDetector> port_detector) {
  // Tests and sets the flag in one step, so of two callers at once only one starts a helper.
  if (running->exchange(true)) return;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    logging::error(kTarget, "Capture is off: no socket for the capture helper ({})", std::strerror(errno));
    running->store(false);
    return;
  }
  pid_t pid = 0;
  // The same end serves as standard input and output. The meter then closes its copy, or the
  // helper's exit would not show as the end of the stream on pair[0].
  const int rc = spawn(helper, {}, pair[1], pair[1], pid);
  ::close(pair[1]);
  if (rc != 0) {
    ::close(pair[0]);
    logging::error(kTarget, "Capture is off: {}",
                   rc == EACCES || rc == EPERM ? not_permitted(helper)
                                               : fmt::format("the capture helper could not be started: {}",
                                                             std::strerror(rc)));
    running->store(false);
    return;
  }
  logging::info(kTarget, "Capture through the helper {} (process {})", helper.string(), pid);
  try {
    // From here the thread owns pair[0] and pid; its own shared_ptr keeps the flag alive.
    std::thread(forward_helper, pair[0], pid, running, std::move(sender), std::move(port_detector)).detach();
  } catch (const std::system_error& e) {
    // No thread will clean up, so it is done here: closing the socket ends the helper's input, and
    // reap kills it if it stays past 2 seconds.
    logging::error(kTarget, "Capture is off: no thread for the capture helper ({})", e.what());
    ::close(pair[0]);
    reap(pid, kEndTimeout);
    running->store(false);
  }
}

}  // namespace quorrix::capture_helper
