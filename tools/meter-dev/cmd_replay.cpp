// meter-dev replay FILE [--gamedata DIR] [--lang CODE] [--dump NAME[:ARG]]
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "capture/abnormal.hpp"
#include "capture/stream_processor.hpp"
#include "combat/data_storage.hpp"
#include "common/clock.hpp"
#include "i18n/lookup.hpp"
#include "registry.hpp"
#include "replay.hpp"
#include "replay/packet_log_reader.hpp"

namespace meterdev {

std::vector<Dump>& dumps() {
  static std::vector<Dump> all;
  return all;
}

// dot_skill_ids.json: a JSON array of skill ids. Unreadable or malformed: empty.
std::unordered_set<std::uint32_t> read_dot_ids(const std::string& dir) {
  std::unordered_set<std::uint32_t> ids;
  std::ifstream in(dir + "/dot_skill_ids.json", std::ios::binary);
  if (!in) return ids;
  std::stringstream text;
  text << in.rdbuf();
  try {
    for (const auto& v : nlohmann::json::parse(text.str())) {
      if (v.is_number_unsigned() && v.get<std::uint64_t>() <= UINT32_MAX) ids.insert(v.get<std::uint32_t>());
    }
  } catch (const nlohmann::json::exception&) {
    ids.clear();
  }
  return ids;
}

std::unique_ptr<ReplayDecoder> make_replay_decoder(bool has_game_data, const std::string& game_data,
                                                   const std::string& language) {
  auto d = std::make_unique<ReplayDecoder>();
  const std::string lang(quorrix::normalize_language(language));
  if (has_game_data) quorrix::load_i18n(*d->names.skill_names, *d->names.npc_names, game_data, lang);
  d->storage = std::make_shared<quorrix::DataStorage>();
  d->processor = std::make_unique<quorrix::StreamProcessor>(d->storage, d->names.skill_names, d->names.npc_names);
  if (has_game_data) {
    d->processor->dot_ids = read_dot_ids(game_data);
    if (auto catalog = quorrix::read_abnormal_catalog_file(game_data))
      d->storage->abnormals()->install_catalog(std::move(*catalog));
  }
  return d;
}

namespace {

const Dump* find_dump(const std::string& name) {
  for (const auto& d : dumps()) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

int replay(const Args& input) {
  Args args = input;
  std::string game_data;
  std::string language = "en";
  std::string dump_spec;
  const bool has_game_data = take_option(args, "--gamedata", game_data);
  take_option(args, "--lang", language);
  take_option(args, "--dump", dump_spec);
  if (args.size() != 1) {
    std::fprintf(stderr, "meter-dev replay: give exactly one packet log file\n");
    return 2;
  }

  std::string dump_name = dump_spec;
  std::string dump_arg;
  if (auto colon = dump_spec.find(':'); colon != std::string::npos) {
    dump_name = dump_spec.substr(0, colon);
    dump_arg = dump_spec.substr(colon + 1);
  }
  const Dump* dump = nullptr;
  if (!dump_spec.empty()) {
    dump = find_dump(dump_name);
    if (!dump) {
      std::fprintf(stderr, "meter-dev replay: unknown dump '%s'; known:", dump_name.c_str());
      for (const auto& d : dumps()) std::fprintf(stderr, " %s", d.name.c_str());
      std::fprintf(stderr, "\n");
      return 2;
    }
  }

  auto text = quorrix::read_packet_log_file(args[0]);
  if (!text) {
    std::fprintf(stderr, "meter-dev replay: Failed to read file: %s: %s\n", args[0].c_str(), text.error().c_str());
    return 1;
  }

  auto decoder = make_replay_decoder(has_game_data, game_data, language);
  auto& names = decoder->names;
  auto& storage = decoder->storage;
  quorrix::StreamProcessor& processor = *decoder->processor;

  ReplayContext ctx;
  ctx.storage = storage;
  ctx.processor = &processor;
  ctx.names = &names;
  if (has_game_data) ctx.game_data_dir = game_data;
  ctx.language = std::string(quorrix::normalize_language(language));
  ctx.argument = dump_arg;

  const auto stats = quorrix::read_packet_log(*text, [&](const quorrix::PacketLogLine& line) {
    if (line.time_ms) {
      ctx.last_line_ms = line.time_ms;
      processor.time_override = static_cast<std::uint64_t>(*line.time_ms);
      quorrix::set_clock_override(*line.time_ms);
    }
    if (line.payload) quorrix::process_chunk(processor, *line.payload);
  });
  ctx.packets = stats.packets;
  if (stats.bad_lines > 0) std::fprintf(stderr, "meter-dev replay: skipped %zu bad line(s)\n", stats.bad_lines);
  if (stats.bad_times > 0) {
    std::fprintf(stderr, "meter-dev replay: %zu line(s) without a readable time\n", stats.bad_times);
  }

  int rc = 0;
  if (dump) {
    auto out = dump->run(ctx);
    if (out) {
      std::fwrite(out->data(), 1, out->size(), stdout);
      std::fputc('\n', stdout);
    } else {
      std::fprintf(stderr, "meter-dev replay: %s\n", out.error().c_str());
      rc = 1;
    }
  } else {
    std::printf("Replay complete. %zu packets, %llu damage events.\n", stats.packets,
                static_cast<unsigned long long>(storage->damage_generation.load()));
  }
  quorrix::clear_clock_override();
  return rc;
}

Registrar reg("replay", "FILE [--gamedata DIR] [--lang CODE] [--dump NAME[:ARG]]", replay);

}  // namespace
}  // namespace meterdev
