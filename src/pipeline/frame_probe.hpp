#pragma once
// A candidate connection's latest bytes of one direction, read for the game's
// frames before it may take the lock: marker bytes alone are three bytes that
// random data holds about once in 5 MB, and a stream that only keeps its
// connection open (keep-alives) is not the one that carries the fight.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorrix {

class FrameProbe {
 public:
  // Frames in a row that confirm a stream as the game's.
  static constexpr int kChainedFrames = 3;
  // How much of the latest bytes is searched.
  static constexpr std::size_t kProbeBytes = 8'192;

  // The next bytes of the direction; after a hole (`gap`) they start over.
  void add(std::span<const std::uint8_t> bytes, bool gap);
  // Its bytes have read as a chain of the game's frames.
  bool confirmed() const { return confirmed_; }
  // Among them were the game's messages other than keep-alives.
  bool messages() const { return messages_; }

 private:
  std::vector<std::uint8_t> bytes_;
  bool confirmed_ = false;
  bool messages_ = false;
};

}  // namespace quorrix
