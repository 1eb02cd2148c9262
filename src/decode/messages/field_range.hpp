#pragma once
// The inclusive range test the record layouts are written in.
#include <cstdint>

namespace quorrix::fields {

inline bool in_range(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }

}  // namespace quorrix::fields
