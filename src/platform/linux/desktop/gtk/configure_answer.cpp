// A window manager that keeps a window's geometry after the window asked for
// another (a tiling manager keeps its tile) must still answer with a synthetic
// ConfigureNotify (ICCCM 4.1.5). Some do not (sway 1.7's XWayland manager), and
// GTK holds back every repaint of a window until its configure requests are
// answered: the window stays unpainted for good. When no answer came within a
// moment, the window is sent one in the manager's place, with the geometry the
// window really has, as the manager would have sent it.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/linux/desktop/gtk/gtk_host_impl.hpp"

namespace quorrix::platform {
namespace {

constexpr guint kAnswerWaitMs = 300;
// How long an asked place stands for the window's own when the window manager
// has not moved the frame there (a busy manager; one that keeps its tile).
constexpr gint64 kAskedPlaceHoldUs = 1'000'000;
// GTK also asks again by itself (after an answer, when its size changed again
// before it came; when its size hints change), and those requests wait for
// answers too: a few more rounds follow the first, each with a few notices more
// than were asked for here. A notice past the last request, of the size the
// window has, changes nothing.
constexpr int kRounds = 4;
constexpr int kSpareAnswers = 2;
constexpr const char* kRoundKey = "qx-configure-round";
// On the window: its requests not answered yet; the watch's source id.
constexpr const char* kUnansweredKey = "qx-unanswered-configures";
constexpr const char* kWatchKey = "qx-configure-watch";
constexpr const char* kHookedKey = "qx-configure-hooked";

int unanswered(GtkWidget* window) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kUnansweredKey)); }
void set_unanswered(GtkWidget* window, int n) {
  g_object_set_data(G_OBJECT(window), kUnansweredKey, GINT_TO_POINTER(n));
}

void answer_in_managers_place(GtkWidget* window, int count) {
  GdkWindow* g = gtk_widget_get_window(window);
  if (!g || !GDK_IS_X11_WINDOW(g) || !gdk_window_is_visible(g)) return;
  GdkDisplay* display = gdk_window_get_display(g);
  Display* d = GDK_WINDOW_XDISPLAY(g);
  const ::Window xid = GDK_WINDOW_XID(g);
  gdk_x11_display_error_trap_push(display);
  ::Window root = 0, child = 0;
  int x = 0, y = 0, root_x = 0, root_y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(d, xid, &root, &x, &y, &width, &height, &border, &depth) &&
      XTranslateCoordinates(d, xid, root, 0, 0, &root_x, &root_y, &child)) {
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.send_event = True;
    e.xconfigure.display = d;
    e.xconfigure.event = xid;
    e.xconfigure.window = xid;
    e.xconfigure.x = root_x;  // a synthetic notice gives the place on the screen
    e.xconfigure.y = root_y;
    e.xconfigure.width = static_cast<int>(width);
    e.xconfigure.height = static_cast<int>(height);
    e.xconfigure.border_width = static_cast<int>(border);
    for (int i = 0; i < count + kSpareAnswers; ++i) XSendEvent(d, xid, False, StructureNotifyMask, &e);
    XFlush(d);
    if (count > 0)
      logging::debug(kGtkLog, "window {:#x}: the window manager did not answer {} configure request(s); answered "
                     "with its geometry {}x{}+{}+{}", xid, count, width, height, root_x, root_y);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

gboolean on_configure_event(GtkWidget* window, GdkEvent*, gpointer) {
  set_unanswered(window, 0);
  return FALSE;
}

gboolean on_wait_over(gpointer data) {
  auto* window = static_cast<GtkWidget*>(data);
  const int round = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kRoundKey));
  const int count = unanswered(window);
  if (gtk_widget_in_destruction(window) || (count == 0 && round == 0) || round >= kRounds) {
    g_object_set_data(G_OBJECT(window), kWatchKey, nullptr);
    g_object_set_data(G_OBJECT(window), kRoundKey, nullptr);
    return G_SOURCE_REMOVE;
  }
  set_unanswered(window, 0);
  answer_in_managers_place(window, count);
  g_object_set_data(G_OBJECT(window), kRoundKey, GINT_TO_POINTER(round + 1));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void await_configure_answer(GtkWidget* window) {
  GdkWindow* g = gtk_widget_get_window(window);
  if (!g || !GDK_IS_X11_WINDOW(g)) return;  // not on the screen yet: the toolkit asks nothing
  if (!g_object_get_data(G_OBJECT(window), kHookedKey)) {
    g_object_set_data(G_OBJECT(window), kHookedKey, GINT_TO_POINTER(1));
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), nullptr);
  }
  set_unanswered(window, unanswered(window) + 1);
  g_object_set_data(G_OBJECT(window), kRoundKey, nullptr);  // a watch that runs starts its rounds again
  if (g_object_get_data(G_OBJECT(window), kWatchKey)) return;
  // The watch keeps the window alive until it has run.
  const guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, kAnswerWaitMs, on_wait_over, g_object_ref(window),
                                      g_object_unref);
  g_object_set_data(G_OBJECT(window), kWatchKey, GUINT_TO_POINTER(id));
}

void move_window(HostWindow& w, int x, int y) {
  gtk_window_move(GTK_WINDOW(w.window), x, y);
  w.asked_at = GdkPoint{x, y};
  w.asked_until = g_get_monotonic_time() + kAskedPlaceHoldUs;
  await_configure_answer(w.window);
}

void settle_asked_place(HostWindow& w) {
  GdkWindow* g = gtk_widget_get_window(w.window);
  if (!w.asked_at || !g) return;
  GdkRectangle r;
  gdk_window_get_frame_extents(g, &r);
  if (r.x == w.asked_at->x && r.y == w.asked_at->y) w.asked_at.reset();
}

}  // namespace quorrix::platform
