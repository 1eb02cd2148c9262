// meter-dev slice: a name-blinded evidence slice of one time window of a packet log.
// meter-dev share: the share package of a saved fight, as the preview command builds it.
#include <cstdio>
#include <string>

#include "base/atomic_file.hpp"
#include "share/evidence_slice.hpp"
#include "history/fight_history.hpp"
#include "registry.hpp"
#include "share/evidence_slice.hpp"
#include "share/evidence_slice_builder.hpp"
#include "share/share_package.hpp"
#include "share/slice_store.hpp"

namespace {

using namespace quorrix;

// Serves two commands that prepare fight data for sharing. The slice command reads a packet log,
// sorts it by time, cuts out one window with its names blinded under a 32-byte key, writes the
// result and prints its counts as JSON. The share command loads a saved fight by its ID and writes
// a package from it and the folder's packet logs. Both return 2 for bad arguments and 1 when the
// work itself fails.
std::optional<BlindKey> key_from_hex(const std::string& hex) {
  if (hex.size() != 64) return std::nullopt;
  BlindKey key{};
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned v = 0;
    // Byte i comes from the two digits at offset 2 * i: text that begins with 0aff gives key[0] =
    // 10 and key[1] = 255.
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(v);
  }
  return key;
}

// The number has to fill the whole text: 1500 is accepted, while 1500ms stops at used = 4 of 6
// characters and gives nullopt. stoll throws on empty text and on values out of range, and the
// catch turns both into nullopt.
std::optional<std::int64_t> to_i64(const std::string& s) {
  try {
    std::size_t used = 0;
    const long long v = std::stoll(s, &used);
    if (used != s.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

int run_slice(const meterdev::Args& in) {
  meterdev::Args args = in;
  std::string log, start_text, duration_text, key_hex, out;
  // The chain stops at the first missing option and leaves the later texts empty. to_i64 turns
  // empty text into nullopt, so the conversions below may run before ok is tested.
  const bool ok = meterdev::take_option(args, "--log", log) && meterdev::take_option(args, "--start", start_text) &&
                  meterdev::take_option(args, "--duration", duration_text) && meterdev::take_option(args, "--out", out);
  const bool has_key = meterdev::take_option(args, "--key-hex", key_hex);
  const auto start = to_i64(start_text), duration = to_i64(duration_text);
  if (!ok || !args.empty() || !start || !duration) {
    std::fprintf(stderr, "usage: meter-dev slice --log FILE --start MS --duration MS [--key-hex K] --out FILE\n");
    return 2;
  }
  BlindKey key{};
  // A given key lets several runs work with the same one; without it each run draws its own.
  if (has_key) {
    auto parsed = key_from_hex(key_hex);
    if (!parsed) {
      std::fprintf(stderr, "meter-dev slice: --key-hex takes 64 hexadecimal digits\n");
      return 2;
    }
    key = *parsed;
  } else {
    auto fresh = random_blind_key();
    if (!fresh) {
      std::fprintf(stderr, "meter-dev slice: %s\n", fresh.error().c_str());
      return 1;
    }
    key = *fresh;
  }
  auto packets = parse_packet_log(log);
  if (!packets) {
    std::fprintf(stderr, "meter-dev slice: %s\n", packets.error().c_str());
    return 1;
  }
  // The sort is stable so that packets of the same millisecond keep their log order: times 5, 3, 5
  // become 3, 5, 5 with the earlier 5 still first.
  std::stable_sort(packets->begin(), packets->end(),
                   [](const EvidencePacket& a, const EvidencePacket& b) { return a.ts_ms < b.ts_ms; });
  const auto end = fight_window_end(*start, *duration);
  if (!end) {
    std::fprintf(stderr, "meter-dev slice: %s\n", end.error().c_str());
    return 1;
  }
  // Names are gathered from the whole log, not just the window, so one that appears only before
  // the start is still known to the builder.
  const auto names = names_from_packets(*packets);
  auto slice = build_evidence_slice(*packets, *start, *end, names, key);
  // The build was the last use of this copy. Clearing it before the result is checked covers the
  // failure path as well.
  key.fill(0);
  if (!slice) {
    std::fprintf(stderr, "meter-dev slice: %s\n", slice.error().text().c_str());
    return 1;
  }
  // Zeroes the values before serialisation but keeps the entries, so the pseudonym count printed
  // below is unchanged.
  for (auto& [pseudonym, value] : slice->pseudonyms) value = 0;
  const auto bytes = serialize_evidence_slice(*slice);
  if (auto written = atomic_write(out, std::span<const std::uint8_t>(bytes)); !written) {
    std::fprintf(stderr, "meter-dev slice: could not write %s: %s\n", out.c_str(), written.error().c_str());
    return 1;
  }
  const auto& s = slice->stats;
  std::printf(
      "{\"bytes\":%zu,\"records\":%zu,\"pseudonyms\":%zu,\"packetsSeen\":%llu,\"packetsKept\":%llu,"
      "\"bytesSeen\":%llu,\"bytesKept\":%llu,\"namesBlinded\":%llu,\"compressedFrames\":%llu}\n",
      bytes.size(), slice->records.size(), slice->pseudonyms.size(), static_cast<unsigned long long>(s.packets_seen),
      static_cast<unsigned long long>(s.packets_kept), static_cast<unsigned long long>(s.bytes_seen),
      static_cast<unsigned long long>(s.bytes_kept), static_cast<unsigned long long>(s.names_blinded),
      static_cast<unsigned long long>(s.compressed_frames));
  return 0;
}

int run_share(const meterdev::Args& in) {
  meterdev::Args args = in;
  std::string dir;
  if (!meterdev::take_option(args, "--dir", dir) || args.size() != 1) {
    std::fprintf(stderr, "usage: meter-dev share --dir D ID\n");
    return 2;
  }
  FightHistory history(dir);
  clean_slice_folders(dir);
  auto record = history.load_fight(args[0]);
  if (!record) {
    std::fprintf(stderr, "meter-dev share: %s\n", record.error().c_str());
    return 1;
  }
  // The logs come from the same folder as the fight history, so --dir has to hold both.
  const auto logs = list_packet_logs(dir);
  auto preview = write_share_package(*record, logs, std::filesystem::path(dir) / "share-preview");
  if (!preview) {
    std::fprintf(stderr, "meter-dev share: %s\n", preview.error().c_str());
    return 1;
  }
  std::printf("%s\n", preview->to_json().c_str());
  return 0;
}

meterdev::Registrar slice_reg("slice", "--log FILE --start MS --duration MS [--key-hex K] --out FILE", run_slice);
meterdev::Registrar share_reg("share", "--dir D ID", run_share);

}  // namespace
