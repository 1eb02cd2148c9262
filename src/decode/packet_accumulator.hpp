#pragma once
// The byte buffer of one connection's stream. Its limit bounds the memory of a
// stream that never yields complete frames.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_reader.hpp"

namespace quorrix {

class PacketAccumulator {
 public:
  static constexpr std::size_t kLimit = 2'097'152;

  explicit PacketAccumulator(std::size_t capacity = 0) { buffer_.reserve(capacity); }

  // Empties the buffer first when it already holds more than the limit, so it can
  // exceed the limit by one payload.
  void append(Bytes bytes);
  // Removes the first n bytes (all of them when n is larger).
  void remove_prefix(std::size_t n);

  Bytes contents() const { return buffer_; }
  std::size_t size() const { return buffer_.size(); }
  bool empty() const { return buffer_.empty(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace quorrix
