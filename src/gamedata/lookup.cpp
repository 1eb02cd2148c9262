/*
 * Fills the skill and NPC name tables from JSON and answers look-ups by code. A load normalizes
 * the language, streams the matching file through a CodeTableReader whose Shape says how codes and
 * values are read, and swaps the finished map into the table only once the whole file has parsed.
 * SkillShape is strict about its values, while NpcShape passes over what it cannot use. The
 * look-up functions take one copied entry from the table, so they hold no lock while they work on
 * it.
 */
#include "gamedata/lookup.hpp"

#include <algorithm>
#include <charconv>

#include "base/logger.hpp"
#include "gamedata/code_table_reader.hpp"
#include "gamedata/game_data_file.hpp"

namespace quorrix {
namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::i18n::lookup";

// Codes that npc_is_dummy answers true for whatever the NPC table says.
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
  // The magnitude may reach 2147483648, one past INT32_MAX, because -2147483648 is a valid code.
  // Checking after each digit stops long before 64 bits could overflow, however long the name is.
  // The range check below then refuses a positive 2147483648. Leading zeros are accepted, so "007"
  // and "7" give the same code.
  std::int64_t magnitude = 0;
  for (char c : name) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Matches either phrase anywhere in the name, with exact case.
bool has_dummy_words(const std::string& name) {
  return name.find("Training Scarecrow") != std::string::npos || name.find("Punching Bag") != std::string::npos;
}

// A skill table's values are all text: one other value rejects the file.
struct SkillShape {
  using Code = std::int32_t;
  using Value = std::string;
  struct Draft {};
  using Map = SkillNameTable::Map;
  static constexpr bool kUnusableRejects = true;
  static std::optional<Code> code(std::string_view name) { return parse_code(name); }
  static std::optional<Value> scalar(JsonScalar& value) {
    if (value.kind != JsonScalar::Kind::string) return std::nullopt;
    return *value.text;  // a copy of its own size; the parser keeps its buffer
  }
  static void field(Draft&, std::string_view, JsonScalar&) {}
  // An object is no skill name, so its fields are ignored and the value is refused as a whole.
  static std::optional<Value> object(Draft&&) { return std::nullopt; }
};

// An NPC is its name alone or an object of name, isBoss, isDummy and
// dungeonId; a field of another type counts as absent, other values are skipped.
struct NpcShape {
  using Code = std::int32_t;
  using Value = NpcEntry;
  using Draft = NpcEntry;
  using Map = NpcTable::Map;
  static constexpr bool kUnusableRejects = false;
  static std::optional<Code> code(std::string_view name) { return parse_code(name); }
  static std::optional<Value> scalar(JsonScalar& value) {
    if (value.kind != JsonScalar::Kind::string) return std::nullopt;
    NpcEntry entry;
    entry.name = *value.text;
    // Goes through object() so that a bare name gets the same dummy-word check as a full entry.
    return object(std::move(entry));
  }
  // Fields may come in any order and may repeat. Each branch assigns a value even for a wrong
  // type, so the last occurrence counts: a later "isBoss": 1 turns an earlier true back to false.
  static void field(Draft& entry, std::string_view name, JsonScalar& value) {
    using Kind = JsonScalar::Kind;
    if (name == "name") {
      if (value.kind == Kind::string) {
        entry.name = *value.text;
      } else {
        entry.name.clear();
      }
    } else if (name == "isBoss") {
      entry.is_boss = value.kind == Kind::boolean && value.boolean;
    } else if (name == "isDummy") {
      entry.is_dummy = value.kind == Kind::boolean && value.boolean;
    } else if (name == "dungeonId") {
      // Wider numbers keep their low 32 bits.
      if (value.kind == Kind::unsigned_integer) {
        // For example 4294967297 becomes 1, and 4294967295 becomes -1, which npc_dungeon_id
        // reports as absent.
        entry.dungeon_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(value.unsigned_integer));
      } else if (value.kind == Kind::integer) {
        entry.dungeon_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integer));
      } else {
        entry.dungeon_id = 0;
      }
    }
  }
  static std::optional<Value> object(Draft&& entry) {
    // Runs once the fields are in, since the name may follow isDummy. The words can only set the
    // flag: an NPC called "Punching Bag" is a dummy even with "isDummy": false.
    if (has_dummy_words(entry.name)) entry.is_dummy = true;
    return std::move(entry);
  }
};

// A table of the language, or when there is no such file (none, not UTF-8...)
// the English one. A file that is there but no table leaves the table as it is.
template <class Shape, class Table>
void load_one(const std::filesystem::path& folder, std::string_view kind, std::string_view language,
              std::string_view loaded_line_kind, Table& table) {
  const auto dir = folder / "i18n" / std::string(kind);
  const auto path = dir / (std::string(language) + ".json");
  CodeTableReader<Shape> reader;
  // Only an unusable file falls through to English. A broken one ends here, with the table still
  // holding its earlier entries.
  if (const auto read = parse_game_data_file(path, reader); read != GameDataParse::unusable) {
    if (read == GameDataParse::parsed) {
      if (auto next = std::move(reader).table()) table.replace(std::move(*next));
    }
    logging::info(kLog, "Loaded {} ({}) from {}", loaded_line_kind, language, path.string());
    return;
  }
  // A fresh reader, because the first may already hold entries from a file that became unusable
  // partway through.
  CodeTableReader<Shape> english;
  if (parse_game_data_file(dir / "en.json", english) == GameDataParse::parsed) {
    if (auto next = std::move(english).table()) table.replace(std::move(*next));
  }
}
}  // namespace

// Returns the matching constant rather than the argument, so the view stays valid after the
// caller's string is gone.
std::string_view normalize_language(std::string_view language) {
  for (std::string_view known : kLanguages) {
    if (known == language) return known;
  }
  return kFallbackLanguage;
}

void load_skill_names(SkillNameTable& table, std::string_view text) {
  if (auto next = CodeTableReader<SkillShape>().read(text)) table.replace(std::move(*next));
}

void load_npc_table(NpcTable& table, std::string_view text) {
  if (auto next = CodeTableReader<NpcShape>().read(text)) table.replace(std::move(*next));
}

// The language becomes part of a file path, so it is normalized first and only the known codes can
// get there. The two tables load independently: a failure in one does not stop the other.
void load_i18n(SkillNameTable& skills, NpcTable& npcs, const std::filesystem::path& folder, std::string_view language) {
  const std::string_view lang = normalize_language(language);
  load_one<SkillShape>(folder, "skills", lang, "skills", skills);
  load_one<NpcShape>(folder, "npcs", lang, "NPCs", npcs);
}

std::string skill_name(const SkillNameTable& table, std::uint32_t code) { return table.find(code).value_or(""); }

// The code itself is tried first. Within 3000000 to 3099999 a miss is retried with a 1 appended as
// the last digit: 3012345 looks up 30123451. The range keeps the product well inside 32 bits.
std::string skill_name_with_fallback(const SkillNameTable& table, std::uint32_t code) {
  if (auto name = table.find(code)) return *name;
  if (code >= 3'000'000 && code <= 3'099'999) return table.find(code * 10 + 1).value_or("");
  return "";
}

std::string npc_name(const NpcTable& table, std::uint32_t code) {
  auto entry = table.find(code);
  return entry ? entry->name : "";
}

// Zero is the default of an entry without a dungeon, so zero and negative ids both count as
// absent.
std::optional<std::int32_t> npc_dungeon_id(const NpcTable& table, std::uint32_t code) {
  auto entry = table.find(code);
  if (!entry || entry->dungeon_id <= 0) return std::nullopt;
  return entry->dungeon_id;
}

bool npc_is_boss(const NpcTable& table, std::uint32_t code) {
  auto entry = table.find(code);
  return entry && entry->is_boss;
}

// The fixed codes are checked before the table, so they are recognized even while it is empty or
// its entry says otherwise.
bool npc_is_dummy(const NpcTable& table, std::uint32_t code) {
  if (std::find(kFixedDummyCodes.begin(), kFixedDummyCodes.end(), code) != kFixedDummyCodes.end()) return true;
  auto entry = table.find(code);
  return entry && entry->is_dummy;
}

}  // namespace quorrix
