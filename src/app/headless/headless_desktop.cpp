/*
 * Desktop services are answered from memory: some methods set what the services will answer,
 * others read back what was asked of them. One mutex, mu_, guards all of it, including the state
 * of the nested hotkey object, whose waits are woken through pressed_. Questions about windows,
 * the pointer and monitors go to the attached host. Its address is fetched under mu_ and the host
 * is called after the lock is dropped, so the two objects' locks are never held together here.
 */
#include "app/headless/headless_desktop.hpp"

#include <algorithm>
#include <map>

namespace quorrix::app {

// Keeps a reference to the desktop and uses its lock and lists, so the desktop must outlive it.
class HeadlessDesktop::Keys : public GlobalHotkeys {
 public:
  explicit Keys(HeadlessDesktop& desktop) : desktop_(desktop) {}
  Result<void> grab(int id, HotkeyBinding binding) override {
    std::lock_guard lock(desktop_.mu_);
    auto& held = desktop_.held_elsewhere_;
    // A refused combination leaves both the grabbed list and the ids as they were.
    if (std::find(held.begin(), held.end(), binding) != held.end()) return Err(std::string("held by another client"));
    desktop_.grabbed_.push_back(binding);
    ids_[id] = binding;
    return {};
  }
  void release(int id) override {
    std::lock_guard lock(desktop_.mu_);
    auto it = ids_.find(id);
    if (it == ids_.end()) return;
    std::erase(desktop_.grabbed_, it->second);
    ids_.erase(it);
  }
  // Answers at once, oldest press first, or none; blocking is left to wait().
  std::optional<int> next_press() override {
    std::lock_guard lock(desktop_.mu_);
    if (desktop_.presses_.empty()) return std::nullopt;
    int id = desktop_.presses_.front();
    desktop_.presses_.pop_front();
    return id;
  }
  // Returns on a press, an interrupt or the timeout without saying which. The press stays queued
  // for next_press().
  void wait(std::chrono::milliseconds most) override {
    std::unique_lock lock(desktop_.mu_);
    desktop_.pressed_.wait_for(lock, most, [this] { return interrupted_ || !desktop_.presses_.empty(); });
    // One interrupt ends one wait. An interrupt that came before the wait is kept in the flag and
    // makes that wait return at once.
    interrupted_ = false;
  }
  void interrupt() override {
    {
      std::lock_guard lock(desktop_.mu_);
      // Set under the lock so that a waiter cannot miss it between testing the condition and going
      // to sleep.
      interrupted_ = true;
    }
    desktop_.pressed_.notify_all();
  }

 private:
  HeadlessDesktop& desktop_;
  bool interrupted_ = false;  // under the desktop's lock
  std::map<int, HotkeyBinding> ids_;  // under the desktop's lock
};

namespace {
std::string no_window(std::string_view label) { return "window not found: " + std::string(label); }
}  // namespace

// Only the address is kept, so the host must live as long as it is being asked.
void HeadlessDesktop::attach(const HeadlessHost& host) {
  std::lock_guard lock(mu_);
  host_ = &host;
}

const HeadlessHost* HeadlessDesktop::host() const {
  std::lock_guard lock(mu_);
  return host_;
}

void HeadlessDesktop::set_pointer_readable(bool readable) {
  std::lock_guard lock(mu_);
  pointer_readable_ = readable;
}

Result<PhysicalPosition> HeadlessDesktop::cursor_position() {
  const HeadlessHost* h = nullptr;
  {
    std::lock_guard lock(mu_);
    // An unreadable pointer and a missing host end in the same error below.
    if (pointer_readable_) h = host_;
  }
  if (!h) return Err(std::string("no pointer"));
  return h->cursor_position();
}

void HeadlessDesktop::press(int id) {
  {
    std::lock_guard lock(mu_);
    presses_.push_back(id);
  }
  pressed_.notify_all();
}

void HeadlessDesktop::hold_elsewhere(HotkeyBinding binding) {
  std::lock_guard lock(mu_);
  held_elsewhere_.push_back(binding);
}

std::vector<HotkeyBinding> HeadlessDesktop::grabbed() const {
  std::lock_guard lock(mu_);
  return grabbed_;
}

std::vector<RecordedDrag> HeadlessDesktop::drags() const {
  std::lock_guard lock(mu_);
  return drags_;
}

int HeadlessDesktop::ended_resizes() const {
  std::lock_guard lock(mu_);
  return ended_resizes_;
}

std::optional<RgbaImage> HeadlessDesktop::clipboard() const {
  std::lock_guard lock(mu_);
  return clipboard_;
}

std::optional<ScreenRect> HeadlessDesktop::last_capture() const {
  std::lock_guard lock(mu_);
  return last_capture_;
}

int HeadlessDesktop::captures() const {
  std::lock_guard lock(mu_);
  return captures_;
}

void HeadlessDesktop::set_picker_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mu_);
  picker_answer_ = std::move(answer);
}

void HeadlessDesktop::set_click_through_limit(std::optional<ClickThroughLimit> limit) {
  std::lock_guard lock(mu_);
  click_through_limit_ = std::move(limit);
}

std::optional<ClickThroughLimit> HeadlessDesktop::click_through_limit() const {
  std::lock_guard lock(mu_);
  return click_through_limit_;
}

std::array<std::uint8_t, 3> HeadlessDesktop::pixel_at(std::int64_t x, std::int64_t y) {
  // Masking keeps the low byte, also for negative coordinates: x = 300 gives 44 and y = -1 gives
  // 255.
  return {static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(y & 0xFF), 0x40};
}

std::unique_ptr<GlobalHotkeys> HeadlessDesktop::open_hotkeys() { return std::make_unique<Keys>(*this); }

Result<void> HeadlessDesktop::begin_move_drag(std::string_view label) {
  auto* h = host();
  // Asked before mu_ is taken, since host() locks it too and the mutex is not recursive.
  if (!h || !h->has_window(label)) return Err(no_window(label));
  std::lock_guard lock(mu_);
  drags_.push_back({std::string(label), std::nullopt, std::nullopt});
  return {};
}

Result<void> HeadlessDesktop::begin_resize_drag(std::string_view label, ResizeEdge edge,
                                                std::optional<PhysicalSize> min_size) {
  auto* h = host();
  if (!h || !h->has_window(label)) return Err(no_window(label));
  std::lock_guard lock(mu_);
  drags_.push_back({std::string(label), edge, min_size});
  return {};
}

// Counts every call, whatever the label and whether or not a resize was begun.
Result<void> HeadlessDesktop::end_resize_drag(std::string_view) {
  std::lock_guard lock(mu_);
  ++ended_resizes_;
  return {};
}

Result<PhysicalSize> HeadlessDesktop::screen_size() {
  auto* h = host();
  if (!h) return Err(std::string("no screen"));
  auto monitors = h->monitors();
  if (!monitors) return Err(monitors.error());
  PhysicalSize size;
  for (const auto& m : *monitors) {
    // The size reaches from the origin to the furthest right and bottom edges: 1920x1080 at (0, 0)
    // with 1280x1024 at (1920, 0) gives 3200x1080. A negative position is raised to 0 first, as
    // the unsigned cast would wrap it to a huge number.
    size.width = std::max<std::uint32_t>(size.width, static_cast<std::uint32_t>(std::max(0, m.position.x)) + m.size.width);
    size.height = std::max<std::uint32_t>(size.height, static_cast<std::uint32_t>(std::max(0, m.position.y)) + m.size.height);
  }
  return size;
}

Result<RgbaImage> HeadlessDesktop::capture_screen(ScreenRect rect) {
  std::optional<HeadlessWindow> overlay;
  // One copy serves the whole image, so a window moved meanwhile cannot tear it.
  if (auto* h = host()) overlay = h->window("main");
  if (overlay && (!overlay->visible || overlay->minimized)) overlay.reset();
  auto on_overlay = [&overlay](std::int64_t x, std::int64_t y) {
    // The right and bottom edges are outside: an overlay at x = 100 with width 200 covers 100 to
    // 299. The sums are 64-bit so that they cannot overflow.
    return overlay && x >= overlay->position.x && y >= overlay->position.y &&
           x < std::int64_t{overlay->position.x} + overlay->size.width &&
           y < std::int64_t{overlay->position.y} + overlay->size.height;
  };
  RgbaImage image{rect.width, rect.height, {}};
  // Four bytes a pixel, so 10x5 needs 200. Widening the first factor keeps the product from
  // wrapping at 32 bits.
  image.pixels.reserve(std::size_t{rect.width} * rect.height * 4);
  for (std::uint32_t y = 0; y < rect.height; ++y)
    for (std::uint32_t x = 0; x < rect.width; ++x) {
      const std::int64_t sx = std::int64_t{rect.x} + x, sy = std::int64_t{rect.y} + y;
      auto p = on_overlay(sx, sy) ? overlay_pixel() : pixel_at(sx, sy);
      image.pixels.insert(image.pixels.end(), {p[0], p[1], p[2], 0xFF});
    }
  // Taken only for the record, so drawing a large image does not block the other calls.
  std::lock_guard lock(mu_);
  last_capture_ = rect;
  ++captures_;
  return image;
}

Result<void> HeadlessDesktop::copy_image_to_clipboard(const RgbaImage& image) {
  std::lock_guard lock(mu_);
  clipboard_ = image;
  return {};
}

// Answers at once with the set path, and with none until one is set; both arguments are ignored.
std::optional<std::filesystem::path> HeadlessDesktop::pick_folder(std::string_view, std::optional<std::string>) {
  std::lock_guard lock(mu_);
  return picker_answer_;
}

}  // namespace quorrix::app
