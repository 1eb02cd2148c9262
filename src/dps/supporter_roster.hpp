#pragma once
// The supporter roster: salted 64-bit hashes of keys built from a character's
// name, id or name and server, read from "patrons-local.bin". It never holds names.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/types.hpp"

namespace quorrix::supporters {

inline constexpr std::string_view kRosterFileName = "patrons-local.bin";
inline constexpr std::uint32_t kMaxRosterHashes = 5'000'000;

enum class RosterKind : std::uint8_t { Name = 0, CharacterId = 1, NameAndServer = 2 };

// The largest roster file read: the most hashes the format allows, with room for its header.
inline constexpr std::uint64_t kMaxRosterFileBytes = std::uint64_t{kMaxRosterHashes} * 8 + 1024;

// Validates the bytes of a roster file and reads it; nothing partial is returned.
Result<SupporterRoster> parse_supporter_roster(std::span<const std::uint8_t> bytes);

// First 8 bytes of SHA-256(label || key), read little-endian.
std::uint64_t roster_key_hash(std::string_view label, std::span<const std::uint8_t> key);

// The key bytes a roster of `kind` is made from; empty when the character has no
// usable key of that kind.
std::string roster_key(std::uint8_t kind, std::string_view name, std::uint64_t id, std::uint16_t server);

bool is_supporter(const SupporterRoster& roster, std::string_view name, std::uint64_t id, std::uint16_t server);

}  // namespace quorrix::supporters
