/*
 * Finds out which key combinations GNOME Shell takes for itself by reading them from its settings.
 * window_manager_name asks the X server who manages the root window; desktop_kept_keys compares
 * that name and, for GNOME Shell, walks the binding schemas through GSettings, passing each stored
 * text to parse_accelerator. The results hold lower-case keysyms and plain X modifier bits, so a
 * caller can compare them with its own combinations by ==.
 */
#include "platform/linux/desktop/x11/desktop_bindings.hpp"

#include <gio/gio.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>

#include "base/text.hpp"

namespace quorrix::platform {

namespace {

// xcb allocates replies with malloc and leaves them to the caller, so free releases them; a failed
// request gives an empty pointer.
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Reply<T> reply(T* r) { return Reply<T>(r, &std::free); }

// GNOME's schemas whose keys are bindings (the few keys that are not parse to none).
constexpr const char* kGnomeBindingSchemas[] = {
    "org.gnome.desktop.wm.keybindings", "org.gnome.mutter.keybindings", "org.gnome.mutter.wayland.keybindings",
    "org.gnome.shell.keybindings", "org.gnome.settings-daemon.plugins.media-keys"};

bool same_word(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// The X bit of a modifier name as GTK's accelerators write it; 0 for none known.
std::uint16_t modifier_bit(std::string_view name) {
  for (auto n : {"Control", "Ctrl", "Ctl", "Primary"})
    if (same_word(name, n)) return XCB_MOD_MASK_CONTROL;
  for (auto n : {"Alt", "Mod1"})
    if (same_word(name, n)) return XCB_MOD_MASK_1;
  for (auto n : {"Super", "Mod4"})
    if (same_word(name, n)) return XCB_MOD_MASK_4;
  if (same_word(name, "Shift")) return XCB_MOD_MASK_SHIFT;
  return 0;
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  // The 1 asks for existing atoms only: a name no client has interned yields XCB_ATOM_NONE instead
  // of a new atom.
  auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()),
                                       nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

std::optional<KeyCombination> parse_accelerator(std::string_view text) {
  KeyCombination out;
  // "<Control><Alt>Up": the first '>' is at 8, so "Control" is read and 9 characters go; "<Alt>"
  // follows, leaving "Up" with modifiers 0x4 | 0x8 = 0xC.
  while (!text.empty() && text.front() == '<') {
    const auto end = text.find('>');
    if (end == std::string_view::npos) return std::nullopt;
    const auto bit = modifier_bit(text.substr(1, end - 1));
    if (bit == 0) return std::nullopt;  // <Meta>, <Hyper>, <Release>: no grab of ours is one
    out.modifiers |= bit;
    text.remove_prefix(end + 1);
  }
  if (text.empty()) return std::nullopt;
  const std::string name(text);
  xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
  // Reached only when the exact spelling is unknown, as with "<Super>up" for Up.
  if (sym == XKB_KEY_NoSymbol) sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  if (sym == XKB_KEY_NoSymbol) return std::nullopt;
  // "<Super>H" and "<Super>h" mean the same key, and == on the keysym needs one case for both.
  out.keysym = xkb_keysym_to_lower(sym);
  return out;
}

std::string window_manager_name(xcb_connection_t* c, xcb_window_t root) {
  const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK"), name = atom(c, "_NET_WM_NAME"),
                   utf8 = atom(c, "UTF8_STRING");
  auto wm = reply(xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
  // A missing property comes back with format 0. Exactly one 32-bit window id must be there before
  // it is read below.
  if (!wm || wm->format != 32 || xcb_get_property_value_length(wm.get()) != 4) return {};
  const auto window = *static_cast<const xcb_window_t*>(xcb_get_property_value(wm.get()));
  auto text = reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, utf8, 0, 256), nullptr));
  if (!text || text->format != 8) return {};
  // The value has no terminating NUL, so its length is passed; the request above limits it to 256
  // units of 4 bytes.
  return std::string(static_cast<const char*>(xcb_get_property_value(text.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(text.get())));
}

std::vector<KeyCombination> desktop_kept_keys(std::string_view window_manager) {
  std::vector<KeyCombination> out;
  if (window_manager != "GNOME Shell") return out;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return out;
  auto add = [&out](const char* text) {
    if (auto combination = parse_accelerator(text)) out.push_back(*combination);
  };
  for (const char* id : kGnomeBindingSchemas) {
    // Looked up first because GSettings aborts the program on a schema that is not installed; here
    // it is skipped.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema) continue;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar** keys = g_settings_schema_list_keys(schema);
    for (gchar** key = keys; *key; ++key) {
      GVariant* value = g_settings_get_value(settings, *key);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize count = 0;
        const gchar** texts = g_variant_get_strv(value, &count);
        for (gsize i = 0; i < count; ++i) add(texts[i]);
        // Frees the array only: its strings belong to value, which must live until they are
        // parsed.
        g_free(texts);
      } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        add(g_variant_get_string(value, nullptr));
      }
      g_variant_unref(value);
    }
    g_strfreev(keys);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
  }
  return out;
}

}  // namespace quorrix::platform
