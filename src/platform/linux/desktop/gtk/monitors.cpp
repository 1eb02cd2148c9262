// Monitors from GDK, the primary one first; positions and sizes in physical
// pixels (logical x scale), as the window placement expects.
#include <cmath>

#include "platform/linux/desktop/gtk/gtk_host_impl.hpp"

namespace quorrix::platform {

using app::Monitor;
using app::PhysicalPosition;

double scale_of(GtkWidget* w) { return static_cast<double>(gtk_widget_get_scale_factor(w)); }

// X11 need not name a primary monitor; the first in GDK's list then stands in, so null comes back
// only when the display has no monitors at all.
GdkMonitor* primary_of(GdkDisplay* d) {
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  return m;
}

// A window that is not yet realized has no GdkWindow to locate, so it counts as being on the
// primary monitor. The result may be null, which current_monitor checks for.
GdkMonitor* monitor_of(GtkWidget* w) {
  GdkDisplay* d = gtk_widget_get_display(w);
  GdkWindow* g = gtk_widget_get_window(w);
  if (g) return gdk_display_get_monitor_at_window(d, g);
  return primary_of(d);
}

// The monitor's place in GDK's list, which describe needs for its fallback name; 0 when the list
// does not hold it.
static int index_of(GdkMonitor* m) {
  GdkDisplay* d = gdk_monitor_get_display(m);
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
    if (gdk_display_get_monitor(d, i) == m) return i;
  return 0;
}

static Monitor describe(GdkMonitor* m, int index) {
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  Monitor out;
  // A missing or empty model gives a name counted from one: index 1 becomes "MONITOR-2".
  out.name = model && *model ? model : "MONITOR-" + std::to_string(index + 1);
  // GDK's geometry is in logical pixels: at scale 2, a monitor at x 1920 that is 1280 wide is
  // reported at 3840 and 2560 wide.
  out.position = {r.x * s, r.y * s};
  out.size = {static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)};
  out.scale_factor = s;
  return out;
}

void apply_input_shape(HostWindow& w) {
  GdkWindow* g = gtk_widget_get_window(w.window);
  // Before the window is realized there is nothing to shape. The flags stay in w, so a call after
  // realizing applies them.
  if (!g) return;
  // Given back as a region that holds the whole window, not as no shape at all:
  // XWayland passes a region on to the Wayland compositor but not its removal,
  // so the window would stay click-through after the lock is let go.
  const cairo_rectangle_int_t whole{0, 0, G_MAXINT16, G_MAXINT16};
  // Either flag alone empties the region, so a window that is unveiled while ignore_cursor is set
  // still lets clicks pass.
  cairo_region_t* region =
      w.ignore_cursor || w.veiled ? cairo_region_create() : cairo_region_create_rectangle(&whole);
  gdk_window_input_shape_combine_region(g, region, 0, 0);
  // GDK does not take over the region, so it is freed here.
  cairo_region_destroy(region);
}

Result<std::vector<Monitor>> GtkHost::monitors() const {
  return on_main<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return Err(std::string("no display"));
    std::vector<Monitor> out;
    GdkMonitor* primary = primary_of(d);
    if (primary) out.push_back(describe(primary, 0));
    // The primary is already at the front, so it is skipped by pointer here and appears once.
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      if (m != primary) out.push_back(describe(m, i));
    }
    return out;
  });
}
Result<std::optional<Monitor>> GtkHost::current_monitor(std::string_view label) const {
  return with_window<std::optional<Monitor>>(label, [](HostWindow& w) -> Result<std::optional<Monitor>> {
    GdkMonitor* m = monitor_of(w.window);
    // No monitor is an empty success; an error comes from with_window, for instance for an unknown
    // label.
    if (!m) return std::optional<Monitor>{};
    return std::optional<Monitor>{describe(m, index_of(m))};
  });
}
Result<std::optional<Monitor>> GtkHost::primary_monitor() const {
  return on_main<std::optional<Monitor>>([]() -> Result<std::optional<Monitor>> {
    GdkDisplay* d = gdk_display_get_default();
    // Having no display gives an empty answer here, whereas monitors() reports it as an error.
    GdkMonitor* m = d ? primary_of(d) : nullptr;
    if (!m) return std::optional<Monitor>{};
    return std::optional<Monitor>{describe(m, index_of(m))};
  });
}
Result<PhysicalPosition> GtkHost::cursor_position() const {
  return on_main<PhysicalPosition>([]() -> Result<PhysicalPosition> {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Err(std::string("no pointer"));
    int x = 0, y = 0;
    // The pointer comes in logical pixels and is scaled by the monitor under it: (700, 400) on a
    // monitor of scale 2 becomes (1400, 800).
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    int s = m ? gdk_monitor_get_scale_factor(m) : 1;
    return PhysicalPosition{x * s, y * s};
  });
}

}  // namespace quorrix::platform
