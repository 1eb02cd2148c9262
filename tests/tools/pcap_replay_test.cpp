// meter-dev pcap-replay over generated captures: a game connection on 7777 with
// marker frames and damage, a TLS connection on 443 and a UDP datagram; and a game
// stream whose capture saw segments twice or missed some.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <map>

#include "pipeline/stream_sequence.hpp"
#include "support/live_stream.hpp"
#include "support/net_frames.hpp"
#include "support/pcap_file.hpp"
#include "support/tcp_stream.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace testnet;
constexpr std::int64_t kT0 = 1'765'000'000'000;

// Numbered as a sender numbers its segments: each direction goes on from its last byte.
Bytes tcp(std::uint16_t src, std::uint16_t dst, Bytes payload, std::uint8_t protocol = 6) {
  static std::map<std::pair<std::uint16_t, std::uint16_t>, std::uint32_t> next_seq;
  Segment s;
  s.src_port = src;
  s.dst_port = dst;
  s.seq = next_seq[{src, dst}];
  next_seq[{src, dst}] += static_cast<std::uint32_t>(payload.size());
  s.payload = std::move(payload);
  s.protocol = protocol;
  return ethernet(ipv4_tcp(s));
}

std::string run(const std::string& args, const std::filesystem::path& err) {
  const std::string command = std::string(QX_METER_DEV) + " " + args + " 2>" + err.string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(PcapReplay, LocksTheGamePortAndTotalsItsDamage) {
  PcapFileWriter file(1);
  std::int64_t t = kT0;
  const Bytes hello{0x16, 0x03, 0x01, 0x00, 0x10, 0x01, 0x00, 0x00, 0x0C};
  file.add(t, tcp(50001, 443, hello));
  const Bytes marker = testlive::marker_frame();
  Bytes tls_reply{0x17, 0x03, 0x03, 0x00, 0x20};
  tls_reply.insert(tls_reply.end(), marker.begin(), marker.end());
  // Damage behind a marker in a UDP datagram and on the TLS connection: neither counts.
  Bytes marked_damage = marker;
  const auto damage = testlive::damage_frame();
  marked_damage.insert(marked_damage.end(), damage.begin(), damage.end());
  file.add(t, tcp(7777, 50000, marked_damage, 17));
  for (int i = 0; i < 12; ++i) {
    file.add(t, tcp(443, 50001, tls_reply));
    file.add(t, tcp(7777, 50000, testlive::marker_frame()));
    t += 300;  // the twelfth comes 3,300 ms after the first: late enough to lock
  }
  for (int i = 0; i < 3; ++i) {
    file.add(t, tcp(7777, 50000, damage));
    file.add(t, tcp(50000, 7777, damage));  // client to server: never decoded
    t += 100;
  }
  qxtest::TempDir dir;
  file.save(dir / "game.pcap");

  const std::string out = run("pcap-replay " + (dir / "game.pcap").string() + " --dump targets", dir / "err.txt");
  const std::string err = qxtest::read_file(dir / "err.txt");
  EXPECT_NE(err.find("Combat port locked: 7777"), std::string::npos) << err;
  EXPECT_NE(out.find("\"1000\":{\"totalDamage\":2100"), std::string::npos) << out;
  EXPECT_NE(out.find("\"2000\":{\"damage\":2100,\"hits\":3"), std::string::npos) << out;
}

// The capture saw a segment twice, saw two out of order, saw part of one again
// with new bytes behind it, or missed one, while the sequence numbers wrap: each
// damage message is counted once; those a hole cuts into are lost, and the stream
// goes on after it, also where the file ends before the hole's wait.
TEST(PcapReplay, RetransmittedAndMissingSegmentsAcrossTheSequenceWrap) {
  // The numbers wrap 18 bytes into the damage messages.
  SentStream server(7777, 50000, 0xFFFF'FFFF - 149);
  std::vector<ByteRange> markers, hits;
  for (int i = 0; i < 12; ++i) markers.push_back(server.send(testlive::marker_frame()));
  constexpr int kHits = 30;
  constexpr std::uint32_t kFirstDamage = 1001;
  for (std::uint32_t i = 0; i < kHits; ++i)
    hits.push_back(
        server.send(qxtest::damage_message({qxtest::hit(testlive::kTarget, testlive::kActor, 11'010'000, kFirstDamage + i)})));
  const std::size_t from = hits.front().first, end = server.size();
  ASSERT_EQ(from, 132u);

  auto then = [](std::vector<ByteRange> a, const std::vector<ByteRange>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto every_byte_once = cut(from, end, 7);
  auto seen_twice = every_byte_once;  // the segment across the wrap, again
  seen_twice.insert(seen_twice.begin() + 3, every_byte_once[2]);
  auto swapped = every_byte_once;  // the one across the wrap after the one behind it
  std::swap(swapped[2], swapped[3]);
  const std::size_t hole_from = hits[10].first + 3, hole_to = hits[14].first;
  // The segments after this one come within the hole's wait, then the file ends.
  const std::size_t last_hole_from = hits[kHits - 2].first + 3, last_hole_to = hits[kHits - 1].first;
  ASSERT_LE(cut(last_hole_to, end, 7).size() * 20, static_cast<std::size_t>(quorrix::StreamSequence::kHoleWaitMs));
  struct Case {
    const char* name;
    std::vector<ByteRange> segments;
    std::uint32_t lost_from = 0, lost_to = 0;  // the damage messages not counted
  } cases[] = {
      {"every byte once", every_byte_once},
      {"a segment twice", seen_twice},
      {"two segments out of order", swapped},
      {"part again, across the wrap", then(then(cut(from, 153, 7), {{148, 160}}), cut(160, end, 7))},
      {"a hole", then(cut(from, hole_from, 7), cut(hole_to, end, 7)), 10, 14},
      {"a hole near the end", then(cut(from, last_hole_from, 7), cut(last_hole_to, end, 7)), kHits - 2, kHits - 1},
  };
  for (const auto& c : cases) {
    PcapFileWriter file(1);
    std::int64_t t = kT0;
    for (const auto& m : markers) {
      file.add(t, server.segment(m));
      t += 300;
    }
    for (const auto& range : c.segments) {
      file.add(t, server.segment(range));
      t += 20;
    }
    qxtest::TempDir dir;
    file.save(dir / "game.pcap");
    const std::string out = run("pcap-replay " + (dir / "game.pcap").string() + " --dump targets", dir / "err.txt");

    std::uint64_t total = 0;
    int counted = 0;
    for (std::uint32_t i = 0; i < kHits; ++i) {
      if (i >= c.lost_from && i < c.lost_to) continue;
      total += kFirstDamage + i;
      ++counted;
    }
    EXPECT_NE(out.find(fmt::format("\"{}\":{{\"totalDamage\":{},", testlive::kTarget, total)), std::string::npos)
        << c.name << ": " << out;
    EXPECT_NE(out.find(fmt::format("\"{}\":{{\"damage\":{},\"hits\":{},", testlive::kActor, total, counted)),
              std::string::npos)
        << c.name << ": " << out;
  }
}

TEST(PcapReplay, AnUnreadableFileIsReported) {
  qxtest::TempDir dir;
  qxtest::write_file(dir / "bad.pcap", "not a capture");
  run("pcap-replay " + (dir / "bad.pcap").string() + " --dump targets", dir / "err.txt");
  EXPECT_NE(qxtest::read_file(dir / "err.txt").find("pcap_open_offline failed: "), std::string::npos);
}

TEST(PcapReplay, ATruncatedCaptureIsReportedWithTheLibrarysReason) {
  PcapFileWriter file(1);
  file.add(kT0, tcp(7777, 50000, testlive::marker_frame()));
  qxtest::TempDir dir;
  file.save(dir / "cut.pcap");
  std::filesystem::resize_file(dir / "cut.pcap", std::filesystem::file_size(dir / "cut.pcap") - 5);
  run("pcap-replay " + (dir / "cut.pcap").string() + " --dump targets", dir / "err.txt");
  const std::string err = qxtest::read_file(dir / "err.txt");
  EXPECT_NE(err.find("reading the capture file failed: truncated dump file"), std::string::npos) << err;
}

}  // namespace
