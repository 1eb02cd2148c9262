/*
 * Finds fields in message bytes when only a neighbouring position is known: a number by where it
 * ends, a roster name by its shape. Candidates that break a length, range or text rule are passed
 * over, and no match gives an empty result.
 */
#include "base/byte_reader.hpp"

#include <algorithm>

#include "base/name_text.hpp"

namespace quorrix {

std::optional<std::uint32_t> find_varint_before(Bytes data, std::size_t end, std::size_t lower,
                                                std::int32_t min, std::int32_t max) {
  std::optional<std::uint32_t> fallback;
  for (std::size_t j = 1; j <= 3 && j <= end; ++j) {
    const std::size_t s = end - j;
    if (s < lower || s >= data.size()) continue;
    auto v = read_varint_at(data, s);
    // The number must end exactly at `end`, not before or beyond it.
    if (!v || v->length != j) continue;
    const auto sv = static_cast<std::int32_t>(v->value);
    if (sv < min || sv > max) continue;
    // A clear bit 7 in the byte before proves the number starts here. For 85 01 with `end` 2, the
    // 1 is kept only as fallback, then the two-byte reading gives 133.
    if (s == 0 || data[s - 1] < 0x80) return v->value;
    if (!fallback) fallback = v->value;
    if (j == 3) return fallback;
  }
  return fallback;
}

std::optional<std::size_t> scan_name_field(Bytes data, std::size_t start, std::size_t limit,
                                           std::uint8_t slot) {
  // Eleven bytes come before the text and the text has at least one, so 12 is the smallest field.
  if (!has_bytes(data, start, 12)) return std::nullopt;
  // A huge `limit` means no limit instead of wrapping round to a small position.
  const std::size_t last_by_limit = limit > SIZE_MAX - start ? SIZE_MAX : start + limit;
  const std::size_t last = std::min(data.size() - 12, last_by_limit);
  for (std::size_t i = start; i <= last; ++i) {
    if (data[i + 1] != slot) continue;
    const auto tag = read_u16_le(data, i + 8);
    if (!tag || *tag < 1 || *tag > 9999) continue;
    const std::size_t c = data[i + 10];
    if (c < 1 || c > 40 || !has_bytes(data, i + 11, c)) continue;
    if (is_valid_utf8(data.subspan(i + 11, c))) return i;
  }
  return std::nullopt;
}

bool is_empty_slot_marker(Bytes data, std::size_t pos, std::uint8_t slot) {
  if (!has_bytes(data, pos, 11)) return false;
  if (data[pos] != 0 || data[pos + 1] != slot) return false;
  return std::all_of(data.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                     data.begin() + static_cast<std::ptrdiff_t>(pos + 11), [](std::uint8_t b) { return b == 0; });
}

}  // namespace quorrix
