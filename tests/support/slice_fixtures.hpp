#pragma once
// Small fixtures shared by the evidence slice, slice store and share tests.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/stream_builder.hpp"

namespace qxtest {

// A zone change (a message every slice keeps) carrying a length-prefixed name.
inline ByteVec zone_change_with(const std::string& name) {
  return message(0x3623, cat({varint(7), bytes({static_cast<int>(name.size())}), utf8(name), bytes({0})}));
}

inline ByteVec read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(in), {});
}

inline bool contains_text(const ByteVec& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The pseudonym table of a serialized slice: (key, value) in file order.
inline std::vector<std::pair<std::string, std::uint64_t>> pseudonym_table(const ByteVec& slice) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  if (slice.size() < 42) return out;
  const std::size_t count = slice[40] | slice[41] << 8;
  std::size_t pos = 42;
  for (std::size_t i = 0; i < count && pos < slice.size(); ++i) {
    const std::size_t k = slice[pos++];
    if (pos + k + 8 > slice.size()) break;
    std::string key(slice.begin() + static_cast<std::ptrdiff_t>(pos), slice.begin() + static_cast<std::ptrdiff_t>(pos + k));
    pos += k;
    std::uint64_t value = 0;
    for (int b = 7; b >= 0; --b) value = value << 8 | slice[pos + static_cast<std::size_t>(b)];
    pos += 8;
    out.emplace_back(std::move(key), value);
  }
  return out;
}

}  // namespace qxtest
