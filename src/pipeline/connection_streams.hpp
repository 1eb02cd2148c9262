#pragma once
// The stream decoder the dispatch loop keeps per connection: the connection's
// accumulated bytes and its stream processor over the shared combat state.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "gamedata/lookup.hpp"
#include "pipeline/capture_dispatcher.hpp"

namespace quorrix {

class DataStorage;

inline constexpr std::size_t kConnectionBufferCapacity = 65'536;

// Each new stream gets a copy of `dot_ids`. `time_override`, when given, stamps what
// each fed payload decodes (packet-file replays); live capture leaves it empty.
ConnectionStreamFactory decoding_stream_factory(std::shared_ptr<DataStorage> storage,
                                                std::shared_ptr<const SkillNameTable> skill_names,
                                                std::shared_ptr<const NpcTable> npc_names,
                                                std::unordered_set<std::uint32_t> dot_ids,
                                                std::function<std::optional<std::uint64_t>()> time_override = {});

}  // namespace quorrix
