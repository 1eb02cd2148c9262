/*
 * Saves the packets of one fight as a blinded, compressed slice with a JSON status note beside it,
 * and later reads, lists, deletes and prunes these pairs. Saving runs one way: cut the time window
 * under a fresh random key, serialize, gzip, write the slice, then record the uploader in the
 * note. Notes are parsed by MetaSax, and a fault there gives the default record without a reason.
 * The state that outlives a call is the table of note locks, which update_slice_meta uses around
 * its read and write. Fight ids become file names, so saving, reading and deleting validate them
 * first.
 */
#include "share/slice_store.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/ordered_json.hpp"
#include "base/atomic_file.hpp"
#include "base/data_file.hpp"
#include "base/name_text.hpp"
#include "base/text_fold.hpp"
#include "share/evidence_slice.hpp"
#include "combat/data_storage.hpp"
#include "history/fight_history.hpp"
#include "records/actor_summary.hpp"
#include "records/fight_record.hpp"
#include "records/json_writer.hpp"
#include "share/evidence_slice.hpp"
#include "share/evidence_slice_builder.hpp"

namespace quorrix {
namespace fs = std::filesystem;
namespace {
// Below this many notes one thread reads them; never more than four threads.
constexpr std::size_t kMetasPerReader = 2000;
constexpr std::size_t kMaxMetaReaders = 4;

constexpr std::string_view kSlicesFolder = "slices";
constexpr std::string_view kSliceSuffix = ".qxes.gz";
constexpr std::string_view kMetaSuffix = ".json";

std::string os_error(int err) { return std::strerror(err); }

using Json = nlohmann::ordered_json;

// Compact, UTF-8 as it stands; malformed bytes become U+FFFD.
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json status_entry(const ShareStatusEntry& e) { return Json{{"hasSlice", e.has_slice}, {"url", or_null(e.url)}}; }

// Reads a status record strictly; any fault gives nullopt.
class MetaSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  SliceMeta meta;
  bool ok = true;

  bool null() override { return value(Kind::Null); }
  bool boolean(bool b) override { return value(Kind::Bool, b); }
  bool number_integer(number_integer_t v) override { return value(Kind::Int, false, v); }
  // Integers without a minus sign arrive here. One above 9223372036854775807 does not fit the
  // signed value and faults the whole record, even inside a member that is otherwise skipped.
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail();
    return value(Kind::Int, false, static_cast<std::int64_t>(v));
  }
  // Fractions and exponent forms get a kind that no known field accepts: 2.0 for autoAttempts is a
  // fault, but under an unknown key it passes.
  bool number_float(number_float_t, const string_t&) override { return value(Kind::Other); }
  bool string(string_t& s) override { return value(Kind::String, false, 0, &s); }
  bool binary(binary_t&) override { return fail(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      array_form_ = false;
      ++depth_;
      return true;
    }
    return nested_open();
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      array_form_ = true;
      ++depth_;
      return true;
    }
    return nested_open();
  }
  bool end_array() override { return close(); }
  // Only keys of the outermost object count. A repeated one, known or not, is a fault, so a record
  // with two "url" members reads as the default, not as the last value.
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    if (!seen_.insert(k).second) return fail();
    current_ = field_of(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }
  bool top_is_record() const { return saw_top_; }

 private:
  enum class Kind { Null, Bool, Int, String, Other };
  bool fail() {
    ok = false;
    return false;
  }
  // Only direct members need the check, since deeper containers belong to a member already being
  // skipped. In array form each position counts as a known field, so a container there is refused
  // as well.
  bool nested_open() {
    if (depth_ == 1) {
      if (field() >= 0) return fail();  // a known field never holds a container
      skip_depth_ = depth_;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 0) saw_top_ = true;
    else if (depth_ == 1) after_value();
    return true;
  }
  // The index in this list is both the case number in value() and the position in array form, so
  // the three must change together.
  int field_of(const std::string& k) const {
    static const char* names[] = {"uploaderActorId", "url", "visibility", "autoAttempts", "retryAtMs", "gaveUp"};
    for (int i = 0; i < 6; ++i)
      if (k == names[i]) return i;
    return -1;
  }
  // Array form counts 0 to 5, then gives 7 for a surplus element, which is a fault. Object form
  // gives -1 for an unknown key, which is skipped.
  int field() const { return array_form_ ? (position_ < 6 ? position_ : 7) : current_; }
  void after_value() {
    if (array_form_) ++position_;
    current_ = -1;
  }
  // A short array is accepted: [7, null] sets the uploader to 7, clears the url and leaves the
  // other four fields at their defaults.
  bool value(Kind kind, bool b = false, std::int64_t i = 0, std::string* s = nullptr) {
    if (depth_ == 0) return fail();  // a bare scalar is no record
    if (depth_ > 1) return true;
    const int f = field();
    if (array_form_ && f == 7) return fail();  // more than six values
    bool good = true;
    switch (f) {
      case 0:
        if (kind == Kind::Null) meta.uploader_actor_id.reset();
        else if (kind == Kind::Int && i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
          meta.uploader_actor_id = static_cast<std::int32_t>(i);
        else good = false;
        break;
      case 1:
      case 2: {
        auto& target = f == 1 ? meta.url : meta.visibility;
        if (kind == Kind::Null) target.reset();
        else if (kind == Kind::String) target = *s;
        else good = false;
        break;
      }
      // Null is refused here and in the two cases below, because only the optional fields have an
      // empty state.
      case 3:
        if (kind == Kind::Int && i >= 0 && i <= std::numeric_limits<std::uint32_t>::max()) meta.auto_attempts = static_cast<std::uint32_t>(i);
        else good = false;
        break;
      case 4:
        if (kind == Kind::Int) meta.retry_at_ms = i;
        else good = false;
        break;
      case 5:
        if (kind == Kind::Bool) meta.gave_up = b;
        else good = false;
        break;
      default:
        break;  // unknown member: skipped
    }
    after_value();
    return good ? true : fail();
  }

  int depth_ = 0;
  int skip_depth_ = 0;
  bool array_form_ = false;
  bool saw_top_ = false;
  int current_ = -1;
  int position_ = 0;
  std::unordered_set<std::string> seen_;
};

// The status file of that name in the opened "slices" folder.
SliceMeta read_meta(const OpenedFolder& folder, const std::string& name) {
  auto text = folder.read_file(name, kMaxSliceMetaFileBytes);
  if (!text) return {};
  return SliceMeta::from_json(*text);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The fight id of a name in "slices", or nothing for other names.
std::optional<std::string> id_of_slice_file(std::string_view name, bool& is_slice) {
  if (name.size() > 7 && ends_with(name, kSliceSuffix)) {
    is_slice = true;
    return std::string(name.substr(0, name.size() - kSliceSuffix.size()));
  }
  if (name.size() >= 5 && ends_with(name, kMetaSuffix)) {
    is_slice = false;
    return std::string(name.substr(0, name.size() - kMetaSuffix.size()));
  }
  return std::nullopt;
}

// The folder "slices" itself, never a link in its place.
Result<OpenedFolder> open_slices(const fs::path& data_dir) { return OpenedFolder::open(data_dir / kSlicesFolder); }

// One mutex for each note path in use. The weak pointers let a mutex die with its last holder, and
// the outer mutex guards only the map, not the file work.
struct MetaLocks {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks;
};
MetaLocks& meta_locks() {
  static MetaLocks* locks = new MetaLocks();  // lives as long as the process
  return *locks;
}

std::shared_ptr<std::mutex> lock_for(const fs::path& path) {
  auto& m = meta_locks();
  std::lock_guard guard(m.mutex);
  for (auto it = m.locks.begin(); it != m.locks.end();) {
    if (it->second.expired()) it = m.locks.erase(it);
    else ++it;
  }
  auto& entry = m.locks[path.string()];
  // Callers for the same path must share one mutex. Handing out a second while the first is alive
  // would let both rewrite the note at once.
  if (auto alive = entry.lock()) return alive;
  auto fresh = std::make_shared<std::mutex>();
  entry = fresh;
  return fresh;
}

}  // namespace

std::string SliceMeta::to_json() const {
  return compact(Json{{"uploaderActorId", or_null(uploader_actor_id)},
                      {"url", or_null(url)},
                      {"visibility", or_null(visibility)},
                      {"autoAttempts", auto_attempts},
                      {"retryAtMs", retry_at_ms},
                      {"gaveUp", gave_up}});
}

SliceMeta SliceMeta::from_json(std::string_view text) {
  if (!is_valid_utf8(text)) return {};
  MetaSax sax;
  // The final true is strict mode: anything but white space after the record is a fault, so two
  // records joined in one text give the default.
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  if (!parsed || !sax.ok || !sax.top_is_record()) return {};
  return sax.meta;
}

std::string ShareStatusEntry::to_json() const { return compact(status_entry(*this)); }

std::string share_status_json(const std::map<std::string, ShareStatusEntry>& entries) {
  Json out = Json::object();
  for (const auto& [id, entry] : entries) append_new_member(out, id, status_entry(entry));
  return compact(out);
}

fs::path slice_path(const fs::path& data_dir, std::string_view id) {
  return data_dir / kSlicesFolder / (std::string(id) + std::string(kSliceSuffix));
}
fs::path slice_meta_path(const fs::path& data_dir, std::string_view id) {
  return data_dir / kSlicesFolder / (std::string(id) + std::string(kMetaSuffix));
}

Result<std::vector<std::uint8_t>> gzip_bytes(std::span<const std::uint8_t> bytes) {
  z_stream z{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Err(z.msg ? z.msg : "could not start gzip compression");
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() / 2 + 64);
  z.next_in = const_cast<Bytef*>(bytes.data());
  std::size_t remaining = bytes.size();
  std::uint8_t buffer[1 << 15];
  int rc = Z_OK;
  do {
    // The input count zlib takes is narrower than size_t on 64-bit systems, so input goes in
    // pieces of at most 1 GiB: 2.5 GiB becomes 1, 1 and 0.5, with Z_FINISH on the last. Empty
    // input still makes one pass with Z_FINISH and yields a valid gzip stream of zero bytes.
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(remaining, 1u << 30));
    z.avail_in = chunk;
    remaining -= chunk;
    const int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means deflate may hold more, so it is called again until it leaves
    // room.
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&z);
        return Err("gzip compression failed");
      }
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
  } while (remaining > 0);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Err("gzip compression failed");
  return out;
}

Result<std::array<std::uint8_t, 32>> random_blind_key() {
  std::array<std::uint8_t, 32> key{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues after the bytes already filled. A partly filled key is not returned.
  while (filled < key.size()) {
    const ssize_t n = getrandom(key.data() + filled, key.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return key;
}

// Party rows go in first with their character id, and try_emplace adds a nickname only when the
// name is new. A name found in both keeps its dbid instead of falling to 0.
std::map<std::string, std::uint64_t> collect_actor_names(const DataStorage& storage) {
  std::map<std::string, std::uint64_t> names;
  for (const auto& [name, row] : storage.copy_party_rows()) names[name] = row.dbid;
  for (const auto& [entity, nickname] : storage.copy_nicknames()) names.try_emplace(nickname, 0);
  return names;
}

// The id decides when it matches an actor. The nickname is tried only when the id is unknown or
// absent from the list, and among equal nicknames the first actor wins.
std::optional<std::int32_t> find_uploader_actor(std::span<const DetailsActorSummary> actors,
                                                std::optional<std::uint32_t> local_player,
                                                const std::optional<std::string>& local_nickname) {
  if (local_player) {
    for (const auto& a : actors)
      if (static_cast<std::uint32_t>(a.actor_id) == *local_player) return static_cast<std::int32_t>(*local_player);
  }
  if (!local_nickname) return std::nullopt;
  const std::string wanted = trim_unicode_space(*local_nickname);
  if (wanted.empty()) return std::nullopt;
  for (const auto& a : actors)
    if (trim_unicode_space(a.nickname) == wanted) return a.actor_id;
  return std::nullopt;
}

SliceMeta read_slice_meta(const fs::path& data_dir, std::string_view id) {
  if (!validate_fight_id(id)) return {};
  auto folder = open_slices(data_dir);
  if (!folder) return {};
  return read_meta(*folder, std::string(id) + std::string(kMetaSuffix));
}

// Changes the uploader alone: the note is read first so that url, visibility and the retry fields
// survive. The lock spans read and write, or two updates could each write back stale fields. A
// failed write is not reported.
void update_slice_meta(const fs::path& data_dir, std::string_view id, std::optional<std::int32_t> uploader) {
  const fs::path path = slice_meta_path(data_dir, id);
  auto lock = lock_for(path);
  std::lock_guard file_guard(*lock);
  SliceMeta meta = read_slice_meta(data_dir, id);
  meta.uploader_actor_id = uploader;
  if (auto folder = open_slices(data_dir)) (void)folder->write_file(path.filename().string(), meta.to_json());
}

Result<std::uint64_t> save_fight_slice(const fs::path& data_dir, const FightRecord& record, DataStorage& storage,
                                       std::vector<EvidencePacket> ring) {
  // The id names files: refuse anything that could leave the folder.
  QX_TRY_VOID(validate_fight_id(record.id));
  const std::int64_t start = record.start_time_ms;
  const std::int64_t end = QX_TRY(fight_window_end(start, record.duration_ms));
  // Relies on the ring being in time order, oldest first. For a window from 1000 to 5000, a ring
  // that starts at 6000 or ends at 900 has no overlap and is refused before a key is drawn.
  if (ring.empty() || ring.front().ts_ms > end || ring.back().ts_ms < start)
    return Err("no packets in memory for this fight");

  const auto names = collect_actor_names(storage);
  auto key = random_blind_key();
  if (!key) return Err(key.error());
  auto slice = build_evidence_slice(ring, start, end, names, *key);
  // Wiped before the result is checked, so the key is cleared whether or not the build succeeded.
  key->fill(0);
  if (!slice) return Err(slice.error().text());
  // Zeroed ahead of serialization, so the bytes that go to disk cannot carry these values.
  for (auto& [pseudonym, value] : slice->pseudonyms) value = 0;
  const auto bytes = serialize_evidence_slice(*slice);
  auto packed = gzip_bytes(bytes);
  if (!packed) return Err(packed.error());

  QX_TRY_VOID(create_private_dirs(data_dir / kSlicesFolder));
  {
    auto folder = QX_TRY(open_slices(data_dir));
    QX_TRY_VOID(folder.write_file(slice_path(data_dir, record.id).filename().string(),
                                  std::span<const std::uint8_t>(*packed)));
  }

  std::optional<std::uint32_t> local_player;
  std::optional<std::string> local_nickname;
  {
    auto data = storage.read();
    if (data->local_player_id) local_player = static_cast<std::uint32_t>(*data->local_player_id);
  }
  {
    auto data = storage.read();
    local_nickname = data->local_player_nickname;
  }
  update_slice_meta(data_dir, record.id, find_uploader_actor(record.actors, local_player, local_nickname));
  return static_cast<std::uint64_t>(packed->size());
}

Result<std::uint64_t> save_fight_slice(const fs::path& data_dir, const FightRecord& record, DataStorage& storage) {
  return save_fight_slice(data_dir, record, storage, evidence_ring_snapshot());
}

std::map<std::string, ShareStatusEntry> list_slice_metas(const fs::path& data_dir) {
  std::map<std::string, ShareStatusEntry> out;
  auto folder = open_slices(data_dir);
  if (!folder) return out;
  // One note per fight (two names may tell the same id): the last one listed.
  std::unordered_map<ShareStatusEntry*, std::string> note_of;
  for (auto& name : folder->names()) {
    bool is_slice = false;
    // Names that are not valid UTF-8 are told with U+FFFD in their place.
    auto id = id_of_slice_file(lossy_utf8(name), is_slice);
    if (!id) continue;
    // std::map keeps its entries in place as others are added, so the entry addresses kept in
    // note_of stay valid.
    auto& entry = out[*id];
    if (is_slice) entry.has_slice = true;
    else note_of[&entry] = std::move(name);
  }
  const std::vector<std::pair<ShareStatusEntry*, std::string>> notes(note_of.begin(), note_of.end());
  // A folder of many fights is mostly system calls, one file after the other: a
  // few threads read the notes at once, each into entries of its own.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // One share for each full 2000 notes, within one and the smaller of four and the core count:
  // 3999 notes give 1 share, 5000 give 2, and 100000 on eight cores give 4.
  const std::size_t shares = std::clamp<std::size_t>(notes.size() / kMetasPerReader, 1, std::min(cores, kMaxMetaReaders));
  // Share k reads notes k, k + shares, k + 2 * shares and so on. With two shares one takes the
  // even and one the odd indexes, so no entry is written by two threads and no lock is needed.
  auto read_share = [&](std::size_t k) {
    for (std::size_t i = k; i < notes.size(); i += shares) notes[i].first->url = read_meta(*folder, notes[i].second).url;
  };
  // Counts the shares that have a reader, this thread's share 0 included. If the thread for share
  // 2 cannot start, the count stays 2 and the last loop reads from share 2 on, after the started
  // threads have joined.
  std::size_t started = 1;
  {
    std::vector<std::jthread> readers;
    try {
      for (; started < shares; ++started) readers.emplace_back(read_share, started);
    } catch (const std::system_error&) {
      // No thread to be had: this one reads the shares left.
    }
    read_share(0);
  }
  for (std::size_t k = started; k < shares; ++k) read_share(k);
  return out;
}

void delete_fight_slice(const fs::path& data_dir, std::string_view id) {
  if (!validate_fight_id(id)) return;
  auto folder = open_slices(data_dir);
  if (!folder) return;
  // unlink, not remove: an empty folder under a slice's name is not a slice.
  (void)folder->remove_file(std::string(id) + std::string(kSliceSuffix));
  (void)folder->remove_file(std::string(id) + std::string(kMetaSuffix));
}

void prune_orphan_slices(const fs::path& data_dir) {
  auto folder = open_slices(data_dir);
  if (!folder) return;
  // A slice is an orphan when its fight's history file is gone. A history
  // folder that cannot be opened (a link in its place) says nothing of that.
  auto history = OpenedFolder::open(data_dir / "history");
  struct stat st {};
  // Pruning goes on without a history folder only when it does not exist, and then each slice and
  // note is an orphan. Any other failure stops here, since deleting on it could lose slices whose
  // fights are still saved.
  if (!history && (::lstat((data_dir / "history").c_str(), &st) == 0 || errno != ENOENT)) return;
  std::vector<std::string> doomed;
  for (const auto& e : folder->list()) {
    if (!e.regular) continue;
    bool is_slice = false;
    auto id = id_of_slice_file(e.name, is_slice);
    if (!id) continue;
    if (!history || !history->has_entry(*id + ".json")) doomed.push_back(e.name);
  }
  for (const auto& name : doomed) (void)folder->remove_file(name);
}

void clean_slice_folders(const fs::path& data_dir) {
  for (std::string_view folder : {kSlicesFolder, std::string_view("share-preview")})
    remove_stale_temp_files(data_dir / folder, process_start_time());
}

}  // namespace quorrix
