#pragma once
// Window moves and resizes that the page asks for: the drag state of the
// overlay's resize, the settle watch of tool windows after a resize, and the
// size math of page numbers.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/desktop.hpp"
#include "app/window_host.hpp"

namespace quorrix::app {

class App;

// Kept per application (App::shared).
struct DragState {
  std::mutex mu;
  // The overlay's size when its resize drag began, for a cancel.
  std::optional<PhysicalSize> size_before_resize;
  // Tool windows with a settle watch running: at most one each.
  std::set<std::string, std::less<>> watched;
};

// After a tool window's resize: reads its size every 50 ms until ten reads in a
// row agree (or 1200 reads), then the size is set once more explicitly.
class SizeSettle {
 public:
  static constexpr int kMaxReads = 1200;
  // The read 150 ms after the resize began.
  explicit SizeSettle(std::optional<PhysicalSize> first) : last_(first) {}
  // One read; true when the watch is over.
  bool feed(std::optional<PhysicalSize> read);
  int reads() const { return reads_; }

 private:
  std::optional<PhysicalSize> last_;
  int equal_ = 0;
  int reads_ = 0;
};

// Starts the settle watch of `label` unless one runs for it already; false
// when none was started.
bool watch_tool_resize(const App& app, std::string label);

// The page's edge names: "n", "s", "e", "w", "ne", "nw", "se", "sw".
std::optional<ResizeEdge> resize_edge_of(std::string_view name);

// Physical pixels of a page length: ceiling(length × scale), clamped to
// 0..limit; none when it is not a finite number.
std::optional<std::uint32_t> physical_length(double length, double scale, std::uint32_t limit);

// Width and height of the desktop's monitors together (the screen); none when
// the host knows no monitor.
std::optional<PhysicalSize> desktop_extent(const App& app);

}  // namespace quorrix::app
