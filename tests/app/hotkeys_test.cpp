// Hotkey labels: what the settings store holds for each hotkey, read back into bindings.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/hotkey_registration.hpp"
#include "app/hotkeys.hpp"

namespace {

using quorrix::app::HotkeyBinding;
using quorrix::app::hotkey_keys;
using quorrix::app::hotkey_keysym;
using quorrix::app::hotkey_label;
using quorrix::app::parse_hotkey;

// A label as the settings page writes it: modifiers in the order Ctrl, Alt, Shift, Win, then the key.
std::string page_label(std::uint32_t mods, const std::string& key) {
  std::string label;
  for (auto [bit, name] : {std::pair{2u, "Ctrl"}, {1u, "Alt"}, {4u, "Shift"}, {8u, "Win"}})
    if (mods & bit) label += std::string(name) + "+";
  return label + key;
}

TEST(HotkeyLabels, ReadAsTheirBinding) {
  struct Case {
    const char* label;
    HotkeyBinding binding;
  } cases[] = {
      {"Ctrl+Alt+R", {3, 0x52}},           {"Ctrl+Shift+F5", {6, 116}},          {"Alt+Win+K", {9, 75}},
      {"ctrl+alt+x", {3, 'X'}},            {"Control+Super+Return", {10, 13}},   {" Ctrl + Alt + PageUp ", {3, 33}},
      {"\u00a0Shift+Alt+Esc\u3000", {5, 27}}, {"CTRL+escape", {2, 27}},          {"Ctrl+A+B", {2, 'B'}},
      {"Alt+Alt+1", {1, '1'}},             {"Win+f12", {8, 123}},                {"Shift+pagedown", {4, 34}},
  };
  for (const auto& c : cases) {
    auto got = parse_hotkey(c.label);
    ASSERT_TRUE(got) << c.label;
    EXPECT_EQ(*got, c.binding) << c.label;
  }
}

TEST(HotkeyLabels, TextsThatAreNoHotkeyGiveNone) {
  for (const char* label : {"", "   ", "R", "Ctrl+Alt", "Ctrl+F13", "Ctrl+F0", "Ctrl+PgUp", "Ctrl+Del", "Ctrl+Ins",
                            "Ctrl+Num1", "Ctrl+Num0", "Ctrl+-", "Ctrl+=", "Ctrl+[", "Ctrl+\u00df", "Ctrl++", "Ctrl+",
                            "+R", "Ctrl+Alt+Foo", "Ctrl+a+", "Ctrl+\u212a", "Meta+R", "Ctrl+AB"})
    EXPECT_FALSE(parse_hotkey(label)) << label;
}

// Every label the page can store names, for the back end, the very key that was pressed.
TEST(HotkeyLabels, EveryLabelThePageStoresBindsItsKey) {
  const auto& keys = hotkey_keys();
  ASSERT_EQ(keys.size(), 63u);
  std::set<std::uint32_t> codes;
  for (const auto& key : keys) {
    EXPECT_TRUE(codes.insert(key.vk).second) << key.name << " shares its key code";
    EXPECT_NE(key.keysym, 0u) << key.name;
    for (std::uint32_t mods = 1; mods <= 15; ++mods) {
      const std::string label = page_label(mods, key.name);
      auto got = parse_hotkey(label);
      ASSERT_TRUE(got) << label;
      EXPECT_EQ(*got, (HotkeyBinding{mods, key.vk})) << label;
    }
    for (const auto& alias : key.aliases) EXPECT_EQ(parse_hotkey("Ctrl+" + alias), (HotkeyBinding{2, key.vk})) << alias;
  }
}

// The label a binding is shown by when the desktop refused it: the page's own form.
TEST(HotkeyLabels, ABindingWrittenAsThePageStoresIt) {
  struct Case {
    HotkeyBinding binding;
    const char* label;
  } cases[] = {{{3, 0x26}, "Ctrl+Alt+Up"},         {{9, 75}, "Alt+Win+K"},   {{6, 116}, "Ctrl+Shift+F5"},
               {{15, 33}, "Ctrl+Alt+Shift+Win+PageUp"}, {{1, 13}, "Alt+Enter"}, {{2, 0x7C}, "Ctrl+0x7c"}};
  for (const auto& c : cases) {
    EXPECT_EQ(hotkey_label(c.binding), c.label);
    if (hotkey_keysym(c.binding.key)) {
      EXPECT_EQ(parse_hotkey(hotkey_label(c.binding)), c.binding) << c.label;
    }
  }
}

TEST(HotkeyLabels, KeysymsOfTheBoundKeys) {
  struct Case {
    std::uint32_t vk;
    std::optional<std::uint32_t> keysym;
  } cases[] = {{0x52, 0x72}, {0x30, 0x30}, {0x26, 0xff52}, {0x70, 0xffbe}, {0x7B, 0xffc9}, {0x21, 0xff55},
               {0x0D, 0xff0d}, {0x2E, 0xffff}, {97, std::nullopt}, {0x7C, std::nullopt}, {0, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(hotkey_keysym(c.vk), c.keysym) << c.vk;
}

}  // namespace
