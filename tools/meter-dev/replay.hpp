#pragma once
// The replay sub-command feeds a packet log through one fresh stream processor and
// then prints one dump of the resulting state. Dumps register themselves from
// their own files, so adding one never touches the replay or another dump:
//
//   static meterdev::DumpRegistrar reg("targets", dump_targets);
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/result.hpp"
#include "i18n/lookup.hpp"

namespace quorrix {
class DataStorage;
class StreamProcessor;
struct I18nLookup;
}  // namespace quorrix

namespace meterdev {

struct ReplayContext {
  std::shared_ptr<quorrix::DataStorage> storage;
  quorrix::StreamProcessor* processor = nullptr;
  const quorrix::I18nLookup* names = nullptr;
  std::optional<std::string> game_data_dir;
  std::string language;                  // one of the ten codes
  std::optional<std::int64_t> last_line_ms;  // time of the last line that had one
  std::size_t packets = 0;
  std::string argument;                  // what followed "NAME:" in --dump, may be empty
};

// Returns the dump's text (printed to stdout with a final line feed) or an error.
using DumpFn = std::function<quorrix::Result<std::string>(ReplayContext&)>;

struct Dump {
  std::string name;
  DumpFn run;
};

std::vector<Dump>& dumps();

// The DoT skill ids of a game data folder (dot_skill_ids.json); empty when unreadable.
std::unordered_set<std::uint32_t> read_dot_ids(const std::string& dir);

// The name tables, a fresh storage and its decoder, set up from the game data
// folder (when given) as both replay commands need them.
struct ReplayDecoder {
  quorrix::I18nLookup names;
  std::shared_ptr<quorrix::DataStorage> storage;
  std::unique_ptr<quorrix::StreamProcessor> processor;
};
std::unique_ptr<ReplayDecoder> make_replay_decoder(bool has_game_data, const std::string& game_data,
                                                   const std::string& language);

struct DumpRegistrar {
  DumpRegistrar(std::string name, DumpFn run) { dumps().push_back({std::move(name), std::move(run)}); }
};

}  // namespace meterdev
