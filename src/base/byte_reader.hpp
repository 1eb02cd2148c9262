#pragma once
// Bounds-checked reading of game stream bytes. Every reader answers "absent"
// instead of reading past the end, and position arithmetic never overflows, so a
// decoder built on these cannot be driven out of its buffer by hostile bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorrix {

using Bytes = std::span<const std::uint8_t>;

// A byte range [start, end) of a buffer.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

struct Varint {
  std::uint32_t value = 0;
  std::size_t length = 0;  // 1..5 bytes
  bool operator==(const Varint&) const = default;
};

// How a fifth varint byte is judged. Both forms drop its bits 4..6.
enum class VarintForm {
  Field,   // bit 7 must be clear
  Record,  // bits 7 and 3 must be clear, so the value stays below 2^31
};

// pos + n fits inside data (no overflow, no read).
inline bool has_bytes(Bytes data, std::size_t pos, std::size_t n) {
  return pos <= data.size() && n <= data.size() - pos;
}

// The readers are inline: the decoders call them for nearly every byte they look at.

// Unsigned LEB128 of at most 5 bytes assembled into 32 bits.
inline std::optional<Varint> read_varint_at(Bytes data, std::size_t pos, VarintForm form = VarintForm::Field) {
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

inline std::optional<std::uint8_t> read_u8(Bytes data, std::size_t pos) {
  if (pos >= data.size()) return std::nullopt;
  return data[pos];
}

// `Width` bytes at pos, the first one the least significant when `Little`.
template <class T, std::size_t Width, bool Little>
std::optional<T> read_fixed(Bytes data, std::size_t pos) {
  if (!has_bytes(data, pos, Width)) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < Width; ++i) v = v << 8 | data[pos + (Little ? Width - 1 - i : i)];
  return static_cast<T>(v);
}

inline std::optional<std::uint16_t> read_u16_le(Bytes data, std::size_t pos) {
  return read_fixed<std::uint16_t, 2, true>(data, pos);
}
inline std::optional<std::uint32_t> read_u24_le(Bytes data, std::size_t pos) {
  return read_fixed<std::uint32_t, 3, true>(data, pos);
}
inline std::optional<std::uint32_t> read_u32_le(Bytes data, std::size_t pos) {
  return read_fixed<std::uint32_t, 4, true>(data, pos);
}
inline std::optional<std::uint16_t> read_u16_be(Bytes data, std::size_t pos) {
  return read_fixed<std::uint16_t, 2, false>(data, pos);
}
inline std::optional<std::uint32_t> read_u32_be(Bytes data, std::size_t pos) {
  return read_fixed<std::uint32_t, 4, false>(data, pos);
}
inline std::optional<std::uint64_t> read_u64_le(Bytes data, std::size_t pos) {
  return read_fixed<std::uint64_t, 8, true>(data, pos);
}

// The two bytes at pos are exactly (a, b).
inline bool pair_at(Bytes data, std::size_t pos, std::uint8_t a, std::uint8_t b) {
  return has_bytes(data, pos, 2) && data[pos] == a && data[pos + 1] == b;
}

// The sub-slice [start, end), or an empty slice when the range does not fit.
inline Bytes slice(Bytes data, std::size_t start, std::size_t end) {
  if (start > end || end > data.size()) return {};
  return data.subspan(start, end - start);
}

// A cursor over one message. Reads advance only when they succeed.
class StreamReader {
 public:
  explicit StreamReader(Bytes data, std::size_t pos = 0) : data_(data), pos_(pos) {}

  std::size_t pos() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }
  bool at_end() const { return pos_ >= data_.size(); }
  std::size_t remaining() const { return pos_ >= data_.size() ? 0 : data_.size() - pos_; }
  Bytes data() const { return data_; }

  // Most fields are one byte long: that case is read here, the rest by the loop.
  [[gnu::always_inline]] std::optional<std::uint32_t> varint(VarintForm form = VarintForm::Field) {
    if (pos_ < data_.size() && data_[pos_] < 0x80) return data_[pos_++];
    auto v = read_varint_at(data_, pos_, form);
    if (!v) return std::nullopt;
    pos_ += v->length;
    return v->value;
  }
  std::optional<std::uint8_t> u8() {
    auto v = read_u8(data_, pos_);
    if (v) pos_ += 1;
    return v;
  }
  std::optional<std::uint16_t> u16_le() { return advance(read_u16_le(data_, pos_), 2); }
  std::optional<std::uint16_t> u16_be() { return advance(read_u16_be(data_, pos_), 2); }
  std::optional<std::uint32_t> u32_le() { return advance(read_u32_le(data_, pos_), 4); }
  std::optional<std::uint32_t> u32_be() { return advance(read_u32_be(data_, pos_), 4); }
  std::optional<std::uint64_t> u64_le() { return advance(read_u64_le(data_, pos_), 8); }
  // The next n bytes, when all of them are present.
  std::optional<Bytes> bytes(std::size_t n) {
    if (!has_bytes(data_, pos_, n)) return std::nullopt;
    const Bytes out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  // A one-byte length and that many bytes; nothing is taken unless both are there.
  std::optional<Bytes> u8_prefixed() {
    const auto n = read_u8(data_, pos_);
    if (!n || !has_bytes(data_, pos_ + 1, *n)) return std::nullopt;
    const Bytes out = data_.subspan(pos_ + 1, *n);
    pos_ += 1 + *n;
    return out;
  }
  // Skips n bytes when all of them are present.
  bool skip(std::size_t n) {
    if (!has_bytes(data_, pos_, n)) return false;
    pos_ += n;
    return true;
  }
  bool next_is(std::uint8_t a, std::uint8_t b) const { return pair_at(data_, pos_, a, b); }

 private:
  template <class T>
  std::optional<T> advance(std::optional<T> v, std::size_t width) {
    if (v) pos_ += width;
    return v;
  }

  Bytes data_;
  std::size_t pos_;
};

// The writing side of the same forms, for the system's own byte formats. `Out`
// is any container of bytes or chars with push_back.
template <class Out>
void append_le(Out& out, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<typename Out::value_type>((v >> (8 * i)) & 0xFF));
}
// Overwrites the `width` bytes at `at`, which must already be there.
template <class Out>
void store_le(Out& out, std::size_t at, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<typename Out::value_type>((v >> (8 * i)) & 0xFF);
}
template <class Out>
void append_varint(Out& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<typename Out::value_type>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<typename Out::value_type>(v));
}

// A varint of 1..3 bytes that ends exactly at `end`, starts at or after `lower`
// and lies in [min, max] as a signed 32-bit number. A candidate preceded by a
// byte with bit 7 set may be the tail of a longer number, so a longer reading is
// preferred when one exists.
std::optional<std::uint32_t> find_varint_before(Bytes data, std::size_t end, std::size_t lower,
                                                std::int32_t min, std::int32_t max);

// First position of a party-roster name field for slot byte `slot`, from `start`
// and at most `limit` positions further.
std::optional<std::size_t> scan_name_field(Bytes data, std::size_t start, std::size_t limit,
                                           std::uint8_t slot);

// 00, the slot byte, then nine zero bytes. False when they do not fit.
bool is_empty_slot_marker(Bytes data, std::size_t pos, std::uint8_t slot);

}  // namespace quorrix
