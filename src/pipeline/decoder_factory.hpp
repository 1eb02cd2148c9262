#pragma once
// One way to set up a decoding pipeline: the storage, the name tables, the DoT
// list and the abnormal catalogue, from a game data folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gamedata/lookup.hpp"

namespace quorrix {

class CombatSink;
class DataStorage;
class StreamProcessor;

struct DecoderSetup {
  std::shared_ptr<DataStorage> storage;  // null: a fresh storage
  // None: fresh tables, loaded from game_data_dir when it is given.
  std::optional<I18nLookup> names;
  // The DoT ids (dot_skill_ids.json) and, into the storage, the abnormal
  // catalogue (abnormals.json) when it is readable.
  std::optional<std::filesystem::path> game_data_dir;
  std::string language = "en";  // any text; normalize_language applies
};

struct Decoder {
  Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  std::shared_ptr<DataStorage> storage;
  I18nLookup names;                            // the tables the decoders and the sink read
  std::shared_ptr<CombatSink> sink;            // applies the decoded records to the storage
  std::unique_ptr<StreamProcessor> processor;  // over the sink and names; no time override
};

Decoder make_decoder(DecoderSetup setup = {});

}  // namespace quorrix
