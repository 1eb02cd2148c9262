#pragma once
// The battle history: one pretty-printed FightRecord per fight in the folder
// "history" of the application data folder, named by the fight id plus ".json",
// pruned to the 500 fights that started last. The listing is cached and rebuilt
// only when the folder's stamp (file count, newest write time) moves.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/data_file.hpp"
#include "base/result.hpp"
#include "records/fight_record.hpp"

namespace quorrix {

inline constexpr std::size_t kMaxHistoryFiles = 500;
// A history file larger than this is not read (a record of a long fight is a few MB).
inline constexpr std::uint64_t kMaxFightFileBytes = 64ull << 20;

// Rejects an id that is empty, holds "/", ":", "\" or NUL, or contains "..":
// "Invalid fight id: {}" with the id quoted. Every id that names a file goes
// through here first, also an id read from inside a file.
Result<void> validate_fight_id(std::string_view id);

// folder / (id + suffix) for a valid id, else the rejection of validate_fight_id.
Result<std::filesystem::path> fight_file_path(const std::filesystem::path& folder, std::string_view id,
                                              std::string_view suffix);

// The part of a file name after its last dot is exactly "json" (a leading dot
// does not start an extension).
bool has_json_extension(std::string_view file_name);

struct HistoryStamp {
  std::uint64_t count = 0;              // entries with the extension "json"
  std::optional<std::int64_t> newest;   // their largest last-write time, file-system ticks
  // Every entry's name, size, inode, write and change time, folded: a file
  // rewritten in the tick of the newest write still changes the stamp.
  std::uint64_t digest = 0;
  bool operator==(const HistoryStamp&) const = default;
};

// An unreadable folder gives count 0 and no newest time. Opens no file.
HistoryStamp history_dir_stamp(const std::filesystem::path& folder);
HistoryStamp history_dir_stamp(const OpenedFolder& folder);

struct PruneKey {
  std::int64_t start_time_ms = 0;
  std::filesystem::path path;
};

// The start time of a readable history file, none when it cannot be read as a summary.
std::optional<PruneKey> read_prune_key(const OpenedFolder& folder, std::string_view name);
// Keys of the folder's readable "json" files in listing order; empty when it cannot be listed.
std::vector<PruneKey> collect_prune_keys(const std::filesystem::path& folder);
std::vector<PruneKey> collect_prune_keys(const OpenedFolder& folder);

// Class names of the fight's real members, sorted by bytes, one per member.
std::vector<std::string> member_jobs(const FightRecord& record);

class FightHistory {
 public:
  // The folder is base / "history", created owner-only when missing; a failure
  // to create it shows later as failing saves. Temporary files that killed saves
  // left there are removed.
  explicit FightHistory(const std::filesystem::path& base_folder);

  const std::filesystem::path& folder() const { return dir_; }

  // "Invalid fight id: {}", "Serialization error: {}", "Write error: {}".
  // Pruning never makes a save fail.
  Result<void> save_fight(const FightRecord& record);
  // "Invalid fight id: {}", "Read error: {}", "Parse error: {}" (also when the
  // file holds another fight's id).
  Result<FightRecord> load_fight(std::string_view id) const;
  // "Invalid fight id: {}", "Delete error: {}".
  Result<void> delete_fight(std::string_view id);
  // Newest first; an unreadable folder lists as empty. Files that cannot be read
  // as a record, and files whose stored id is not their name, are left out (each
  // told once at debug level).
  std::vector<FightSummary> list_fights();

  void invalidate_summary_cache();
  // How often list_fights has read the folder's files instead of answering from its cache.
  std::uint64_t scan_count() const { return scans_.load(); }
  // How many history files list_fights has read and parsed in all.
  std::uint64_t files_read() const { return files_read_.load(); }

 private:
  // What one history file gave when it was last read: its summary, or none when
  // it was skipped. A scan takes it again while the file's name, size, write
  // and change time and inode are unchanged.
  struct FileSummary {
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::optional<std::filesystem::file_time_type> written;
    std::optional<std::filesystem::file_time_type> changed;
    std::optional<FightSummary> summary;
    bool same_file(const OpenedFolder::Entry& e) const {
      return written && changed && inode != 0 && e.written == written && e.changed == changed && e.inode == inode &&
             e.size == size;
    }
  };

  void prune();
  void report_skipped(const std::filesystem::path& path, const std::string& why);
  FileSummary read_summary(const OpenedFolder& folder, const OpenedFolder::Entry& entry);

  std::filesystem::path dir_;
  std::mutex cache_mutex_;
  HistoryStamp cached_stamp_;
  std::optional<std::vector<FightSummary>> cached_list_;
  std::unordered_map<std::string, FileSummary> file_summaries_;  // by file name, under cache_mutex_
  std::unordered_set<std::string> reported_;  // bad files already told, under cache_mutex_
  std::atomic<std::uint64_t> scans_{0};
  std::atomic<std::uint64_t> files_read_{0};
};

}  // namespace quorrix
