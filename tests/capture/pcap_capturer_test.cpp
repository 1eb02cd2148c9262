#include "platform/linux/pcap_capturer.hpp"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/logger.hpp"
#include "pipeline/capture_drops.hpp"
#include "pipeline/connection_key.hpp"
#include "pipeline/loopback_devices.hpp"
#include "support/net_frames.hpp"

using namespace quorrix;
using namespace testnet;

namespace {

const Bytes kPayload{0x0E, 0x00, 0x36, 0x01};

Bytes segment(Bytes payload = kPayload, std::optional<std::uint16_t> total = std::nullopt, std::uint8_t proto = 6) {
  Segment s;
  s.payload = std::move(payload);
  s.total_length = total;
  s.protocol = proto;
  return ipv4_tcp(s);
}

struct ParseCase {
  const char* name;
  int link_type;
  Bytes frame;
  std::optional<Bytes> payload;  // none: no record
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTcpPacket : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTcpPacket, YieldsThePayloadOrNothing) {
  const ParseCase& c = GetParam();
  auto record = parse_tcp_packet(c.frame, c.link_type, "eth0");
  if (!c.payload) {
    EXPECT_FALSE(record.has_value());
    return;
  }
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->payload, *c.payload);
  EXPECT_EQ(record->device, "eth0");
  EXPECT_EQ(record->src_ip, "10.0.0.2");
  EXPECT_EQ(record->dst_ip, "10.0.0.1");
  EXPECT_EQ(record->src_port, 7777);
  EXPECT_EQ(record->dst_port, 50000);
  EXPECT_EQ(record->seq, 1000u);
  EXPECT_EQ(record->ack, 2000u);
}

Bytes padded(Bytes b, std::size_t to) {
  b.resize(to, 0);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    LinkTypes, ParseTcpPacket,
    testing::Values(
        ParseCase{"Ethernet", 1, ethernet(segment()), kPayload},
        ParseCase{"EthernetOneVlan", 1, ethernet(segment(), 0x0800, {0x8100}), kPayload},
        ParseCase{"EthernetTwoTags", 1, ethernet(segment(), 0x0800, {0x88A8, 0x8100}), kPayload},
        ParseCase{"EthernetIpv6", 1, ethernet(ipv6_header(), 0x86DD), std::nullopt},
        ParseCase{"EthernetUdp", 1, ethernet(segment(kPayload, std::nullopt, 17)), std::nullopt},
        // A 60-byte minimum frame: the filler after the IP packet is no payload.
        ParseCase{"FillerIsNotPayload", 1, padded(ethernet(segment({}, 40)), 60), std::nullopt},
        ParseCase{"TotalLengthCutsPayload", 1, padded(ethernet(segment({}, 44)), 60), Bytes{0, 0, 0, 0}},
        ParseCase{"TotalLengthShorterThanHeaders", 1, ethernet(segment(kPayload, 30)), kPayload},
        ParseCase{"CapturedShorterThanTotal", 1, ethernet(segment(kPayload, 1400)), kPayload},
        // A tag with too few bytes behind it: the heuristic finds nothing either.
        ParseCase{"VlanTagAtTheBoundary", 1, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x00, 0, 5, 0x08},
                  std::nullopt},
        ParseCase{"BsdLoopback", 0, bsd_loopback(segment()), kPayload},
        ParseCase{"BsdLoopbackIpv6Family", 0, bsd_loopback(ipv6_header(), 30), std::nullopt},
        ParseCase{"Raw12", 12, segment(), kPayload},
        ParseCase{"Raw14", 14, segment(), kPayload},
        ParseCase{"Raw101", 101, segment(), kPayload},
        ParseCase{"RawIpv4", 228, segment(), kPayload},
        ParseCase{"RawIpv6", 101, ipv6_header(), std::nullopt},
        ParseCase{"LinuxCooked", 113, linux_sll(segment()), kPayload},
        ParseCase{"LinuxCookedIpv6", 113, linux_sll(ipv6_header(), 0x86DD), std::nullopt},
        ParseCase{"LinuxCookedV2", 276, linux_sll2(segment()), kPayload},
        ParseCase{"UnknownTypeEthernetHeuristic", 999, ethernet(segment()), kPayload},
        ParseCase{"UnknownTypeBareIpv4", 999, segment(), kPayload},
        ParseCase{"UnknownTypeNullHeader", 999, bsd_loopback(segment()), kPayload},
        ParseCase{"NoTcpPayload", 1, ethernet(segment({})), std::nullopt},
        ParseCase{"ThreeBytes", 101, Bytes{0x45, 0, 0}, std::nullopt},
        ParseCase{"TruncatedTcpHeader", 101, padded(segment(), 30), std::nullopt}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// A segment that ends its connection is a record with or without a payload, so
// the loop can forget what it kept; so is a client's SYN, so that it sees a new
// connection start; a bare acknowledgement (or the server's SYN ACK) is none.
TEST(ParseTcpPacket, AClosingOrOpeningSegmentIsARecordABareAcknowledgementIsNot) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    Bytes payload;
    bool record;
  } cases[] = {
      {"bare ACK", 0x10, {}, false}, {"FIN ACK", 0x11, {}, true},         {"RST", 0x04, {}, true},
      {"FIN with data", 0x19, {1, 2}, true}, {"data", 0x18, {1, 2}, true},
      {"SYN", 0x02, {}, true},       {"SYN ACK", 0x12, {}, false},
  };
  for (const auto& c : cases) {
    Segment s;
    s.flags = c.flags;
    s.payload = c.payload;
    const auto record = parse_tcp_packet(ethernet(ipv4_tcp(s)), 1, "eth0");
    ASSERT_EQ(record.has_value(), c.record) << c.name;
    if (!record) continue;
    EXPECT_EQ(record->closes, (c.flags & 0x05) != 0) << c.name;
    EXPECT_EQ(opens_connection(*record), (c.flags & 0x12) == 0x02) << c.name;
    EXPECT_EQ(record->payload, c.payload) << c.name;
    EXPECT_EQ(record->seq, 1000u) << c.name;
    EXPECT_EQ(record->src_port, 7777) << c.name;
  }
}

TEST(ParseTcpPacket, EveryTruncationOfAFrameStaysInBounds) {
  // Each prefix is its own allocation, so a read past the captured bytes is caught.
  for (int link : {0, 1, 12, 113, 228, 276, 999}) {
    Bytes frame = link == 1 ? ethernet(segment(), 0x0800, {0x8100, 0x8100})
                  : link == 113 ? linux_sll(segment())
                  : link == 276 ? linux_sll2(segment())
                  : link == 0 ? bsd_loopback(segment())
                  : segment();
    for (std::size_t n = 0; n <= frame.size(); ++n) {
      Bytes prefix(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
      auto record = parse_tcp_packet(prefix, link, "x");
      if (record) {
        EXPECT_FALSE(record->payload.empty());
      }
    }
  }
}

TEST(PacketTime, ImplausibleHeaderTimesTakeTheSystemClock) {
  constexpr std::int64_t kNow = 1'765'000'000'000;
  struct Case {
    std::int64_t sec, usec, expected;
  } cases[] = {
      {0, 0, kNow},
      {1'000'000'000, 1'000, 1'000'000'000'001},
      {1'000'000'000, 999, kNow},
      {1'999'999'999, 999'000, 1'999'999'999'999},
      {2'000'000'000, 0, kNow},
      {1'700'000'000, 123'456, 1'700'000'000'123},
  };
  for (const auto& c : cases) EXPECT_EQ(packet_time_ms(c.sec, c.usec, kNow), c.expected) << c.sec;
}

// A scripted capture library: devices, and packets handed out by pcap_next_ex.
struct FakeLibrary {
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<Bytes> frames;
  std::vector<timeval> times;
  std::size_t next = 0;
  int end_code = -2;
  pcap_pkthdr header{};
  bool list_nothing = false;
  std::function<void(std::size_t)> before_frame;  // called with the index of each frame handed out
  std::string compiled;
  std::vector<std::string> filters;  // each filter set, in order
  unsigned kernel_drops = 0;
  int link_type = 1;
};
FakeLibrary* g_fake = nullptr;

pcap_if_t g_devices[3];
pcap_addr_t g_address{};
char g_lo[] = "lo", g_eth[] = "eth0", g_any[] = "any", g_lo_desc[] = "";

int fake_findalldevs(pcap_if_t** out, char* err) {
  if (g_fake->list_nothing) {
    *out = nullptr;
    return 0;
  }
  g_devices[0] = {&g_devices[1], g_eth, nullptr, &g_address, 0};
  g_devices[1] = {&g_devices[2], g_lo, g_lo_desc, &g_address, PCAP_IF_LOOPBACK};
  g_devices[2] = {nullptr, g_any, nullptr, nullptr, 0};
  *out = g_devices;
  return 0;
}
void fake_freealldevs(pcap_if_t*) {}
pcap_t* fake_open_live(const char* name, int, int, int, char*) {
  std::lock_guard lock(g_fake->mutex);
  g_fake->opened.push_back(name);
  return reinterpret_cast<pcap_t*>(g_fake);
}
void fake_close(pcap_t*) {}
int fake_datalink(pcap_t*) { return g_fake->link_type; }
int fake_next_ex(pcap_t*, pcap_pkthdr** header, const u_char** data) {
  std::lock_guard lock(g_fake->mutex);
  if (g_fake->next >= g_fake->frames.size()) return g_fake->end_code;
  if (g_fake->before_frame) g_fake->before_frame(g_fake->next);
  const Bytes& f = g_fake->frames[g_fake->next];
  g_fake->header.caplen = g_fake->header.len = static_cast<bpf_u_int32>(f.size());
  g_fake->header.ts = g_fake->times[g_fake->next];
  ++g_fake->next;
  *header = &g_fake->header;
  *data = f.data();
  return 1;
}

int fake_compile(pcap_t*, bpf_program*, const char* expression, int, bpf_u_int32) {
  g_fake->compiled = expression;
  return 0;
}
int fake_setfilter(pcap_t*, bpf_program*) {
  g_fake->filters.push_back(g_fake->compiled);
  return 0;
}
void fake_freecode(bpf_program*) {}
int fake_stats(pcap_t*, pcap_stat* stat) {
  *stat = {};
  stat->ps_drop = g_fake->kernel_drops;
  return 0;
}

PcapApi fake_api() {
  PcapApi api;
  api.compile = fake_compile;
  api.setfilter = fake_setfilter;
  api.freecode = fake_freecode;
  api.stats = fake_stats;
  api.findalldevs = fake_findalldevs;
  api.freealldevs = fake_freealldevs;
  api.open_live = fake_open_live;
  api.close = fake_close;
  api.next_ex = fake_next_ex;
  api.datalink = fake_datalink;
  return api;
}

TEST(CaptureThread, SendsTcpRecordsWithTheirTimesUntilTheEndOfCapture) {
  FakeLibrary fake;
  g_fake = &fake;
  fake.frames = {ethernet(segment()), ethernet(ipv6_header(), 0x86DD), ethernet(segment({1, 2, 3}))};
  fake.times = {{1'700'000'000, 250'000}, {1'700'000'001, 0}, {0, 0}};
  auto channel = PacketChannel::make(16);
  auto running = std::make_shared<std::atomic<bool>>(true);
  capture_thread({"eth0", "Wired", std::make_shared<const PcapApi>(fake_api()), running, channel.sender});
  channel.sender = PacketSender();

  auto first = channel.receiver.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->timestamp_ms, 1'700'000'000'250u);
  EXPECT_EQ(first->device, "Wired");
  auto second = channel.receiver.recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload, (Bytes{1, 2, 3}));
  EXPECT_GT(second->timestamp_ms, 1'700'000'000'250u);  // the system clock of now
  EXPECT_FALSE(channel.receiver.recv());                 // the thread's sender is gone
}

// The lock waits for no device that the library flags as loopback: a capture
// thread notes its device as one when the library says so (Linux's is "lo").
TEST(CaptureThread, ADeviceTheLibraryFlagsLoopbackIsNotedAsLoopback) {
  forget_loopback_devices();
  FakeLibrary fake;
  g_fake = &fake;
  auto api = std::make_shared<const PcapApi>(fake_api());
  auto listed = find_all_devices(*api);
  ASSERT_TRUE(listed);
  for (const auto& device : devices_with_addresses(*listed)) {
    auto channel = PacketChannel::make(16);
    auto running = std::make_shared<std::atomic<bool>>(true);
    spawn_capture_thread(device, api, channel.sender, running);
    channel.sender = PacketSender();
    EXPECT_FALSE(channel.receiver.recv());  // the thread has ended (no frames)
  }
  EXPECT_TRUE(is_flagged_loopback_device("lo"));
  EXPECT_TRUE(is_flagged_loopback_device(" LO "));
  EXPECT_FALSE(is_flagged_loopback_device("eth0"));
  forget_loopback_devices();
  EXPECT_FALSE(is_flagged_loopback_device("lo"));
}

// The capture helper's threads write what they offered in batches: after a run
// of packets, once the first of a batch has waited, and at the end; never one
// write per packet.
TEST(CaptureThread, WhatWasOfferedGoesOnInBatches) {
  struct Case {
    const char* name;
    std::size_t frames;
    std::size_t pause_before;  // a pause longer than the hold before this frame; 0: none
    std::vector<std::size_t> batches;
  } cases[] = {
      {"runs of packets at once", 2 * kFlushAfterPackets + 2, 0, {kFlushAfterPackets, kFlushAfterPackets, 2}},
      {"a batch that waited goes at the next read", 4, 3, {3, 1}},
      {"one packet goes at the end", 1, 0, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLibrary fake;
    g_fake = &fake;
    for (std::size_t i = 0; i < c.frames; ++i) {
      fake.frames.push_back(ethernet(segment({static_cast<std::uint8_t>(i)})));
      fake.times.push_back({1'700'000'000, 0});
    }
    std::chrono::steady_clock::time_point first{}, last_before_pause{};
    fake.before_frame = [&](std::size_t i) {
      if (i == 0) first = std::chrono::steady_clock::now();
      if (c.pause_before == 0 || i != c.pause_before) return;
      last_before_pause = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(kFlushHoldMs + 50));
    };
    auto channel = PacketChannel::make(4 * kFlushAfterPackets);
    std::vector<std::size_t> batches;
    auto running = std::make_shared<std::atomic<bool>>(true);
    CaptureThreadContext ctx{"eth0", "eth0", std::make_shared<const PcapApi>(fake_api()), running, channel.sender};
    ctx.flush = [&] {
      std::size_t n = 0;
      while (channel.receiver.try_recv()) ++n;
      batches.push_back(n);
    };
    capture_thread(std::move(ctx));
    if (c.pause_before != 0 && last_before_pause - first >= std::chrono::milliseconds(kFlushHoldMs - 10))
      GTEST_SKIP() << "the machine stalled the reads before the pause for longer than the hold";
    EXPECT_EQ(batches, c.batches);
  }
  // Without a flush the channel's consumer is woken by each offer, as in the meter's own process.
  FakeLibrary fake;
  g_fake = &fake;
  fake.frames = {ethernet(segment()), ethernet(segment())};
  fake.times = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  auto channel = PacketChannel::make(16);
  capture_thread({"eth0", "eth0", std::make_shared<const PcapApi>(fake_api()),
                  std::make_shared<std::atomic<bool>>(true), channel.sender});
  EXPECT_EQ(channel.receiver.size(), 2u);
}

TEST(CaptureThread, AFullChannelDropsAndCaptureGoesOn) {
  FakeLibrary fake;
  g_fake = &fake;
  for (int i = 0; i < 5; ++i) {
    fake.frames.push_back(ethernet(segment({static_cast<std::uint8_t>(i)})));
    fake.times.push_back({1'700'000'000, 0});
  }
  fake.end_code = -1;  // a read error ends the thread as well
  fake.kernel_drops = 7;
  forget_capture_drops();
  logging::LogCapture log;
  auto channel = PacketChannel::make(2);
  auto running = std::make_shared<std::atomic<bool>>(true);
  capture_thread({"eth0", "eth0", std::make_shared<const PcapApi>(fake_api()), running, channel.sender});
  EXPECT_EQ(fake.next, 5u);
  EXPECT_EQ(channel.receiver.try_recv()->payload, Bytes{0});
  EXPECT_EQ(channel.receiver.try_recv()->payload, Bytes{1});
  EXPECT_FALSE(channel.receiver.try_recv());
  // What the kernel and the channel dropped is reported for the status.
  const std::vector<std::pair<std::string, CaptureDrops>> drops{{"eth0", {7, 3}}};
  EXPECT_EQ(capture_drops(), drops);
  // Said as the thread ends: the loop may have ended before it.
  EXPECT_TRUE(log.contains(logging::Level::Warn,
                           "Capture on eth0 lost 10 packets (7 dropped by the kernel, 3 by a full capture queue, 10 in "
                           "all): the numbers of this fight may be low"));
  forget_capture_drops();
}

TEST(CaptureThread, AfterTheLockOnlyTheLockedPortOfTheLockedDeviceIsSent) {
  auto frame = [](std::uint16_t src, std::uint16_t dst, std::uint8_t tag) {
    Segment s;
    s.src_port = src;
    s.dst_port = dst;
    s.payload = {tag};
    return ethernet(ipv4_tcp(s));
  };
  struct Case {
    const char* name;
    std::optional<std::string> locked_device;
    std::string label;
    Bytes sent;  // the payload tags that reach the channel
  };
  const Case cases[] = {
      {"locked device", "Wired", "Wired", {1, 2}},
      {"locked device after trim and case", " wired ", "Wired", {1, 2}},
      {"lock without a device", std::nullopt, "Wired", {1, 2}},
      {"other device", "Wi-Fi", "Wired", {}},
  };
  for (const auto& c : cases) {
    FakeLibrary fake;
    g_fake = &fake;
    fake.frames = {frame(7777, 50000, 1), frame(50000, 7777, 2), frame(8000, 50000, 3), frame(50001, 9000, 4)};
    fake.times.assign(4, {1'700'000'000, 0});
    std::int64_t now = 1'000'000;
    auto detector = std::make_shared<CombatPortDetector>([&now] { return now; });
    detector->observe(7777, 7777, 50000, c.locked_device);
    now += kNonLoopbackLockDelayMs;  // a device that is no loopback locks after this wait
    detector->try_lock(7777, 50000, c.locked_device);
    ASSERT_EQ(detector->locked_port(), 7777) << c.name;
    auto channel = PacketChannel::make(16);
    auto running = std::make_shared<std::atomic<bool>>(true);
    capture_thread({"eth0", c.label, std::make_shared<const PcapApi>(fake_api()), running, channel.sender, detector});
    Bytes sent;
    while (auto p = channel.receiver.try_recv()) sent.push_back(p->payload.at(0));
    EXPECT_EQ(sent, c.sent) << c.name;
  }
}

// The locked port's filter as the capture thread sets it: the port's segments
// and clients' SYNs, with the same behind a VLAN tag.
const std::string kLockedFilter =
    "(tcp port 7777 or tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn) or "
    "(vlan and (tcp port 7777 or tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn))";

// Once the port is locked the kernel passes only its segments; the filter goes with the lock.
TEST(CaptureThread, TheKernelFiltersTheLockedPortUntilTheLockGoes) {
  FakeLibrary fake;
  g_fake = &fake;
  for (int i = 0; i < 3; ++i) fake.frames.push_back(ethernet(segment()));
  fake.times.assign(3, {1'700'000'000, 0});
  auto detector = std::make_shared<CombatPortDetector>();
  detector->observe(7777, 7777, 50000, "lo");
  detector->try_lock(7777, 50000, "Loopback");
  ASSERT_EQ(detector->locked_port(), 7777);
  fake.before_frame = [&](std::size_t i) {
    if (i == 1) detector->reset();
  };
  auto channel = PacketChannel::make(16);
  auto running = std::make_shared<std::atomic<bool>>(true);
  capture_thread({"lo", "lo", std::make_shared<const PcapApi>(fake_api()), running, channel.sender, detector});
  EXPECT_EQ(fake.filters, (std::vector<std::string>{kLockedFilter, ""}));
}

// While the locked port is in doubt (it yields nothing) the kernel filter is
// lifted and other ports' candidates reach the loop again; the locked port's
// segments all do. When the port yields again the filter is back.
TEST(CaptureThread, WhileTheLockedPortIsInDoubtTheKernelFilterIsLiftedForCandidates) {
  auto frame = [](std::uint16_t src, Bytes payload) {
    Segment s;
    s.src_port = src;
    s.dst_port = 50000;
    s.payload = std::move(payload);
    return ethernet(ipv4_tcp(s));
  };
  FakeLibrary fake;
  g_fake = &fake;
  fake.frames = {frame(7777, {1}), frame(7777, {2}), frame(8000, kPayload), frame(8000, {4}), frame(7777, {5}),
                 frame(8000, kPayload)};
  fake.times.assign(fake.frames.size(), {1'700'000'000, 0});
  auto detector = std::make_shared<CombatPortDetector>();
  detector->observe(7777, 7777, 50000, "lo");
  detector->try_lock(7777, 50000, "Loopback");
  ASSERT_EQ(detector->locked_port(), 7777);
  fake.before_frame = [&](std::size_t i) {
    if (i == 1) detector->set_lock_doubted(true);
    if (i == 4) detector->set_lock_doubted(false);
  };
  auto channel = PacketChannel::make(16);
  auto running = std::make_shared<std::atomic<bool>>(true);
  capture_thread({"lo", "Loopback", std::make_shared<const PcapApi>(fake_api()), running, channel.sender, detector});
  const std::string filter = kLockedFilter;
  EXPECT_EQ(fake.filters, (std::vector<std::string>{filter, "", filter}));
  // The channel keeps each connection's order, not the order across connections.
  // A candidate that has shown a marker has its later payloads sent too while
  // in doubt; once the doubt is over the kernel filter takes only the lock's.
  std::map<std::uint16_t, Bytes> sent;
  while (auto p = channel.receiver.try_recv()) sent[p->src_port].push_back(p->payload.at(0));
  EXPECT_EQ(sent, (std::map<std::uint16_t, Bytes>{{7777, {1, 2, 5}}, {8000, {0x0E, 4}}}));
}

// Kernel programs of one and two instructions, for "" and for a port's filter.
bpf_insn g_take_all[] = {{BPF_RET | BPF_K, 0, 0, 0xFFFF}};
bpf_insn g_take_port[] = {{BPF_LD | BPF_W | BPF_LEN, 0, 0, 0}, {BPF_RET | BPF_A, 0, 0, 0}};
int g_socket = -1;
int fake_compile_program(pcap_t*, bpf_program* program, const char* expression, int, bpf_u_int32) {
  g_fake->compiled = expression;
  *program = *expression ? bpf_program{2, g_take_port} : bpf_program{1, g_take_all};
  return 0;
}
int fake_fileno(pcap_t*) { return g_socket; }
int attached_length(int fd) {
  socklen_t length = 0;
  return getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, nullptr, &length) == 0 ? static_cast<int>(length) : 0;
}

// The library's own call drains the socket under a filter that takes nothing,
// and what the locked port sends meanwhile is lost: on Ethernet frames the
// program goes on the capture's socket in one step. Other links' programs need
// the library's rewriting, and take its call.
TEST(CaptureThread, OnEthernetTheKernelFilterIsSwappedOnTheSocketInOneStep) {
  const std::string filter = kLockedFilter;
  struct Case {
    int link_type;
    std::vector<int> on_socket;  // the program's length on the socket at each frame
    std::vector<std::string> library_calls;
  } cases[] = {
      {1, {2, 2, 1, 1, 1, 2}, {}},
      {113, {0, 0, 0, 0, 0, 0}, {filter, "", filter}},
  };
  for (const auto& c : cases) {
    FakeLibrary fake;
    g_fake = &fake;
    fake.link_type = c.link_type;
    for (int i = 0; i < 6; ++i) fake.frames.push_back(ethernet(segment()));
    fake.times.assign(6, {1'700'000'000, 0});
    g_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(g_socket, 0);
    auto detector = std::make_shared<CombatPortDetector>();
    detector->observe(7777, 7777, 50000, "lo");
    detector->try_lock(7777, 50000, "Loopback");
    std::vector<int> on_socket;
    fake.before_frame = [&](std::size_t i) {
      on_socket.push_back(attached_length(g_socket));
      if (i == 1) detector->set_lock_doubted(true);
      if (i == 4) detector->set_lock_doubted(false);
    };
    PcapApi api = fake_api();
    api.compile = fake_compile_program;
    api.fileno = fake_fileno;
    auto channel = PacketChannel::make(16);
    auto running = std::make_shared<std::atomic<bool>>(true);
    capture_thread({"lo", "Loopback", std::make_shared<const PcapApi>(std::move(api)), running, channel.sender, detector});
    close(g_socket);
    EXPECT_EQ(on_socket, c.on_socket) << c.link_type;
    EXPECT_EQ(fake.filters, c.library_calls) << c.link_type;
  }
}

// A connection's end reaches the loop though it carries no game marker; a bare acknowledgement does not.
TEST(CaptureThread, AClosingSegmentReachesTheLoopBeforeTheLock) {
  auto frame = [](std::uint8_t flags, std::uint32_t seq) {
    Segment s;
    s.flags = flags;
    s.seq = seq;
    return ethernet(ipv4_tcp(s));
  };
  FakeLibrary fake;
  g_fake = &fake;
  fake.frames = {frame(0x10, 1), frame(0x11, 2), frame(0x14, 3)};
  fake.times.assign(fake.frames.size(), {1'700'000'000, 0});
  auto detector = std::make_shared<CombatPortDetector>();
  auto channel = PacketChannel::make(16);
  auto running = std::make_shared<std::atomic<bool>>(true);
  capture_thread({"eth0", "Wired", std::make_shared<const PcapApi>(fake_api()), running, channel.sender, detector});
  std::vector<std::uint32_t> sent;
  while (auto p = channel.receiver.try_recv()) {
    EXPECT_TRUE(p->closes);
    sent.push_back(p->seq);
  }
  EXPECT_EQ(sent, (std::vector<std::uint32_t>{2, 3}));
}

// Before the lock what can be no candidate is left out uncopied, and counted for the status line.
TEST(CaptureThread, BeforeTheLockOnlyCandidatesAreSent) {
  struct Case {
    const char* name;
    std::optional<std::string> manual_device;
    Bytes sent;  // the first payload bytes that reach the channel
    SkippedPackets skipped;
  };
  const Case cases[] = {
      {"automatic", std::nullopt, {0x0E}, {2, 1}},
      {"this device chosen", " WIRED ", {0x0E}, {2, 1}},
      {"another device chosen", "Wi-Fi", {}, {3, 2}},
  };
  for (const auto& c : cases) {
    FakeLibrary fake;
    g_fake = &fake;
    // Ahead of the connection's first marker payload: once it has shown one,
    // every later payload of it goes on, so that its orderer has no holes.
    fake.frames = {ethernet(segment({1, 2, 3, 4})), ethernet(segment({0x17, 0x03, 0x03, 0x0E, 0x00, 0x36})),
                   ethernet(segment(kPayload))};
    fake.times.assign(3, {1'700'000'000, 0});
    auto detector = std::make_shared<CombatPortDetector>();
    detector->set_manual_device(c.manual_device);
    (void)take_skipped_packets();
    auto channel = PacketChannel::make(16);
    auto running = std::make_shared<std::atomic<bool>>(true);
    capture_thread({"eth0", "Wired", std::make_shared<const PcapApi>(fake_api()), running, channel.sender, detector});
    Bytes sent;
    while (auto p = channel.receiver.try_recv()) sent.push_back(p->payload.at(0));
    EXPECT_EQ(sent, c.sent) << c.name;
    const auto skipped = take_skipped_packets();
    ASSERT_EQ(skipped.size(), 1u) << c.name;
    EXPECT_EQ(skipped[0].first, "Wired");
    EXPECT_EQ(skipped[0].second.packets, c.skipped.packets) << c.name;
    EXPECT_EQ(skipped[0].second.marker_packets, c.skipped.marker_packets) << c.name;
  }
}

TEST(StartCapture, OpensEveryDeviceWithAddressesOnce) {
  FakeLibrary fake;
  g_fake = &fake;
  auto channel = PacketChannel::make(16);
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto loader = [] { return Result<PcapApi>(fake_api()); };
  start_capture(running, channel.sender, loader, std::chrono::milliseconds(0));
  start_capture(running, channel.sender, loader, std::chrono::milliseconds(0));
  channel.sender = PacketSender();
  // Each capture thread ends at once (-2) and drops its sender; the channel closes
  // when the last one is gone.
  EXPECT_FALSE(channel.receiver.recv());
  std::lock_guard lock(fake.mutex);
  std::sort(fake.opened.begin(), fake.opened.end());
  EXPECT_EQ(fake.opened, (std::vector<std::string>{"eth0", "lo"}));  // "any" has no addresses
  EXPECT_TRUE(running->load());
}

TEST(StartCapture, FailuresClearTheRunningFlag) {
  FakeLibrary fake;
  fake.list_nothing = true;
  g_fake = &fake;
  auto channel = PacketChannel::make(16);
  auto running = std::make_shared<std::atomic<bool>>(false);
  start_capture(running, channel.sender, [] { return Result<PcapApi>(fake_api()); });
  EXPECT_FALSE(running->load());
  start_capture(running, channel.sender, [] { return Result<PcapApi>(Err("no library")); });
  EXPECT_FALSE(running->load());
  EXPECT_TRUE(fake.opened.empty());
}

}  // namespace
