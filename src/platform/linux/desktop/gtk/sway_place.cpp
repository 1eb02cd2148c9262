// sway centres every X window it maps again, whatever place the window asks
// for, and gives it the keyboard. Under sway (found by the SWAYSOCK it gives
// its programs) a window shown again is moved back through sway's own command
// socket, and one shown without the focus is told to sway as a window not to
// focus when it maps.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/desktop/gtk/gtk_host_impl.hpp"
#include "platform/linux/desktop/sway_socket.hpp"

namespace quorrix::platform {
namespace {

constexpr guint kPlaceAfterMapMs = 150;
constexpr int kReplyWaitMs = 500;
constexpr const char* kNoFocusKey = "qx-sway-no-focus";

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One command on sway's socket (its i3-compatible framing: magic, length,
// type 0 = run command), its answer read and dropped.
bool run_sway_command(const std::string& command) {
  const char* path = sway_socket();
  if (!path || std::strlen(path) >= sizeof(sockaddr_un{}.sun_path)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval wait{0, kReplyWaitMs * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) {
    std::string message = "i3-ipc";
    const std::array<std::uint32_t, 2> head{static_cast<std::uint32_t>(command.size()), 0};
    message.append(reinterpret_cast<const char*>(head.data()), sizeof head);
    message += command;
    ok = write_all(fd, message.data(), message.size());
  }
  if (ok) {
    std::array<char, 512> answer{};
    ok = ::read(fd, answer.data(), answer.size()) > 0;
  }
  ::close(fd);
  if (!ok) logging::debug(kGtkLog, "sway did not take the command {}", command);
  return ok;
}

std::string criteria_of(GtkWidget* window) {
  GdkWindow* g = gtk_widget_get_window(window);
  if (!g || !GDK_IS_X11_WINDOW(g)) return {};
  return "[id=" + std::to_string(GDK_WINDOW_XID(g)) + "]";
}

struct PendingPlace {
  GtkWidget* window;
  GdkPoint at;
};

// sway has centred the window by now: moved from there by the difference, as
// its floating windows move (the place sway gives includes its border).
gboolean place_after_map(gpointer data) {
  auto* pending = static_cast<PendingPlace*>(data);
  GtkWidget* window = pending->window;
  GdkWindow* g = gtk_widget_get_window(window);
  if (g && GDK_IS_X11_WINDOW(g) && gtk_widget_get_visible(window) && !gtk_widget_in_destruction(window)) {
    Display* d = GDK_WINDOW_XDISPLAY(g);
    int x = 0, y = 0;
    ::Window child = 0;
    if (XTranslateCoordinates(d, GDK_WINDOW_XID(g), DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
      const int dx = pending->at.x - x, dy = pending->at.y - y;
      std::string moves;
      if (dx != 0) moves += (dx > 0 ? " move right " : " move left ") + std::to_string(std::abs(dx)) + " px";
      if (dy != 0) moves += std::string(moves.empty() ? "" : ",") + (dy > 0 ? " move down " : " move up ") +
                            std::to_string(std::abs(dy)) + " px";
      if (!moves.empty()) run_sway_command(criteria_of(window) + moves);
    }
  }
  return G_SOURCE_REMOVE;
}

gboolean on_mapped_again(GtkWidget* window, GdkEvent*, gpointer data) {
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&on_mapped_again), data);
  g_timeout_add_full(G_PRIORITY_DEFAULT, kPlaceAfterMapMs, place_after_map, data, [](gpointer p) {
    auto* pending = static_cast<PendingPlace*>(p);
    g_object_unref(pending->window);
    delete pending;
  });
  return FALSE;
}

}  // namespace

void sway_before_show(GtkWidget* window, std::optional<GdkPoint> place, bool focus_on_map) {
  if (!sway_socket() || gtk_widget_get_visible(window)) return;
  const std::string criteria = criteria_of(window);
  if (criteria.empty()) return;  // never shown: sway places a new window as it likes
  // Once per window: sway keeps the rule for as long as it runs.
  if (!focus_on_map && !g_object_get_data(G_OBJECT(window), kNoFocusKey) &&
      run_sway_command("no_focus " + criteria))
    g_object_set_data(G_OBJECT(window), kNoFocusKey, GINT_TO_POINTER(1));
  if (!place || g_signal_handler_find(window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                      reinterpret_cast<gpointer>(&on_mapped_again), nullptr))
    return;
  auto* pending = new PendingPlace{GTK_WIDGET(g_object_ref(window)), *place};
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped_again), pending);
}

}  // namespace quorrix::platform
