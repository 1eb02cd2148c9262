#pragma once
// Frames a local "game server" sends in the live capture test, and the decoder
// that watches what reaches the connection's stream.
#include <algorithm>
#include <atomic>
#include <memory>

#include "combat/capture_dispatcher.hpp"
#include "support/stream_builder.hpp"

namespace testlive {

// Opcode 0x3600 with an 8-byte body: its frame starts 0E 00 36, the game's marker.
inline qxtest::ByteVec marker_frame() { return qxtest::message(0x3600, qxtest::repeat(0x00, 8)); }

inline qxtest::ByteVec damage_frame() {
  return qxtest::damage_message({qxtest::hit(1000, 2000, 11'010'000, 700)});
}

class LiveDecoder {
 public:
  quorrix::ConnectionStreamFactory factory() {
    return [this] { return std::make_unique<Stream>(*this); };
  }
  bool saw_damage() const { return saw_damage_.load(); }

 private:
  class Stream : public quorrix::ConnectionStream {
   public:
    explicit Stream(LiveDecoder& owner) : owner_(owner) {}
    bool feed(std::span<const std::uint8_t> payload) override {
      const auto wanted = damage_frame();
      if (std::search(payload.begin(), payload.end(), wanted.begin(), wanted.end()) != payload.end())
        owner_.saw_damage_.store(true);
      return true;
    }

   private:
    LiveDecoder& owner_;
  };
  std::atomic<bool> saw_damage_{false};
};

}  // namespace testlive
