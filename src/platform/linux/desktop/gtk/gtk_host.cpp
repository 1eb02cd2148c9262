#include "platform/linux/desktop/gtk/gtk_host.hpp"

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

#include "platform/linux/desktop/gtk/gtk_host_impl.hpp"
#include "platform/linux/desktop/uri_opener.hpp"
#include "base/log_text.hpp"
#include "base/text.hpp"

namespace quorrix::platform {

using app::Json;

GtkHost::GtkHost(const app::AppContext& context, GtkHostOptions options)
    : options_(std::move(options)),
      policy_(context.production_policy),
      unchanged_(context.unchanged_directives),
      permissions_(context.permissions),
      assets_(context.assets),
      main_thread_(std::this_thread::get_id()) {}

GtkHost::~GtkHost() {
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    gtk_widget_destroy(w->window);
  }
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
}

int GtkHost::run(const std::vector<app::WindowSpec>& windows, app::HostHooks hooks) {
  hooks_ = std::move(hooks);
  create_web_context();
  for (const auto& spec : windows)
    if (auto r = create_window(spec); !r) logging::error(kGtkLog, "{} window: {}", spec.label, r.error());
  for (auto& e : hooks_.extensions)
    if (e.on_run_event) e.on_run_event(app::RunEvent::Ready);
  if (hooks_.setup) hooks_.setup();
  for (auto& request : options_.startup_requests) run_logged(std::move(request));
  {
    std::lock_guard lock(mu_);
    running_ = !exit_requested_;
  }
  if (running_) gtk_main();
  {
    std::lock_guard lock(mu_);
    running_ = false;
    stopped_ = true;
  }
  // Work posted before the stop still runs, so no caller waits for ever.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  for (auto event : {app::RunEvent::ExitRequested, app::RunEvent::Exit})
    for (auto& e : hooks_.extensions)
      if (e.on_run_event) e.on_run_event(event);
  std::lock_guard lock(mu_);
  return exit_code_;
}

void GtkHost::exit(int code) {
  {
    std::lock_guard lock(mu_);
    if (exit_requested_) return;
    exit_requested_ = true;
    exit_code_ = code;
  }
  post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkHost::post(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkHost::run_logged(app::CommandRequest request) {
  post([this, request = std::move(request)]() mutable {
    std::string name = request.command;
    auto logged = [name](Result<Json> answer) {
      if (answer) logging::info(kGtkLog, "{}: {}", name, answer->is_string() ? answer->get<std::string>() : answer->dump());
      else logging::warn(kGtkLog, "Could not run {}: {}", name, answer.error());
    };
    if (!hooks_.invoke || !hooks_.invoke(std::move(request), logged)) logged(Err(app::command_not_found_text(name)));
  });
}

void GtkHost::emit_all(std::string_view event, const Json& payload) { emit(std::nullopt, event, payload); }

void GtkHost::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  emit(std::string(label), event, payload);
}

// Events reach the pages by script evaluation, always on the GTK thread.
void GtkHost::emit(std::optional<std::string> label, std::string_view event, const Json& payload) {
  std::string script = "window.__QX_DELIVER__&&window.__QX_DELIVER__(" + Json(std::string(event)).dump() + "," +
                       payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
  post([this, label = std::move(label), event = std::string(event), script = std::move(script)] {
    for (auto& [l, w] : windows_) {
      if (label && l != *label) continue;
      deliver(*w, event, script);
    }
  });
}

void GtkHost::deliver(HostWindow& w, const std::string& event, const std::string& script) {
  if (w.listening.contains(event)) {
    if (!w.repeats.should_send(event, script)) return;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  auto same = [&event](const HeldEvent& h) { return h.event == event; };
  auto n = static_cast<std::size_t>(std::count_if(w.held.begin(), w.held.end(), same));
  if (n == 0) logging::debug(kGtkLog, "{} window: holding {} until its page listens for it", w.label, event);
  if (n >= kMaxHeldOfOneEvent) w.held.erase(std::find_if(w.held.begin(), w.held.end(), same));
  if (w.held.size() >= kMaxHeldEvents) w.held.pop_front();
  w.held.push_back(HeldEvent{event, script});
}

// The page's first listener for an event: what was held for it goes out now, in order.
void GtkHost::page_listens(HostWindow& w, const std::string& event) {
  if (!w.listening.insert(event).second) return;
  std::size_t delivered = 0;
  for (auto it = w.held.begin(); it != w.held.end();) {
    if (it->event != event) {
      ++it;
      continue;
    }
    deliver(w, event, it->script);
    it = w.held.erase(it);
    ++delivered;
  }
  if (delivered) logging::debug(kGtkLog, "{} window: delivered {} held {}", w.label, delivered, event);
}

void GtkHost::open_external(const std::string& url) {
  if (!options_.open_external) return;
  if (auto r = options_.open_external(url); !r) logging::warn(kGtkLog, "Could not open {}: {}", log_quoted(url), r.error());
}

bool init_gtk(int* argc, char*** argv) {
  // Before anything is created or spawned: what this program and the web
  // engine's processes (which inherit the mask) write is the user's alone.
  ::umask(077);
  // What is set here is for this program and its web engine's processes; a
  // program started for the user (a link's browser) gets the user's values.
  // `replace` false: a value the user set stands.
  const auto set_own = [](const char* name, const char* value, bool replace) {
    const char* users = std::getenv(name);
    if (users && !replace) return;
    give_back_to_launched_programs(name, users ? std::optional<std::string>(users) : std::nullopt);
    setenv(name, value, 1);
  };
  set_own("GDK_BACKEND", "x11", true);
  // The web engine paints the overlay's layers on the CPU and keeps GL for
  // putting them together: for a window this small that costs no more time,
  // and spares each web process the GL painter's shaders, caches and glyph
  // textures (about 50 MiB with software GL).
  set_own("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", false);
  if (!gtk_init_check(argc, argv)) return false;
  // Every window's WM_CLASS names the command, as the menu entry's
  // StartupWMClass does, so that docks group the windows under the launcher
  // (GTK would take the executable's own name, "meter").
  g_set_prgname(kWindowClass);
  gdk_set_program_class(kWindowClass);
  return true;
}

void run_logged_request(app::WindowHost& host, app::CommandRequest request) {
  static_cast<GtkHost&>(host).run_logged(std::move(request));
}

std::unique_ptr<app::WindowHost> make_gtk_host(const app::AppContext& context, GtkHostOptions options) {
  return std::make_unique<GtkHost>(context, std::move(options));
}

}  // namespace quorrix::platform
