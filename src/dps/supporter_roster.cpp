#include "dps/supporter_roster.hpp"

#include "base/data_file.hpp"
#include "base/sha256.hpp"
#include "base/text_fold.hpp"

namespace quorrix::supporters {
namespace {

std::uint64_t read_le(std::span<const std::uint8_t> b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

void append_le(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

Result<SupporterRoster> parse_supporter_roster(std::span<const std::uint8_t> bytes) {
  // Every size is computed in 64 bits, so no count can wrap the length test
  // and nothing is allocated before the whole file is known to be there.
  const std::uint64_t len = bytes.size();
  if (len < 4 || bytes[0] != 'Q' || bytes[1] != 'X' || bytes[2] != 'P' || bytes[3] != 'R') {
    return Err("not a supporter roster (bad magic)");
  }
  if (len < 6 || read_le(bytes, 4, 2) != 1) return Err("unsupported supporter roster version");
  if (len < 7 || bytes[6] > 2) return Err("unknown supporter roster kind");
  if (len < 8) return Err("supporter roster truncated before the label length");
  const std::uint64_t label_len = bytes[7];
  if (len < 8 + label_len) return Err("supporter roster truncated in the label");
  if (len < 12 + label_len) return Err("supporter roster truncated before the count");
  const std::uint64_t count = read_le(bytes, static_cast<std::size_t>(8 + label_len), 4);
  if (count > kMaxRosterHashes) return Err("supporter roster holds too many hashes");
  if (len < 12 + label_len + 8 * count) return Err("supporter roster truncated in the hashes");

  SupporterRoster roster;
  roster.kind = bytes[6];
  roster.label.assign(reinterpret_cast<const char*>(bytes.data()) + 8, static_cast<std::size_t>(label_len));
  roster.keys.reserve(static_cast<std::size_t>(count));
  const std::size_t first = static_cast<std::size_t>(12 + label_len);
  for (std::size_t i = 0; i < count; ++i) roster.keys.insert(read_le(bytes, first + 8 * i, 8));
  return roster;
}

Result<SupporterRoster> read_supporter_roster_file(const std::filesystem::path& path) {
  auto bytes = read_data_file(path, kMaxRosterFileBytes);
  if (!bytes) return Err(bytes.error());
  return parse_supporter_roster(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

std::uint64_t roster_key_hash(std::string_view label, std::span<const std::uint8_t> key) {
  const Sha256Digest digest = Sha256().add(label).add(key).finish();
  return read_le(std::span<const std::uint8_t>(digest.data(), 8), 0, 8);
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
      if (effective == 0 || name_key.empty()) break;
      key = std::move(name_key);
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
  if (key.empty()) return false;
  const auto* data = reinterpret_cast<const std::uint8_t*>(key.data());
  return roster.keys.contains(roster_key_hash(roster.label, std::span<const std::uint8_t>(data, key.size())));
}

}  // namespace quorrix::supporters
