/*
 * Adds, subtracts and multiplies signed integers with a defined result on overflow. The wrapping
 * forms compute in the unsigned type of the same width, where overflow is modular, and cast back.
 * The saturating forms detect the overflow and answer the limit on the side it went past.
 */
#pragma once
// Sums of the combat statistics: counters and 64-bit totals wrap, per-skill damage
// sums saturate at the signed 32-bit limits. Written out so overflow is never UB.
#include <cstdint>
#include <limits>

namespace quorrix {

// INT32_MAX + 1 gives INT32_MIN.
inline std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
inline std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  // Two 32-bit values always fit a 64-bit sum, so it is exact before clamping: 2147483647 + 1 is
  // 2147483648 here and comes back as 2147483647.
  const std::int64_t s = std::int64_t{a} + b;
  if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(s);
}
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    // An addition overflows only when both operands have the same sign, so the sign of b alone
    // picks the limit.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) {
    // Taking away a negative b can only overflow upwards: 0 - INT64_MIN gives INT64_MAX.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

}  // namespace quorrix
