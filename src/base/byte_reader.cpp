#include "base/byte_reader.hpp"

#include <algorithm>

#include "base/name_text.hpp"

namespace quorrix {

std::optional<Varint> read_varint_at(Bytes data, std::size_t pos, VarintForm form) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    if (pos >= data.size() || k >= data.size() - pos) return std::nullopt;
    const std::uint8_t b = data[pos + k];
    if (k == 4) {
      if (b & 0x80) return std::nullopt;
      if (form == VarintForm::Record && (b & 0x08)) return std::nullopt;
      value |= static_cast<std::uint32_t>(b & 0x0F) << 28;
      return Varint{value, 5};
    }
    value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
    if (!(b & 0x80)) return Varint{value, k + 1};
  }
  return std::nullopt;
}

std::optional<std::uint8_t> read_u8(Bytes data, std::size_t pos) {
  if (pos >= data.size()) return std::nullopt;
  return data[pos];
}

namespace {

// `width` bytes at pos, the first one the least significant when `little`.
std::optional<std::uint64_t> read_fixed(Bytes data, std::size_t pos, std::size_t width, bool little) {
  if (!has_bytes(data, pos, width)) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = v << 8 | data[pos + (little ? width - 1 - i : i)];
  return v;
}

template <class T>
std::optional<T> narrow(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<T>(*v);
}

}  // namespace

std::optional<std::uint16_t> read_u16_le(Bytes data, std::size_t pos) {
  return narrow<std::uint16_t>(read_fixed(data, pos, 2, true));
}

std::optional<std::uint16_t> read_u16_be(Bytes data, std::size_t pos) {
  return narrow<std::uint16_t>(read_fixed(data, pos, 2, false));
}

std::optional<std::uint32_t> read_u24_le(Bytes data, std::size_t pos) {
  return narrow<std::uint32_t>(read_fixed(data, pos, 3, true));
}

std::optional<std::uint32_t> read_u32_le(Bytes data, std::size_t pos) {
  return narrow<std::uint32_t>(read_fixed(data, pos, 4, true));
}

std::optional<std::uint32_t> read_u32_be(Bytes data, std::size_t pos) {
  return narrow<std::uint32_t>(read_fixed(data, pos, 4, false));
}

std::optional<std::uint64_t> read_u64_le(Bytes data, std::size_t pos) { return read_fixed(data, pos, 8, true); }

std::optional<std::uint32_t> find_varint_before(Bytes data, std::size_t end, std::size_t lower,
                                                std::int32_t min, std::int32_t max) {
  std::optional<std::uint32_t> fallback;
  for (std::size_t j = 1; j <= 3 && j <= end; ++j) {
    const std::size_t s = end - j;
    if (s < lower || s >= data.size()) continue;
    auto v = read_varint_at(data, s);
    if (!v || v->length != j) continue;
    const auto sv = static_cast<std::int32_t>(v->value);
    if (sv < min || sv > max) continue;
    if (s == 0 || data[s - 1] < 0x80) return v->value;
    if (!fallback) fallback = v->value;
    if (j == 3) return fallback;
  }
  return fallback;
}

std::optional<std::size_t> scan_name_field(Bytes data, std::size_t start, std::size_t limit,
                                           std::uint8_t slot) {
  if (!has_bytes(data, start, 12)) return std::nullopt;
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
