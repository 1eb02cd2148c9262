#pragma once
// One direction of a connection as a network delivers it, built from fuzz input,
// and the orderer's oracle: every genuine byte comes out once, in order, with its
// own content, and only bytes that never came are passed over.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace qxfuzz {

struct Delivery {
  std::size_t offset;  // into the genuine stream
  std::size_t length;
  std::int64_t at_ms;  // capture time
};

// The stream cut into segments, delivered with some late by a few places, some
// twice, some again as one retransmission that spans several, now and then after
// a pause longer than a hole waits. The first delivery starts the stream.
inline std::vector<Delivery> deliveries(FuzzedDataProvider& in, std::size_t size, std::int64_t start_ms) {
  std::vector<Delivery> cut;
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min(size - at, in.ConsumeIntegralInRange<std::size_t>(1, 200));
    cut.push_back({at, n, 0});
    at += n;
  }
  for (std::size_t i = 1; i < cut.size(); ++i)
    std::swap(cut[i], cut[std::min(cut.size() - 1, i + in.ConsumeIntegralInRange<std::size_t>(0, 7))]);
  std::vector<Delivery> out;
  std::int64_t now = start_ms;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    const auto step = in.ConsumeIntegral<std::uint8_t>();
    now += step < 240 ? step % 4 : 300;
    out.push_back({cut[i].offset, cut[i].length, now});
    if (i > 0 && in.ConsumeIntegralInRange<int>(0, 7) == 0) {
      const Delivery& from = cut[in.ConsumeIntegralInRange<std::size_t>(0, i)];
      const std::size_t end = std::max(from.offset + from.length, cut[i].offset + cut[i].length);
      out.push_back({from.offset, end - from.offset, now});
    }
  }
  return out;
}

class GenuineOracle {
 public:
  GenuineOracle(std::span<const std::uint8_t> stream, std::uint32_t first_seq)
      : stream_(stream), first_(first_seq), delivered_(stream.size(), false) {}

  // A segment reached the orderer.
  void delivered(const Delivery& d) { std::fill_n(delivered_.begin() + static_cast<std::ptrdiff_t>(d.offset), d.length, true); }

  void piece(std::uint32_t seq, std::span<const std::uint8_t> bytes, bool gap) {
    const std::size_t offset = static_cast<std::uint32_t>(seq - first_);  // modulo 2^32
    check(offset <= stream_.size() && bytes.size() <= stream_.size() - offset);  // inside the stream
    check(gap ? offset > next_ : offset == next_);  // in order, nothing twice
    // Only bytes that never came are passed over: a hole's wait may end, but what
    // was held behind it is released, not dropped.
    if (gap)
      check(std::none_of(delivered_.begin() + static_cast<std::ptrdiff_t>(next_),
                         delivered_.begin() + static_cast<std::ptrdiff_t>(offset), [](bool b) { return b; }));
    check(std::memcmp(bytes.data(), stream_.data() + offset, bytes.size()) == 0);
    next_ = offset + bytes.size();
  }
  // Every segment has been delivered, so every byte up to the end has come out.
  void finish() const { check(next_ == stream_.size()); }

 private:
  static void check(bool ok) {
    if (!ok) std::abort();
  }
  std::span<const std::uint8_t> stream_;
  std::uint32_t first_;
  std::vector<bool> delivered_;
  std::size_t next_ = 0;
};

}  // namespace qxfuzz
