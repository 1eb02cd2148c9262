#include "base/process_memory.hpp"

#include <malloc.h>

namespace quorrix {

void keep_freed_memory() {
  // Far above what a fight's records take; a larger free top is still trimmed.
  constexpr int kKeptBytes = 64 * 1024 * 1024;
  // Fixing the trim bound ends the allocator's own rise of the bound between
  // the heap and blocks of their own: it is set where that rise stops, so a
  // large buffer (a screenshot, a bundle) still comes from the heap and stays.
  constexpr int kOwnBlockFrom = 32 * 1024 * 1024;
  mallopt(M_TRIM_THRESHOLD, kKeptBytes);
  mallopt(M_MMAP_THRESHOLD, kOwnBlockFrom);
}

}  // namespace quorrix
