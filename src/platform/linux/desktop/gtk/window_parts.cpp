// The toolkit side of the desktop services: the window manager's move and
// resize drags of a window, the clipboard's image, the folder chooser. Each
// runs on the GTK thread like the host's window operations.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/linux/desktop/gtk/gtk_host_impl.hpp"

namespace quorrix::platform {

using app::PhysicalSize;
using app::ResizeEdge;

namespace {

GdkWindowEdge gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The pointer in the root window's (logical) coordinates, where the drags start.
bool pointer_of(GtkWidget* w, int& x, int& y) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}

// A drag the program runs, a move or the overlay's south-east resize: the
// pointer and the window where it started (logical pixels).
struct OwnDrag {
  HostWindow* w = nullptr;
  bool resize = false;
  int pointer_x = 0, pointer_y = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int min_width = 1, min_height = 1;
};

// The drag follows the pointer while the first button is held; the press that
// started it keeps the pointer with this program, so no grab is needed.
gboolean own_drag_step(gpointer data) {
  auto* drag = static_cast<OwnDrag*>(data);
  GtkWidget* window = drag->w->window;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType buttons{};
  int x = 0, y = 0;
  if (pointer)
    gdk_window_get_device_position(gdk_screen_get_root_window(gtk_widget_get_screen(window)), pointer, &x, &y,
                                   &buttons);
  if (!pointer || !(buttons & GDK_BUTTON1_MASK)) {
    drag->w->own_drag = 0;
    return G_SOURCE_REMOVE;
  }
  const int dx = x - drag->pointer_x, dy = y - drag->pointer_y;
  if (drag->resize)
    gtk_window_resize(GTK_WINDOW(window), std::max(drag->min_width, drag->width + dx),
                      std::max(drag->min_height, drag->height + dy));
  else
    gtk_window_move(GTK_WINDOW(window), drag->x + dx, drag->y + dy);
  return G_SOURCE_CONTINUE;
}

constexpr guint kOwnDragStepMs = 16;

Result<void> begin_own_drag(HostWindow& w, bool resize, int min_width, int min_height) {
  auto drag = std::make_unique<OwnDrag>();
  drag->w = &w;
  drag->resize = resize;
  if (!pointer_of(w.window, drag->pointer_x, drag->pointer_y)) return Err(std::string("no pointer"));
  w.asked_at.reset();  // the drag's place is the window's own from now on
  gtk_window_get_position(GTK_WINDOW(w.window), &drag->x, &drag->y);
  gtk_window_get_size(GTK_WINDOW(w.window), &drag->width, &drag->height);
  drag->min_width = std::max(1, min_width);
  drag->min_height = std::max(1, min_height);
  if (w.own_drag) g_source_remove(w.own_drag);
  w.own_drag = g_timeout_add_full(G_PRIORITY_DEFAULT, kOwnDragStepMs, own_drag_step, drag.release(),
                                  [](gpointer data) { delete static_cast<OwnDrag*>(data); });
  return {};
}

using Chosen = std::promise<std::optional<std::filesystem::path>>;

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::optional<std::filesystem::path> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = std::filesystem::path(path);
      g_free(path);
    }
  }
  (*static_cast<std::shared_ptr<Chosen>*>(data))->set_value(std::move(folder));
  g_object_unref(dialog);
}

}  // namespace

bool window_manager_is_kwin(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  return GDK_IS_X11_SCREEN(screen) && std::string_view(gdk_x11_screen_get_window_manager_name(screen)) == "KWin";
}

// KWin ranks a focused full-screen window above every window kept above, but
// below a few kinds; of those a critical notification keeps the place it asks
// for, takes clicks and is not given the focus. KWin does not move or size it
// for the player. A manager that does not know the kind takes the second one.
void set_above_fullscreen_kind(GtkWidget* window) {
  GdkWindow* g = gtk_widget_get_window(window);
  if (!g || !GDK_IS_X11_WINDOW(g)) return;
  Display* d = GDK_WINDOW_XDISPLAY(g);
  long kinds[] = {static_cast<long>(XInternAtom(d, "_KDE_NET_WM_WINDOW_TYPE_CRITICAL_NOTIFICATION", False)),
                  static_cast<long>(XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False))};
  XChangeProperty(d, GDK_WINDOW_XID(g), XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(kinds), 2);
}

Result<void> begin_wm_resize(GtkWidget* window, GdkWindowEdge edge) {
  int x = 0, y = 0;
  if (!pointer_of(window, x, y)) return Err(std::string("no pointer"));
  gtk_window_begin_resize_drag(GTK_WINDOW(window), edge, 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<void> GtkHost::begin_move_drag(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    if (w.drags_own) return begin_own_drag(w, false, 1, 1);
    int x = 0, y = 0;
    if (!pointer_of(w.window, x, y)) return Err(std::string("no pointer"));
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    return {};
  });
}

Result<void> GtkHost::begin_resize_drag(std::string_view label, ResizeEdge edge, std::optional<PhysicalSize> min_size) {
  return with_window<void>(label, [&](HostWindow& w) -> Result<void> {
    GdkGeometry hints{};
    if (min_size) {
      // Geometry hints are logical pixels.
      const double s = scale_of(w.window);
      hints.min_width = std::max(1, static_cast<int>(std::ceil(min_size->width / s)));
      hints.min_height = std::max(1, static_cast<int>(std::ceil(min_size->height / s)));
      gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // The overlay, the one window the program sizes itself, grows from its south-east corner.
    if (w.drags_own && edge == ResizeEdge::SouthEast) return begin_own_drag(w, true, hints.min_width, hints.min_height);
    return begin_wm_resize(w.window, gdk_edge(edge));
  });
}

// A drag the window manager still runs ends on its own cancel message; after
// the button's release it has ended already and the message changes nothing.
Result<void> GtkHost::end_resize_drag(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    if (w.own_drag) {
      g_source_remove(w.own_drag);
      w.own_drag = 0;
    }
    GdkWindow* g = gtk_widget_get_window(w.window);
    if (!g || !GDK_IS_X11_WINDOW(g)) return Err(std::string("no X11 window: ") + w.label);
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(g));
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = GDK_WINDOW_XID(g);
    e.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
    e.xclient.format = 32;
    e.xclient.data.l[2] = 11;  // _NET_WM_MOVERESIZE_CANCEL
    e.xclient.data.l[3] = 1;   // the first button
    e.xclient.data.l[4] = 1;   // from a normal application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    return {};
  });
}

Result<void> GtkHost::copy_image_to_clipboard(const app::RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > INT32_MAX / 4 || image.height > INT32_MAX ||
      image.pixels.size() < std::size_t{image.width} * 4 * image.height)
    return Err(std::string("no image"));
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                     static_cast<int>(image.height));
  if (!pixbuf) return Err(std::string("no memory for the clipboard's image"));
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const std::size_t row = std::size_t{image.width} * 4;
  guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
  for (std::uint32_t y = 0; y < image.height; ++y) std::memcpy(rows + stride * y, image.pixels.data() + row * y, row);
  auto done = on_main<void>([pixbuf]() -> Result<void> {
    // The clipboard keeps its own copy; this program serves it while it runs.
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
    return {};
  });
  g_object_unref(pixbuf);
  return done;
}

std::optional<std::filesystem::path> GtkHost::pick_folder(std::string_view owner_label,
                                                          std::optional<std::string> current) {
  auto chosen = std::make_shared<Chosen>();
  auto answer = chosen->get_future();
  auto shown = on_main<void>([&]() -> Result<void> {
    auto* found = windows_.find(owner_label);
    GtkWindow* owner = found ? GTK_WINDOW((*found)->window) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Choose a folder", owner,
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    if (!dialog) return Err(std::string("no folder chooser"));
    if (current && !current->empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), current->c_str());
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response), new std::shared_ptr<Chosen>(chosen),
                          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Chosen>*>(data); },
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return {};
  });
  if (!shown) return std::nullopt;
  // The user may still have the chooser open when the program ends: its answer
  // then never comes, and the caller must not wait for it.
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    std::lock_guard lock(mu_);
    if (stopped_) return std::nullopt;
  }
  return answer.get();
}

std::shared_ptr<WindowParts> gtk_window_parts(app::WindowHost& host) {
  // Not owned: the host outlives every user of the desktop services.
  return std::shared_ptr<WindowParts>(std::shared_ptr<void>(), static_cast<GtkHost*>(&host));
}

}  // namespace quorrix::platform
