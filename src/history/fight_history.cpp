#include "history/fight_history.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/data_file.hpp"
#include "base/logger.hpp"
#include "base/name_text.hpp"
#include "base/text.hpp"

namespace quorrix {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "quorrix_dps_meter_lib::history::fight_history";

std::string os_error_text(int err) { return std::system_category().message(err); }

// The whole history file as UTF-8 text: a regular file of at most the cap,
// not reached through a link.
Result<std::string> read_text_file(const fs::path& path) {
  auto text = read_data_file(path, kMaxFightFileBytes);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return Err("stream did not contain valid UTF-8");
  return text;
}

// The file's stem must be the id inside it: the list offers the id for load and
// delete, which go by file name.
Result<void> check_stored_id(const fs::path& path, const FightRecord& record) {
  const std::string stem = path.filename().string().substr(0, path.filename().string().size() - 5);
  if (record.id == stem) return {};
  return Err("it holds the fight " + quote_text(record.id) + ", not " + quote_text(stem));
}

Result<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return Err(os_error_text(errno));
  return {};
}

// Visits the folder's entries with the extension "json" in listing order; false
// when the folder cannot be listed. Entries that fail to read are passed over.
template <class Visit> bool for_each_json_entry(const fs::path& folder, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (has_json_extension(it->path().filename().string())) visit(*it);
  }
  return true;
}

void sort_newest_first(std::vector<FightSummary>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const FightSummary& a, const FightSummary& b) { return a.start_time_ms > b.start_time_ms; });
}

FightSummary summary_of(FightRecord&& r) {
  FightSummary s;
  s.member_jobs = member_jobs(r);
  s.id = std::move(r.id);
  s.boss_name = std::move(r.boss_name);
  s.target_id = r.target_id;
  s.start_time_ms = r.start_time_ms;
  s.duration_ms = r.duration_ms;
  s.total_damage = r.total_damage;
  s.jobs = std::move(r.jobs);
  s.job_ids = std::move(r.job_ids);
  s.is_train = r.is_train;
  s.is_live = false;
  s.app_version = std::move(r.app_version);
  s.mob_code = r.mob_code;
  s.dungeon_id = r.dungeon_id;
  return s;
}

bool only_digits_hash_star(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; });
}

}  // namespace

Result<void> validate_fight_id(std::string_view id) {
  if (id.empty() || id.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos ||
      id.find("..") != std::string_view::npos)
    return Err("Invalid fight id: " + quote_text(id));
  return {};
}

Result<fs::path> fight_file_path(const fs::path& folder, std::string_view id, std::string_view suffix) {
  QX_TRY_VOID(validate_fight_id(id));
  std::string name(id);
  name += suffix;
  return folder / name;
}

bool has_json_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && file_name.substr(dot + 1) == "json";
}

HistoryStamp history_dir_stamp(const fs::path& folder) {
  HistoryStamp stamp;
  for_each_json_entry(folder, [&](const fs::directory_entry& e) {
    ++stamp.count;
    std::error_code ec;
    const auto t = e.last_write_time(ec);
    if (ec) return;
    const std::int64_t ticks = t.time_since_epoch().count();
    if (!stamp.newest || ticks > *stamp.newest) stamp.newest = ticks;
  });
  return stamp;
}

std::optional<PruneKey> read_prune_key(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto summary = FightSummary::from_json(*text);
  if (!summary) return std::nullopt;
  return PruneKey{summary->start_time_ms, path};
}

std::vector<PruneKey> collect_prune_keys(const fs::path& folder) {
  std::vector<PruneKey> keys;
  for_each_json_entry(folder, [&](const fs::directory_entry& e) {
    if (auto key = read_prune_key(e.path())) keys.push_back(std::move(*key));
  });
  return keys;
}

std::vector<std::string> member_jobs(const FightRecord& record) {
  const bool any_dbid = std::any_of(record.actors.begin(), record.actors.end(),
                                    [](const DetailsActorSummary& a) { return a.dbid != 0; });
  std::vector<std::string> jobs;
  for (const auto& a : record.actors) {
    if (a.job.empty()) continue;
    const bool member = any_dbid ? a.dbid != 0 : (a.nickname.empty() || !only_digits_hash_star(a.nickname));
    if (member) jobs.push_back(a.job);
  }
  std::sort(jobs.begin(), jobs.end());
  return jobs;
}

FightHistory::FightHistory(const fs::path& base_folder) : dir_(base_folder / "history") {
  (void)create_private_dirs(dir_);
  remove_stale_temp_files(dir_, process_start_time());
}

Result<void> FightHistory::save_fight(const FightRecord& record) {
  const fs::path path = QX_TRY(fight_file_path(dir_, record.id, ".json"));
  // Made again when it went; refused when a link stands in its place.
  if (auto made = create_private_dirs(dir_); !made) return Err("Write error: " + made.error());
  const std::string text = record.to_json_pretty();
  if (auto written = atomic_write(path, text); !written) return Err("Write error: " + written.error());
  invalidate_summary_cache();
  logging::info(kLog, "Fight saved: {}", record.id);
  prune();
  return {};
}

void FightHistory::prune() {
  if (history_dir_stamp(dir_).count <= kMaxHistoryFiles) return;
  std::vector<PruneKey> keys = collect_prune_keys(dir_);
  if (keys.size() <= kMaxHistoryFiles) return;
  std::stable_sort(keys.begin(), keys.end(),
                   [](const PruneKey& a, const PruneKey& b) { return a.start_time_ms < b.start_time_ms; });
  for (std::size_t i = 0; i < keys.size() - kMaxHistoryFiles; ++i) {
    if (auto removed = remove_file(keys[i].path)) logging::info(kLog, "Pruned old fight {}", keys[i].path.string());
    else logging::warn(kLog, "Could not prune {}: {}", keys[i].path.string(), removed.error());
  }
  invalidate_summary_cache();
}

Result<FightRecord> FightHistory::load_fight(std::string_view id) const {
  const fs::path path = QX_TRY(fight_file_path(dir_, id, ".json"));
  auto text = read_text_file(path);
  if (!text) return Err("Read error: " + text.error());
  auto record = FightRecord::from_json(*text);
  if (!record) return Err("Parse error: " + record.error());
  if (auto same = check_stored_id(path, *record); !same) return Err("Parse error: " + same.error());
  return record;
}

Result<void> FightHistory::delete_fight(std::string_view id) {
  const fs::path path = QX_TRY(fight_file_path(dir_, id, ".json"));
  // Only a file goes: a folder or other entry under the name stays.
  if (auto removed = remove_file(path); !removed) return Err("Delete error: " + removed.error());
  invalidate_summary_cache();
  logging::info(kLog, "Fight deleted: {}", id);
  return {};
}

std::vector<FightSummary> FightHistory::list_fights() {
  const HistoryStamp stamp = history_dir_stamp(dir_);
  {
    std::lock_guard lock(cache_mutex_);
    if (cached_list_ && cached_stamp_ == stamp) return *cached_list_;
  }
  ++scans_;
  std::vector<FightSummary> list;
  for_each_json_entry(dir_, [&](const fs::directory_entry& e) {
    auto text = read_text_file(e.path());
    if (!text) return report_skipped(e.path(), text.error());
    auto record = FightRecord::from_json(*text);
    if (!record) return report_skipped(e.path(), record.error());
    if (auto same = check_stored_id(e.path(), *record); !same) return report_skipped(e.path(), same.error());
    list.push_back(summary_of(std::move(*record)));
  });
  sort_newest_first(list);
  std::lock_guard lock(cache_mutex_);
  cached_stamp_ = stamp;
  cached_list_ = list;
  return list;
}

void FightHistory::report_skipped(const fs::path& path, const std::string& why) {
  {
    std::lock_guard lock(cache_mutex_);
    if (!reported_.insert(path.string()).second) return;
  }
  logging::debug(kLog, "Skipped history file {}: {}", path.string(), why);
}

void FightHistory::invalidate_summary_cache() {
  std::lock_guard lock(cache_mutex_);
  cached_list_.reset();
}

}  // namespace quorrix
