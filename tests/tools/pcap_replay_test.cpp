// meter-dev pcap-replay over a generated capture: a game connection on 7777 with
// marker frames and damage, a TLS connection on 443 and a UDP datagram.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/live_stream.hpp"
#include "support/net_frames.hpp"
#include "support/pcap_file.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace testnet;
constexpr std::int64_t kT0 = 1'765'000'000'000;

Bytes tcp(std::uint16_t src, std::uint16_t dst, Bytes payload, std::uint8_t protocol = 6) {
  Segment s;
  s.src_port = src;
  s.dst_port = dst;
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
