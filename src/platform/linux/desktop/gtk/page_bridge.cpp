// The page's side of the host: the host object (commands, events, label,
// resize drag, opener) and the messages it sends, each host operation checked
// against the window's permissions.
#include <map>

#include "app/request_json.hpp"
#include "platform/linux/desktop/gtk/gtk_host_impl.hpp"
#include "platform/linux/desktop/gtk/host_object_script.hpp"

namespace quorrix::platform {

using app::Json;

namespace {

// A page's message waiting for its answer.
struct Reply {
  // Both fields are references taken in on_message, and whoever deletes the struct must drop them
  // first.
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

}  // namespace

// The host object of every page, before its first script (host_object.js).
std::string host_script(const std::string& label, const app::PagePermissions& permissions) {
  // The page gets only the operations its label may use. host_operation checks each one again, so
  // this list grants nothing by itself.
  Json allowed = Json::array();
  for (const auto& op : permissions.operations)
    if (permissions.allows(op, label)) allowed.push_back(op);
  // Dumping the values as JSON makes them script literals with quotes escaped, so a label holding
  // a quote cannot break the call.
  return "(" + std::string(embedded::kHostObjectScript) + ")(" + Json(label).dump() + ", " + allowed.dump() + ", " +
         Json(kMessageHandler).dump() + ");\n";
}

// The page sends JSON text. An "invoke" message goes to the application's command hook, which may
// answer later; other kinds go to host_operation and are answered at once. Both end in the same
// answer function.
void GtkHost::on_message(HostWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Whatever the page asks may change what it kept of the events it was sent.
  w.repeats.forget();
  // The answer may come after this handler has returned, so the reply and its script context are
  // kept alive by references of their own.
  auto* held = new Reply{webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // Copies of this function share one held pointer, which finish deletes, so for each message it
  // must be called exactly once.
  auto answer = [this, held](Result<Json> result) {
    // Errors also travel as an ordinary return value: the page receives text such as {"ok":null}
    // or {"err":"no pointer"} and tells them apart by the key.
    Json line = result ? Json{{"ok", std::move(*result)}} : Json{{"err", result.error()}};
    // Invalid UTF-8 in an answer is replaced; the default handler would throw.
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto finish = [held, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(held->js, text.c_str());
      webkit_script_message_reply_return_value(held->reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(held->reply);
      g_object_unref(held->js);
      delete held;
    };
    // WebKit and script objects are touched on the GTK thread only, so an answer from another
    // thread is posted there.
    if (std::this_thread::get_id() == main_thread_) finish();
    else post(std::move(finish));
  };
  // A value that is not a string is parsed as empty text.
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  auto parsed = app::parse_request_json(raw ? raw : "");
  g_free(raw);
  if (!parsed) {
    answer(Err(parsed.error()));
    return;
  }
  Json& message = *parsed;
  if (!message.is_object() || !message.contains("kind")) {
    answer(Err(std::string("malformed host message")));
    return;
  }
  std::string kind = message.value("kind", "");
  if (kind == "invoke") {
    app::CommandRequest request;
    request.command = message.value("cmd", "");
    request.args = message.contains("args") ? message["args"] : Json::object();
    // The window is taken from the host's own record, so a page cannot name another window as the
    // sender.
    request.window = w.label;
    // Copied first, because request is moved from by the time the error text needs the name.
    std::string name = request.command;
    // A false return is taken to mean that the hook has not answered and will not.
    if (!hooks_.invoke || !hooks_.invoke(std::move(request), answer)) answer(Err(app::command_not_found_text(name)));
    return;
  }
  answer(host_operation(w, message));
}

Result<Json> GtkHost::host_operation(HostWindow& w, const Json& message) {
  std::string op = message.value("op", "");
  // This comes before the operation is looked up, so a name the window may not use gets this error
  // even if no such operation exists.
  if (!permissions_.allows(op, w.label)) return Err(op + " not allowed on window " + w.label);
  if (op == "opener:open_url") {
    std::string url = message.value("url", "");
    if (!permissions_.opener_allows(url)) return Err("url not allowed by the opener's scope: " + url);
    // A failure to open is only logged, so the page gets null either way.
    open_external(url);
    return Json(nullptr);
  }
  if (op == "event:listen") {
    // Events held under this name are sent to the page during this call, ahead of the answer.
    page_listens(w, message.value("event", ""));
    return Json(nullptr);
  }
  if (op == "window:start_resize_dragging") {
    static const std::map<std::string, GdkWindowEdge> kEdges = {
        {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
        {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
    };
    // Edge names must match exactly, including case: "NorthEast" is found, "northeast" is refused.
    auto edge = kEdges.find(message.value("edge", ""));
    if (edge == kEdges.end()) return Err("unknown resize edge: " + message.value("edge", ""));
    QX_TRY_VOID(begin_wm_resize(w.window, edge->second));
    return Json(nullptr);
  }
  // Reached only by an operation that the permissions allow but no branch above handles.
  return Err("unknown host operation: " + op);
}

}  // namespace quorrix::platform
