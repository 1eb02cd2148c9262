#pragma once
// Small fixtures shared by the evidence slice, slice store and share tests.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace qxtest
