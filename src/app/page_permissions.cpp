#include "app/page_permissions.hpp"

#include <algorithm>

#include "base/name_text.hpp"

namespace quorrix::app {

bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool PagePermissions::label_matches(std::string_view label) const {
  return std::any_of(window_patterns.begin(), window_patterns.end(),
                     [&](const std::string& p) { return glob_matches(p, label); });
}

bool PagePermissions::allows(std::string_view operation, std::string_view label) const {
  return label_matches(label) && std::find(operations.begin(), operations.end(), operation) != operations.end();
}

bool opener_text_acceptable(std::string_view text) {
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
  return !text.empty() && !control && is_valid_utf8(text);
}

bool PagePermissions::opener_allows(std::string_view url) const {
  if (!opener_text_acceptable(url)) return false;
  return std::any_of(opener_scope.begin(), opener_scope.end(),
                     [&](const std::string& p) { return glob_matches(p, url); });
}

PagePermissions default_page_permissions() {
  PagePermissions p;
  p.operations = {
      // application information
      "app:name", "app:version", "app:identifier", "app:host_version", "app:bundle_type", "app:register_listener",
      "app:remove_listener",
      // events
      "event:listen", "event:unlisten", "event:emit", "event:emit_to",
      // images
      "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
      // menus
      "menu:new", "menu:create_default", "menu:append", "menu:prepend", "menu:insert", "menu:remove",
      "menu:remove_at", "menu:items", "menu:get", "menu:popup", "menu:text", "menu:set_text", "menu:set_icon",
      "menu:set_accelerator", "menu:is_enabled", "menu:set_enabled", "menu:is_checked", "menu:set_checked",
      "menu:set_as_app_menu", "menu:set_as_window_menu", "menu:set_as_help_menu_for_nsapp",
      "menu:set_as_windows_menu_for_nsapp",
      // paths
      "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname", "path:extname",
      "path:basename", "path:is_absolute",
      // resources
      "resources:close",
      // tray
      "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
      "tray:set_menu", "tray:set_show_menu_on_left_click", "tray:set_temp_dir_path", "tray:set_title",
      "tray:set_tooltip", "tray:set_visible",
      // web views
      "webview:get_all_webviews", "webview:webview_position", "webview:webview_size", "webview:internal_toggle_devtools",
      // windows (read-only, the title bar's maximize toggle and the resize drag)
      "window:get_all_windows", "window:scale_factor", "window:inner_position", "window:outer_position",
      "window:inner_size", "window:outer_size", "window:is_fullscreen", "window:is_minimized", "window:is_maximized",
      "window:is_focused", "window:is_decorated", "window:is_resizable", "window:is_maximizable",
      "window:is_minimizable", "window:is_closable", "window:is_visible", "window:is_enabled",
      "window:is_always_on_top", "window:title", "window:theme", "window:current_monitor", "window:primary_monitor",
      "window:monitor_from_point", "window:available_monitors", "window:cursor_position",
      "window:internal_toggle_maximize", "window:start_resize_dragging",
      // URL opener
      "opener:open_url", "opener:reveal_item_in_dir",
  };
  p.window_patterns = {"details", "details-*", "history", "main", "settings"};
  p.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return p;
}

}  // namespace quorrix::app
