#pragma once
// The desktop of the headless host: hotkeys pressed by the test, the host's
// pointer, drags recorded, a screen whose pixel at (x, y) is
// (x mod 256, y mod 256, 0x40) but where the overlay ("main") is shown, there
// overlay_pixel() over the whole of it, a clipboard that keeps the last image and a
// folder picker with a set answer.
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "app/desktop.hpp"
#include "app/headless/headless_host.hpp"

namespace quorrix::app {

struct RecordedDrag {
  std::string label;
  std::optional<ResizeEdge> edge;  // none: a move
  std::optional<PhysicalSize> min_size;
  bool operator==(const RecordedDrag&) const = default;
};

class HeadlessDesktop : public DesktopServices {
 public:
  // The host it answers for; until then it knows no window, pointer or screen.
  void attach(const HeadlessHost& host);

  // A press of the hotkey with this id, as the thread will next see it.
  void press(int id);
  // Another program holds this combination: grabbing it fails.
  void hold_elsewhere(HotkeyBinding binding);
  // The bindings grabbed and not released, in the order they were grabbed.
  std::vector<HotkeyBinding> grabbed() const;
  std::vector<RecordedDrag> drags() const;
  int ended_resizes() const;
  std::optional<RgbaImage> clipboard() const;
  std::optional<ScreenRect> last_capture() const;
  // How many times the screen was read.
  int captures() const;
  // The pointer cannot be read while this is off.
  void set_pointer_readable(bool readable);
  void set_picker_answer(std::optional<std::filesystem::path> answer);
  void set_click_through_limit(std::optional<ClickThroughLimit> limit);
  static std::array<std::uint8_t, 3> pixel_at(std::int64_t x, std::int64_t y);
  // No pixel_at has it: its blue is not 0x40.
  static constexpr std::array<std::uint8_t, 3> overlay_pixel() { return {0xEE, 0x11, 0x77}; }

  std::unique_ptr<GlobalHotkeys> open_hotkeys() override;
  Result<PhysicalPosition> cursor_position() override;
  std::optional<ClickThroughLimit> click_through_limit() const override;
  Result<void> begin_move_drag(std::string_view label) override;
  Result<void> begin_resize_drag(std::string_view label, ResizeEdge edge, std::optional<PhysicalSize> min_size) override;
  Result<void> end_resize_drag(std::string_view label) override;
  Result<RgbaImage> capture_screen(ScreenRect rect) override;
  Result<PhysicalSize> screen_size() override;
  Result<void> copy_image_to_clipboard(const RgbaImage& image) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view owner_label,
                                                   std::optional<std::string> current) override;

 private:
  class Keys;
  const HeadlessHost* host() const;
  mutable std::mutex mu_;
  std::condition_variable pressed_;  // a press, or a wait interrupted
  const HeadlessHost* host_ = nullptr;
  std::deque<int> presses_;
  std::vector<HotkeyBinding> held_elsewhere_;
  std::vector<HotkeyBinding> grabbed_;
  std::vector<RecordedDrag> drags_;
  int ended_resizes_ = 0;
  std::optional<RgbaImage> clipboard_;
  std::optional<ScreenRect> last_capture_;
  int captures_ = 0;
  std::optional<std::filesystem::path> picker_answer_;
  bool pointer_readable_ = true;
  std::optional<ClickThroughLimit> click_through_limit_;
};

}  // namespace quorrix::app
