#pragma once
// Per saved boss fight: a gzip-compressed evidence slice and a small status file
// in the folder "slices" of the application data folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "pipeline/evidence_ring.hpp"

namespace quorrix {

// A status file larger than this reads as the default record.
inline constexpr std::uint64_t kMaxSliceMetaFileBytes = 64 << 10;

class DataStorage;
struct FightRecord;
struct DetailsActorSummary;

struct SliceMeta {
  std::optional<std::int32_t> uploader_actor_id;
  std::optional<std::string> url;
  std::optional<std::string> visibility;
  std::uint32_t auto_attempts = 0;
  std::int64_t retry_at_ms = 0;
  bool gave_up = false;
  bool operator==(const SliceMeta&) const = default;

  std::string to_json() const;
  // Any fault in the text yields the default record.
  static SliceMeta from_json(std::string_view text);
};

struct ShareStatusEntry {
  bool has_slice = false;
  std::optional<std::string> url;
  bool operator==(const ShareStatusEntry&) const = default;
  std::string to_json() const;
};

std::filesystem::path slice_path(const std::filesystem::path& data_dir, std::string_view id);
std::filesystem::path slice_meta_path(const std::filesystem::path& data_dir, std::string_view id);

// The evidence of one saved fight from the given ring copy; the size of the
// written .qxes.gz file, or the reason there is none.
Result<std::uint64_t> save_fight_slice(const std::filesystem::path& data_dir, const FightRecord& record,
                                       DataStorage& storage, std::vector<EvidencePacket> ring_copy);
// The same over the process's evidence ring.
Result<std::uint64_t> save_fight_slice(const std::filesystem::path& data_dir, const FightRecord& record,
                                       DataStorage& storage);

// Character names of the combat state with their character ids (0 when unknown).
std::map<std::string, std::uint64_t> collect_actor_names(const DataStorage& storage);
std::optional<std::int32_t> find_uploader_actor(std::span<const DetailsActorSummary> actors,
                                                std::optional<std::uint32_t> local_player,
                                                const std::optional<std::string>& local_nickname);

SliceMeta read_slice_meta(const std::filesystem::path& data_dir, std::string_view id);
void update_slice_meta(const std::filesystem::path& data_dir, std::string_view id,
                       std::optional<std::int32_t> uploader);
std::map<std::string, ShareStatusEntry> list_slice_metas(const std::filesystem::path& data_dir);
// The map as the share_status command answers it.
std::string share_status_json(const std::map<std::string, ShareStatusEntry>& entries);
void delete_fight_slice(const std::filesystem::path& data_dir, std::string_view id);
void prune_orphan_slices(const std::filesystem::path& data_dir);
// At start-up: removes the temporary files that killed writes left in "slices"
// and "share-preview".
void clean_slice_folders(const std::filesystem::path& data_dir);

// gzip (one member, deflate level 9) of the bytes, or the error text.
Result<std::vector<std::uint8_t>> gzip_bytes(std::span<const std::uint8_t> bytes);
// 32 bytes from the operating system's random source.
Result<std::array<std::uint8_t, 32>> random_blind_key();

}  // namespace quorrix
