// The toolkit side of the desktop services: the window manager's move and
// resize drags of a window, the clipboard's image, the folder chooser. Each
// runs on the GTK thread like the host's window operations.
#include <gdk/gdkx.h>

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

Result<void> begin_wm_resize(GtkWidget* window, GdkWindowEdge edge) {
  int x = 0, y = 0;
  if (!pointer_of(window, x, y)) return Err(std::string("no pointer"));
  gtk_window_begin_resize_drag(GTK_WINDOW(window), edge, 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<void> GtkHost::begin_move_drag(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
    int x = 0, y = 0;
    if (!pointer_of(w.window, x, y)) return Err(std::string("no pointer"));
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    return {};
  });
}

Result<void> GtkHost::begin_resize_drag(std::string_view label, ResizeEdge edge, std::optional<PhysicalSize> min_size) {
  return with_window<void>(label, [&](HostWindow& w) -> Result<void> {
    if (min_size) {
      // Geometry hints are logical pixels.
      const double s = scale_of(w.window);
      GdkGeometry hints{};
      hints.min_width = std::max(1, static_cast<int>(std::ceil(min_size->width / s)));
      hints.min_height = std::max(1, static_cast<int>(std::ceil(min_size->height / s)));
      gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    return begin_wm_resize(w.window, gdk_edge(edge));
  });
}

// A drag the window manager still runs ends on its own cancel message; after
// the button's release it has ended already and the message changes nothing.
Result<void> GtkHost::end_resize_drag(std::string_view label) {
  return with_window<void>(label, [](HostWindow& w) -> Result<void> {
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
