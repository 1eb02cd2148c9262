#include "gamedata/lookup.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/logger.hpp"
#include "base/name_text.hpp"
#include "base/ordered_json.hpp"
#include "gamedata/game_data_file.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::i18n::lookup";
// Member order decides between two names of one code ("12" and "+12").
using Json = nlohmann::ordered_json;

constexpr std::array<std::uint32_t, 14> kFixedDummyCodes = {
    2090773, 2300229, 2300919, 2310229, 2310919, 2320229, 2320919,
    2400032, 2400035, 2400392, 2500075, 2500076, 2701376, 2702605};

// A member name as a signed 32-bit decimal: optional sign, then digits only.
std::optional<std::int32_t> parse_code(std::string_view name) {
  bool negative = false;
  if (!name.empty() && (name[0] == '+' || name[0] == '-')) {
    negative = name[0] == '-';
    name.remove_prefix(1);
  }
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t magnitude = 0;
  for (char c : name) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<Json> parse_json(std::string_view text) {
  Json j = parse_ordered_json(text);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

bool has_dummy_words(const std::string& name) {
  return name.find("Training Scarecrow") != std::string::npos || name.find("Punching Bag") != std::string::npos;
}

template <class Table>
void load_one(const std::filesystem::path& folder, std::string_view kind, std::string_view language,
              std::string_view loaded_line_kind, void (*load)(Table&, std::string_view), Table& table) {
  const auto dir = folder / "i18n" / std::string(kind);
  const auto path = dir / (std::string(language) + ".json");
  if (auto text = read_game_data_file(path)) {
    load(table, *text);
    logging::info(kLog, "Loaded {} ({}) from {}", loaded_line_kind, language, path.string());
    return;
  }
  if (auto text = read_game_data_file(dir / "en.json")) load(table, *text);
}
}  // namespace

std::string_view normalize_language(std::string_view language) {
  for (std::string_view known : kLanguages) {
    if (known == language) return known;
  }
  return kFallbackLanguage;
}

void load_skill_names(SkillNameTable& table, std::string_view text) {
  auto json = parse_json(text);
  if (!json || !json->is_object()) return;
  SkillNameTable::Map next;
  next.reserve(json->size());
  for (auto& member : json->items()) {
    auto& value = member.value();
    if (!value.is_string()) return;  // one non-text value rejects the file
    if (auto code = parse_code(member.key())) next[*code] = std::move(value.get_ref<std::string&>());
  }
  table.replace(std::move(next));
}

void load_npc_table(NpcTable& table, std::string_view text) {
  auto json = parse_json(text);
  if (!json || !json->is_object()) return;
  NpcTable::Map next;
  next.reserve(json->size());
  for (const auto& [member, value] : json->items()) {
    auto code = parse_code(member);
    if (!code) continue;
    NpcEntry entry;
    if (value.is_string()) {
      entry.name = value.get<std::string>();
    } else if (value.is_object()) {
      if (auto it = value.find("name"); it != value.end() && it->is_string()) entry.name = it->get<std::string>();
      if (auto it = value.find("isBoss"); it != value.end() && it->is_boolean()) entry.is_boss = it->get<bool>();
      if (auto it = value.find("isDummy"); it != value.end() && it->is_boolean()) entry.is_dummy = it->get<bool>();
      if (auto it = value.find("dungeonId"); it != value.end()) {
        if (it->is_number_unsigned()) {
          entry.dungeon_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(it->get<std::uint64_t>()));
        } else if (it->is_number_integer()) {
          entry.dungeon_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(it->get<std::int64_t>()));
        }
      }
    } else {
      continue;
    }
    if (has_dummy_words(entry.name)) entry.is_dummy = true;
    next[*code] = std::move(entry);
  }
  table.replace(std::move(next));
}

void load_i18n(SkillNameTable& skills, NpcTable& npcs, const std::filesystem::path& folder, std::string_view language) {
  const std::string_view lang = normalize_language(language);
  load_one(folder, "skills", lang, "skills", &load_skill_names, skills);
  load_one(folder, "npcs", lang, "NPCs", &load_npc_table, npcs);
}

std::string skill_name(const SkillNameTable& table, std::uint32_t code) { return table.find(code).value_or(""); }

std::string skill_name_with_fallback(const SkillNameTable& table, std::uint32_t code) {
  if (auto name = table.find(code)) return *name;
  if (code >= 3'000'000 && code <= 3'099'999) return table.find(code * 10 + 1).value_or("");
  return "";
}

std::string npc_name(const NpcTable& table, std::uint32_t code) {
  auto entry = table.find(code);
  return entry ? entry->name : "";
}

std::optional<std::int32_t> npc_dungeon_id(const NpcTable& table, std::uint32_t code) {
  auto entry = table.find(code);
  if (!entry || entry->dungeon_id <= 0) return std::nullopt;
  return entry->dungeon_id;
}

bool npc_is_boss(const NpcTable& table, std::uint32_t code) {
  auto entry = table.find(code);
  return entry && entry->is_boss;
}

bool npc_is_dummy(const NpcTable& table, std::uint32_t code) {
  if (std::find(kFixedDummyCodes.begin(), kFixedDummyCodes.end(), code) != kFixedDummyCodes.end()) return true;
  auto entry = table.find(code);
  return entry && entry->is_dummy;
}

}  // namespace quorrix
