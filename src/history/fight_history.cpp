/*
 * Keeps fights as one JSON file each in a history folder, and saves, loads, lists, deletes and
 * prunes them. Ids are checked before they become file names, and the file work of an operation
 * goes through a folder it opens once. Listing is cached at two levels: the whole list under a
 * stamp of the folder, and one summary per file under that file's size, inode and times. Saving,
 * deleting and pruning drop the cached list, and the next listing rereads only files that changed.
 * cache_mutex_ guards the caches and is not held while files are read.
 */
#include "history/fight_history.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "base/atomic_file.hpp"
#include "base/data_file.hpp"
#include "base/hashing.hpp"
#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/name_text.hpp"
#include "base/text.hpp"

namespace quorrix {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "quorrix_dps_meter_lib::history::fight_history";

// The whole history file as UTF-8 text: a regular file of at most the cap,
// not reached through a link, in the opened folder.
Result<std::string> read_text_file(const OpenedFolder& folder, std::string_view name) {
  auto text = folder.read_file(name, kMaxFightFileBytes);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return Err("stream did not contain valid UTF-8");
  return text;
}

// The file's stem must be the id inside it: the list offers the id for load and
// delete, which go by file name.
Result<void> check_stored_id(const fs::path& path, const FightRecord& record) {
  // The 5 is the length of ".json", so callers must pass a path with that ending: "abc.json" gives
  // "abc". A shorter name would make the subtraction wrap.
  const std::string stem = path.filename().string().substr(0, path.filename().string().size() - 5);
  if (record.id == stem) return {};
  return Err("it holds the fight " + log_quoted(record.id) + ", not " + log_quoted(stem));
}

// Visits the opened folder's entries with the extension "json" in listing order.
template <class Visit> void for_each_json_entry(const OpenedFolder& folder, Visit visit) {
  for (const auto& e : folder.list())
    if (has_json_extension(e.name)) visit(e);
}

void sort_newest_first(std::vector<FightSummary>& list) {
  // Stable, so fights with equal start times keep their listing order.
  std::stable_sort(list.begin(), list.end(),
                   [](const FightSummary& a, const FightSummary& b) { return a.start_time_ms > b.start_time_ms; });
}

// Consumes the record: strings and lists are moved out, so the caller must not use it afterwards.
// A fight from a file is never live.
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

// True for an empty name as well, so member_jobs tests for that case first.
bool only_digits_hash_star(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; });
}

}  // namespace

Result<void> validate_fight_id(std::string_view id) {
  // The explicit length 4 keeps the NUL in the set of refused characters; a plain literal would
  // end before it. Two dots are refused anywhere, so "a..b" fails too, not only a path step
  // upwards.
  if (id.empty() || id.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos ||
      id.find("..") != std::string_view::npos)
    return Err("Invalid fight id: " + quote_text(id));
  return {};
}

// The id is checked before anything is appended, so a valid result names an entry directly inside
// the folder.
Result<fs::path> fight_file_path(const fs::path& folder, std::string_view id, std::string_view suffix) {
  QX_TRY_VOID(validate_fight_id(id));
  std::string name(id);
  name += suffix;
  return folder / name;
}

bool has_json_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // The dot must not come first, so a file called just ".json" has no extension. The case is
  // exact: "a.JSON" does not count.
  return dot != std::string_view::npos && dot != 0 && file_name.substr(dot + 1) == "json";
}

// A folder that cannot be opened gives the default stamp, the same one list_fights uses in that
// case.
HistoryStamp history_dir_stamp(const fs::path& folder) {
  auto opened = OpenedFolder::open(folder);
  if (!opened) return {};
  return history_dir_stamp(*opened);
}

HistoryStamp history_dir_stamp(const OpenedFolder& folder) {
  HistoryStamp stamp;
  // The digest covers name, size, inode and whichever times are known, so replacing a file changes
  // it even when the count stays the same. The sum may wrap, which does no harm because stamps are
  // only compared for equality.
  for_each_json_entry(folder, [&](const OpenedFolder::Entry& e) {
    ++stamp.count;
    // Summed, so the order of the listing does not matter.
    std::uint64_t h = hash_bytes(0, e.name);
    h = hash_value(h, e.size);
    h = hash_value(h, e.inode);
    if (e.written) h = hash_value(h, static_cast<std::int64_t>(e.written->time_since_epoch().count()));
    if (e.changed) h = hash_value(h, static_cast<std::int64_t>(e.changed->time_since_epoch().count()));
    stamp.digest += h;
    // An entry without a write time still counts and adds to the digest, but has no say in the
    // newest time.
    if (!e.written) return;
    const std::int64_t ticks = e.written->time_since_epoch().count();
    if (!stamp.newest || ticks > *stamp.newest) stamp.newest = ticks;
  });
  return stamp;
}

// A file that cannot be read or parsed gives no key, which keeps it out of pruning: without a
// start time its age is unknown.
std::optional<PruneKey> read_prune_key(const OpenedFolder& folder, std::string_view name) {
  auto text = read_text_file(folder, name);
  if (!text) return std::nullopt;
  auto summary = FightSummary::from_json(*text);
  if (!summary) return std::nullopt;
  return PruneKey{summary->start_time_ms, folder.path() / std::string(name)};
}

std::vector<PruneKey> collect_prune_keys(const fs::path& folder) {
  auto opened = OpenedFolder::open(folder);
  if (!opened) return {};
  return collect_prune_keys(*opened);
}

std::vector<PruneKey> collect_prune_keys(const OpenedFolder& folder) {
  std::vector<PruneKey> keys;
  for_each_json_entry(folder, [&](const OpenedFolder::Entry& e) {
    if (auto key = read_prune_key(folder, e.name)) keys.push_back(std::move(*key));
  });
  return keys;
}

// Lists the jobs of the group's members. If any actor has a dbid, having one decides membership
// for all of them. Otherwise the nickname does: an empty one counts, and one made only of digits,
// '#' and '*' does not, so "12#3" is left out and "Ann#3" is kept. The result is sorted and keeps
// duplicates, so two members with the same job give two entries.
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

// A failure to make the folder is ignored here, because save_fight tries again and reports it.
FightHistory::FightHistory(const fs::path& base_folder) : dir_(base_folder / "history") {
  (void)create_private_dirs(dir_);
  remove_stale_temp_files(dir_, process_start_time());
}

Result<void> FightHistory::save_fight(const FightRecord& record) {
  const fs::path path = QX_TRY(fight_file_path(dir_, record.id, ".json"));
  // Made again when it went; refused when a link stands in its place.
  if (auto made = create_private_dirs(dir_); !made) return Err("Write error: " + made.error());
  const std::string text = record.to_json_pretty();
  // A file over the cap would never be listed or loaded again: refuse it here,
  // leaving whatever the history holds under the id as it was.
  if (text.size() > kMaxFightFileBytes)
    return Err(fmt::format("Write error: the record is {} bytes, more than the {} bytes a history file may hold",
                           text.size(), kMaxFightFileBytes));
  // Written inside the folder opened once: a link swapped in later cannot take it.
  auto folder = OpenedFolder::open(dir_);
  if (!folder) return Err("Write error: " + folder.error());
  if (auto written = folder->write_file(path.filename().string(), text); !written)
    return Err("Write error: " + written.error());
  // Dropped only after the write succeeded, and before prune, which may return early without
  // dropping anything.
  invalidate_summary_cache();
  logging::info(kLog, "Fight saved: {}", log_quoted(record.id));
  // Pruning reports through the log alone, so a failed removal does not turn a successful save
  // into an error.
  prune();
  return {};
}

void FightHistory::prune() {
  auto folder = OpenedFolder::open(dir_);
  if (!folder) return;
  // Counting entries needs no file contents, so the costly reading of every file happens only when
  // the folder is over the cap.
  if (history_dir_stamp(*folder).count <= kMaxHistoryFiles) return;
  std::vector<PruneKey> keys = collect_prune_keys(*folder);
  // Checked again because unreadable files have no key, so there may be fewer keys than entries.
  // This also keeps the subtraction below from wrapping.
  if (keys.size() <= kMaxHistoryFiles) return;
  // Oldest first, so the surplus sits at the front: with two keys over the cap, indices 0 and 1
  // are removed. Age is the fight's start time, not the file's, so a fight just saved can itself
  // be pruned if it began before all the others.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const PruneKey& a, const PruneKey& b) { return a.start_time_ms < b.start_time_ms; });
  for (std::size_t i = 0; i < keys.size() - kMaxHistoryFiles; ++i) {
    if (auto removed = folder->remove_file(keys[i].path.filename().string())) logging::info(kLog, "Pruned old fight {}", log_quoted(keys[i].path.string()));
    else logging::warn(kLog, "Could not prune {}: {}", log_quoted(keys[i].path.string()), removed.error());
  }
  invalidate_summary_cache();
}

// Each stage has its own prefix: "Read error" for the folder or file, "Parse error" for the
// contents, including a record whose id differs from the file name. An invalid id returns before
// the disk is touched.
Result<FightRecord> FightHistory::load_fight(std::string_view id) const {
  const fs::path path = QX_TRY(fight_file_path(dir_, id, ".json"));
  auto folder = OpenedFolder::open(dir_);
  if (!folder) return Err("Read error: " + folder.error());
  auto text = read_text_file(*folder, path.filename().string());
  if (!text) return Err("Read error: " + text.error());
  auto record = FightRecord::from_json(*text);
  if (!record) return Err("Parse error: " + record.error());
  if (auto same = check_stored_id(path, *record); !same) return Err("Parse error: " + same.error());
  return record;
}

Result<void> FightHistory::delete_fight(std::string_view id) {
  const fs::path path = QX_TRY(fight_file_path(dir_, id, ".json"));
  auto folder = OpenedFolder::open(dir_);
  if (!folder) return Err("Delete error: " + folder.error());
  // Only a file goes: a folder or other entry under the name stays.
  if (auto removed = folder->remove_file(path.filename().string()); !removed)
    return Err("Delete error: " + removed.error());
  invalidate_summary_cache();
  logging::info(kLog, "Fight deleted: {}", log_quoted(id));
  return {};
}

std::vector<FightSummary> FightHistory::list_fights() {
  // A link in the folder's place lists as an unreadable folder: empty.
  auto folder = OpenedFolder::open(dir_);
  // The stamp is taken before any file is read. If a file changes during the scan, the list is
  // stored under the older stamp, and the next call sees a mismatch and scans again.
  const HistoryStamp stamp = folder ? history_dir_stamp(*folder) : HistoryStamp{};
  {
    std::lock_guard lock(cache_mutex_);
    if (cached_list_ && cached_stamp_ == stamp) return *cached_list_;
  }
  ++scans_;
  std::vector<FightSummary> list;
  // Only the files that changed since the last scan are read again.
  std::unordered_map<std::string, FileSummary> scanned;
  if (folder) {
    for_each_json_entry(*folder, [&](const OpenedFolder::Entry& e) {
      std::optional<FileSummary> file;
      {
        // Locked only for the look-up and the copy. read_summary can reach report_skipped, which
        // takes the same mutex, so the lock must be released before it is called.
        std::lock_guard lock(cache_mutex_);
        if (auto it = file_summaries_.find(e.name); it != file_summaries_.end() && it->second.same_file(e))
          file = it->second;
      }
      if (!file) file = read_summary(*folder, e);
      if (file->summary) list.push_back(*file->summary);
      // Files that gave no summary are remembered too, so a broken file is not read again until it
      // changes.
      scanned.insert_or_assign(e.name, std::move(*file));
    });
  }
  sort_newest_first(list);
  std::lock_guard lock(cache_mutex_);
  cached_stamp_ = stamp;
  cached_list_ = list;
  // Replaced whole, so entries of files that have left the folder disappear with the old map.
  file_summaries_ = std::move(scanned);
  return list;
}

FightHistory::FileSummary FightHistory::read_summary(const OpenedFolder& folder, const OpenedFolder::Entry& e) {
  ++files_read_;
  // The identity comes from the listing and is set before reading. Every early return below
  // therefore still yields an entry that same_file can recognize, just without a summary.
  FileSummary file{e.size, e.inode, e.written, e.changed, std::nullopt};
  const fs::path path = dir_ / e.name;
  auto text = read_text_file(folder, e.name);
  if (!text) {
    report_skipped(path, text.error());
    return file;
  }
  auto record = FightRecord::from_json(*text);
  if (!record) {
    report_skipped(path, record.error());
    return file;
  }
  if (auto same = check_stored_id(path, *record); !same) {
    report_skipped(path, same.error());
    return file;
  }
  file.summary = summary_of(std::move(*record));
  return file;
}

void FightHistory::report_skipped(const fs::path& path, const std::string& why) {
  {
    std::lock_guard lock(cache_mutex_);
    // The insert fails for a path already reported, so each skipped file is logged once per
    // FightHistory object, even if it later fails for another reason.
    if (!reported_.insert(path.string()).second) return;
  }
  logging::debug(kLog, "Skipped history file {}: {}", log_quoted(path.string()), why);
}

// Only the combined list goes. The per-file summaries stay, as each is checked against its file
// before it is used again.
void FightHistory::invalidate_summary_cache() {
  std::lock_guard lock(cache_mutex_);
  cached_list_.reset();
}

}  // namespace quorrix
