// Windows with their web views: built from a window spec, the page's host
// object installed at document start, navigation kept on the page's origin.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <cmath>

#include "app/window_icons.hpp"

#include "platform/linux/desktop/gtk/gtk_host_impl.hpp"
#include "platform/linux/desktop/sway_socket.hpp"
#include "base/log_text.hpp"
#include "base/text.hpp"

namespace quorrix::platform {

using app::WindowEvent;
using app::WindowEventKind;
using app::WindowSpec;

namespace {

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

bool is_external_link(std::string_view uri) {
  return starts_with(uri, "http://") || starts_with(uri, "https://") || starts_with(uri, "mailto:") ||
         starts_with(uri, "tel:");
}

std::optional<GdkRGBA> parse_colour(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  GdkRGBA c;
  if (!gdk_rgba_parse(&c, text->c_str())) return std::nullopt;
  return c;
}

// The window behind the web view gets the same colour, so no light toolkit
// background shows before the page paints or around it while resizing.
constexpr GdkRGBA kOpaqueOverlayBackground{0x0a / 255.0, 0x0e / 255.0, 0x16 / 255.0, 1.0};

// Whether what a window leaves clear shows what is below it: an X compositing
// manager says so by its selection; under XWayland the Wayland compositor
// composites every X window, though no X client holds that selection.
bool screen_composites(GdkScreen* screen) {
  if (gdk_screen_is_composited(screen)) return true;
  GdkDisplay* display = gdk_screen_get_display(screen);
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XWAYLAND", &opcode, &event, &error) != 0;
}

void paint_window_background(GtkWidget* window, const GdkRGBA& colour) {
  gchar* text = gdk_rgba_to_string(&colour);
  std::string css = std::string("window { background-color: ") + text + "; }";
  g_free(text);
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The program's icon in each size, for every window the toolkit builds.
void set_default_window_icons() {
  GList* pixbufs = nullptr;
  for (const auto& icon : app::window_icons()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    if (loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon.png.data()), icon.png.size(),
                                          &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
        pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
    } else {
      logging::warn(kGtkLog, "Could not read the {}-pixel window icon: {}", icon.size,
                    error ? error->message : "no PNG loader");
      if (loader) (void)gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
  }
  if (pixbufs) gtk_window_set_default_icon_list(pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

// A window's place as its last configure event gave it, kept on the window.
constexpr const char* kPlaceKey = "qx-configured-place";

void report_moved(HostWindow* win) {
  WindowEvent event{WindowEventKind::Moved};
  win->host->window_event(win->label, event);
}

// The overlay's X window, once it is on the screen (GTK thread only).
::Window overlay_xid = 0;

::Window xid_of(GtkWidget* widget) {
  GdkWindow* g = gtk_widget_get_window(widget);
  return g && GDK_IS_X11_WINDOW(g) ? GDK_WINDOW_XID(g) : 0;
}

// The window manager restacked its windows: a tool window it put above the
// overlay (a click on a window that had the focus already raises it without a
// focus change) is told as moved, like any other change of its place.
GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  const XEvent* e = static_cast<const XEvent*>(native);
  if (e->type != PropertyNotify || overlay_xid == 0) return GDK_FILTER_CONTINUE;
  auto* win = static_cast<HostWindow*>(data);
  Display* d = e->xproperty.display;
  if (e->xproperty.atom != XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False)) return GDK_FILTER_CONTINUE;
  const ::Window own = xid_of(win->window);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data_bytes = nullptr;
  if (own == 0 || XGetWindowProperty(d, e->xproperty.window, e->xproperty.atom, 0, 4096, False, XA_WINDOW, &type,
                                     &format, &count, &after, &data_bytes) != Success)
    return GDK_FILTER_CONTINUE;
  long overlay_at = -1, own_at = -1;
  if (type == XA_WINDOW && format == 32 && data_bytes) {
    const auto* stack = reinterpret_cast<const unsigned long*>(data_bytes);  // bottom to top
    for (unsigned long i = 0; i < count; ++i) {
      if (stack[i] == overlay_xid) overlay_at = static_cast<long>(i);
      if (stack[i] == own) own_at = static_cast<long>(i);
    }
  }
  if (data_bytes) XFree(data_bytes);
  if (overlay_at >= 0 && own_at > overlay_at) report_moved(win);
  return GDK_FILTER_CONTINUE;
}

// The window manager restacked the windows it manages (it raises the one it
// focuses, in the X server too): the unmanaged overlay goes back on top, as
// the X server, not the compositor, picks the window a click goes to where
// they overlap.
GdkFilterReturn raise_unmanaged_overlay(GdkXEvent* native, GdkEvent*, gpointer data) {
  const XEvent* e = static_cast<const XEvent*>(native);
  if (e->type != PropertyNotify ||
      e->xproperty.atom != XInternAtom(e->xproperty.display, "_NET_CLIENT_LIST_STACKING", False))
    return GDK_FILTER_CONTINUE;
  GtkWidget* window = static_cast<HostWindow*>(data)->window;
  if (GdkWindow* g = gtk_widget_get_window(window); g && gtk_widget_get_mapped(window)) gdk_window_raise(g);
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void GtkHost::build_window(const WindowSpec& spec) {
  static const bool icons_set = (set_default_window_icons(), true);
  (void)icons_set;
  auto owned = std::make_unique<HostWindow>();
  HostWindow* w = owned.get();
  w->host = this;
  w->label = spec.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(std::lround(spec.width)), static_cast<int>(std::lround(spec.height)));
  gtk_window_set_decorated(win, spec.decorations);
  gtk_window_set_resizable(win, spec.resizable);
  gtk_window_set_keep_above(win, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
  gtk_window_set_focus_on_map(win, spec.focused);
  gtk_window_set_role(win, spec.label.c_str());
  gtk_window_set_type_hint(win, spec.type == app::WindowType::Utility  ? GDK_WINDOW_TYPE_HINT_UTILITY
                                : spec.type == app::WindowType::Dialog ? GDK_WINDOW_TYPE_HINT_DIALOG
                                                                       : GDK_WINDOW_TYPE_HINT_NORMAL);
  const bool overlay_kind = spec.type == app::WindowType::Utility && spec.always_on_top;
  w->unmanaged = overlay_kind && sway_socket() != nullptr;
  w->drags_own = overlay_kind && (w->unmanaged || window_manager_is_kwin(w->window));
  w->veils = w->drags_own && !w->unmanaged;
  if (spec.min_width || spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec.min_width.value_or(1));
    hints.min_height = static_cast<int>(spec.min_height.value_or(1));
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.transparent && screen_composites(gtk_widget_get_screen(w->window))) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window));
    if (rgba) gtk_widget_set_visual(w->window, rgba);
    gtk_widget_set_app_paintable(w->window, TRUE);
  } else if (spec.transparent) {
    // Without a compositor nothing on the screen is see-through: what the page
    // leaves clear would show black. The window is drawn opaque under the page,
    // in the dark of the meter's own panel.
    paint_window_background(w->window, kOpaqueOverlayBackground);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = host_script(spec.label, permissions_) + "\n" + hooks_.initialization_script + "\n" +
                       spec.initialization_script + "\n" + options_.extra_script;
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* win = static_cast<HostWindow*>(data);
                     win->host->on_message(*win, value, reply);
                     return TRUE;
                   }),
                   w);

  // Every window has a web process of its own in the one context: a closed
  // window's process ends and its memory goes back to the system at once,
  // where a shared process kept what each closed window took. Local storage
  // lives in the context's network process, so all windows still share it.
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  w->view = WEBKIT_WEB_VIEW(view);

  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Drawn without the engine's GL compositing a page needs far less memory (no
  // layer textures, no GL work in its process), but over a see-through window
  // it blends each repaint into the old pixels, leaving ghosts of moved text:
  // so only the opaque windows go without it.
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (auto colour = parse_colour(spec.background_color)) {
      webkit_web_view_set_background_color(w->view, &*colour);
      paint_window_background(w->window, *colour);
    }
  }

  g_signal_connect(view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                         WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     return static_cast<HostWindow*>(data)->host->decide(*static_cast<HostWindow*>(data), decision, type);
                   }),
                   w);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // new windows never open inside the program
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* win = static_cast<HostWindow*>(data);
                     // A new page listens afresh; until it does, its events are held.
                     if (event == WEBKIT_LOAD_STARTED) {
                       win->listening.clear();
                       win->repeats.forget();
                     }
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     win->reloads_without_load = 0;
                     logging::debug(kGtkLog, "{} window: page loaded", win->label);
                   }),
                   w);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
                     static_cast<HostWindow*>(data)->host->page_process_ended(*static_cast<HostWindow*>(data), view,
                                                                               reason);
                   }),
                   w);

  gtk_container_add(GTK_CONTAINER(w->window), view);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<HostWindow*>(data);
                     WindowEvent event{WindowEventKind::CloseRequested};
                     win->host->window_event(win->label, event);
                     return event.prevent_close;
                   }),
                   w);
  if (spec.label == "main") {
    g_signal_connect(w->window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                       overlay_xid = xid_of(widget);
                       return FALSE;
                     }),
                     nullptr);
  }
  if (GdkWindow* root = gdk_get_default_root_window(); root && (spec.label != "main" || w->unmanaged)) {
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, w->unmanaged ? raise_unmanaged_overlay : on_root_event, w);
  }
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* win = static_cast<HostWindow*>(data);
                     if (win->label == "main") {
                       if (xid_of(widget) == overlay_xid) overlay_xid = 0;
                     }
                     if (GdkWindow* root = gdk_get_default_root_window())
                       gdk_window_remove_filter(root, win->unmanaged ? raise_unmanaged_overlay : on_root_event, win);
                     win->host->forget(win->label);
                   }),
                   w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<HostWindow*>(data);
                     WindowEvent event{WindowEventKind::Focused};
                     win->host->window_event(win->label, event);
                     return FALSE;
                   }),
                   w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<HostWindow*>(data);
                     WindowEvent event{WindowEventKind::Unfocused};
                     win->host->window_event(win->label, event);
                     return FALSE;
                   }),
                   w);
  // A window the window manager put on the screen has a new place, and so has
  // one it moved: both are told as moves (the overlay is kept above them).
  g_signal_connect(w->window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     report_moved(static_cast<HostWindow*>(data));
                     return FALSE;
                   }),
                   w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent* e, gpointer data) -> gboolean {
                     auto* win = static_cast<HostWindow*>(data);
                     settle_asked_place(*win);
                     auto* place = static_cast<GdkPoint*>(g_object_get_data(G_OBJECT(widget), kPlaceKey));
                     if (!place) {
                       place = g_new(GdkPoint, 1);
                       place->x = place->y = G_MININT;
                       g_object_set_data_full(G_OBJECT(widget), kPlaceKey, place, g_free);
                     }
                     if (place->x == e->configure.x && place->y == e->configure.y) return FALSE;
                     place->x = e->configure.x;
                     place->y = e->configure.y;
                     report_moved(win);
                     return FALSE;
                   }),
                   w);
  g_signal_connect(w->window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* win = static_cast<HostWindow*>(data);
                     apply_input_shape(*win);
                     if (win->unmanaged) gdk_window_set_override_redirect(gtk_widget_get_window(widget), TRUE);
                     else if (win->drags_own) set_above_fullscreen_kind(widget);  // over the toolkit's type
                   }),
                   w);

  if (spec.position) {
    double s = 1.0;
    if (GdkMonitor* m = primary_of(gtk_widget_get_display(w->window))) s = gdk_monitor_get_scale_factor(m);
    gtk_window_move(win, static_cast<int>(std::lround(spec.position->x / s)),
                    static_cast<int>(std::lround(spec.position->y / s)));
  }
  (void)windows_.add(spec.label, std::move(owned));  // create_window checked the label
  std::string url = std::string(kOrigin) + "/" + (spec.url.empty() || spec.url[0] != '/' ? spec.url : spec.url.substr(1));
  webkit_web_view_load_uri(w->view, url.c_str());
  gtk_widget_show(view);
  gtk_widget_realize(w->window);
  if (!spec.visible) return;
  // A window the player asked for carries the time of that input, so the
  // window manager's focus-stealing rules let it come up in front.
  set_map_time(w->window, spec.focused);
  if (spec.focused) present_when_mapped(w->window, user_time_of(w->window));
  gtk_widget_show(w->window);
}

// The web process of the windows ended (it crashed, or the system ended it for
// its memory): the page is loaded again, so no window is left blank. A page
// whose process ends again and again before it has loaded is left alone.
void GtkHost::page_process_ended(HostWindow& w, WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
  w.listening.clear();  // the page is gone: events wait for the next one
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit" : "it crashed";
  if (w.reloads_without_load >= kMaxReloadsWithoutLoad) {
    logging::error(kGtkLog, "{} window: the page's process ended ({}) before the page could load; not loading it again",
                   w.label, why);
    return;
  }
  ++w.reloads_without_load;
  logging::warn(kGtkLog, "{} window: the page's process ended ({}); loading the page again", w.label, why);
  webkit_web_view_reload(view);
}

void GtkHost::window_event(const std::string& label, WindowEvent& event) {
  if (hooks_.on_window_event) hooks_.on_window_event(label, event);
}

void GtkHost::forget(const std::string& label) {
  auto owned = windows_.take(label);
  if (!owned) return;
  WindowEvent event{WindowEventKind::Destroyed};
  window_event(label, event);
}

gboolean GtkHost::decide(HostWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  bool own = starts_with(uri, std::string(kOrigin) + "/") || uri == "about:blank";
  if (own && !new_window) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  bool to_opener = (new_window || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) && is_external_link(uri);
  if (to_opener && permissions_.opener_allows(uri)) {
    open_external(uri);
  } else {
    logging::info(kGtkLog, "{} window: navigation to {} refused", w.label, log_quoted(uri));
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace quorrix::platform
