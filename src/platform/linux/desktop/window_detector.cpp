#include "platform/linux/desktop/window_detector.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace quorrix {
namespace {

// Xlib's default handlers end the process; a window that vanished between two
// requests, or a display that went away, must not.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
int ignore_x_io_error(Display*) { return 0; }

void install_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(ignore_x_error);
    XSetIOErrorHandler(ignore_x_io_error);
  });
}

}  // namespace

// The lister's connection to the display. Once the display went away Xlib
// answers nothing on it any more: it is then closed, and the next look opens
// a new one.
class X11Connection {
 public:
  explicit X11Connection(const std::string& name) {
    install_error_handlers();
    display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display_) XSetIOErrorExitHandler(display_, lost, this);
  }
  ~X11Connection() {
    if (display_) XCloseDisplay(display_);
  }
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;
  Display* get() const { return display_; }
  bool usable() const { return display_ && !lost_; }

 private:
  static void lost(Display*, void* self) { static_cast<X11Connection*>(self)->lost_ = true; }
  Display* display_ = nullptr;
  bool lost_ = false;
};

namespace {

// One property of a window as raw items; empty when absent or of another format.
struct Property {
  std::vector<unsigned char> bytes;
  std::vector<unsigned long> items;  // format-32 values, as Xlib hands them out
  Atom type = None;
};

std::optional<Property> read_property(Display* d, Window w, Atom name, Atom type, int format) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actual_type, &actual_format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<Property> out;
  if (data && actual_type != None && actual_format == format) {
    Property p;
    p.type = actual_type;
    if (format == 8) p.bytes.assign(data, data + count);
    if (format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      p.items.assign(values, values + count);
    }
    out = std::move(p);
  }
  if (data) XFree(data);
  return out;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::string window_title(Display* d, Window w) {
  if (auto p = read_property(d, w, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"), 8))
    return std::string(p->bytes.begin(), p->bytes.end());
  // WM_NAME may be Latin-1 or compound text; take it as it is when it is plain ASCII.
  if (auto p = read_property(d, w, XA_WM_NAME, AnyPropertyType, 8)) {
    std::string text(p->bytes.begin(), p->bytes.end());
    XTextProperty prop{reinterpret_cast<unsigned char*>(text.data()), p->type, 8, text.size()};
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && n > 0 && list) {
      std::string converted = list[0];
      XFreeStringList(list);
      return converted;
    }
    if (list) XFreeStringList(list);
    return text;
  }
  return {};
}

std::optional<long> window_pid(Display* d, Window w) {
  auto p = read_property(d, w, atom(d, "_NET_WM_PID"), XA_CARDINAL, 32);
  if (!p || p->items.empty() || p->items[0] == 0) return std::nullopt;
  return static_cast<long>(p->items[0]);
}

bool window_visible(Display* d, Window w) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, w, &attrs)) return false;
  return attrs.map_state == IsViewable;
}

WindowInfo describe(Display* d, Window w) {
  WindowInfo info;
  info.title = window_title(d, w);
  info.visible = window_visible(d, w);
  if (auto pid = window_pid(d, w)) info.exe_path = process_exe_path(*pid);
  return info;
}

std::vector<Window> children_of(Display* d, Window w) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(d, w, &root_return, &parent, &children, &count) && children) out.assign(children, children + count);
  if (children) XFree(children);
  return out;
}

bool has_wm_state(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(d, w, atom(d, "WM_STATE"), 0, 0, False, AnyPropertyType, &type, &format,
                                        &count, &after, &data) == Success &&
                     type != None;
  if (data) XFree(data);
  return found;
}

// The client window inside a top-level window: the window itself or the first
// one below it, breadth first, that carries WM_STATE, which the window manager
// puts on every client it manages (ICCCM). A frame's depth is bounded.
std::optional<Window> client_inside(Display* d, Window top) {
  constexpr int kMostLevels = 6;
  std::vector<Window> level{top};
  for (int depth = 0; depth < kMostLevels && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      if (has_wm_state(d, w)) return w;
      auto children = children_of(d, w);
      next.insert(next.end(), children.begin(), children.end());
    }
    level = std::move(next);
  }
  return std::nullopt;
}

std::vector<Window> client_windows(Display* d) {
  const Window root = DefaultRootWindow(d);
  if (auto p = read_property(d, root, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW, 32); p && !p->items.empty())
    return {p->items.begin(), p->items.end()};
  // A window manager without a client list (weston's) keeps its clients in
  // frames of its own; with no manager at all, the root's children are the
  // clients themselves.
  std::vector<Window> out;
  for (Window top : children_of(d, root)) out.push_back(client_inside(d, top).value_or(top));
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::optional<std::string> process_exe_path(long pid) {
  if (pid <= 0) return std::nullopt;
  const std::string base = "/proc/" + std::to_string(pid);
  std::string cmdline = read_file(base + "/cmdline");
  std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  if (!argv0.empty()) return argv0;
  std::string comm = read_file(base + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  if (comm.empty()) return std::nullopt;
  return comm;
}

X11WindowLister::X11WindowLister(std::string display_name) : display_name_(std::move(display_name)) {}

X11WindowLister::~X11WindowLister() = default;

template <class F> auto X11WindowLister::with_display(F&& look) -> decltype(look(nullptr)) {
  std::lock_guard hold(lock_);
  // A connection found lost during the look is opened again once at once, so
  // that a display that came back is seen by this look already.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connection_ || !connection_->usable()) connection_ = std::make_unique<X11Connection>(display_name_);
    Display* d = connection_->get();
    if (!d) break;
    // Events nobody asked for (MappingNotify goes to every client) would pile up unread.
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
    }
    auto answer = look(d);
    if (connection_->usable()) return answer;
  }
  connection_.reset();  // no display now: the next look tries again
  return {};
}

std::vector<WindowInfo> X11WindowLister::top_level_windows() {
  return with_display([](Display* d) {
    std::vector<WindowInfo> out;
    for (Window w : client_windows(d)) out.push_back(describe(d, w));
    return out;
  });
}

std::optional<WindowInfo> X11WindowLister::foreground_window() {
  return with_display([](Display* d) -> std::optional<WindowInfo> {
    auto p = read_property(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW, 32);
    if (!p || p->items.empty() || p->items[0] == 0) return std::nullopt;
    return describe(d, static_cast<Window>(p->items[0]));
  });
}

}  // namespace quorrix
