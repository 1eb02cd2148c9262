#pragma once
// Every preference and window position, as a map from key to text value kept in
// settings.json in the application data folder. Changes apply to the map at once
// and reach the file through coalesced background saves; flush at exit.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"

namespace quorrix::config {

using SettingsMap = std::unordered_map<std::string, std::string>;
// A settings file (or earlier store) larger than this reads as empty.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 4ull << 20;

class SettingsStore : public std::enable_shared_from_this<SettingsStore> {
 public:
  // Where background saves run; the blocking pool unless a test gives its own.
  using Executor = std::function<void(std::function<void()>)>;

  struct SaveOutcome {
    std::uint64_t revision;
    Result<void> result;
  };

  // Never fails: a missing or damaged file (or one that is no regular file, or too
  // large) reads as empty, an empty store takes over settings.properties of the
  // earlier store once, and a missing settings.json is written at once. Temporary
  // files that killed saves of settings.json left are removed.
  static std::shared_ptr<SettingsStore> load(std::filesystem::path folder);
  static std::shared_ptr<SettingsStore> load(std::filesystem::path folder, Executor executor);

  std::optional<std::string> get(std::string_view key) const;
  // True when the map changed; false when the key already held exactly `value`.
  // A change that would make settings.json larger than its reader takes is
  // refused ("Settings too large: ...") and changes nothing.
  Result<bool> try_set(std::string key, std::string value);
  // try_set for the program's own small values: a refusal is logged and gives false.
  bool set(std::string key, std::string value);
  void clear();
  SettingsMap snapshot() const;
  // Writes the current map on this thread unless it is already on disk.
  Result<void> flush();
  // One save step: the revision it looked at and how writing it went.
  SaveOutcome save();
  // Queues one background save when one is needed and none is queued.
  void schedule_save();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t revision() const;
  std::uint64_t saved_revision() const { return saved_revision_.load(); }
  bool save_scheduled() const { return save_scheduled_.load(); }

  SettingsStore(std::filesystem::path path, SettingsMap values, std::uint64_t revision, Executor executor);

 private:
  friend void settings_save_task(std::shared_ptr<SettingsStore> store);
  void queue_save_task();

  std::filesystem::path path_;
  mutable std::shared_mutex lock_;  // guards values_ and revision_ jointly
  SettingsMap values_;
  std::uint64_t serialized_bytes_;  // the size of values_ as settings.json, kept with it
  std::uint64_t revision_;
  std::atomic<std::uint64_t> saved_revision_{0};
  std::mutex save_lock_;  // held for the whole of one save
  std::atomic<bool> save_scheduled_{false};
  Executor executor_;
};

// The background save job.
void settings_save_task(std::shared_ptr<SettingsStore> store);

// settings.json as written: "{}" or one member per line, two-space indent, no
// final line feed.
std::string serialize_settings(const SettingsMap& values);
// The byte size serialize_settings gives, without building the text.
std::uint64_t serialized_settings_bytes(const SettingsMap& values);
// settings.json as read: an object of string values, or nothing at all.
std::optional<SettingsMap> parse_settings(std::string_view text);
// The key=value lines of settings.properties.
SettingsMap parse_properties(std::string_view text);

}  // namespace quorrix::config
