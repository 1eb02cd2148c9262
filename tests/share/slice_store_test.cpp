/*
 * Exercises the folder of saved slices: the small status record beside each slice, listing,
 * pruning and deleting, and saving a blinded, compressed slice from packets held in memory. Slices
 * and status files share the fight's id as their name and sit in "slices" under the data folder,
 * while the "history" folder beside it decides what pruning removes. Most tests lay out files by
 * hand, call the store and then look at what is left on disk. The last ones use large inputs,
 * where slow lookups or entries mixed up between fights would show.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "combat/data_storage.hpp"
#include "records/actor_summary.hpp"
#include "records/fight_record.hpp"
#include "share/slice_store.hpp"
#include "support/slice_fixtures.hpp"
#include "support/stream_builder.hpp"
#include "support/temp_dir.hpp"

using namespace quorrix;
using namespace qxtest;
using qxtest::TempDir;
namespace fs = std::filesystem;

namespace {


// Creates the missing parent folders, so a test can place a file before the store has made its
// own. The temporary stream closes at the end of the statement, so the text is on disk when the
// helper returns.
void write_at(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

ByteVec gunzip(const ByteVec& packed) {
  z_stream z{};
  // 15 asks zlib for its largest window, and adding 16 makes it accept a gzip wrapper alone, so a
  // raw or zlib-wrapped stream fails here.
  inflateInit2(&z, 15 + 16);
  // The output is fixed at 1 MiB and inflate is called once. Larger content would not reach
  // Z_STREAM_END, so test data has to stay below that size.
  ByteVec out(1 << 20);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // EXPECT is used because ASSERT returns without a value, which does not compile in a function
  // that returns a vector.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

}  // namespace

TEST(SliceMeta, ReadRules) {
  struct Case {
    const char* text;
    SliceMeta expected;
  };
  SliceMeta full{12, "https://x", "public", 3, 99, true};
  // A record may be an object or an array with the fields in their declared order. A short array
  // leaves the rest at their defaults, but a seventh element rejects everything, so the leading 1
  // is lost as well. Unknown keys are ignored, and a null url counts as none. 1.0 is not taken as
  // an integer, and 2147483648 is one more than a signed 32-bit integer holds. Text after the
  // value or invalid UTF-8 also yields the default record, not a partly filled one.
  const Case cases[] = {
      {R"({"uploaderActorId":12,"url":"https://x","visibility":"public","autoAttempts":3,"retryAtMs":99,"gaveUp":true})", full},
      {" \r\n[12,\"https://x\",\"public\",3,99,true]\t", full},
      {"[12]", SliceMeta{12, {}, {}, 0, 0, false}},
      {R"({"gaveUp":true,"extra":{"deep":[1,2]},"url":null})", SliceMeta{{}, {}, {}, 0, 0, true}},
      {R"({"gaveUp":true,"gaveUp":false})", SliceMeta{}},
      {R"({"autoAttempts":null})", SliceMeta{}},
      {R"({"autoAttempts":1.0})", SliceMeta{}},
      {R"({"uploaderActorId":2147483648})", SliceMeta{}},
      {R"({"gaveUp":true} x)", SliceMeta{}},
      {"[1,null,null,0,0,false,7]", SliceMeta{}},
      {"\"text\"", SliceMeta{}},
      {"{\"url\":\"\xC3\x28\"}", SliceMeta{}},
      {"", SliceMeta{}},
  };
  for (const auto& c : cases) EXPECT_EQ(SliceMeta::from_json(c.text), c.expected) << c.text;
}

TEST(SliceMeta, WriteFormAndUpdateKeepsOtherFields) {
  // Unset fields are written as null and not left out, and the key order is fixed, so the text can
  // be compared as a whole.
  EXPECT_EQ(SliceMeta{}.to_json(),
            R"({"uploaderActorId":null,"url":null,"visibility":null,"autoAttempts":0,"retryAtMs":0,"gaveUp":false})");
  TempDir tmp;
  const fs::path dir_path = tmp.path();
  write_at(slice_meta_path(dir_path, "f1"), R"({"url":"u","autoAttempts":2,"extra":1})");
  // Only the uploader changes: url and the attempt count are read from the old file and written
  // back. The unknown key "extra" is lost, because the file is rewritten from the six known
  // fields.
  update_slice_meta(dir_path, "f1", 5);
  std::ifstream in(slice_meta_path(dir_path, "f1"));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"uploaderActorId":5,"url":"u","visibility":null,"autoAttempts":2,"retryAtMs":0,"gaveUp":false})");
}

TEST(SliceStore, ListingPruningAndDeleting) {
  TempDir tmp;
  const fs::path dir_path = tmp.path();
  const auto slices = dir_path / "slices";
  write_at(slices / "a.json", R"({"url":"https://a"})");
  write_at(slices / "b.qxes.gz", "gz");
  write_at(slices / "c.txt", "x");
  write_at(slices / ".json", "{}");
  write_at(slices / "abcd", "x");
  auto listed = list_slice_metas(dir_path);
  // The three are a, b and the empty id that comes from the file named just ".json". c.txt and
  // abcd have neither of the two endings and are passed over.
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed["a"], (ShareStatusEntry{false, "https://a"}));
  // A slice without a status file is still listed, with no url.
  EXPECT_EQ(listed["b"], (ShareStatusEntry{true, std::nullopt}));
  EXPECT_TRUE(listed.contains(""));
  EXPECT_EQ(share_status_json({{"b", {true, {}}}}), R"({"b":{"hasSlice":true,"url":null}})");

  // Only b's fight is still in the history; a directory named like a status file stays.
  write_at(dir_path / "history" / "b.json", "{}");
  fs::create_directories(slices / "gone.json");
  // a.json has no matching file in the history and goes. c.txt has no match either but stays,
  // since pruning touches just the store's own kinds of file.
  prune_orphan_slices(dir_path);
  EXPECT_FALSE(fs::exists(slices / "a.json"));
  EXPECT_TRUE(fs::exists(slices / "b.qxes.gz"));
  EXPECT_TRUE(fs::exists(slices / "c.txt"));
  EXPECT_TRUE(fs::is_directory(slices / "gone.json"));

  // Ids that could reach outside the folder remove nothing.
  write_at(dir_path / "victim.qxes.gz", "keep");
  delete_fight_slice(dir_path / "slices" / "sub", "..\\victim");
  // Joined to the slices folder, this id would lead to victim.qxes.gz in the data folder, a file
  // that really exists, so a missing check would delete it.
  delete_fight_slice(dir_path, "../victim");
  EXPECT_TRUE(fs::exists(dir_path / "victim.qxes.gz"));
  // An ordinary id on the same folder does delete, which shows that the calls above failed because
  // of their ids.
  delete_fight_slice(dir_path, "b");
  EXPECT_FALSE(fs::exists(slices / "b.qxes.gz"));
}

// A link in place of "slices" is never followed: not listed, not pruned, not
// deleted in, whatever stands at its target.
TEST(SliceStore, ALinkInPlaceOfTheFolderIsNotFollowed) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path elsewhere = tmp / "elsewhere";
  // The url makes a followed link visible: the status read below would then differ from the
  // default record.
  write_at(elsewhere / "important.json", R"({"url":"https://x"})");
  write_at(elsewhere / "keep.qxes.gz", "gz");
  write_at(elsewhere / "f1.qxes.gz", "gz");
  write_at(elsewhere / "f1.json", "{}");
  // The history is a real, empty folder, so pruning has a valid list with no fights in it. If the
  // link were followed, all the files at its target would count as orphans.
  fs::create_directories(data / "history");
  fs::create_symlink(elsewhere, data / "slices");

  EXPECT_TRUE(list_slice_metas(data).empty());
  EXPECT_EQ(read_slice_meta(data, "important"), SliceMeta{});
  prune_orphan_slices(data);
  // f1 is a valid id and both its files exist at the target, so the link is the one thing that can
  // stop this deletion.
  delete_fight_slice(data, "f1");
  for (const char* name : {"important.json", "keep.qxes.gz", "f1.qxes.gz", "f1.json"})
    EXPECT_TRUE(fs::exists(elsewhere / name)) << name;
}

// A history folder that is a link says nothing of which fights are gone: no
// slice is pruned for it.
TEST(SliceStore, AHistoryLinkPrunesNothing) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  write_at(data / "slices" / "f1.qxes.gz", "gz");
  fs::create_directories(tmp / "elsewhere");
  fs::create_symlink(tmp / "elsewhere", data / "history");
  prune_orphan_slices(data);
  EXPECT_TRUE(fs::exists(data / "slices" / "f1.qxes.gz"));
  // With the link gone there is no history folder at all, and the same call now removes the slice.
  // A missing history therefore counts as having no fights, whereas a link in its place stops
  // pruning.
  fs::remove(data / "history");
  prune_orphan_slices(data);
  EXPECT_FALSE(fs::exists(data / "slices" / "f1.qxes.gz"));
}

TEST(SliceStore, UploaderLookup) {
  std::vector<DetailsActorSummary> actors(2);
  actors[0].actor_id = 10;
  actors[0].nickname = "Kira";
  actors[1].actor_id = 20;
  actors[1].nickname = " Lumi ";
  // A matching actor id decides by itself, without a name.
  EXPECT_EQ(find_uploader_actor(actors, 10u, std::nullopt), 10);
  // No actor has id 99, so the name is tried. Blanks are trimmed on both sides: " Lumi " in the
  // record matches "Lumi\t".
  EXPECT_EQ(find_uploader_actor(actors, 99u, std::string("Lumi\t")), 20);
  // A name that is empty after trimming matches nobody, so an unknown player is not paired with an
  // actor by accident.
  EXPECT_EQ(find_uploader_actor(actors, 99u, std::string("  ")), std::nullopt);
  EXPECT_EQ(find_uploader_actor(actors, std::nullopt, std::nullopt), std::nullopt);
}

TEST(SliceStore, SavesABlindedCompressedSlice) {
  TempDir tmp;
  const fs::path dir_path = tmp.path();
  DataStorage storage;
  {
    // The inner block ends the write handle before the same storage is passed to save_fight_slice.
    auto d = storage.write();
    PartyRow row;
    row.name = "Serah";
    row.dbid = 4242;
    // The two names come from different places, Serah from the party rows and Lumi from the
    // nicknames, so the blinding has to draw on both.
    d->party_rows["Serah"] = row;
    d->nicknames[2000] = "Lumi";
    d->local_player_id = 2000;
  }
  FightRecord record;
  record.id = "auto_1000_1700000000000";
  record.start_time_ms = 1'700'000'000'000;
  record.duration_ms = 20'000;
  DetailsActorSummary me;
  me.actor_id = 2000;
  me.nickname = "Lumi";
  record.actors.push_back(me);

  // No packets around the fight.
  auto none = save_fight_slice(dir_path, record, storage, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no packets in memory for this fight");
  // The newest packet is 5 ms older than the fight's start, so memory holds nothing from the fight
  // itself and the save is refused, although the packet is close by.
  auto before = save_fight_slice(dir_path, record, storage,
                                 {{"Client:1:2", zone_change_with("Serah"), record.start_time_ms - 5}});
  EXPECT_FALSE(before);
  EXPECT_EQ(before.error(), "no packets in memory for this fight");
  // Refused saves leave no trace: the folder is not created until there is something to write.
  EXPECT_FALSE(fs::exists(dir_path / "slices"));

  // The last packet exactly at the start passes.
  std::vector<EvidencePacket> ring = {
      {"Client:1:2", zone_change_with("Serah"), record.start_time_ms - 10},
      {"Client:1:2", zone_change_with("Lumi"), record.start_time_ms},
  };
  auto size = save_fight_slice(dir_path, record, storage, ring);
  ASSERT_TRUE(size) << size.error();
  const auto packed = read_bytes(slice_path(dir_path, record.id));
  // The returned size is that of the compressed file and not of the slice inside it.
  EXPECT_EQ(packed.size(), *size);
  const auto plain = gunzip(packed);
  ASSERT_GE(plain.size(), 46u);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 4), "QXES");
  EXPECT_FALSE(contains_text(plain, "Serah"));
  EXPECT_FALSE(contains_text(plain, "Lumi"));
  // Both names keep their pseudonyms, each with 0: Serah's listed id would leak otherwise.
  const auto table = pseudonym_table(plain);
  EXPECT_EQ(table.size(), 2u);
  for (const auto& [pseudonym, value] : table) EXPECT_EQ(value, 0u) << pseudonym;
  // The local player's id 2000 matches an actor of the record, so the save also notes that actor
  // as the uploader in the status file.
  EXPECT_EQ(read_slice_meta(dir_path, record.id).uploader_actor_id, 2000);

  // A ring that begins exactly at the fight's end passes too.
  auto at_end = save_fight_slice(dir_path, record, storage,
                                 {{"Client:1:2", zone_change_with("Lumi"), record.start_time_ms + record.duration_ms}});
  EXPECT_TRUE(at_end) << at_end.error();

  // Unsafe ids never name a file.
  record.id = "../escape";
  EXPECT_FALSE(save_fight_slice(dir_path, record, storage, ring));
  // This is where the id would lead when joined to the slices folder: one level up, into the data
  // folder.
  EXPECT_FALSE(fs::exists(dir_path / "escape.qxes.gz"));
}

TEST(SliceStore, GzipRoundTrip) {
  ByteVec data;
  // The 100,000 bytes repeat with a period of 256 and stay well within the 1 MiB that gunzip can
  // return.
  for (int i = 0; i < 100'000; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
  auto packed = gzip_bytes(data);
  ASSERT_TRUE(packed);
  // A gzip stream begins with the bytes 1F 8B, which tells it apart from a zlib-wrapped one.
  EXPECT_EQ((*packed)[0], 0x1F);
  EXPECT_EQ((*packed)[1], 0x8B);
  EXPECT_EQ(gunzip(*packed), data);
  // Empty input is no error: the result is still a complete gzip stream that unpacks to nothing.
  auto empty = gzip_bytes({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(gunzip(*empty).empty());
}

// The status of 200,000 fights is written in well under a second (minutes
// when each id is looked for among the ones before it), in id order.
TEST(SliceStore, StatusOfTwoHundredThousandFights) {
  // The map sorts its keys as text, so f1 is followed by f10 and not by f2, and f99999 comes last.
  // The expected beginning and end of the output rest on this order.
  std::map<std::string, ShareStatusEntry> entries;
  for (int i = 0; i < 200'000; ++i) entries.emplace("f" + std::to_string(i), ShareStatusEntry{i % 2 == 0, {}});
  // 7 is odd, so this entry has no slice. Its url is the one that is set, and the check in the
  // middle of the text finds it right before f70.
  entries["f7"].url = "https://x/7";
  const std::string text = share_status_json(entries);
  EXPECT_TRUE(text.starts_with(R"({"f0":{"hasSlice":true,"url":null},"f1":{"hasSlice":false,"url":null},"f10":)"))
      << text.substr(0, 120);
  EXPECT_NE(text.find(R"("f7":{"hasSlice":false,"url":"https://x/7"},"f70":)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("f99999":{"hasSlice":false,"url":null}})"));
}

// A folder of many fights is read by several readers at once: every fight keeps
// its own note, none is lost or taken by its neighbour.
TEST(SliceStore, ManyFightsEachKeepTheirOwnNote) {
  TempDir tmp;
  const fs::path slices = tmp.path() / "slices";
  fs::create_directories(slices);
  constexpr int kFights = 9'001;
  for (int i = 0; i < kFights; ++i) {
    const std::string id = "f" + std::to_string(i);
    // The remainder by 3 picks the files: 0 has a status file alone, 1 a slice alone, and 2 has
    // both. Each fight has at least one file and so must be listed, and neighbours differ in kind,
    // so a swapped entry shows up.
    if (i % 3 != 1) write_at(slices / (id + ".json"), R"({"url":"https://x/)" + std::to_string(i) + "\"}");
    if (i % 3 != 0) write_at(slices / (id + ".qxes.gz"), "gz");
  }
  const auto listed = list_slice_metas(tmp.path());
  // A wrong count ends the test at once, before the loop, where at() throws for an id that is not
  // in the list.
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kFights));
  int wrong = 0;
  for (int i = 0; i < kFights; ++i) {
    const auto& entry = listed.at("f" + std::to_string(i));
    const ShareStatusEntry expected{i % 3 != 0, i % 3 != 1 ? std::optional<std::string>("https://x/" + std::to_string(i))
                                                           : std::nullopt};
    // Mismatches are all counted but just the first five are printed, so a broad failure does not
    // flood the output with thousands of lines.
    if (entry != expected && ++wrong <= 5) ADD_FAILURE() << "f" << i << ": " << entry.to_json();
  }
  EXPECT_EQ(wrong, 0);
}
