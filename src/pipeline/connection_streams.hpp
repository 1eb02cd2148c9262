#pragma once
// The stream decoder the dispatch loop keeps per connection: the connection's
// accumulated bytes and its stream processor over the shared combat state.
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>

#include "gamedata/lookup.hpp"
#include "pipeline/capture_dispatcher.hpp"

namespace quorrix {

class DataStorage;

inline constexpr std::size_t kConnectionBufferCapacity = 65'536;

// Each new stream gets a copy of `dot_ids`. With `stamp_capture_time` what each fed
// payload decodes carries the payload's capture time (packet-file replays); live
// capture stamps what it decodes with the clock.
ConnectionStreamFactory decoding_stream_factory(std::shared_ptr<DataStorage> storage,
                                                std::shared_ptr<const SkillNameTable> skill_names,
                                                std::shared_ptr<const NpcTable> npc_names,
                                                std::unordered_set<std::uint32_t> dot_ids,
                                                bool stamp_capture_time = false);

}  // namespace quorrix
