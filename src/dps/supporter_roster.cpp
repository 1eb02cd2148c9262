/*
 * Reads a binary list of 64-bit hashes and tests whether a character is on it. The parser takes
 * the fields in a fixed order: mark, version, kind, label, count, hashes. A test builds the key
 * that the list's kind calls for, hashes it behind the label and looks the result up, so the key
 * bytes must match those the list was made from.
 */
#include "dps/supporter_roster.hpp"

#include "base/byte_reader.hpp"
#include "base/sha256.hpp"
#include "base/text_fold.hpp"

namespace quorrix::supporters {

Result<SupporterRoster> parse_supporter_roster(std::span<const std::uint8_t> bytes) {
  // Every count is checked against what is left before anything is allocated,
  // so no count can wrap the length test.
  StreamReader r(bytes);
  const auto magic = r.bytes(4);
  if (!magic || std::string_view(reinterpret_cast<const char*>(magic->data()), magic->size()) != "QXPR") {
    return Err("not a supporter roster (bad magic)");
  }
  // A failed read gives an empty optional, which differs from 1, so truncated input stops here
  // too.
  if (r.u16_le() != std::optional<std::uint16_t>(1)) return Err("unsupported supporter roster version");
  const auto kind = r.u8();
  if (!kind || *kind > 2) return Err("unknown supporter roster kind");
  const auto label_len = r.u8();
  if (!label_len) return Err("supporter roster truncated before the label length");
  const auto label = r.bytes(*label_len);
  if (!label) return Err("supporter roster truncated in the label");
  const auto count = r.u32_le();
  if (!count) return Err("supporter roster truncated before the count");
  if (*count > kMaxRosterHashes) return Err("supporter roster holds too many hashes");
  // Only whole hashes count: 23 bytes left hold 2, so a count of 3 fails. Bytes after the last
  // hash are accepted.
  if (r.remaining() / 8 < *count) return Err("supporter roster truncated in the hashes");

  SupporterRoster roster;
  roster.kind = *kind;
  roster.label.assign(reinterpret_cast<const char*>(label->data()), label->size());
  roster.keys.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) roster.keys.insert(r.u64_le().value_or(0));
  return roster;
}

std::uint64_t roster_key_hash(std::string_view label, std::span<const std::uint8_t> key) {
  // The label goes in first, so the same key gives a different hash under another label.
  const Sha256Digest digest = Sha256().add(label).add(key).finish();
  return read_u64_le(digest, 0).value_or(0);
}

std::string roster_key(std::uint8_t kind, std::string_view name, std::uint64_t id, std::uint16_t server) {
  std::string key;
  switch (static_cast<RosterKind>(kind)) {
    case RosterKind::Name:
      key = trimmed_lower(name);
      break;
    case RosterKind::CharacterId:
      if (id != 0) append_le(key, id, 8);
      break;
    case RosterKind::NameAndServer: {
      // A character id carries its server in its upper 16 bits and then wins
      // over the server the caller guessed.
      const std::uint16_t effective = id != 0 ? static_cast<std::uint16_t>(id >> 48) : server;
      std::string name_key = trimmed_lower(name);
      // An id of 0x0007000000000001 gives server 7, whatever server was passed in. With neither an
      // id nor a server there is no key.
      if (effective == 0 || name_key.empty()) break;
      key = std::move(name_key);
      // The zero byte separates the name from the two server bytes; "abc" on server 7 becomes abc,
      // 00, 07, 00.
      key.push_back('\0');
      append_le(key, effective, 2);
      break;
    }
  }
  return key;
}

bool is_supporter(const SupporterRoster& roster, std::string_view name, std::uint64_t id, std::uint16_t server) {
  if (roster.keys.empty()) return false;
  const std::string key = roster_key(roster.kind, name, id, server);
  // Without this test, every character lacking a key would share one hash, that of the label
  // alone.
  if (key.empty()) return false;
  const auto* data = reinterpret_cast<const std::uint8_t*>(key.data());
  return roster.keys.contains(roster_key_hash(roster.label, std::span<const std::uint8_t>(data, key.size())));
}

}  // namespace quorrix::supporters
