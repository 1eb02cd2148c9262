#pragma once
// The desktop services over X11 (through XCB, each user on a connection of its
// own, so no process-wide Xlib error handler is involved): global hotkeys as key
// grabs on the root window, the pointer, the screen's pixels. Window drags, the
// clipboard and the folder picker need the toolkit and come from `WindowParts`.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/desktop.hpp"

namespace quorrix::platform {

// What the toolkit side of the desktop does.
class WindowParts {
 public:
  virtual ~WindowParts() = default;
  virtual Result<void> begin_move_drag(std::string_view label) = 0;
  virtual Result<void> begin_resize_drag(std::string_view label, app::ResizeEdge edge,
                                         std::optional<app::PhysicalSize> min_size) = 0;
  virtual Result<void> end_resize_drag(std::string_view label) = 0;
  virtual Result<void> copy_image_to_clipboard(const app::RgbaImage& image) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view owner_label,
                                                           std::optional<std::string> current) = 0;
};

class X11Desktop : public app::DesktopServices {
 public:
  // `display` empty: $DISPLAY. Without `parts` drags, clipboard and picker fail.
  explicit X11Desktop(std::string display = {}, std::shared_ptr<WindowParts> parts = nullptr);
  ~X11Desktop() override;
  // The toolkit side, once the window host that has it exists.
  void set_window_parts(std::shared_ptr<WindowParts> parts);

  std::unique_ptr<app::GlobalHotkeys> open_hotkeys() override;
  Result<app::PhysicalPosition> cursor_position() override;
  std::optional<app::ClickThroughLimit> click_through_limit() const override;
  Result<void> begin_move_drag(std::string_view label) override;
  Result<void> begin_resize_drag(std::string_view label, app::ResizeEdge edge,
                                 std::optional<app::PhysicalSize> min_size) override;
  Result<void> end_resize_drag(std::string_view label) override;
  Result<app::RgbaImage> capture_screen(app::ScreenRect rect) override;
  Result<app::PhysicalSize> screen_size() override;
  Result<void> copy_image_to_clipboard(const app::RgbaImage& image) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view owner_label,
                                                   std::optional<std::string> current) override;

  struct Connection;

 private:
  Result<Connection*> connection();
  std::shared_ptr<WindowParts> parts() const;

  std::string display_;
  mutable std::mutex parts_mu_;
  std::shared_ptr<WindowParts> parts_;
  std::mutex mu_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace quorrix::platform
