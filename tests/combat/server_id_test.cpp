/*
 * Checks how the local player's server id is chosen from several sources, and the name lookups and
 * roster snapshots kept in the same storage. One test sets the sources by hand to pin down their
 * order; another feeds encoded records through the decoder, so the stored state comes from the
 * real path. A server id of 0 means that none is known.
 */
#include <gtest/gtest.h>

#include "combat/nicknames.hpp"
#include "combat/party.hpp"
#include "support/decoder_fixture.hpp"
#include "support/identity_records.hpp"

using namespace quorrix;

// The sources are tried in order: the server stored for the local nickname, the self record's
// server, the roster row with the local nickname, then the server found on the largest number of
// rows.
TEST(LocalServerId, NicknameSelfRecordThenTheMostCommonRowServer) {
  struct Case {
    const char* name;
    std::optional<std::string> local_nickname;
    std::uint16_t self_server;
    std::vector<std::pair<std::string, std::uint16_t>> rows;
    std::uint16_t expected;
  };
  // In the first case " Aria " is trimmed to "Aria", so 1200 wins over both 1500 and 1700. In the
  // tie, 1001 and 1002 have one row each and the lower id wins. A row with server 0 yields no
  // server.
  const Case cases[] = {
      {"nickname server first", " Aria ", 1500, {{"Aria", 1700}}, 1200},
      {"self record next", "Bo", 1500, {{"Bo", 1700}}, 1500},
      {"own roster row", "Bo", 0, {{"Bo", 1700}, {"Cy", 1001}}, 1700},
      {"most rows", std::nullopt, 0, {{"A", 1001}, {"B", 1001}, {"C", 1002}}, 1001},
      {"tie goes low", std::nullopt, 0, {{"A", 1002}, {"B", 1001}}, 1001},
      {"blank nickname uses self", "  ", 1500, {{"A", 1002}}, 1500},
      {"nothing", std::nullopt, 0, {{"A", 0}}, 0},
  };
  for (const auto& c : cases) {
    DataStorage s;
    {
      auto d = s.write();
      d->local_player_nickname = c.local_nickname;
      d->self_server_id = c.self_server;
      // Present in every case, yet it may only decide the one whose trimmed local nickname is
      // "Aria".
      d->nickname_servers["Aria"] = 1200;
      for (const auto& [name, server] : c.rows) d->party_rows[name] = PartyRow{.name = name, .server_id = server};
    }
    EXPECT_EQ(local_server_id(s), c.expected) << c.name;
  }
}

// A later self record replaces what an earlier one said: after "$ab12" with server 0, the 1001
// that came with "Alice" must not linger.
TEST(LocalServerId, FollowsTheGamesSelfRecords) {
  using qxtest::message;
  using qxtest::self_record;
  constexpr std::uint16_t kAnyOpcode = 0x0101;
  struct Case {
    const char* what;
    std::vector<qxtest::ByteVec> records;
    bool drop_local_nickname;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {"an unnamed character has no server",
       {self_record(5000, "Alice", 1001, 30, 45), self_record(5000, "$ab12", 0, 30, 45)}, false, 0},
      {"the self record's server outlives the nickname", {self_record(5000, "Alice", 2500, 30, 45)}, true, 2500},
  };
  for (const auto& c : cases) {
    qxtest::DecoderFixture f;
    for (const auto& r : c.records) f.feed(message(kAnyOpcode, r));
    // With the nickname gone, 2500 can only come from the server id kept from the self record.
    if (c.drop_local_nickname) f.storage->write()->local_player_nickname.reset();
    EXPECT_EQ(local_server_id(*f.storage), c.expected) << c.what;
  }
}

// Lookups are case-sensitive in both directions. The server lookup trims its argument first,
// including the ideographic space U+3000, and answers 0 for an unknown name.
TEST(NicknameLookups, ExactNamesAndTrimmedServers) {
  DataStorage s;
  {
    auto d = s.write();
    d->nicknames[5] = "name";
    d->nickname_servers["Aria"] = 1001;
  }
  EXPECT_FALSE(entity_of_nickname(s, "Name"));
  EXPECT_EQ(entity_of_nickname(s, "name"), 5u);
  EXPECT_EQ(server_id_of_nickname(s, "\u3000Aria "), 1001);
  EXPECT_EQ(server_id_of_nickname(s, "aria"), 0);
  EXPECT_EQ(nickname_of(s, 5), "name");
}

// A roster obtained before the install is a snapshot: it keeps its empty key set while new callers
// see the installed one.
TEST(SupporterRoster, InstallReplacesWholeAndOldHoldersKeepTheirCopy) {
  DataStorage s;
  auto before = s.supporter_roster();
  install_supporter_roster(s, SupporterRoster{.label = "salt", .keys = {1, 2}, .kind = 1});
  EXPECT_TRUE(before->keys.empty());
  EXPECT_EQ(s.supporter_roster()->label, "salt");
  EXPECT_EQ(s.supporter_roster()->keys.size(), 2u);
}
