/*
 * Steps a thread-local counter by a fixed odd constant, then mixes it into a seed.
 */
#include "base/hashing.hpp"

#include <random>

namespace quorrix {

std::uint64_t next_table_seed() {
  thread_local std::uint64_t state = [] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }();
  state += 0x9e3779b97f4a7c15ULL;
  return mix64(state);
}

}  // namespace quorrix
