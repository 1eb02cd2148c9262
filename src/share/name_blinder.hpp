#pragma once
// Replaces character names inside game frames by same-length pseudonyms keyed by
// one build's random key, so a shared slice keeps every message's layout but no
// readable name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorrix {

using BlindKey = std::array<std::uint8_t, 32>;
using ByteSpanList = std::vector<std::pair<std::size_t, std::size_t>>;
// Finds the name fields of one message: [start, end) byte spans.
using NameFieldLocator = std::function<ByteSpanList(std::span<const std::uint8_t>)>;

// One listed character: the name and its character id (0 when unknown).
struct ListedName {
  std::string name;
  std::uint64_t id = 0;
};

// Longer names first, equal lengths in ascending byte order.
std::vector<ListedName> sort_listed_names(const std::map<std::string, std::uint64_t>& names);

class NameBlinder {
 public:
  NameBlinder() = default;

  // Once, before any blinding; `names` sorted by sort_listed_names.
  void prepare(const std::vector<ListedName>& names, const BlindKey& key, NameFieldLocator locator);

  std::size_t blind_names(std::vector<std::uint8_t>& frame);
  std::size_t blind_length_prefixed_text(std::vector<std::uint8_t>& frame);
  std::string place_pseudonym(std::vector<std::uint8_t>& frame, std::size_t start, std::size_t end,
                              const std::string& text);
  std::string make_pseudonym(const std::string& text, std::uint64_t id, std::uint32_t attempt);
  std::string derive_hex_pseudonym(std::span<const std::uint8_t> input, std::uint64_t id,
                                   std::size_t length) const;

  const std::unordered_map<std::string, std::string>& pseudonym_of() const { return pseudonym_of_; }
  const std::unordered_map<std::string, std::uint64_t>& pseudonym_ids() const { return pseudonym_ids_; }

 private:
  struct LetterKey {
    std::uint8_t byte;
    std::uint64_t id;
    bool operator==(const LetterKey&) const = default;
  };
  struct LetterKeyHash {
    std::size_t operator()(const LetterKey& k) const { return std::hash<std::uint64_t>()(k.id * 257 + k.byte); }
  };

  std::vector<std::pair<std::string, std::string>> replacements_;
  std::unordered_map<std::string, std::string> pseudonym_of_;
  std::unordered_set<std::string> known_pseudonyms_;
  std::unordered_map<std::string, std::uint64_t> pseudonym_ids_;
  std::unordered_set<std::uint8_t> used_letters_;
  std::unordered_map<LetterKey, std::uint8_t, LetterKeyHash> letter_cache_;
  BlindKey key_{};
  NameFieldLocator locator_;
};

// Frame helpers shared with the slice builder: the header length when the frame
// has a readable opcode, and that opcode.
struct FrameOpcode {
  std::size_t header = 0;
  std::uint16_t opcode = 0;
};
std::optional<FrameOpcode> readable_opcode(std::span<const std::uint8_t> frame);
bool is_damage_trio(std::uint16_t opcode);

}  // namespace quorrix
