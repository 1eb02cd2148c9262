#pragma once
// A local, offline preview of what sharing one saved fight would contain: a fresh
// name-blinded slice cut from the raw packet logs, and a summary envelope.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "pipeline/evidence_ring.hpp"
#include "share/evidence_slice.hpp"

namespace quorrix {

struct FightRecord;
struct DetailsActorSummary;

struct ShareSlice {
  std::vector<std::uint8_t> bytes;
  EvidenceSlice slice;
  std::vector<std::string> sources;
};

struct ShareParticipant {
  std::uint32_t slot = 0;
  std::int32_t job_id = 0;
  bool is_uploader = false;
  std::optional<std::string> account_ref;
  std::optional<std::uint16_t> server_id;
  std::int64_t damage = 0;
  double dps = 0;
};

struct ShareEvidence {
  bool present = false;
  std::string sha256;
  std::uint64_t bytes = 0;
};

struct ShareEnvelope {
  std::string app_version;
  std::string parser_version = "1.0.0";
  std::int64_t client_start_ms = 0;
  std::int64_t duration_ms = 0;
  std::int32_t mob_code = 0;
  std::int32_t dungeon_id = 0;
  bool is_train = false;
  std::int64_t total_damage = 0;
  std::int32_t boss_max_hp = 0;
  std::vector<ShareParticipant> participants;
  std::vector<std::string> anchors;
  ShareEvidence evidence;

  std::string to_json_pretty() const;
};

struct SharePreview {
  std::string out_dir;
  std::string slice_path;
  std::string envelope_path;
  std::uint64_t slice_bytes = 0;
  std::uint64_t slice_compressed_bytes = 0;
  std::uint64_t envelope_bytes = 0;
  SliceStats stats;
  std::uint64_t participants = 0;
  std::vector<std::string> sources;

  std::string to_json() const;
};

// A packet log larger than this is refused (the writer starts a new file at 32 MiB).
inline constexpr std::uint64_t kMaxPacketLogFileBytes = 64ull << 20;

// One packet per parsable line: RFC 3339 time | label | hex payload. The file
// must be a regular file of at most the cap, not reached through a link.
Result<std::vector<EvidencePacket>> parse_packet_log(const std::filesystem::path& path);
std::vector<EvidencePacket> parse_packet_log_text(std::string_view text);
// "packets_*.txt" files of the folder, newest first.
std::vector<std::filesystem::path> list_packet_logs(const std::filesystem::path& folder);
// Character names the packets carry, learnt by decoding them into a private
// combat state (packets in time order).
std::map<std::string, std::uint64_t> names_from_packets(std::span<const EvidencePacket> packets);
Result<ShareSlice> collect_share_packets(const FightRecord& record, std::span<const std::filesystem::path> logs);
std::vector<ShareParticipant> build_share_participants(std::span<const DetailsActorSummary> actors,
                                                       const std::unordered_map<std::int32_t, std::int64_t>& damage,
                                                       double duration_s);
ShareEnvelope build_share_envelope(const FightRecord& record, std::span<const std::uint8_t> slice_bytes);
std::string hash_u64_hex(std::uint64_t value);
Result<SharePreview> write_share_package(const FightRecord& record, std::span<const std::filesystem::path> logs,
                                         const std::filesystem::path& out_dir);

// RFC 3339 date-time with an offset, in ms since 1970; fractions below 1 ms dropped.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace quorrix
