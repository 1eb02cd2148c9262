/*
 * Wires storage, name tables, sink and processor into one Decoder, filling in what the setup
 * leaves out. The sink and the processor share the tables and storage that the Decoder also
 * exposes.
 */
#include "pipeline/decoder_factory.hpp"

#include "combat/combat_sink.hpp"
#include "combat/data_storage.hpp"
#include "decode/stream_processor.hpp"
#include "gamedata/abnormal_catalog.hpp"
#include "gamedata/dot_skills.hpp"

namespace quorrix {

// These are defined here because destroying the unique_ptr needs the full StreamProcessor, which
// the header only declares.
Decoder::Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

Decoder make_decoder(DecoderSetup setup) {
  Decoder d;
  d.storage = setup.storage ? std::move(setup.storage) : std::make_shared<DataStorage>();
  // Names passed in win over the folder's, but the DoT ids and the catalogue are still read from
  // it.
  if (setup.names) {
    d.names = std::move(*setup.names);
  } else if (setup.game_data_dir) {
    load_i18n(*d.names.skill_names, *d.names.npc_names, *setup.game_data_dir, normalize_language(setup.language));
  }
  d.sink = std::make_shared<CombatSink>(d.storage, d.names.npc_names);
  d.processor = std::make_unique<StreamProcessor>(d.sink, d.names.skill_names);
  if (setup.game_data_dir) {
    // An unreadable list leaves the set empty.
    d.processor->dot_ids = read_dot_ids(*setup.game_data_dir).value_or(std::unordered_set<std::uint32_t>{});
    if (auto catalog = read_abnormal_catalog_file(setup.game_data_dir->string()))
      d.storage->abnormals()->install_catalog(std::move(*catalog));
  }
  return d;
}

}  // namespace quorrix
