#pragma once
// Supporter roster files from readable parts.
#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

inline void put_le(std::vector<std::uint8_t>& b, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// `count` may differ from hashes.size() to build files that lie about their length.
inline std::vector<std::uint8_t> roster_file(std::uint8_t kind, const std::string& label, std::uint32_t count,
                                             const std::vector<std::uint64_t>& hashes, std::uint16_t version = 1) {
  std::vector<std::uint8_t> b{'Q', 'X', 'P', 'R'};
  put_le(b, version, 2);
  b.push_back(kind);
  b.push_back(static_cast<std::uint8_t>(label.size()));
  b.insert(b.end(), label.begin(), label.end());
  put_le(b, count, 4);
  for (auto h : hashes) put_le(b, h, 8);
  return b;
}

}  // namespace qxtest
