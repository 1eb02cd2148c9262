/*
 * Keeps text settings in a map and writes them to a JSON file in the background. Each real change
 * raises revision_, and saved_revision_ holds the revision last written, so the map is dirty while
 * the two differ. Loading reads the file or, when that gives no entries, an older properties file.
 * A change queues a save job, which serialises the map under lock_, writes the file without it and
 * queues itself again when the map moved on meanwhile.
 */
#include "base/settings.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/blocking_pool.hpp"
#include "base/data_file.hpp"
#include "base/logger.hpp"
#include "base/name_text.hpp"
#include "base/ordered_json.hpp"
#include "base/text.hpp"
#include "base/text_fold.hpp"

namespace quorrix::config {
namespace {

constexpr std::string_view kTarget = "quorrix_dps_meter_lib::config::settings";

// A link counts as there, dangling or not: it is not ours to write through.
bool path_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::optional<std::string> read_whole(const std::filesystem::path& p) {
  auto text = read_data_file(p, kMaxSettingsFileBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The earlier store's settings, once, when this one starts empty.
SettingsMap migrate_from_properties() {
  const char* appdata = std::getenv("APPDATA");
  if (appdata == nullptr || !is_valid_utf8(appdata)) return {};
  auto text = read_whole(std::filesystem::path(appdata) / "Grenvale" / "settings.properties");
  if (!text || !is_valid_utf8(*text)) return {};
  SettingsMap migrated = parse_properties(*text);
  if (!migrated.empty()) logging::info(kTarget, "Migrated {} settings from Tarnwick app", migrated.size());
  return migrated;
}

// One string as the writer escapes it, quotes included.
std::uint64_t json_string_bytes(const std::string& s) {
  // The flags must match those in serialize_settings, or the byte count drifts from the file. The
  // replace handler turns malformed UTF-8 into U+FFFD where the default would throw.
  return nlohmann::ordered_json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size();
}

// What one member adds to the file: its line's indent, key, ": ", value, and
// the line break with the comma that separate it from its neighbour.
std::uint64_t member_bytes(const std::string& key, const std::string& value) {
  // The 6 is two spaces of indent, a colon with its space, a comma and a line break. The last
  // member has no comma, but the break before the closing brace makes up for it: key a with value
  // b gives 2 + 3 + 3 + 6 = 14 bytes.
  return json_string_bytes(key) + json_string_bytes(value) + 6;
}

}  // namespace

std::uint64_t serialized_settings_bytes(const SettingsMap& values) {
  // "{}" and, per member, what member_bytes counts.
  std::uint64_t bytes = 2;
  for (const auto& [key, value] : values) bytes += member_bytes(key, value);
  return bytes;
}

std::string serialize_settings(const SettingsMap& values) {
  // Pretty with a two-space indent, in the map's own order.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [key, value] : values) append_new_member(doc, key, value);
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<SettingsMap> parse_settings(std::string_view text) {
  // The JSON reader skips a byte-order mark; the file format does not allow one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  try {
    auto doc = nlohmann::json::parse(text);
    if (!doc.is_object()) return std::nullopt;
    SettingsMap out;
    for (const auto& [key, value] : doc.items()) {
      // One value that is not a string rejects the whole document.
      if (!value.is_string()) return std::nullopt;
      out[key] = value.get<std::string>();
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SettingsMap parse_properties(std::string_view text) {
  SettingsMap out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    // Trimming also drops the carriage return of a CR LF line end.
    std::string line = trim_unicode_space(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == '!') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string_view whole(line);
    // Only the first = splits, so a=b=c gives key a and value b=c; a repeated key keeps its last
    // value.
    out[trim_unicode_space(whole.substr(0, eq))] = trim_unicode_space(whole.substr(eq + 1));
  }
  return out;
}

// values_ is declared before serialized_bytes_ and so is filled first; the count reads the member
// because the parameter has been moved from.
SettingsStore::SettingsStore(std::filesystem::path path, SettingsMap values, std::uint64_t revision,
                             Executor executor)
    : path_(std::move(path)),
      values_(std::move(values)),
      serialized_bytes_(serialized_settings_bytes(values_)),
      revision_(revision),
      executor_(std::move(executor)) {}

std::shared_ptr<SettingsStore> SettingsStore::load(std::filesystem::path folder) {
  return load(std::move(folder), [](std::function<void()> job) { spawn_blocking(std::move(job)); });
}

std::shared_ptr<SettingsStore> SettingsStore::load(std::filesystem::path folder, Executor executor) {
  std::filesystem::path path = folder / "settings.json";
  remove_stale_temp_files(folder, process_start_time(), "settings.json");
  SettingsMap values;
  if (path_exists(path)) {
    if (auto text = read_whole(path)) values = parse_settings(*text).value_or(SettingsMap{});
  }
  bool migrated = false;
  if (values.empty()) {
    values = migrate_from_properties();
    migrated = !values.empty();
  }
  bool missing = !path_exists(path);
  // Migrated entries count as a change, so the next flush writes them and the
  // migration does not run again at the next start.
  std::uint64_t revision = (missing ? 1 : 0) + (migrated ? 1 : 0);
  // saved_revision_ starts at 0, so revision 0 means nothing to write, while a missing file plus
  // migrated entries gives 2. A shared_ptr must own the store, since queue_save_task calls
  // shared_from_this.
  auto store = std::make_shared<SettingsStore>(std::move(path), std::move(values), revision, std::move(executor));
  if (missing) {
    for (;;) {
      auto outcome = store->save();
      if (!outcome.result || outcome.revision == store->revision()) break;
    }
  }
  return store;
}

std::uint64_t SettingsStore::revision() const {
  std::shared_lock lock(lock_);
  return revision_;
}

std::optional<std::string> SettingsStore::get(std::string_view key) const {
  std::shared_lock lock(lock_);
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

Result<bool> SettingsStore::try_set(std::string key, std::string value) {
  bool changed;
  {
    std::unique_lock lock(lock_);
    auto it = values_.find(key);
    changed = it == values_.end() || it->second != value;
    if (changed) {
      // The reader skips a larger file whole, so writing one would lose every setting.
      const std::uint64_t bytes = serialized_bytes_ - (it == values_.end() ? 0 : member_bytes(it->first, it->second)) +
                                  member_bytes(key, value);
      // The old member is part of serialized_bytes_, so the subtraction cannot wrap. With only a =
      // b stored (14 bytes), setting a to xyz gives 14 - 12 + 14 = 16.
      if (bytes > kMaxSettingsFileBytes)
        return Err(fmt::format("Settings too large: {} would make the settings file {} bytes, more than {}",
                               quote_text(std::string_view(key).substr(0, 64)), bytes, kMaxSettingsFileBytes));
      serialized_bytes_ = bytes;
      values_[std::move(key)] = std::move(value);
      ++revision_;
    }
  }
  // Called with lock_ released, because schedule_save takes it again and the mutex is not
  // recursive. An unchanged value gets here too, which retries a save that failed earlier.
  schedule_save();
  return changed;
}

bool SettingsStore::set(std::string key, std::string value) {
  auto changed = try_set(std::move(key), std::move(value));
  if (!changed) {
    logging::warn(kTarget, "{}", changed.error());
    return false;
  }
  return *changed;
}

void SettingsStore::clear() {
  {
    std::unique_lock lock(lock_);
    if (!values_.empty()) {
      values_.clear();
      serialized_bytes_ = serialized_settings_bytes(values_);
      ++revision_;
    }
  }
  schedule_save();
}

SettingsMap SettingsStore::snapshot() const {
  std::shared_lock lock(lock_);
  return values_;
}

SettingsStore::SaveOutcome SettingsStore::save() {
  // Held until the write ends, so an older buffer cannot replace a newer file. It is taken before
  // lock_, an order to keep.
  std::lock_guard saving(save_lock_);
  std::uint64_t r;
  std::string buffer;
  {
    std::shared_lock lock(lock_);
    r = revision_;
    if (r == saved_revision_.load()) return {r, {}};
    buffer = serialize_settings(values_);
  }
  if (auto made = create_private_dirs(path_.parent_path()); !made) return {r, Err(made.error())};
  if (auto written = atomic_write(path_, buffer); !written) return {r, Err(written.error())};
  // Stores the revision that was serialised, not the current one: if a change made it 6 while 5
  // was being written, the map stays dirty.
  saved_revision_.store(r);
  return {r, {}};
}

void SettingsStore::schedule_save() {
  {
    std::shared_lock lock(lock_);
    if (revision_ == saved_revision_.load()) return;
  }
  queue_save_task();
}

void SettingsStore::queue_save_task() {
  if (save_scheduled_.exchange(true)) return;  // the queued or running save re-checks when it ends
  // The job holds a shared_ptr, so the store outlives a pending save. Only settings_save_task
  // clears save_scheduled_, so the executor has to run the job before another can be queued.
  executor_([self = shared_from_this()] { settings_save_task(self); });
}

Result<void> SettingsStore::flush() {
  for (;;) {
    auto outcome = save();
    if (!outcome.result) return outcome.result;
    if (revision() == outcome.revision) return {};
  }
}

void settings_save_task(std::shared_ptr<SettingsStore> store) {
  auto [r, result] = store->save();
  if (!result) logging::warn(kTarget, "Could not persist settings: {}", result.error());
  // Cleared before the check below: a change that still saw the flag set queued nothing, and the
  // check finds it. The other order could lose a change made between the two.
  store->save_scheduled_.store(false);
  bool moved;
  bool dirty;
  {
    std::shared_lock lock(store->lock_);
    moved = store->revision_ != r;
    dirty = store->revision_ != store->saved_revision_.load();
  }
  // moved keeps a failing disk from causing endless retries, since a failed save with no new
  // change queues nothing; dirty drops the job when a flush has already written the change.
  if (moved && dirty) store->queue_save_task();
}

}  // namespace quorrix::config
