// The X11 window lister against a private Xvfb server that the test starts itself.
#include <gtest/gtest.h>

#include "platform/linux/desktop/window_detector.hpp"
#include "support/xvfb_server.hpp"

// Xlib's macros (None, Bool, ...) clash with GoogleTest's names; include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace quorrix;

namespace {

// A child process started with the argv[0] that Wine gives the game.
pid_t start_fake_game_process() {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "C:\\Games\\AION2\\Binaries\\AION2.exe", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The child's argv[0] is only the game's path once exec has happened; wait for it
// so the lister never reads the test binary's command line.
void wait_for_exec(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path, std::ios::binary);
    std::string argv0;
    std::getline(in, argv0, '\0');
    if (argv0.rfind("C:\\", 0) == 0) return;
    usleep(10'000);
  }
}

using qxtest::Xvfb;

void set_title(Display* d, Window w, const std::string& title) {
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
}

void set_cardinal(Display* d, Window w, const char* name, Atom type, unsigned long value) {
  XChangeProperty(d, w, XInternAtom(d, name, False), type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
}

TEST(X11WindowLister, NoDisplayMeansNoWindow) {
  X11WindowLister lister(":9876");
  EXPECT_TRUE(lister.top_level_windows().empty());
  EXPECT_FALSE(lister.foreground_window());
  EXPECT_FALSE(find_game_window(lister));
}

TEST(X11WindowLister, FindsTheGameByTitleAndByItsWineExecutable) {
  Xvfb server;
  if (server.name().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the X11 lister is untested";
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);

  Window titled = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
  set_title(d, titled, "AION2 test");
  set_cardinal(d, titled, "_NET_WM_PID", XA_CARDINAL, static_cast<unsigned long>(getpid()));
  XMapWindow(d, titled);

  const pid_t game = start_fake_game_process();
  wait_for_exec(game);
  Window launcher = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
  XStoreName(d, launcher, "Game client");  // WM_NAME only
  set_cardinal(d, launcher, "_NET_WM_PID", XA_CARDINAL, static_cast<unsigned long>(game));
  XMapWindow(d, launcher);
  XSync(d, False);

  X11WindowLister lister(server.name());
  // No window manager: the root's children stand in for the client list.
  EXPECT_EQ(find_game_window(lister), "AION2 test");
  auto windows = lister.top_level_windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_TRUE(windows[0].visible);
  EXPECT_EQ(windows[1].title, "Game client");
  EXPECT_EQ(windows[1].exe_path, "C:\\Games\\AION2\\Binaries\\AION2.exe");

  // With a client list that names only the launcher, the executable finds the game.
  set_cardinal(d, root, "_NET_CLIENT_LIST", XA_WINDOW, launcher);
  set_cardinal(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, launcher);
  XSync(d, False);
  EXPECT_EQ(find_game_window(lister), "Game client");
  EXPECT_TRUE(is_game_foreground(lister));

  // A window that vanished while listed is skipped, not a crash.
  set_cardinal(d, root, "_NET_CLIENT_LIST", XA_WINDOW, 0x7654321);
  set_cardinal(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, 0x7654321);
  XUnmapWindow(d, launcher);
  XSync(d, False);
  auto stale = lister.top_level_windows();
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_TRUE(stale[0].title.empty());
  EXPECT_FALSE(stale[0].visible);
  EXPECT_FALSE(is_game_foreground(lister));

  XCloseDisplay(d);
  kill(game, SIGTERM);
  waitpid(game, nullptr, 0);
}

// What a window manager that keeps no client list (weston's) leaves: frames of
// its own as the root's children, each holding a client that carries WM_STATE,
// one of them a level deeper.
TEST(X11WindowLister, FindsClientsInsideFramesWhenTheManagerKeepsNoClientList) {
  Xvfb server;
  if (server.name().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the X11 lister is untested";
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  auto framed = [&](const std::string& title, int depth) {
    Window frame = XCreateSimpleWindow(d, root, 0, 0, 200, 200, 0, 0, 0);
    set_title(d, frame, "");
    Window parent = frame;
    for (int i = 1; i < depth; ++i) {
      Window wrapper = XCreateSimpleWindow(d, parent, 0, 0, 200, 200, 0, 0, 0);
      XMapWindow(d, wrapper);
      parent = wrapper;
    }
    // Made at the root, then taken into the frame, as a manager does.
    Window client = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
    set_title(d, client, title);
    XReparentWindow(d, client, parent, 0, 20);
    set_cardinal(d, client, "WM_STATE", XInternAtom(d, "WM_STATE", False), 1);  // NormalState
    XMapWindow(d, client);
    XMapWindow(d, frame);
    return client;
  };
  framed("Terminal", 1);
  framed("AION2", 2);
  Window bare = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  set_title(d, bare, "unmanaged");
  XSync(d, False);

  X11WindowLister lister(server.name());
  EXPECT_EQ(find_game_window(lister), "AION2");
  auto windows = lister.top_level_windows();
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].title, "Terminal");
  EXPECT_TRUE(windows[1].visible);
  // A top-level window with no client inside stands for itself.
  EXPECT_EQ(windows[2].title, "unmanaged");
  XCloseDisplay(d);
}

int open_sockets() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

// An Xvfb on the given display, as a server that comes back after it went
// away does; ended with the test. started() is false when it takes no
// connection within ten seconds.
class XvfbAt {
 public:
  explicit XvfbAt(const std::string& name) {
    pid_ = fork();
    if (pid_ == 0) {
      // Without -noreset the server resets when its last client leaves, as the start's probe
      // does, and refuses the connections that come during the reset.
      execlp("Xvfb", "Xvfb", name.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 1000 && !started_; ++i) {
      if (Display* d = XOpenDisplay(name.c_str())) {
        XCloseDisplay(d);
        started_ = true;
      } else {
        usleep(10'000);
      }
    }
  }
  ~XvfbAt() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XvfbAt(const XvfbAt&) = delete;
  XvfbAt& operator=(const XvfbAt&) = delete;
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

// A display number for a server that goes away and comes back. The other
// tests' servers take the lowest free number, so between the stop and the
// restart they could take a low one: this one is far above them.
std::string high_free_display() {
  for (int n = 500 + getpid() % 400; n < 1000; ++n) {
    const std::string number = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X" + number + "-lock") &&
        !std::filesystem::exists("/tmp/.X11-unix/X" + number)) {
      return ":" + number;
    }
  }
  return ":999";
}

// A connection of the test's own with one mapped window of that title.
Display* open_with_window(const std::string& name, const std::string& title) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return nullptr;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
  set_title(d, w, title);
  XMapWindow(d, w);
  XSync(d, False);
  return d;
}

// The status asks for the game's window every few seconds: the lister keeps
// one connection between looks, and opens another when the display went away
// and came back.
TEST(X11WindowLister, KeepsOneConnectionAndOpensAnotherWhenTheDisplayCameBack) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the X11 lister is untested";
  }
  const std::string name = high_free_display();
  auto server = std::make_unique<XvfbAt>(name);
  ASSERT_TRUE(server->started()) << "Xvfb did not start on " << name;
  const int before = open_sockets();
  X11WindowLister lister(name);
  Display* d = open_with_window(name, "AION2");
  ASSERT_NE(d, nullptr);
  for (int look = 0; look < 3; ++look) EXPECT_EQ(find_game_window(lister), "AION2");
  EXPECT_EQ(open_sockets(), before + 2);  // the test's own and the lister's one
  XCloseDisplay(d);
  server.reset();
  EXPECT_FALSE(find_game_window(lister));
  EXPECT_EQ(open_sockets(), before);

  XvfbAt again(name);
  ASSERT_TRUE(again.started());
  d = open_with_window(name, "AION2 again");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(find_game_window(lister), "AION2 again");
  EXPECT_EQ(open_sockets(), before + 2);
  XCloseDisplay(d);
}

}  // namespace
