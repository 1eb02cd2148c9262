// The bundled boss fight on the live road as a real capture delivers it: the
// server's stream cut into segments of 1 to 97 bytes (so that segments begin
// inside frames, as they do wherever the server's writes and the segments'
// sizes differ), with segments lost, a capture that starts mid-stream,
// duplicates and reordering. What the meter then shows per (target, actor) is
// never more than the frames it had dealt, has no row they lack, and lacks
// about what the frames the holes cut carried.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "base/clock.hpp"
#include "combat/data_storage.hpp"
#include "decode/framing.hpp"
#include "decode/known_opcodes.hpp"
#include "decode/stream_processor.hpp"
#include "pipeline/capture_dispatcher.hpp"
#include "pipeline/connection_streams.hpp"
#include "pipeline/decoder_factory.hpp"
#include "support/live_stream.hpp"
#include "support/party_fight_log.hpp"

namespace {

using namespace quorrix;
using qxtest::ByteVec;

constexpr std::uint16_t kServer = 7777;
constexpr std::uint16_t kClient = 50123;
constexpr std::uint16_t kKeepAliveClient = 50100;  // the connection that locks the port before a late start
constexpr std::uint32_t kFirstSeq = 0xFFFF'8000;    // the numbers wrap early in the fight
const std::string kDevice = "Adapter for loopback traffic capture";

DecoderSetup game_data() {
  DecoderSetup setup;
  setup.game_data_dir = std::filesystem::path(QX_SOURCE_DIR) / "data";
  return setup;
}

using Rows = std::map<std::pair<EntityId, EntityId>, std::int64_t>;  // (target, actor) -> damage

Rows rows_of(const DataStorage& storage) {
  Rows rows;
  for (const auto& [target, record] : storage.snapshot_targets()) {
    for (const auto& [actor, stats] : record.actors) rows[{target, actor}] = stats.damage;
  }
  return rows;
}

std::int64_t total_of(const Rows& rows) {
  std::int64_t sum = 0;
  for (const auto& [key, damage] : rows) sum += damage;
  return sum;
}

// What the server sends on the game connection: keep-alives until the port is
// locked, then the fight's packets, each written at its own time.
struct ServerStream {
  ByteVec bytes;
  std::vector<std::pair<std::size_t, std::int64_t>> writes;  // first byte, time
  std::vector<ByteRange> frames;

  ServerStream() {
    std::int64_t t = qxtest::PartyBossFight::kT0 - 4'000;
    for (int i = 0; i < 12; ++i, t += 300) write(testlive::marker_frame(), t);
    for (const auto& p : qxtest::PartyBossFight::packets()) write(p.payload, std::stoll(p.time));
    for (const FrameSpan& s : split_frames_strict(bytes).spans) frames.push_back({s.start, s.end});
  }
  void write(const ByteVec& payload, std::int64_t t) {
    writes.emplace_back(bytes.size(), t);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
  }
  std::int64_t time_at(std::size_t offset) const {
    auto it = std::upper_bound(writes.begin(), writes.end(), std::make_pair(offset, INT64_MAX));
    return std::prev(it)->second;
  }
  std::size_t fight_start() const { return writes[12].first; }
  // The first frame that begins at or after offset.
  std::size_t frame_at_or_after(std::size_t offset) const {
    for (const ByteRange& f : frames)
      if (f.start >= offset) return f.start;
    return bytes.size();
  }
};

const ServerStream& server_stream() {
  static const ServerStream s;
  return s;
}

std::uint16_t opcode_of(ByteRange frame) {
  const ByteVec& b = server_stream().bytes;
  return *read_u16_le(b, frame.start + read_frame_length(b, frame.start)->length);
}

// The truth: every frame from `from` on, decoded one by one at its write's
// time, and what each frame added to the totals.
struct Truth {
  Rows rows;
  std::vector<std::pair<ByteRange, std::int64_t>> frame_damage;  // in stream order
};

Truth truth_from(std::size_t from) {
  const ServerStream& s = server_stream();
  Decoder d = make_decoder(game_data());
  Truth truth;
  std::int64_t before = 0;
  for (const ByteRange& f : s.frames) {
    if (f.start < from) continue;
    const std::int64_t t = s.time_at(f.start);
    ClockOverrideGuard clock(t);
    d.processor->time_override = static_cast<std::uint64_t>(t);
    process_chunk(*d.processor, std::span(s.bytes).subspan(f.start, f.end - f.start));
    const std::int64_t after = total_of(rows_of(*d.storage));
    truth.frame_damage.push_back({f, after - before});
    before = after;
  }
  truth.rows = rows_of(*d.storage);
  return truth;
}

// The dispatch loop with the real decoders, fed segments of the server's stream
// and the client's acknowledgements as capture would see them.
struct Capture {
  Decoder decoder = make_decoder(game_data());
  std::int64_t now = 0;
  MsClock clock = [this] { return now; };
  CaptureDispatchLoop loop{[this] {
    CaptureDispatcher d;
    d.port_detector = std::make_shared<CombatPortDetector>(clock);
    d.ping_tracker = std::make_shared<PingTracker>(PingClock{}, clock);
    d.windows = std::make_shared<FakeWindowLister>(std::vector<WindowInfo>{{"AION2", std::nullopt, true}});
    d.make_stream = decoding_stream_factory(decoder.storage, decoder.names.skill_names, decoder.names.npc_names,
                                            decoder.processor->dot_ids, /*stamp_capture_time=*/true);
    d.log_raw_packet = [](const CapturedPacket&) {};
    d.push_client_packet = [](const CapturedPacket&) {};
    d.clock = clock;
    return d;
  }()};

  void handle(CapturedPacket p) {
    now = static_cast<std::int64_t>(p.timestamp_ms);
    ClockOverrideGuard guard(now);
    p.device = kDevice;
    loop.handle(p);
  }
  void server(ByteRange r, std::uint16_t client = kClient, std::optional<std::int64_t> at = std::nullopt) {
    const ServerStream& s = server_stream();
    CapturedPacket p;
    p.src_port = kServer;
    p.dst_port = client;
    p.seq = static_cast<std::uint32_t>(kFirstSeq + r.start);
    p.payload.assign(s.bytes.begin() + static_cast<std::ptrdiff_t>(r.start),
                     s.bytes.begin() + static_cast<std::ptrdiff_t>(r.end));
    p.timestamp_ms = static_cast<std::uint64_t>(at.value_or(s.time_at(r.start)));
    handle(std::move(p));
  }
  // A client segment telling that it has the server's stream up to `upto`.
  void client_ack(std::size_t upto, std::int64_t t) {
    CapturedPacket p;
    p.src_port = kClient;
    p.dst_port = kServer;
    p.ack = static_cast<std::uint32_t>(kFirstSeq + upto);
    p.payload = {0x06, 0x00, 0x00};
    p.timestamp_ms = static_cast<std::uint64_t>(t);
    handle(std::move(p));
  }
  // Keep-alives on another connection to the game port lock it in the seconds before `t`.
  void lock_on_a_keep_alive_connection(std::int64_t t) {
    const ServerStream& s = server_stream();
    for (std::size_t i = 0; i < 12; ++i)
      server({s.writes[i].first, s.writes[i + 1].first}, kKeepAliveClient, t - 4'000 + 300 * static_cast<std::int64_t>(i));
  }
  // Time passes without segments: what waits behind a hole goes on.
  void quiet() {
    now += 1'000;
    ClockOverrideGuard guard(now);
    loop.idle();
  }
};

// Segments of 1 to 97 bytes over [from, to).
std::vector<ByteRange> cut_randomly(std::size_t from, std::size_t to, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> size(1, 97);
  std::vector<ByteRange> out;
  for (std::size_t at = from; at < to;) {
    const std::size_t end = std::min(to, at + size(rng));
    out.push_back({at, end});
    at = end;
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<double> losses;   // where a segment is lost, as a share of the fight's segments
  double late_start = -1;       // where the capture begins, as a share of the fight's bytes
  bool shuffle = false;         // some segments twice, some pairs swapped
  bool acknowledged = true;     // the client's acknowledgements are captured too
};

TEST(DamagedCapture, TheMeterNeverShowsMoreThanWasDealtAndLosesOnlyWhatTheHolesCut) {
  const ServerStream& s = server_stream();
  const Case cases[] = {
      {"every byte once", {}},
      {"a loss early", {0.05}},
      {"a loss in the middle", {0.5}},
      {"a loss late", {0.93}},
      {"three losses", {0.2, 0.45, 0.7}},
      {"three losses, no acknowledgements seen", {0.3, 0.55, 0.8}, -1, false, false},
      {"a late start early", {}, 0.1},
      {"a late start in the middle", {}, 0.47},
      {"a late start late", {}, 0.81},
      {"a late start, three losses, duplicates and reordering", {0.3, 0.6, 0.85}, 0.2, true},
  };
  const std::size_t fight = s.fight_start();
  const Truth whole = truth_from(0);
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      std::mt19937 rng(seed);
      Capture capture;
      std::size_t from = 0;
      std::vector<ByteRange> segments;
      if (c.late_start >= 0) {
        from = fight + static_cast<std::size_t>(c.late_start * static_cast<double>(s.bytes.size() - fight)) + seed;
        capture.lock_on_a_keep_alive_connection(s.time_at(from));
      } else {
        for (std::size_t i = 0; i < 12; ++i) segments.push_back({s.writes[i].first, s.writes[i + 1].first});
      }
      const std::size_t cut_from = segments.size();
      const auto cut = cut_randomly(c.late_start >= 0 ? from : fight, s.bytes.size(), rng);
      segments.insert(segments.end(), cut.begin(), cut.end());

      std::vector<ByteRange> lost;
      for (double at : c.losses) {
        const std::size_t i = cut_from + static_cast<std::size_t>(at * static_cast<double>(cut.size()));
        lost.push_back(segments[i]);
      }
      std::vector<ByteRange> sent;
      for (const ByteRange& r : segments) {
        if (std::find(lost.begin(), lost.end(), r) == lost.end()) sent.push_back(r);
      }
      if (c.shuffle) {
        for (std::size_t i = cut_from + 5; i + 1 < sent.size(); i += 37) std::swap(sent[i], sent[i + 1]);
        std::vector<ByteRange> twice;
        for (std::size_t i = cut_from; i < sent.size(); ++i) {
          twice.push_back(sent[i]);
          if (i % 53 == 7) twice.push_back(sent[i]);
        }
        sent.resize(cut_from);
        sent.insert(sent.end(), twice.begin(), twice.end());
      }
      std::size_t acked = 0;
      for (std::size_t i = 0; i < sent.size(); ++i) {
        capture.server(sent[i]);
        // Every few segments the client sends something, acknowledging all it has (lost bytes too).
        acked = std::max(acked, sent[i].end);
        if (c.acknowledged && i % 4 == 3) capture.client_ack(acked, s.time_at(sent[i].start));
      }
      capture.quiet();

      const Truth truth = c.late_start >= 0 ? truth_from(s.frame_at_or_after(from)) : whole;
      const Rows shown = rows_of(*capture.decoder.storage);
      for (const auto& [key, damage] : shown) {
        const auto it = truth.rows.find(key);
        ASSERT_NE(it, truth.rows.end()) << "a row the fight lacks: " << key.first << " <- " << key.second;
        EXPECT_LE(damage, it->second) << "target " << key.first << " <- actor " << key.second;
      }
      // What the frames a hole cut into carried, and those after it that come
      // before the first run of frames that confirm where the frames are (a late
      // start is a hole before the capture's first byte).
      std::vector<ByteRange> holes = lost;
      if (c.late_start >= 0) holes.push_back({0, from});
      std::int64_t cut_damage = 0;
      for (const ByteRange& hole : holes) {
        const auto& frames = truth.frame_damage;
        std::size_t run = 0;
        std::int64_t before_run = 0;
        for (std::size_t i = 0; i < frames.size() && run < kConfirmFrames; ++i) {
          const auto& [f, damage] = frames[i];
          if (f.end > hole.start && f.start < hole.end) {
            cut_damage += damage;
          } else if (f.start >= hole.end) {
            run = is_known_opcode(opcode_of(f)) ? run + 1 : 0;
            before_run += damage;
            if (run == 0) cut_damage += before_run, before_run = 0;
          }
        }
      }
      const std::int64_t missing = total_of(truth.rows) - total_of(shown);
      if (lost.empty() && c.late_start < 0) {
        EXPECT_EQ(shown, truth.rows);
      }
      EXPECT_GE(missing, 0);
      EXPECT_LE(missing, cut_damage) << "of " << total_of(truth.rows);
    }
  }
}

}  // namespace
