// meter-dev history over a fresh data folder: 501 saves leave the 500 fights that
// started last, and a load prints the saved record's compact form unchanged.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "records/fight_record.hpp"
#include "support/temp_dir.hpp"

namespace quorrix {
namespace {

namespace fs = std::filesystem;

// status is what pclose returns: 0 when the command exits with 0, otherwise an encoded wait status
// and not the plain exit code.
struct CliRun {
  int status;
  std::string out;
};

// A shell reads args, so spaces split words unless the caller quotes them. Only standard output is
// captured.
CliRun meter_dev(const std::string& args) {
  const std::string cmd = std::string(QX_METER_DEV) + " history " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  // Reads until the pipe is empty, so the command can finish writing before pclose waits for it.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return {::pclose(p), out};
}

TEST(HistoryCommand, FiveHundredOneSavesKeepTheFiveHundredLatestStarts) {
  qxtest::TempDir tmp;
  fs::create_directory(tmp / "in");
  std::string files;
  std::string oldest_id, kept_id, kept_text;
  // Starting from the largest value lets the first record become the oldest so far.
  std::int64_t oldest = INT64_MAX;
  for (int i = 0; i < 501; ++i) {
    FightRecord r;
    r.id = fmt::format("fight_{:03}", i);
    r.boss_name = "Training Dummy";
    // Start times are a shuffle of 501 distinct seconds, so save order is not start order.
    r.start_time_ms = 1765800000000 + static_cast<std::int64_t>((i * 7919 + 250) % 501) * 1000;
    r.duration_ms = 20000;
    r.jobs = {"검성"};
    r.buffs.emplace();
    const std::string text = r.to_json();
    qxtest::write_file(tmp / "in" / (r.id + ".json"), text);
    files += " " + (tmp / "in" / (r.id + ".json")).string();
    if (r.start_time_ms < oldest) oldest = r.start_time_ms, oldest_id = r.id;
    if (i == 7) kept_id = r.id, kept_text = text;
  }
  // Were the first save also the oldest fight, pruning by save order would pass as well. The shift
  // is 0 seconds at i = 235 and 250 at i = 0, so the two differ.
  ASSERT_NE(oldest_id, "fight_000");
  ASSERT_NE(oldest_id, kept_id);

  const CliRun saved = meter_dev("--dir " + tmp.path().string() + " save" + files);
  EXPECT_EQ(saved.status, 0);
  EXPECT_EQ(std::count(saved.out.begin(), saved.out.end(), '\n'), 501);

  const fs::path history = tmp / "history";
  // Counts every entry of the folder, so a leftover temporary file would fail this too.
  EXPECT_EQ(std::distance(fs::directory_iterator(history), {}), 500);
  EXPECT_FALSE(fs::exists(history / (oldest_id + ".json")));

  const CliRun loaded = meter_dev("--dir " + tmp.path().string() + " load " + kept_id);
  EXPECT_EQ(loaded.status, 0);
  EXPECT_EQ(loaded.out, kept_text + "\n");

  const CliRun listed = meter_dev("--dir " + tmp.path().string() + " list");
  // One brace per fight holds only while a listed row contains no nested object.
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '{'), 500);
  EXPECT_EQ(meter_dev("--dir " + tmp.path().string() + " load " + oldest_id).status != 0, true);
}

TEST(HistoryCommand, TemporaryFilesOfAKilledSaveAreGoneAfterTheNextStart) {
  qxtest::TempDir dir;
  fs::create_directories(dir / "history");
  // What a save killed between its write and its rename leaves behind.
  const fs::path leftover = dir / "history" / "f1.json.999999999.0.tmp";
  // The text is cut off on purpose, since it has to be removed without being readable as a fight.
  qxtest::write_file(leftover, "{\n  \"id\": \"f1\",");
  fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  qxtest::write_file(dir / "history" / "f1.json", FightRecord{.id = "f1"}.to_json_pretty());
  const auto run = meter_dev("--dir '" + dir.path().string() + "' list");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\"id\":\"f1\""), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(leftover));
}

}  // namespace
}  // namespace quorrix
