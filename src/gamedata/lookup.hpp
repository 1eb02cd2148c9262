#pragma once
// Skill and NPC name tables, loaded per language from the game data folder.
// Each table has its own reader-writer lock; a load replaces a table whole, and a
// failed read or parse leaves it as it was.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorrix {

inline constexpr std::array<std::string_view, 10> kLanguages = {
    "de", "en", "es", "fr", "ja", "ko", "pt", "ru", "zh-Hans", "zh-Hant"};
inline constexpr std::string_view kFallbackLanguage = "en";

// One of the ten language codes (exact case), else "en". The result is always one
// of the constants, never the caller's text.
std::string_view normalize_language(std::string_view language);

struct NpcEntry {
  std::string name;
  std::int32_t dungeon_id = 0;
  bool is_boss = false;
  bool is_dummy = false;
  bool operator==(const NpcEntry&) const = default;
};

template <class V> class NameTable {
 public:
  using Map = std::unordered_map<std::int32_t, V>;
  std::optional<V> find(std::uint32_t code) const {
    std::shared_lock lock(lock_);
    auto it = map_.find(static_cast<std::int32_t>(code));
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(std::uint32_t code) const {
    std::shared_lock lock(lock_);
    return map_.contains(static_cast<std::int32_t>(code));
  }
  std::size_t size() const {
    std::shared_lock lock(lock_);
    return map_.size();
  }
  void replace(Map next) {
    Map old;
    {
      std::unique_lock lock(lock_);
      old.swap(map_);
      map_.swap(next);
      version_.fetch_add(1, std::memory_order_release);
    }
  }
  // Rises with every replace, read without the lock: an answer remembered
  // under one version holds while the version is the same.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
  Map copy() const {
    std::shared_lock lock(lock_);
    return map_;
  }

 private:
  mutable std::shared_mutex lock_;
  Map map_;
  std::atomic<std::uint64_t> version_{1};
};

using SkillNameTable = NameTable<std::string>;
using NpcTable = NameTable<NpcEntry>;

// The two shared tables, handed to every stream processor and calculator.
struct I18nLookup {
  std::shared_ptr<SkillNameTable> skill_names = std::make_shared<SkillNameTable>();
  std::shared_ptr<NpcTable> npc_names = std::make_shared<NpcTable>();
};

void load_i18n(SkillNameTable& skills, NpcTable& npcs, const std::filesystem::path& game_data_folder,
               std::string_view language);
// Both leave the table unchanged when the text does not parse.
void load_skill_names(SkillNameTable& table, std::string_view text);
void load_npc_table(NpcTable& table, std::string_view text);

// Look-ups answer empty or absent for codes without an entry.
std::string skill_name(const SkillNameTable& table, std::uint32_t code);
std::string skill_name_with_fallback(const SkillNameTable& table, std::uint32_t code);
std::string npc_name(const NpcTable& table, std::uint32_t code);
std::optional<std::int32_t> npc_dungeon_id(const NpcTable& table, std::uint32_t code);
bool npc_is_boss(const NpcTable& table, std::uint32_t code);
bool npc_is_dummy(const NpcTable& table, std::uint32_t code);

}  // namespace quorrix
