#include "platform/linux/desktop/x11/x11_desktop.hpp"

#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "base/logger.hpp"
#include "platform/linux/desktop/sway_socket.hpp"
#include "platform/linux/desktop/x11/desktop_bindings.hpp"

namespace quorrix::platform {

using app::PhysicalPosition;
using app::PhysicalSize;
using app::RgbaImage;
using app::ScreenRect;

namespace {

constexpr const char* kNoToolkit = "no window toolkit";
constexpr std::string_view kHotkeyLog = "quorrix::platform::hotkeys";

// The lock keys must not stop a hotkey: each combination is grabbed with and
// without them.
constexpr std::uint16_t kCapsLock = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
constexpr std::uint16_t kLockVariants[] = {0, kCapsLock, kNumLock, kCapsLock | kNumLock};
// After a layout change: 0.1 s, then twice as long each time, about 6 s in all.
constexpr std::chrono::milliseconds kRetakeWait{100};
constexpr int kRetakes = 6;
constexpr std::uint16_t kHotkeyModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

std::uint16_t x_modifiers(std::uint32_t bits) {
  std::uint16_t m = 0;
  if (bits & 0x1) m |= XCB_MOD_MASK_1;        // Alt
  if (bits & 0x2) m |= XCB_MOD_MASK_CONTROL;  // Ctrl
  if (bits & 0x4) m |= XCB_MOD_MASK_SHIFT;    // Shift
  if (bits & 0x8) m |= XCB_MOD_MASK_4;        // Win / Super
  return m;
}

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Reply<T> reply(T* r) { return Reply<T>(r, &std::free); }

struct Xcb {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;

  explicit Xcb(const std::string& display) {
    int number = 0;
    c = xcb_connect(display.empty() ? nullptr : display.c_str(), &number);
    if (xcb_connection_has_error(c)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) screen = it.data;
  }
  ~Xcb() {
    if (c) xcb_disconnect(c);
  }
  Xcb(const Xcb&) = delete;
  Xcb& operator=(const Xcb&) = delete;
  bool ok() const { return c && !xcb_connection_has_error(c) && screen; }
};

std::string no_display(const std::string& display) {
  return "cannot open the X display " + (display.empty() ? std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") : display);
}

// The keycode carrying the keysym on its first two levels.
std::optional<xcb_keycode_t> keycode_of(xcb_connection_t* c, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto map = reply(xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr));
  if (!map) return std::nullopt;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int per = map->keysyms_per_keycode;
  std::uint32_t upper = keysym >= XK_a && keysym <= XK_z ? keysym - (XK_a - XK_A) : keysym;
  for (int k = 0; k < count; ++k)
    for (int level = 0; level < per && level < 2; ++level) {
      auto s = syms[k * per + level];
      if (s == keysym || s == upper) return static_cast<xcb_keycode_t>(setup->min_keycode + k);
    }
  return std::nullopt;
}

class X11Hotkeys final : public app::GlobalHotkeys {
 public:
  X11Hotkeys(std::unique_ptr<Xcb> x, std::string window_manager)
      : x_(std::move(x)),
        wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        window_manager_(std::move(window_manager)),
        kept_(desktop_kept_keys(window_manager_)) {}
  ~X11Hotkeys() override {
    for (auto& [id, grab] : grabs_) ungrab(grab);
    if (wake_ >= 0) close(wake_);
  }
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  Result<void> grab(int id, app::HotkeyBinding binding) override {
    auto grab = QX_TRY(take(binding));
    grabs_[id] = grab;
    last_keycode_[id] = grab.keycode;
    return {};
  }

  void release(int id) override {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    ungrab(it->second);
    held_.erase(it->second.keycode);
    grabs_.erase(it);
  }

  std::optional<int> next_press() override {
    if (retry_at_ && std::chrono::steady_clock::now() >= *retry_at_) retake();
    while (auto event = next_event()) {
      const auto type = event->response_type & 0x7F;
      if (type == XCB_MAPPING_NOTIFY) {
        auto* change = reinterpret_cast<xcb_mapping_notify_event_t*>(event.get());
        if (change->request == XCB_MAPPING_KEYBOARD) remap();
        continue;
      }
      if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) continue;
      auto* key = reinterpret_cast<xcb_key_press_event_t*>(event.get());
      auto id = id_of(key->detail, key->state);
      if (type == XCB_KEY_RELEASE) {
        // The server's auto-repeat sends a release and a press of the same
        // time while the key is held: neither counts.
        if (auto next = next_event()) {
          auto* again = reinterpret_cast<xcb_key_press_event_t*>(next.get());
          if ((next->response_type & 0x7F) == XCB_KEY_PRESS && again->detail == key->detail && again->time == key->time)
            continue;
          pending_.push_front(std::move(next));
        }
        held_.erase(key->detail);
        continue;
      }
      if (!id || !held_.insert(key->detail).second) continue;
      return id;
    }
    return std::nullopt;
  }

  // After next_press found nothing, xcb's queue is empty: what comes next
  // arrives on the connection's socket.
  void wait(std::chrono::milliseconds most) override {
    if (!pending_.empty()) return;
    if (retry_at_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*retry_at_ - std::chrono::steady_clock::now());
      most = std::max(std::chrono::milliseconds{0}, std::min(most, left));
    }
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(most.count(), 0, 60'000));
    if (xcb_connection_has_error(x_->c) || xcb_flush(x_->c) <= 0) {
      // A broken connection is always readable: waiting on it would spin.
      pollfd wake{wake_, POLLIN, 0};
      (void)poll(&wake, 1, timeout);
    } else {
      pollfd fds[] = {{xcb_get_file_descriptor(x_->c), POLLIN, 0}, {wake_, POLLIN, 0}};
      (void)poll(fds, 2, timeout);
    }
    std::uint64_t count = 0;
    if (wake_ >= 0) (void)!read(wake_, &count, sizeof count);
  }

  void interrupt() override {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
  }

  std::vector<int> refused() const override {
    std::vector<int> ids;
    for (const auto& [id, grab] : grabs_)
      if (grab.variants == 0) ids.push_back(id);
    return ids;
  }

 private:
  struct Grab {
    app::HotkeyBinding binding;
    xcb_keycode_t keycode;  // 0 (no key has it): the binding has no key now
    std::uint16_t modifiers;
    int variants;  // how many of kLockVariants are grabbed
  };

  // The binding's key where the keyboard has it now, grabbed with every lock variant.
  Result<Grab> take(app::HotkeyBinding binding) {
    auto keysym = app::hotkey_keysym(binding.key);
    if (!keysym) return Err("no key for virtual-key code " + std::to_string(binding.key));
    auto keycode = keycode_of(x_->c, *keysym);
    if (!keycode) return Err("no key on this keyboard for virtual-key code " + std::to_string(binding.key));
    Grab grab{binding, *keycode, x_modifiers(binding.modifiers), 0};
    // The grab would succeed and never fire.
    const KeyCombination combination{*keysym, grab.modifiers};  // the key table's letters are lower case
    if (std::find(kept_.begin(), kept_.end(), combination) != kept_.end())
      return Err(window_manager_ + " keeps the combination for itself");
    for (auto variant : kLockVariants) {
      auto cookie = xcb_grab_key_checked(x_->c, 0, x_->screen->root, grab.modifiers | variant, grab.keycode,
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (auto error = reply(xcb_request_check(x_->c, cookie))) {
        ungrab(grab);
        return Err(std::string(error->error_code == XCB_ACCESS ? "already grabbed by another client"
                                                               : "the X server refused the key grab"));
      }
      grab.variants++;
    }
    return grab;
  }

  // The keyboard's layout changed (the keys' codes stay, their symbols move):
  // each binding is grabbed again on the key that now carries its symbol. The
  // window manager moves its own grabs on the same change, and may not yet have
  // let go of the key a binding moves back to: a refused grab is tried again a
  // few times over some seconds before it counts as lost.
  void remap() {
    for (auto& [id, grab] : grabs_) {
      ungrab(grab);
      held_.erase(grab.keycode);
      grab = Grab{grab.binding, 0, grab.modifiers, 0};
    }
    retries_ = 0;
    retake();
  }

  void retake() {
    retry_at_.reset();
    const bool last = retries_ >= kRetakes;
    bool missing = false;
    for (auto& [id, grab] : grabs_) {
      if (grab.variants) continue;
      auto again = take(grab.binding);
      if (!again) {
        if (last)
          logging::warn(kHotkeyLog, "Hotkey {} unavailable after a keyboard layout change (mods={:#x} vk={:#x}): {}",
                        id, grab.binding.modifiers, grab.binding.key, again.error());
        missing = true;
        continue;
      }
      if (retries_ > 0)
        logging::info(kHotkeyLog, "Hotkey {} taken again after a keyboard layout change: key code {}", id,
                      int{again->keycode});
      else if (again->keycode != last_keycode_[id])
        logging::info(kHotkeyLog, "Hotkey {} follows the keyboard layout: key code {} now", id, int{again->keycode});
      last_keycode_[id] = again->keycode;
      grab = *again;
    }
    if (missing && !last) retry_at_ = std::chrono::steady_clock::now() + kRetakeWait * (1 << retries_++);
  }

  using Event = Reply<xcb_generic_event_t>;

  Event next_event() {
    if (!pending_.empty()) {
      auto e = std::move(pending_.front());
      pending_.pop_front();
      return e;
    }
    return reply(xcb_poll_for_event(x_->c));
  }

  std::optional<int> id_of(xcb_keycode_t keycode, std::uint16_t state) const {
    for (const auto& [id, grab] : grabs_)
      if (grab.keycode == keycode && (state & kHotkeyModifiers) == grab.modifiers) return id;
    return std::nullopt;
  }

  void ungrab(const Grab& grab) {
    for (int i = 0; i < grab.variants; ++i)
      xcb_ungrab_key(x_->c, grab.keycode, x_->screen->root, grab.modifiers | kLockVariants[i]);
    xcb_flush(x_->c);
  }

  std::unique_ptr<Xcb> x_;
  int wake_;  // an eventfd: written by interrupt, waited on with the connection
  std::string window_manager_;
  std::vector<KeyCombination> kept_;  // what the desktop takes before the X server sees it
  std::map<int, Grab> grabs_;  // a grab without variants is refused now
  std::map<int, xcb_keycode_t> last_keycode_;  // where each binding was grabbed last
  std::optional<std::chrono::steady_clock::time_point> retry_at_;  // the next try of the refused ones
  int retries_ = 0;
  std::set<xcb_keycode_t> held_;
  std::deque<Event> pending_;
};

}  // namespace

struct X11Desktop::Connection {
  explicit Connection(const std::string& display) : x(display) {}
  Xcb x;
};

X11Desktop::X11Desktop(std::string display, std::shared_ptr<WindowParts> parts)
    : display_(std::move(display)), parts_(std::move(parts)) {}

X11Desktop::~X11Desktop() = default;

void X11Desktop::set_window_parts(std::shared_ptr<WindowParts> parts) {
  std::lock_guard lock(parts_mu_);
  parts_ = std::move(parts);
}

std::shared_ptr<WindowParts> X11Desktop::parts() const {
  std::lock_guard lock(parts_mu_);
  return parts_;
}

Result<X11Desktop::Connection*> X11Desktop::connection() {
  if (!connection_ || !connection_->x.ok()) connection_ = std::make_unique<Connection>(display_);
  if (!connection_->x.ok()) return Err(no_display(display_));
  return connection_.get();
}

std::unique_ptr<app::GlobalHotkeys> X11Desktop::open_hotkeys() {
  auto x = std::make_unique<Xcb>(display_);
  if (!x->ok()) return nullptr;
  auto window_manager = window_manager_name(x->c, x->screen->root);
  return std::make_unique<X11Hotkeys>(std::move(x), std::move(window_manager));
}

// sway (1.7) hands a click that passes the locked overlay to the window below
// at another place than where it was made; KWin and xfwm4 at the same place.
std::optional<app::ClickThroughLimit> X11Desktop::click_through_limit() const {
  if (!sway_socket()) return std::nullopt;
  return app::ClickThroughLimit{"clickPlace", "sway passes the clicks to the window below, but at another place than "
                                              "where they were made"};
}

Result<PhysicalPosition> X11Desktop::cursor_position() {
  std::lock_guard lock(mu_);
  auto* conn = QX_TRY(connection());
  auto& x = conn->x;
  auto pointer = reply(xcb_query_pointer_reply(x.c, xcb_query_pointer(x.c, x.screen->root), nullptr));
  if (!pointer) return Err(std::string("the pointer cannot be read"));
  return PhysicalPosition{pointer->root_x, pointer->root_y};
}

Result<PhysicalSize> X11Desktop::screen_size() {
  std::lock_guard lock(mu_);
  auto* conn = QX_TRY(connection());
  return PhysicalSize{conn->x.screen->width_in_pixels, conn->x.screen->height_in_pixels};
}

Result<RgbaImage> X11Desktop::capture_screen(ScreenRect rect) {
  std::lock_guard lock(mu_);
  auto* conn = QX_TRY(connection());
  auto& x = conn->x;
  if (rect.width == 0 || rect.height == 0 || rect.width > 0x7FFF || rect.height > 0x7FFF)
    return Err(std::string("no such region on the screen"));
  auto image = reply(xcb_get_image_reply(
      x.c,
      xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.screen->root, static_cast<std::int16_t>(rect.x),
                    static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
                    static_cast<std::uint16_t>(rect.height), ~0u),
      nullptr));
  if (!image) return Err(std::string("the screen cannot be read there"));
  // Depth 24 in 32-bit pixels, blue first: the layout of every true-colour
  // screen this program meets.
  const std::size_t count = std::size_t{rect.width} * rect.height;
  const int length = xcb_get_image_data_length(image.get());
  if (image->depth < 24 || length < 0 || static_cast<std::size_t>(length) < count * 4)
    return Err(std::string("unsupported screen pixel format"));
  const std::uint8_t* data = xcb_get_image_data(image.get());
  RgbaImage out{rect.width, rect.height, std::vector<std::uint8_t>(count * 4)};
  for (std::size_t i = 0; i < count; ++i) {
    out.pixels[i * 4] = data[i * 4 + 2];
    out.pixels[i * 4 + 1] = data[i * 4 + 1];
    out.pixels[i * 4 + 2] = data[i * 4];
    out.pixels[i * 4 + 3] = 0xFF;
  }
  return out;
}

Result<void> X11Desktop::begin_move_drag(std::string_view label) {
  auto p = parts();
  if (!p) return Err(std::string(kNoToolkit));
  return p->begin_move_drag(label);
}

Result<void> X11Desktop::begin_resize_drag(std::string_view label, app::ResizeEdge edge,
                                           std::optional<PhysicalSize> min_size) {
  auto p = parts();
  if (!p) return Err(std::string(kNoToolkit));
  return p->begin_resize_drag(label, edge, min_size);
}

Result<void> X11Desktop::end_resize_drag(std::string_view label) {
  auto p = parts();
  if (!p) return Err(std::string(kNoToolkit));
  return p->end_resize_drag(label);
}

Result<void> X11Desktop::copy_image_to_clipboard(const RgbaImage& image) {
  auto p = parts();
  if (!p) return Err(std::string(kNoToolkit));
  return p->copy_image_to_clipboard(image);
}

std::optional<std::filesystem::path> X11Desktop::pick_folder(std::string_view owner_label,
                                                             std::optional<std::string> current) {
  auto p = parts();
  if (!p) return std::nullopt;
  return p->pick_folder(owner_label, std::move(current));
}

}  // namespace quorrix::platform
