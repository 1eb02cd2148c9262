#pragma once
// Frames a local "game server" sends in the live capture test, and the combat
// state they are decoded into.
#include <memory>

#include "combat/data_storage.hpp"
#include "pipeline/capture_dispatcher.hpp"
#include "pipeline/connection_streams.hpp"
#include "support/stream_builder.hpp"

namespace testlive {

inline constexpr std::uint32_t kTarget = 1000;
inline constexpr std::uint32_t kActor = 2000;
inline constexpr std::int64_t kDamage = 700;

// Opcode 0x3600 with an 8-byte body: its frame starts 0E 00 36, the game's marker.
inline qxtest::ByteVec marker_frame() { return qxtest::message(0x3600, qxtest::repeat(0x00, 8)); }

inline qxtest::ByteVec damage_frame() {
  return qxtest::damage_message({qxtest::hit(kTarget, kActor, 11'010'000, kDamage)});
}

class LiveDecoder {
 public:
  quorrix::ConnectionStreamFactory factory() {
    return quorrix::decoding_stream_factory(storage, std::make_shared<quorrix::SkillNameTable>(),
                                            std::make_shared<quorrix::NpcTable>(), {});
  }
  // A dispatch loop's set-up that decodes into this decoder, with a game window
  // and no evidence kept.
  quorrix::CaptureDispatcher dispatcher(std::shared_ptr<quorrix::CombatPortDetector> detector) {
    quorrix::CaptureDispatcher d;
    d.port_detector = std::move(detector);
    d.ping_tracker = std::make_shared<quorrix::PingTracker>();
    d.windows = std::make_shared<quorrix::FakeWindowLister>(
        std::vector<quorrix::WindowInfo>{{"AION2 test", std::nullopt, true}});
    d.make_stream = factory();
    d.push_client_packet = [](const quorrix::CapturedPacket&) {};
    return d;
  }
  bool saw_damage() const {
    auto target = storage->target_record_of(kTarget);
    return target && target->total_damage >= kDamage;
  }
  std::shared_ptr<quorrix::DataStorage> storage = std::make_shared<quorrix::DataStorage>();
};

}  // namespace testlive
