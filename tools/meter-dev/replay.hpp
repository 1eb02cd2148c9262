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
#include <vector>

#include "base/result.hpp"
#include "gamedata/lookup.hpp"
#include "pipeline/decoder_factory.hpp"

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

// The decoder both replay commands set up from their options.
quorrix::Decoder make_replay_decoder(bool has_game_data, const std::string& game_data, const std::string& language);

struct DumpRegistrar {
  DumpRegistrar(std::string name, DumpFn run) { dumps().push_back({std::move(name), std::move(run)}); }
};

}  // namespace meterdev
