#pragma once
// Little-endian fields at positions the caller has already bounds-checked, and
// the inclusive range test the record layouts are written in.
#include <cstdint>

#include "base/byte_reader.hpp"

namespace quorrix::fields {

inline std::uint16_t u16_at(Bytes d, std::size_t p) { return static_cast<std::uint16_t>(d[p] | (d[p + 1] << 8)); }
inline std::uint32_t u24_at(Bytes d, std::size_t p) {
  return static_cast<std::uint32_t>(d[p]) | (static_cast<std::uint32_t>(d[p + 1]) << 8) |
         (static_cast<std::uint32_t>(d[p + 2]) << 16);
}
inline std::uint32_t u32_at(Bytes d, std::size_t p) { return u24_at(d, p) | (static_cast<std::uint32_t>(d[p + 3]) << 24); }
inline std::uint64_t u64_at(Bytes d, std::size_t p) {
  return static_cast<std::uint64_t>(u32_at(d, p)) | (static_cast<std::uint64_t>(u32_at(d, p + 4)) << 32);
}
inline bool in_range(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }

}  // namespace quorrix::fields
