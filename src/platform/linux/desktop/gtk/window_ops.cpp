// Window operations: each runs on the GTK thread on the window with the label,
// or fails with "window not found: {label}".
#include <algorithm>
#include <cmath>
#include <vector>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "platform/linux/desktop/gtk/gtk_host_impl.hpp"

namespace quorrix::platform {

using app::PhysicalPosition;
using app::PhysicalSize;
using app::WindowSpec;

Result<void> GtkHost::create_window(const WindowSpec& spec) {
  return on_main<void>([&]() -> Result<void> {
    if (windows_.contains(spec.label)) return Err(app::window_exists_text(spec.label));
    build_window(spec);
    return {};
  });
}

bool GtkHost::has_window(std::string_view label) const {
  auto r = on_main<bool>([&]() -> Result<bool> { return windows_.contains(label); });
  return r && *r;
}

std::vector<std::string> GtkHost::window_labels() const {
  auto r = on_main<std::vector<std::string>>(
      [&]() -> Result<std::vector<std::string>> { return windows_.labels(); });
  return r ? *r : std::vector<std::string>{};
}

Result<void> GtkHost::close_window(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    gtk_widget_destroy(w.window);
    return {};
  });
}
Result<void> GtkHost::request_close(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    // The window manager's close: "delete-event" first, then the window goes
    // unless its handler keeps it.
    gtk_window_close(GTK_WINDOW(w.window));
    return {};
  });
}
namespace {

// A window shown again asks for the place it had when it was hidden.
void show_window(HostWindow& w, bool focus_on_map) {
  if (w.veiled) {
    w.veiled = false;
    // The manager's opacity: the toolkit paints a see-through window's own
    // opacity into its pixels, which would have the page drawn anew.
    if (GdkWindow* g = gtk_widget_get_window(w.window)) gdk_window_set_opacity(g, 1.0);
    apply_input_shape(w);
    return;
  }
  if (!w.unmanaged) sway_before_show(w.window, w.hidden_at, focus_on_map);
  if (w.hidden_at && !gtk_widget_get_visible(w.window)) gtk_window_move(GTK_WINDOW(w.window), w.hidden_at->x, w.hidden_at->y);
  w.hidden_at.reset();
  gtk_window_set_focus_on_map(GTK_WINDOW(w.window), focus_on_map);
  set_map_time(w.window, focus_on_map);
  gtk_widget_show_all(w.window);
}

// Hidden, the window remembers its place for the next show.
void hide_window(HostWindow& w) {
  if (w.veils && gtk_widget_get_mapped(w.window)) {
    w.veiled = true;
    if (GdkWindow* g = gtk_widget_get_window(w.window)) gdk_window_set_opacity(g, 0.0);
    apply_input_shape(w);
    return;
  }
  if (gtk_widget_get_visible(w.window)) {
    GdkPoint at{};
    gtk_window_get_position(GTK_WINDOW(w.window), &at.x, &at.y);
    w.hidden_at = at;
  }
  gtk_widget_hide(w.window);
}

// False where the window manager lists what the user may do with the window
// (_NET_WM_ALLOWED_ACTIONS) and minimizing is not among it: GNOME Shell
// minimizes only normal windows, never a utility window or a dialog.
bool may_minimize(GtkWidget* window) {
  GdkWindow* g = gtk_widget_get_window(window);
  if (!g || !GDK_IS_X11_WINDOW(g)) return true;
  GdkDisplay* display = gdk_window_get_display(g);
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status =
      XGetWindowProperty(d, GDK_WINDOW_XID(g), gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ALLOWED_ACTIONS"),
                         0, 64, False, XA_ATOM, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (status != Success || type != XA_ATOM || format != 32 || !data) {
    if (data) XFree(data);
    return true;
  }
  const Atom minimize = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ACTION_MINIMIZE");
  const auto* actions = reinterpret_cast<const unsigned long*>(data);
  const bool allowed = std::find(actions, actions + count, minimize) != actions + count;
  XFree(data);
  return allowed;
}

}  // namespace

guint32 user_time_of(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  return GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_user_time(display) : GDK_CURRENT_TIME;
}

// The window's last user time is what the manager's focus rules read when it
// maps: 0 keeps the focus where it is (the toolkit sets it so on the first map
// only, and later input leaves a newer time there).
void set_map_time(GtkWidget* window, bool focus) {
  GdkWindow* g = gtk_widget_get_window(window);
  if (!g || !GDK_IS_X11_WINDOW(g)) return;
  if (!focus) gdk_x11_window_set_user_time(g, 0);
  else if (const guint32 time = user_time_of(window); time != GDK_CURRENT_TIME) gdk_x11_window_set_user_time(g, time);
}

Result<void> GtkHost::show(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    show_window(w, true);
    return {};
  });
}
Result<void> GtkHost::show_inactive(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    show_window(w, false);
    return {};
  });
}
Result<void> GtkHost::hide(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    hide_window(w);
    return {};
  });
}
namespace {

gboolean present_on_map(GtkWidget* widget, GdkEvent*, gpointer time) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&present_on_map), time);
  gtk_window_present_with_time(GTK_WINDOW(widget), GPOINTER_TO_UINT(time));
  return FALSE;
}

}  // namespace

// GNOME Shell gives no focus on map to a window that another keep-above
// window overlaps (each tool window is one: it is mapped below the window
// that has the focus and flagged as wanting attention), and it drops an
// activation that comes before the map; an activation once it is on the
// screen, with the time of the input that asked for it, brings it to the front.
void present_when_mapped(GtkWidget* window, guint32 time) {
  if (!gtk_widget_get_mapped(window))
    g_signal_connect(window, "map-event", G_CALLBACK(present_on_map), GUINT_TO_POINTER(time));
}

// With the time of the input that asked for it, so that the window manager
// lets the window come to the front with the focus rather than flag it.
Result<void> GtkHost::focus(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    const guint32 time = user_time_of(w.window);
    present_when_mapped(w.window, time);
    gtk_window_present_with_time(GTK_WINDOW(w.window), time);
    return {};
  });
}
// Where the manager would drop the request, the window is hidden instead, so
// that it leaves the screen as asked and the next show brings it back.
Result<void> GtkHost::minimize(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    if (!may_minimize(w.window)) hide_window(w);
    else gtk_window_iconify(GTK_WINDOW(w.window));
    return {};
  });
}
Result<void> GtkHost::unminimize(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return {};
  });
}
Result<void> GtkHost::unmaximize(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    gtk_window_unmaximize(GTK_WINDOW(w.window));
    return {};
  });
}
Result<void> GtkHost::center(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    GdkMonitor* m = monitor_of(w.window);
    if (!m) return Err(std::string("no monitor"));
    GdkRectangle area;
    gdk_monitor_get_workarea(m, &area);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    move_window(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
  });
}
Result<void> GtkHost::set_position(std::string_view label, PhysicalPosition p) {
  return with_window<void>(label, [p](HostWindow& w) -> Result<void> {
    double s = scale_of(w.window);
    move_window(w, static_cast<int>(std::lround(p.x / s)), static_cast<int>(std::lround(p.y / s)));
    return {};
  });
}
Result<void> GtkHost::set_size(std::string_view label, PhysicalSize size) {
  return with_window<void>(label, [size](HostWindow& w) -> Result<void> {
    double s = scale_of(w.window);
    gtk_window_resize(GTK_WINDOW(w.window), std::max(1, static_cast<int>(std::lround(size.width / s))),
                      std::max(1, static_cast<int>(std::lround(size.height / s))));
    await_configure_answer(w.window);
    return {};
  });
}
Result<void> GtkHost::set_logical_size(std::string_view label, double width, double height) {
  return with_window<void>(label, [width, height](HostWindow& w) -> Result<void> {
    gtk_window_resize(GTK_WINDOW(w.window), std::max(1, static_cast<int>(std::lround(width))),
                      std::max(1, static_cast<int>(std::lround(height))));
    await_configure_answer(w.window);
    return {};
  });
}
// As the platform the behaviour was made for does it, a window set on top also
// goes to the top of the windows kept above; the focus stays where it is.
Result<void> GtkHost::set_always_on_top(std::string_view label, bool on) {
  return with_window<void>(label, [on](HostWindow& w) -> Result<void> {
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on);
    if (GdkWindow* g = gtk_widget_get_window(w.window); on && g) gdk_window_raise(g);
    return {};
  });
}
namespace {

// A window the clicks pass does not take the keyboard either: KWin gives the
// focus to the window whose surface the click was on, though XWayland hands
// the click to the window below. It reads a window that offers to take the
// focus itself (WM_TAKE_FOCUS) as one that wants it, whatever its input hint.
void take_focus_on_click(GtkWidget* window, bool take) {
  gtk_window_set_accept_focus(GTK_WINDOW(window), take);
  GdkWindow* g = gtk_widget_get_window(window);
  if (!g || !GDK_IS_X11_WINDOW(g)) return;
  GdkDisplay* display = gdk_window_get_display(g);
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  const Atom take_focus = gdk_x11_get_xatom_by_name_for_display(display, "WM_TAKE_FOCUS");
  gdk_x11_display_error_trap_push(display);
  Atom* protocols = nullptr;
  int count = 0;
  std::vector<Atom> kept;
  if (XGetWMProtocols(d, GDK_WINDOW_XID(g), &protocols, &count)) {
    for (int i = 0; i < count; ++i)
      if (protocols[i] != take_focus) kept.push_back(protocols[i]);
    XFree(protocols);
  }
  if (take) kept.push_back(take_focus);
  XSetWMProtocols(d, GDK_WINDOW_XID(g), kept.data(), static_cast<int>(kept.size()));
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

Result<void> GtkHost::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return with_window<void>(label, [ignore](HostWindow& w) -> Result<void> {
    w.ignore_cursor = ignore;
    apply_input_shape(w);
    take_focus_on_click(w.window, !ignore);
    return {};
  });
}

Result<bool> GtkHost::is_visible(std::string_view label) const {
  return with_window<bool>(label, [](HostWindow& w) -> Result<bool> {
    return gtk_widget_get_visible(w.window) != 0 && !w.veiled;
  });
}
Result<bool> GtkHost::is_focused(std::string_view label) const {
  return with_window<bool>(label, [](HostWindow& w) -> Result<bool> {
    return gtk_window_is_active(GTK_WINDOW(w.window)) != 0;
  });
}
Result<bool> GtkHost::is_minimized(std::string_view label) const {
  return with_window<bool>(label, [](HostWindow& w) -> Result<bool> {
    GdkWindow* g = gtk_widget_get_window(w.window);
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
  });
}
Result<PhysicalPosition> GtkHost::outer_position(std::string_view label) const {
  return with_window<PhysicalPosition>(label, [](HostWindow& w) -> Result<PhysicalPosition> {
    double s = scale_of(w.window);
    GdkWindow* g = gtk_widget_get_window(w.window);
    int x = 0, y = 0;
    if (w.asked_at && g_get_monotonic_time() < w.asked_until) {
      x = w.asked_at->x, y = w.asked_at->y;
    } else if (g) {
      GdkRectangle r;
      gdk_window_get_frame_extents(g, &r);
      x = r.x, y = r.y;
    } else {
      gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
    }
    return PhysicalPosition{static_cast<std::int32_t>(std::lround(x * s)), static_cast<std::int32_t>(std::lround(y * s))};
  });
}
Result<PhysicalPosition> GtkHost::inner_position(std::string_view label) const {
  return with_window<PhysicalPosition>(label, [](HostWindow& w) -> Result<PhysicalPosition> {
    double s = scale_of(w.window);
    GdkWindow* g = gtk_widget_get_window(w.window);
    int x = 0, y = 0;
    if (g) gdk_window_get_origin(g, &x, &y);
    else gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
    return PhysicalPosition{static_cast<std::int32_t>(std::lround(x * s)), static_cast<std::int32_t>(std::lround(y * s))};
  });
}
Result<PhysicalSize> GtkHost::outer_size(std::string_view label) const {
  return with_window<PhysicalSize>(label, [](HostWindow& w) -> Result<PhysicalSize> {
    double s = scale_of(w.window);
    GdkWindow* g = gtk_widget_get_window(w.window);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    if (g) {
      // While the window manager is still taking a new window in, its frame
      // has not got its size yet (openbox makes it 1 x 1 first): a frame is
      // never smaller than the window inside it.
      GdkRectangle r;
      gdk_window_get_frame_extents(g, &r);
      width = std::max(width, r.width), height = std::max(height, r.height);
    }
    return PhysicalSize{static_cast<std::uint32_t>(std::lround(width * s)),
                        static_cast<std::uint32_t>(std::lround(height * s))};
  });
}
Result<PhysicalSize> GtkHost::inner_size(std::string_view label) const {
  return with_window<PhysicalSize>(label, [](HostWindow& w) -> Result<PhysicalSize> {
    double s = scale_of(w.window);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return PhysicalSize{static_cast<std::uint32_t>(std::lround(width * s)),
                        static_cast<std::uint32_t>(std::lround(height * s))};
  });
}
Result<double> GtkHost::scale_factor(std::string_view label) const {
  return with_window<double>(label, [](HostWindow& w) -> Result<double> { return scale_of(w.window); });
}

}  // namespace quorrix::platform
