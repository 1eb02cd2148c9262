// Stack limits from abnormals.json. The page reads the same file for its icons;
// only the stack counts matter here.
#include <limits>

#include "gamedata/abnormal_catalog.hpp"
#include "gamedata/code_table_reader.hpp"
#include "gamedata/game_data_file.hpp"

namespace quorrix {
namespace {

// Decimal u32 with an optional leading "+"; leading zeros are fine, overflow is not.
std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// An abnormal is an object whose "stacks" is a JSON integer in 0..u32 max;
// fractions (3.0), negatives and other types are not.
struct AbnormalShape {
  using Code = std::uint32_t;
  using Value = std::uint32_t;
  using Draft = std::optional<std::uint32_t>;
  using Map = AbnormalCatalog;
  static constexpr bool kUnusableRejects = false;
  static std::optional<Code> code(std::string_view name) { return parse_id(name); }
  static std::optional<Value> scalar(JsonScalar&) { return std::nullopt; }
  static void field(Draft& stacks, std::string_view name, JsonScalar& value) {
    if (name != "stacks") return;
    stacks.reset();
    if (value.kind == JsonScalar::Kind::unsigned_integer &&
        value.unsigned_integer <= std::numeric_limits<std::uint32_t>::max()) {
      stacks = static_cast<std::uint32_t>(value.unsigned_integer);
    } else if (value.kind == JsonScalar::Kind::integer && value.integer >= 0 &&
               value.integer <= std::numeric_limits<std::uint32_t>::max()) {
      stacks = static_cast<std::uint32_t>(value.integer);
    }
  }
  static std::optional<Value> object(Draft&& stacks) { return stacks; }
};

}  // namespace

AbnormalCatalog load_abnormal_catalog(std::string_view text) {
  // Document order matters: a later member with the same id replaces an earlier one.
  return CodeTableReader<AbnormalShape>("abnormals").read(text).value_or(AbnormalCatalog{});
}

std::optional<AbnormalCatalog> read_abnormal_catalog_file(const std::string& game_data_dir) {
  CodeTableReader<AbnormalShape> reader("abnormals");
  switch (parse_game_data_file(std::filesystem::path(game_data_dir) / "abnormals.json", reader)) {
    case GameDataParse::unusable:
      return std::nullopt;
    case GameDataParse::broken:
      return AbnormalCatalog{};
    case GameDataParse::parsed:
      break;
  }
  return std::move(reader).table().value_or(AbnormalCatalog{});
}

}  // namespace quorrix
