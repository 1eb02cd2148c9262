/*
 * Turns a stored fight and the packet logs around it into a package on disk: a blinded evidence
 * slice, its gzip copy and a JSON envelope. write_share_package drives the steps.
 * collect_share_packets parses the logs, keeps those overlapping the fight, replays them to learn
 * character names and has the slice built under a fresh key. build_share_envelope then derives
 * participants, anchors and the slice's hash from the record and the slice bytes. Everything is
 * held in memory until the files are written, and the returned preview reports paths, sizes and
 * counters.
 */
#include "share/share_package.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "base/arith.hpp"
#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/data_file.hpp"
#include "base/name_text.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/text_fold.hpp"
#include "decode/packet_accumulator.hpp"
#include "decode/stream_processor.hpp"
#include "combat/data_storage.hpp"
#include "decode/packet_accumulator.hpp"
#include "decode/stream_processor.hpp"
#include "gamedata/lookup.hpp"
#include "history/fight_history.hpp"
#include "pipeline/decoder_factory.hpp"
#include "records/actor_summary.hpp"
#include "records/fight_record.hpp"
#include "records/json_writer.hpp"
#include "share/evidence_slice_builder.hpp"
#include "share/slice_store.hpp"

namespace quorrix {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNoCoverage =
    "No packet capture covers this fight. Packet logging is off by default \xE2\x80\x94              turn it on in "
    "Settings \xE2\x86\x92 Advanced \xE2\x86\x92 Diagnostics and fight again, then preview.";

// Reads exactly n ASCII digits. Signs, spaces and a range past the end all give nullopt, so
// callers can probe a short string without checking its length.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Accepts only a complete timestamp with an explicit offset and returns UTC milliseconds. Anything
// malformed or left over at the end gives nullopt.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Indexing is in range here because the seconds were read from positions 17 and 18, so the text
  // has at least 19 characters.
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  const int month_days = kDays[*month - 1] + (*month == 2 && leap(*year) ? 1 : 0);
  // A second of 60 is allowed for leap seconds; the sum below carries it into the next minute.
  if (*day > month_days || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t begin = at;
    // The scale runs 100, 10, 1, then 0, so digits past the third are consumed but add nothing:
    // ".5" gives 500 and ".1239" gives 123.
    int scale = 100;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      millis += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == begin) return std::nullopt;
  }
  if (at >= s.size()) return std::nullopt;
  std::int64_t offset_min = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
    if (!oh || !om || at + 3 >= s.size() || s[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset_min = (*oh * 60 + *om) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, *month, *day);
  // The offset is subtracted to reach UTC: 12:00:00+02:00 has an offset of 120 minutes and becomes
  // 10:00:00.
  const std::int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_min * 60;
  return secs * 1000 + millis;
}

// The read is capped at kMaxPacketLogFileBytes and the whole file must be valid UTF-8. Unlike a
// malformed line, which is skipped, either failure rejects the file with its path in the error.
Result<std::vector<EvidencePacket>> parse_packet_log(const fs::path& path) {
  auto text = read_data_file(path, kMaxPacketLogFileBytes);
  if (!text) return Err(path.string() + ": " + text.error());
  if (!is_valid_utf8(std::string_view(*text))) return Err(path.string() + ": stream did not contain valid UTF-8");
  return parse_packet_log_text(*text);
}

// Each line is time|label|hex. Blank lines, lines starting with '#' and lines whose time or hex
// doesn't parse are skipped, so a line cut off in mid-write doesn't cost the rest of the log.
std::vector<EvidencePacket> parse_packet_log_text(std::string_view text) {
  std::vector<EvidencePacket> packets;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string_view raw(text.data() + pos, nl - pos);
    pos = nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string line = trim_unicode_space(raw);
    if (line.empty() || line[0] == '#') {
      if (nl == text.size()) break;
      continue;
    }
    // The first two bars split the line, so a label can't contain one. Its inner spaces are kept,
    // and it later decides which packets are joined into one stream.
    const auto bar1 = line.find('|');
    const auto bar2 = bar1 == std::string::npos ? std::string::npos : line.find('|', bar1 + 1);
    if (bar2 == std::string::npos) continue;
    auto time = parse_rfc3339_ms(trim_unicode_space(std::string_view(line).substr(0, bar1)));
    if (!time) continue;
    std::string_view hex = std::string_view(line).substr(bar2 + 1);
    if (hex.empty()) continue;
    auto payload = parse_hex(hex);
    if (!payload) continue;
    packets.push_back({line.substr(bar1 + 1, bar2 - bar1 - 1), std::move(*payload), *time});
    if (nl == text.size()) break;
  }
  return packets;
}

// A folder that can't be opened gives an empty list, not an error, and a failure while iterating
// ends the list early. Paths come back in descending order.
std::vector<fs::path> list_packet_logs(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(std::string_view(name))) continue;
    // Twelve is the prefix (8) plus the suffix (4), so the two can't overlap in a short name.
    if (name.rfind("packets_", 0) == 0 && name.size() >= 12 && name.substr(name.size() - 4) == ".txt")
      out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return b < a; });
  return out;
}

// Gathers the logs that cover the fight and builds the blinded slice from them. A single log that
// can't be read or parsed fails the whole call, even if the others would cover the window.
Result<ShareSlice> collect_share_packets(const FightRecord& record, std::span<const fs::path> logs) {
  const std::int64_t start = record.start_time_ms;
  const std::int64_t end = QX_TRY(fight_window_end(start, record.duration_ms));
  // The lead and tail equal kSliceLeadMs and kSliceTailMs. Saturating arithmetic stops at the ends
  // of the 64-bit range instead of overflowing.
  const std::int64_t lo = saturating_sub(start, std::int64_t{60'000}), hi = saturating_add(end, std::int64_t{15'000});
  ShareSlice result;
  std::vector<EvidencePacket> packets;
  for (const auto& log : logs) {
    auto parsed = parse_packet_log(log);
    if (!parsed) return Err(parsed.error());
    // The overlap test looks only at the first and last packet, so it relies on each log being in
    // time order. An overlapping log is taken whole, which gives the name replay more than the
    // window itself.
    if (!parsed->empty() && parsed->front().ts_ms <= hi && parsed->back().ts_ms >= lo) {
      result.sources.push_back(log.string());
      std::move(parsed->begin(), parsed->end(), std::back_inserter(packets));
    }
  }
  if (packets.empty()) return Err(std::string(kNoCoverage));
  // Logs can arrive in any order, while the replay joins stream bytes in sequence. The stable sort
  // keeps packets with equal times in the order they were read.
  std::stable_sort(packets.begin(), packets.end(),
                   [](const EvidencePacket& a, const EvidencePacket& b) { return a.ts_ms < b.ts_ms; });

  const auto names = names_from_packets(packets);

  auto key = random_blind_key();
  if (!key) return Err(key.error());
  auto slice = build_evidence_slice(packets, start, end, names, *key);
  // The key is cleared before the error check, so this copy is wiped on failure as well as on
  // success.
  key->fill(0);
  if (!slice) return Err(slice.error().text());
  // The values go to zero before serializing, so neither the bytes nor the returned slice carries
  // them; the pseudonyms themselves stay.
  for (auto& [pseudonym, value] : slice->pseudonyms) value = 0;
  result.bytes = serialize_evidence_slice(*slice);
  result.slice = std::move(*slice);
  return result;
}

// Learns names by running the packets through a decoder and reading the actors it stored. The
// packets should be in time order, since each stream is rebuilt by appending.
std::map<std::string, std::uint64_t> names_from_packets(std::span<const EvidencePacket> packets) {
  // A private storage with no reset hook: a zone change inside the logs must
  // never reach the live fights.
  Decoder decoder = make_decoder();
  StreamProcessor& processor = *decoder.processor;
  std::unordered_map<std::string, PacketAccumulator> buffers;
  for (const auto& packet : packets) {
    ClockOverrideGuard clock(packet.ts_ms);
    // Each label has its own buffer, so streams don't mix. Bytes the processor didn't consume stay
    // in front and are completed by the next packet with that label.
    auto [it, fresh] = buffers.try_emplace(packet.label, 65'536);
    it->second.append(packet.bytes);
    const std::size_t consumed = process_chunk(processor, it->second.contents());
    it->second.remove_prefix(consumed);
  }
  return collect_actor_names(*decoder.storage);
}

// Hashes the value as eight little-endian bytes. Equal values give the same 64 hex digits, so a
// reference can be matched between packages.
std::string hash_u64_hex(std::uint64_t value) { return hex_lower(Sha256().add_le(value, 8).finish()); }

// Slots count from 1 in input order. An id of 0 leaves the matching optional field unset. The
// duration must not be zero, as the damage is divided by it.
std::vector<ShareParticipant> build_share_participants(std::span<const DetailsActorSummary> actors,
                                                       const std::unordered_map<std::int32_t, std::int64_t>& damage,
                                                       double duration_s) {
  std::vector<ShareParticipant> out;
  out.reserve(actors.size());
  for (std::size_t i = 0; i < actors.size(); ++i) {
    const auto& a = actors[i];
    ShareParticipant p;
    p.slot = static_cast<std::uint32_t>(i + 1);
    p.job_id = a.job_id;
    if (a.dbid != 0) p.account_ref = hash_u64_hex(a.dbid);
    if (a.server_id != 0) p.server_id = a.server_id;
    if (auto it = damage.find(a.actor_id); it != damage.end()) p.damage = it->second;
    p.dps = static_cast<double>(p.damage) / duration_s;
    out.push_back(std::move(p));
  }
  return out;
}

ShareEnvelope build_share_envelope(const FightRecord& record, std::span<const std::uint8_t> slice_bytes) {
  ShareEnvelope env;
  std::unordered_map<std::int32_t, std::int64_t> damage;
  for (const auto& row : record.details.skills) damage[row.actor_id] += row.dmg;
  // The floor of one millisecond keeps a fight with zero duration from dividing by zero.
  const double duration_s = std::max(static_cast<double>(record.duration_ms) / 1000.0, 0.001);
  env.participants = build_share_participants(record.actors, damage, duration_s);
  // Participants are ranked by damage, highest first, with ties in record order. The slots set
  // earlier follow the old order, so they are numbered again after the sort.
  std::stable_sort(env.participants.begin(), env.participants.end(),
                   [](const ShareParticipant& a, const ShareParticipant& b) { return a.damage > b.damage; });
  for (std::size_t i = 0; i < env.participants.size(); ++i) env.participants[i].slot = static_cast<std::uint32_t>(i + 1);

  // The hash and size describe the uncompressed slice, the same bytes that go into the .qxes file,
  // not the gzip copy.
  env.evidence.sha256 = hex_lower(sha256(slice_bytes));
  env.evidence.bytes = slice_bytes.size();
  env.evidence.present = !slice_bytes.empty();

  // Anchors are fingerprints of the fight's largest hits and totals. Sorting and removing
  // duplicates make them independent of row order and repeated values.
  std::vector<std::int64_t> values;
  for (const auto& row : record.details.skills) {
    if (row.dmg > 0) values.push_back(row.dmg);
    if (row.max_dmg > 0) values.push_back(row.max_dmg);
  }
  std::sort(values.begin(), values.end(), std::greater<>());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  const std::size_t n = values.size();
  // Up to four windows of 16 values start 8 apart, so neighbours share half. With 20 values they
  // cover 0-15, 8-19 and 16-19, and a fourth would start at 24, past the end. No positive values
  // means no anchors. The mob code goes into each hash, so equal numbers against another mob give
  // other anchors.
  for (std::size_t k = 0; k < 4 && 8 * k < n; ++k) {
    Sha256 h;
    h.add("qx-anchor").add_byte(0).add_le(static_cast<std::uint32_t>(record.mob_code), 4);
    for (std::size_t i = 8 * k; i < std::min(n, 8 * k + 16); ++i) h.add_le(static_cast<std::uint64_t>(values[i]), 8);
    env.anchors.push_back(hex_lower(h.finish()));
  }

  env.app_version = record.app_version;
  env.client_start_ms = record.start_time_ms;
  env.duration_ms = record.duration_ms;
  env.mob_code = record.mob_code;
  env.dungeon_id = record.dungeon_id;
  env.is_train = record.is_train;
  env.total_damage = record.total_damage;
  env.boss_max_hp = record.details.max_hp;
  return env;
}

std::string ShareEnvelope::to_json_pretty() const {
  JsonWriter w(JsonLayout::Pretty);
  w.begin_object();
  w.key("appVersion"), w.value(app_version);
  w.key("parserVersion"), w.value(parser_version);
  w.key("clientStartMs"), w.value(client_start_ms);
  w.key("durationMs"), w.value(duration_ms);
  w.key("mobCode"), w.value(mob_code);
  w.key("dungeonId"), w.value(dungeon_id);
  w.key("isTrain"), w.value(is_train);
  w.key("totalDamage"), w.value(total_damage);
  w.key("bossMaxHp"), w.value(boss_max_hp);
  w.key("participants");
  w.begin_array();
  for (const auto& p : participants) {
    w.begin_object();
    w.key("slot"), w.value(p.slot);
    w.key("jobId"), w.value(p.job_id);
    w.key("isUploader"), w.value(p.is_uploader);
    // The comma makes key and value one statement, so the condition drops both and an unset field
    // is absent instead of null.
    if (p.account_ref) w.key("accountRef"), w.value(*p.account_ref);
    if (p.server_id) w.key("serverId"), w.value(*p.server_id);
    w.key("damage"), w.value(p.damage);
    w.key("dps"), w.value(p.dps);
    w.end_object();
  }
  w.end_array();
  w.key("anchors");
  w.begin_array();
  for (const auto& a : anchors) w.value(a);
  w.end_array();
  w.key("evidence");
  w.begin_object();
  w.key("present"), w.value(evidence.present);
  w.key("sha256"), w.value(evidence.sha256);
  w.key("bytes"), w.value(evidence.bytes);
  w.end_object();
  w.end_object();
  return w.take();
}

// Describes the result for the caller. It contains local paths and log names, and
// write_share_package doesn't put it in any of the files it writes.
std::string SharePreview::to_json() const {
  JsonWriter w;
  w.begin_object();
  w.key("outDir"), w.value(out_dir);
  w.key("slicePath"), w.value(slice_path);
  w.key("envelopePath"), w.value(envelope_path);
  w.key("sliceBytes"), w.value(slice_bytes);
  w.key("sliceCompressedBytes"), w.value(slice_compressed_bytes);
  w.key("envelopeBytes"), w.value(envelope_bytes);
  w.key("packetsSeen"), w.value(stats.packets_seen);
  w.key("packetsKept"), w.value(stats.packets_kept);
  w.key("bytesSeen"), w.value(stats.bytes_seen);
  w.key("bytesKept"), w.value(stats.bytes_kept);
  w.key("namesBlinded"), w.value(stats.names_blinded);
  w.key("participants"), w.value(participants);
  w.key("sources");
  w.begin_array();
  for (const auto& s : sources) w.value(s);
  w.end_array();
  w.end_object();
  return w.take();
}

// Validates the id, then builds and compresses everything before creating the folder, so a failure
// up to that point leaves nothing on disk. The writes run in turn and the first failure returns,
// so files written before it can remain.
Result<SharePreview> write_share_package(const FightRecord& record, std::span<const fs::path> logs,
                                         const fs::path& out_dir) {
  // The id names three files: nothing that could leave the folder.
  QX_TRY_VOID(validate_fight_id(record.id));
  auto share = collect_share_packets(record, logs);
  if (!share) return Err(share.error());
  const ShareEnvelope envelope = build_share_envelope(record, share->bytes);
  const std::string envelope_text = envelope.to_json_pretty();
  auto packed = gzip_bytes(share->bytes);
  if (!packed) return Err(packed.error());
  QX_TRY_VOID(create_private_dirs(out_dir));

  // For an id of "f7" the names are f7.qxes, f7.qxes.gz and f7.upload.json. The same id and folder
  // give the same names again.
  const fs::path slice_file = out_dir / (record.id + ".qxes");
  const fs::path packed_file = out_dir / (record.id + ".qxes.gz");
  const fs::path envelope_file = out_dir / (record.id + ".upload.json");
  // Like every file of the data folder: owner-only, whole, never through a link,
  // all three in the folder opened once.
  auto folder = QX_TRY(OpenedFolder::open(out_dir));
  QX_TRY_VOID(folder.write_file(slice_file.filename().string(), std::span<const std::uint8_t>(share->bytes)));
  QX_TRY_VOID(folder.write_file(packed_file.filename().string(), std::span<const std::uint8_t>(*packed)));
  QX_TRY_VOID(folder.write_file(envelope_file.filename().string(), envelope_text));

  SharePreview preview;
  preview.out_dir = out_dir.string();
  preview.slice_path = slice_file.string();
  preview.envelope_path = envelope_file.string();
  preview.slice_bytes = share->bytes.size();
  // The gzip copy is reported by size only; the paths cover the plain slice and the envelope.
  preview.slice_compressed_bytes = packed->size();
  preview.envelope_bytes = envelope_text.size();
  preview.stats = share->slice.stats;
  preview.participants = envelope.participants.size();
  preview.sources = std::move(share->sources);
  return preview;
}

}  // namespace quorrix
