// The X11 desktop services against a private Xvfb server: key grabs, the
// pointer and the screen's pixels, with XTest standing in for the user.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/logger.hpp"
#include "platform/linux/desktop/x11/desktop_bindings.hpp"
#include "platform/linux/desktop/x11/x11_desktop.hpp"
#include "support/xvfb_server.hpp"

// Xlib's macros (None, Bool, ...) clash with GoogleTest's names; include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace quorrix;
using app::HotkeyBinding;

// Another client of the same server, also the test's hands on the keyboard.
struct Client {
  explicit Client(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
  ~Client() {
    if (d) XCloseDisplay(d);
  }
  KeyCode code(KeySym s) const { return XKeysymToKeycode(d, s); }
  // `later_ms` apart from the event before, as a person's next press is.
  void key(KeySym s, bool down, unsigned long later_ms = 0) {
    XTestFakeKeyEvent(d, code(s), down, later_ms);
    XSync(d, False);
  }
  void tap(std::initializer_list<KeySym> keys) {
    for (auto k : keys) key(k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, false);
  }
  Display* d;
};

// Polls until `f` answers something; none after a few seconds (a readiness
// bound, not a measurement).
template <class F> auto eventually(F f) -> decltype(f()) {
  for (int i = 0; i < 400; ++i) {
    if (auto v = f()) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

struct X11DesktopTest : ::testing::Test {
  void SetUp() override {
    if (server.name().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_NE(user.d, nullptr);
  }
  qxtest::Xvfb server{"1280x800x24"};
  Client user{server.name()};
  platform::X11Desktop desktop{server.name()};
};

// The key table the page shares carries the keysyms the grabs use: they must be X's own.
TEST(X11DesktopKeys, TheSharedKeyTableHoldsXKeysyms) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0x41, XK_a},         {0x52, XK_r},      {0x5A, XK_z},      {0x30, XK_0},     {0x39, XK_9},
      {0x70, XK_F1},        {0x7B, XK_F12},    {0x26, XK_Up},     {0x28, XK_Down},  {0x25, XK_Left},
      {0x27, XK_Right},     {0x24, XK_Home},   {0x23, XK_End},    {0x21, XK_Page_Up}, {0x22, XK_Page_Down},
      {0x2D, XK_Insert},    {0x2E, XK_Delete}, {0x0D, XK_Return}, {0x1B, XK_Escape}, {0x20, XK_space},
      {0x09, XK_Tab},       {0x08, XK_BackSpace},
  };
  for (const auto& [vk, keysym] : cases) EXPECT_EQ(app::hotkey_keysym(vk), keysym) << vk;
  EXPECT_FALSE(app::hotkey_keysym(0x7C)) << "F13 is no hotkey key";
}

TEST(X11DesktopKeys, GnomeBindingsReadAsKeyCombinations) {
  using platform::KeyCombination;
  constexpr std::uint16_t ctrl = ControlMask, alt = Mod1Mask, shift = ShiftMask, super = Mod4Mask;
  const std::pair<const char*, std::optional<KeyCombination>> cases[] = {
      {"<Control><Alt>Up", KeyCombination{XK_Up, ctrl | alt}},
      {"<Primary><Alt>t", KeyCombination{XK_t, ctrl | alt}},
      {"<Ctrl><ALT>T", KeyCombination{XK_t, ctrl | alt}},
      {"<Super>h", KeyCombination{XK_h, super}},
      {"<Shift><Control><Alt>Escape", KeyCombination{XK_Escape, shift | ctrl | alt}},
      {"<Super>Page_Up", KeyCombination{XK_Page_Up, super}},
      {"Print", KeyCombination{XK_Print, 0}},
      {"", std::nullopt},
      {"<Control><Alt>", std::nullopt},
      {"<Control><Alt", std::nullopt},
      {"<Meta>a", std::nullopt},
      {"<Control>NoSuchKey", std::nullopt},
      {"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/", std::nullopt},
  };
  for (const auto& [text, combination] : cases) EXPECT_EQ(platform::parse_accelerator(text), combination) << text;
}

TEST_F(X11DesktopTest, UnderGnomeShellACombinationItBindsIsRefusedThoughTheGrabWouldSucceed) {
  if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.wm.keybindings.gschema.xml"))
    GTEST_SKIP() << "GNOME's key binding schemas are not installed (Debian package gnome-shell)";
  // GNOME's defaults, whatever this machine's user changed.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // The window manager's check window, named as GNOME Shell names it.
  const Window root = DefaultRootWindow(user.d);
  const Window check = XCreateSimpleWindow(user.d, root, 0, 0, 1, 1, 0, 0, 0);
  const char name[] = "GNOME Shell";
  XChangeProperty(user.d, check, XInternAtom(user.d, "_NET_WM_NAME", False), XInternAtom(user.d, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(name), sizeof name - 1);
  auto announce = [&](bool on) {
    const Atom atom = XInternAtom(user.d, "_NET_SUPPORTING_WM_CHECK", False);
    if (on) XChangeProperty(user.d, root, atom, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&check), 1);
    else XDeleteProperty(user.d, root, atom);
    XSync(user.d, False);
  };
  announce(true);
  auto keys = desktop.open_hotkeys();
  ASSERT_TRUE(keys);
  auto refused = keys->grab(2, HotkeyBinding{3, 0x26});  // Ctrl+Alt+Up: its workspace switch
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("GNOME Shell keeps"), std::string::npos) << refused.error();
  ASSERT_TRUE(keys->grab(1, HotkeyBinding{3, 'H'}));
  user.tap({XK_Control_L, XK_Alt_L, XK_h});
  EXPECT_EQ(eventually([&] { return keys->next_press(); }), 1);
  keys.reset();
  // Under another manager the same combination is grabbed.
  announce(false);
  EXPECT_TRUE(desktop.open_hotkeys()->grab(2, HotkeyBinding{3, 0x26}));
  XDestroyWindow(user.d, check);
}

TEST_F(X11DesktopTest, AHotkeyFiresOncePerPressAlsoWithTheLockKeysOn) {
  auto keys = desktop.open_hotkeys();
  ASSERT_TRUE(keys);
  ASSERT_TRUE(keys->grab(1, HotkeyBinding{3, 'R'}));
  ASSERT_TRUE(keys->grab(2, HotkeyBinding{3, 0x26}));
  auto next = [&] { return eventually([&] { return keys->next_press(); }); };

  user.tap({XK_Control_L, XK_Alt_L, XK_r});
  EXPECT_EQ(next(), 1);
  user.tap({XK_Control_L, XK_Alt_L, XK_Up});
  EXPECT_EQ(next(), 2);

  // Held down: the repeats of the key give no second press.
  user.key(XK_Control_L, true);
  user.key(XK_Alt_L, true);
  user.key(XK_r, true);
  user.key(XK_r, true);
  user.key(XK_r, false);
  user.key(XK_r, true, 30);
  user.key(XK_r, false);
  user.key(XK_Alt_L, false);
  user.key(XK_Control_L, false);
  EXPECT_EQ(next(), 1);
  EXPECT_EQ(next(), 1) << "a new press after the release";
  EXPECT_EQ(keys->next_press(), std::nullopt);

  user.tap({XK_Num_Lock});
  user.tap({XK_Caps_Lock});
  user.tap({XK_Control_L, XK_Alt_L, XK_r});
  EXPECT_EQ(next(), 1) << "with Num Lock and Caps Lock on";
  user.tap({XK_Control_L, XK_r});
  EXPECT_EQ(eventually([&] { return keys->next_press(); }), std::nullopt) << "Ctrl alone is another combination";
}

// Between presses the hotkey thread waits on its keys: a press, or an interrupt
// from another thread (shut-down), ends the wait long before its bound.
TEST_F(X11DesktopTest, AWaitForKeysEndsAtAPressOrAnInterrupt) {
  using namespace std::chrono;
  auto keys = desktop.open_hotkeys();
  ASSERT_TRUE(keys);
  ASSERT_TRUE(keys->grab(1, HotkeyBinding{3, 'R'}));
  const auto bound = seconds(20);
  auto waited = [&](const std::function<void()>& meanwhile) {
    const auto start = steady_clock::now();
    std::thread other([&] {
      std::this_thread::sleep_for(milliseconds(50));
      meanwhile();
    });
    keys->wait(bound);
    const auto took = steady_clock::now() - start;
    other.join();
    return took;
  };
  EXPECT_LT(waited([&] { user.tap({XK_Control_L, XK_Alt_L, XK_r}); }), bound / 2) << "a press";
  EXPECT_EQ(eventually([&] { return keys->next_press(); }), 1);
  EXPECT_LT(waited([&] { keys->interrupt(); }), bound / 2) << "an interrupt";
  keys->interrupt();
  EXPECT_LT(waited([] {}), bound / 2) << "an interrupt that came before the wait";
}

TEST_F(X11DesktopTest, ACombinationAnotherClientHoldsIsRefusedAndTheOthersStillWork) {
  XGrabKey(user.d, user.code(XK_l), ControlMask | Mod1Mask, DefaultRootWindow(user.d), False, GrabModeAsync,
           GrabModeAsync);
  XSync(user.d, False);
  auto keys = desktop.open_hotkeys();
  ASSERT_TRUE(keys);
  auto refused = keys->grab(3, HotkeyBinding{3, 'L'});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("another client"), std::string::npos) << refused.error();
  ASSERT_TRUE(keys->grab(1, HotkeyBinding{3, 'R'}));
  user.tap({XK_Control_L, XK_Alt_L, XK_r});
  EXPECT_EQ(eventually([&] { return keys->next_press(); }), 1);
  // Released, the combination is free for another program again.
  keys->release(1);
  keys.reset();
  XUngrabKey(user.d, user.code(XK_l), ControlMask | Mod1Mask, DefaultRootWindow(user.d));
  XSync(user.d, False);
  auto again = desktop.open_hotkeys();
  EXPECT_TRUE(again->grab(3, HotkeyBinding{3, 'L'}));
}

// A layout chosen after start moves the letters to other keys: the grab
// follows the symbol, so Ctrl+Alt+L is still the lock on Dvorak, and the key
// that carried L before no longer is.
TEST_F(X11DesktopTest, AHotkeyFollowsAKeyboardLayoutChange) {
  auto layout = [&](const char* args) {
    return std::system(("setxkbmap -display " + server.name() + " " + args + " 2>/dev/null").c_str()) == 0;
  };
  if (!layout("us")) GTEST_SKIP() << "setxkbmap is not installed (Debian package x11-xkb-utils)";
  auto keys = desktop.open_hotkeys();
  ASSERT_TRUE(keys);
  ASSERT_TRUE(keys->grab(3, HotkeyBinding{3, 'L'}));
  const KeyCode qwerty_l = user.code(XK_l);
  ASSERT_TRUE(layout("us dvorak"));
  // The hotkey thread wakes on the server's notice of the change.
  for (int i = 0; i < 5; ++i) {
    keys->wait(std::chrono::milliseconds(50));
    EXPECT_EQ(keys->next_press(), std::nullopt);
  }
  Client typist{server.name()};  // a client that reads the new layout
  ASSERT_NE(typist.code(XK_l), qwerty_l) << "Dvorak has L elsewhere";
  typist.key(XK_Control_L, true);
  typist.key(XK_Alt_L, true);
  XTestFakeKeyEvent(typist.d, qwerty_l, True, 0);  // where L was
  XTestFakeKeyEvent(typist.d, qwerty_l, False, 0);
  typist.key(XK_Alt_L, false);
  typist.key(XK_Control_L, false);
  EXPECT_EQ(eventually([&] { return keys->next_press(); }), std::nullopt) << "the old key is free";
  typist.tap({XK_Control_L, XK_Alt_L, XK_l});
  EXPECT_EQ(eventually([&] { return keys->next_press(); }), 3) << "the key that carries L now";
  ASSERT_TRUE(layout("us"));
}

// A window manager moves its own grabs on the same layout change and may still
// hold, for a moment, the key a binding moves back to (xfwm4's Ctrl+Alt+D sits
// on Qwerty's H key in Dvorak): the refused grab is tried again and comes back
// once that key is free; one that stays held is lost and said.
TEST_F(X11DesktopTest, AGrabRefusedAfterALayoutChangeComesBackOnceTheKeyIsFree) {
  logging::LogCapture log;
  auto layout = [&](const char* args) {
    return std::system(("setxkbmap -display " + server.name() + " " + args + " 2>/dev/null").c_str()) == 0;
  };
  if (!layout("us")) GTEST_SKIP() << "setxkbmap is not installed (Debian package x11-xkb-utils)";
  const KeyCode qwerty_h = Client{server.name()}.code(XK_h);
  auto keys = desktop.open_hotkeys();
  ASSERT_TRUE(keys);
  ASSERT_TRUE(keys->grab(2, HotkeyBinding{3, 'H'}));
  auto settled = [&](const std::function<bool()>& done) {
    return eventually([&] {
      keys->wait(std::chrono::milliseconds(50));
      while (keys->next_press()) {
      }
      return done();
    });
  };
  auto round_trip = [&] {
    const auto moved = log.count_prefix(logging::Level::Info, "Hotkey 2 follows");
    ASSERT_TRUE(layout("us dvorak"));
    ASSERT_TRUE(settled([&] { return log.count_prefix(logging::Level::Info, "Hotkey 2 follows") > moved; }));
    // The other client takes the key that carries D now, as the manager does.
    XGrabKey(user.d, qwerty_h, ControlMask | Mod1Mask, DefaultRootWindow(user.d), False, GrabModeAsync, GrabModeAsync);
    XSync(user.d, False);
    ASSERT_TRUE(layout("us"));
    ASSERT_TRUE(settled([&] { return keys->refused() == std::vector<int>{2}; })) << "refused while the key is held";
  };
  round_trip();
  XUngrabKey(user.d, qwerty_h, ControlMask | Mod1Mask, DefaultRootWindow(user.d));
  XSync(user.d, False);
  EXPECT_TRUE(settled([&] { return keys->refused().empty(); })) << "taken again once the key is free";
  EXPECT_TRUE(log.count_prefix(logging::Level::Info, "Hotkey 2 taken again after a keyboard layout change") > 0);
  Client typist{server.name()};
  typist.tap({XK_Control_L, XK_Alt_L, XK_h});
  EXPECT_EQ(eventually([&] { return keys->next_press(); }), 2);

  round_trip();
  EXPECT_TRUE(settled([&] {
    return log.count_prefix(logging::Level::Warn, "Hotkey 2 unavailable after a keyboard layout change") > 0;
  })) << "given up after some seconds";
  EXPECT_EQ(keys->refused(), std::vector<int>{2});
  XUngrabKey(user.d, qwerty_h, ControlMask | Mod1Mask, DefaultRootWindow(user.d));
  XSync(user.d, False);
}

TEST_F(X11DesktopTest, ThePointerAndThePixelsOfTheScreenAreRead) {
  EXPECT_EQ(desktop.screen_size(), (app::PhysicalSize{1280, 800}));
  XTestFakeMotionEvent(user.d, -1, 321, 123, 0);
  XSync(user.d, False);
  EXPECT_EQ(desktop.cursor_position(), (app::PhysicalPosition{321, 123}));

  Window w = XCreateSimpleWindow(user.d, DefaultRootWindow(user.d), 100, 50, 200, 100, 0, 0, 0x3366CC);
  XMapRaised(user.d, w);
  XSync(user.d, False);
  const app::ScreenRect rect{150, 80, 20, 10};
  auto image = eventually([&]() -> std::optional<app::RgbaImage> {
    auto shot = desktop.capture_screen(rect);
    if (!shot || shot->pixels[0] != 0x33) return std::nullopt;
    return *shot;
  });
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 20u);
  EXPECT_EQ(image->height, 10u);
  const std::size_t centre = (5 * 20 + 10) * 4;
  EXPECT_EQ((std::vector<std::uint8_t>(image->pixels.begin() + centre, image->pixels.begin() + centre + 4)),
            (std::vector<std::uint8_t>{0x33, 0x66, 0xCC, 0xFF}));
  EXPECT_FALSE(desktop.capture_screen({0, 0, 0, 10}));
  EXPECT_FALSE(desktop.copy_image_to_clipboard(*image)) << "no toolkit given";
}

}  // namespace
