#pragma once
// Hash tables of the combat state. Every table gets its own randomly seeded hasher,
// so crafted entity ids from the network cannot line up in one bucket chain.
#include <cstdint>
#include <cstring>

#include "base/flat_table.hpp"
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quorrix {

// A fresh seed per call: a thread-local generator seeded once from the system's
// random source, so making a table costs no system call.
std::uint64_t next_table_seed();

inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline std::uint64_t hash_bytes(std::uint64_t seed, std::string_view s) {
  std::uint64_t h = mix64(seed ^ (s.size() * 0x9e3779b97f4a7c15ULL));
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = mix64(h ^ w);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, s.data() + i, s.size() - i);
  return mix64(h ^ tail ^ 0xff51afd7ed558ccdULL);
}

inline std::uint64_t hash_value(std::uint64_t seed, std::uint64_t v) { return mix64(seed ^ v); }
inline std::uint64_t hash_value(std::uint64_t seed, std::int64_t v) { return mix64(seed ^ static_cast<std::uint64_t>(v)); }
inline std::uint64_t hash_value(std::uint64_t seed, std::uint32_t v) { return mix64(seed ^ v); }
inline std::uint64_t hash_value(std::uint64_t seed, std::int32_t v) { return mix64(seed ^ static_cast<std::uint32_t>(v)); }
inline std::uint64_t hash_value(std::uint64_t seed, const std::string& s) { return hash_bytes(seed, s); }
inline std::uint64_t hash_value(std::uint64_t seed, std::pair<std::uint32_t, std::uint32_t> p) {
  return mix64(seed ^ ((std::uint64_t{p.first} << 32) | p.second));
}

// A table's hash of a key of up to 64 bits: one 64 x 64 -> 128-bit multiply of
// the seeded key, its halves folded, so that the seed and every bit of the key
// reach the low bits a slot is picked by. Half the work of mix64, and tables hash
// a key or more for every hit they record.
inline std::uint64_t hash_word(std::uint64_t seed, std::uint64_t v) {
  const auto m = static_cast<unsigned __int128>(seed ^ v) * 0x9e3779b97f4a7c15ULL;
  return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

template <class K> struct SeededHash {
  std::uint64_t seed = next_table_seed();
  std::size_t operator()(const K& k) const {
    if constexpr (std::is_integral_v<K>) return static_cast<std::size_t>(hash_word(seed, static_cast<std::uint64_t>(k)));
    else return static_cast<std::size_t>(hash_value(seed, k));
  }
};

template <class K, class V> using HashMap = FlatMap<K, V, SeededHash<K>>;
template <class K> using HashSet = FlatSet<K, SeededHash<K>>;

}  // namespace quorrix
