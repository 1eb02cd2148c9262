#pragma once
// Character names found inside any message: tagged (07 n name after an entity
// id), marker (entity id, F0..FF A3|03, length, name) and three patterns around
// entity ids and record headers. Pure scanners over one message (its length
// varint first); positions are offsets from its first byte.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/name_text.hpp"
#include "decode/messages/byte_triggers.hpp"
#include "decode/messages/spawn_records.hpp"

namespace quorrix {

struct TaggedName {
  std::size_t position = 0;  // first name byte
  std::uint32_t entity = 0;
  std::size_t length = 0;
};
std::vector<TaggedName> scan_tagged_names(Bytes message);
void scan_tagged_names(Bytes message, Candidates& candidates, std::vector<TaggedName>& out);

struct FoundName {
  std::string name;
  std::uint32_t entity = 0;
  ByteRange range;
};
std::vector<FoundName> scan_marker_names(Bytes message);
std::vector<FoundName> scan_pattern_names(Bytes message);
// Over the candidates of a shared trigger walk, appending to `out`.
void scan_marker_names(Bytes message, Candidates& candidates, std::vector<FoundName>& out);
void scan_pattern_names(Bytes message, Candidates& candidates, std::vector<FoundName>& out);

// Of two length-prefixed names standing back to back before `k`, the first.
std::optional<std::pair<std::string, ByteRange>> prefer_preceding_name(Bytes data, std::size_t k, std::size_t lo);

// Byte ranges of every name any decoder would read in one stored frame: sorted
// by (start, end), exact duplicates removed. Used to blind names in evidence.
std::vector<ByteRange> locate_name_fields(Bytes message);

// A name field of `n` bytes at `pos` (1 to 36 bytes of UTF-8, cleaned); none
// when it is no name.
std::optional<std::string> name_field_at(Bytes data, std::size_t pos, std::size_t n);
// The name field of a summon-owner record, when it has one that reads as a name.
std::optional<std::string> owner_record_name(Bytes message, const OwnerRecord& record);

}  // namespace quorrix
