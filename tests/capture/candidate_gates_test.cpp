// The gates before the lock: a connection becomes a candidate only through a
// payload of the game's marker bytes that is no TLS record, on the device chosen
// by hand, while candidates are let in; once it is one, each of its payloads
// goes on. A connection's first payload decides for good whether it is TLS,
// until it closes; past the bounds what is remembered is tested again.
#include "pipeline/candidate_gates.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quorrix::CandidateGates;
using quorrix::CapturedPacket;
using quorrix::ConnectionKey;
using Bytes = std::vector<std::uint8_t>;

// Five bytes, enough to be tested as a TLS record head, and no such head: this payload settles its
// connection as no TLS.
const Bytes kMarker{0x0E, 0x00, 0x36, 0x00, 0x00};
// A handshake record of version 3.1 and length 0x0010 = 16 with marker bytes in its body. Only 3
// of the 16 bytes are here, so the verdict must rest on the head alone.
const Bytes kTlsRecord{0x16, 0x03, 0x01, 0x00, 0x10, 0x0E, 0x00, 0x36};

// Addresses and destination port are fixed, so packets with the same src are one connection to the
// gates and another src makes another one.
CapturedPacket packet(Bytes payload, std::optional<std::string> device = "eth0", std::uint16_t src = 7777) {
  CapturedPacket p;
  p.src_ip = "10.0.0.1";
  p.dst_ip = "10.0.0.2";
  p.src_port = src;
  p.dst_port = 50000;
  p.payload = std::move(payload);
  p.device = std::move(device);
  return p;
}

TEST(CandidateGates, ACandidateComesInOnlyThroughAMarkerPayload) {
  struct Case {
    const char* name;
    CapturedPacket packet;
    bool known;
    bool let_in;
    // The device chosen by hand; with none, a packet's device does not matter.
    std::optional<std::string> manual;
    bool admitted;
  } cases[] = {
      {"a marker payload", packet(kMarker), false, true, std::nullopt, true},
      {"the other marker in the middle", packet({9, 9, 0x06, 0x00, 0x36}), false, true, std::nullopt, true},
      {"no marker", packet({1, 2, 3, 4}), false, true, std::nullopt, false},
      {"no marker, its connection a candidate already", packet({1, 2, 3, 4}), true, true, std::nullopt, true},
      {"two bytes", packet({0x0E, 0x00}), false, true, std::nullopt, false},
      {"one byte of a known connection", packet({0x01}), true, true, std::nullopt, true},
      {"a TLS head holding a marker", packet({0x17, 0x03, 0x03, 0x0E, 0x00, 0x36}), false, true, std::nullopt, false},
      {"candidates not let in", packet(kMarker), true, false, std::nullopt, false},
      {"another device than the one chosen", packet(kMarker), true, true, "Wi-Fi", false},
      {"the chosen device after trim and case", packet(kMarker, "  wi-fi "), false, true, "Wi-Fi", true},
      {"no device with one chosen", packet(kMarker, std::nullopt), true, true, "Wi-Fi", false},
  };
  for (const Case& c : cases) {
    // Called on the class, without an object: the verdict rests on these four arguments alone, so
    // whether the connection is known has to be passed in.
    EXPECT_EQ(CandidateGates::admits(c.packet, c.known, c.let_in, c.manual), c.admitted) << c.name;
  }
}

TEST(CandidateGates, AConnectionsFirstPayloadDecidesWhetherItIsTls) {
  struct Case {
    const char* name;
    std::vector<Bytes> payloads;  // in order, on one connection
    // One verdict for each payload at the same index; a shorter list would be read past its end
    // below.
    std::vector<bool> passes;
  } cases[] = {
      {"a TLS record first, then anything", {kTlsRecord, kMarker}, {false, false}},
      {"game bytes first, then a TLS record", {kMarker, kTlsRecord}, {true, true}},
      {"under five bytes first marks it tested", {{0x16, 0x03, 0x01}, kTlsRecord}, {true, true}},
      {"a record length of 0 is none", {{0x16, 0x03, 0x01, 0x00, 0x00}}, {true}},
      {"a record length past 16,640 is none", {{0x16, 0x03, 0x01, 0x41, 0x01}}, {true}},
      {"the longest record length", {{0x16, 0x03, 0x01, 0x41, 0x00}}, {false}},
      {"version 3.5 is none", {{0x16, 0x03, 0x05, 0x00, 0x10}}, {true}},
  };
  // The length bound is met from both sides: 0x4100 = 65 * 256 = 16,640 is still a record, 0x4101
  // = 16,641 is not.
  for (const Case& c : cases) {
    // Fresh gates for each case, because every packet here is of the same connection and the first
    // case's TLS verdict would stick to the rest.
    CandidateGates gates;
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
      EXPECT_EQ(gates.passes_tls(packet(c.payloads[i])), c.passes[i]) << c.name << " " << i;
    }
  }
}

TEST(CandidateGates, AClosedConnectionIsTestedAgain) {
  CandidateGates gates;
  const CapturedPacket tls = packet(kTlsRecord);
  EXPECT_FALSE(gates.passes_tls(tls));
  EXPECT_TRUE(gates.carries_tls(ConnectionKey::of(tls)));
  // Has to drop the TLS verdict and the mark that the connection was tested. If either stayed,
  // remembered() would not be 0.
  gates.forget(ConnectionKey::of(tls));
  EXPECT_FALSE(gates.carries_tls(ConnectionKey::of(tls)));
  EXPECT_EQ(gates.remembered(), 0u);
  EXPECT_TRUE(gates.passes_tls(packet(kMarker)));
}

TEST(CandidateGates, PastTheBoundsWhatIsRememberedIsTestedAgain) {
  // At most 2 TLS connections and 4 seen ones. The bounds take effect in bound(), not in
  // passes_tls(), so the counts may run past them between calls.
  CandidateGates gates(2, 4);
  auto on_port = [](Bytes payload, std::uint16_t port) { return packet(std::move(payload), "eth0", port); };
  // The key of port 11, the one connection said to have a stream; bound() asks the callback below
  // about it.
  const ConnectionKey streamed = ConnectionKey::of(on_port(kMarker, 11));
  auto has_stream = [&](const ConnectionKey& key) { return key == streamed; };
  // Each TLS connection is remembered twice, as TLS and as seen: 2 + 2 = 4.
  for (std::uint16_t port = 1; port <= 2; ++port) EXPECT_FALSE(gates.passes_tls(on_port(kTlsRecord, port)));
  gates.bound(has_stream);
  EXPECT_EQ(gates.remembered(), 4u) << "two TLS connections, seen, are within the bound";
  EXPECT_FALSE(gates.passes_tls(on_port(kTlsRecord, 3)));
  // Before the next bound() there are 3 TLS and 5 seen (ports 1, 2, 3, 11, 12). Dropping the three
  // TLS connections from both leaves ports 11 and 12.
  for (std::uint16_t port = 11; port <= 12; ++port) EXPECT_TRUE(gates.passes_tls(on_port(kMarker, port)));
  gates.bound(has_stream);
  // Three TLS connections are past their bound of 2: forgotten, seen ones too;
  // the 2 seen that are left are within theirs.
  EXPECT_EQ(gates.remembered(), 2u);
  EXPECT_TRUE(gates.passes_tls(on_port(kMarker, 1))) << "tested again: game bytes now";
  // Seen are now ports 11, 12, 1 and 13, exactly the bound of 4, so nothing goes.
  EXPECT_TRUE(gates.passes_tls(on_port(kMarker, 13)));
  gates.bound(has_stream);
  EXPECT_EQ(gates.remembered(), 4u) << "four seen are within the bound";
  // Ports 14 and 15 bring the seen to 6. Only port 11 has a stream, so the other five are
  // forgotten, port 12 among them.
  for (std::uint16_t port = 14; port <= 15; ++port) gates.passes_tls(on_port(kMarker, port));
  gates.bound(has_stream);
  EXPECT_EQ(gates.remembered(), 1u) << "past 4 seen, only the one with a stream stays";
  EXPECT_FALSE(gates.passes_tls(on_port(kTlsRecord, 12))) << "tested again: a TLS record now";
}

}  // namespace
