// meter-dev replay FILE [--gamedata DIR] [--lang CODE] [--dump NAME[:ARG]]
#include <cstdio>

#include "base/clock.hpp"
#include "combat/data_storage.hpp"
#include "decode/stream_processor.hpp"
#include "gamedata/lookup.hpp"
#include "pipeline/packet_log_reader.hpp"
#include "pipeline/packet_log_replay.hpp"
#include "registry.hpp"
#include "replay.hpp"

namespace meterdev {

// Keeps the dump registry and the decoder setup that both replay commands use, and runs the replay
// of a packet log. Dumps add themselves during static initialisation; the list is a local static,
// built on first use, so registrars in different files may run in any order. The replay checks the
// arguments, the dump name and the file before it builds a decoder, then feeds the log to its
// processor and lets the dump read the state through ReplayContext.
std::vector<Dump>& dumps() {
  static std::vector<Dump> all;
  return all;
}

quorrix::Decoder make_replay_decoder(bool has_game_data, const std::string& game_data, const std::string& language) {
  quorrix::DecoderSetup setup;
  if (has_game_data) setup.game_data_dir = game_data;
  setup.language = language;
  return quorrix::make_decoder(std::move(setup));
}

namespace {

// The pointer leads into the registry vector, so it holds only while no further dump is
// registered.
const Dump* find_dump(const std::string& name) {
  for (const auto& d : dumps()) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// Returns 2 for bad arguments, 1 when the file or the dump fails, and 0 otherwise. Without a dump
// it prints a summary line instead.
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
  // buffs:1000:2000 splits into buffs and 1000:2000; without a colon the whole text is the name
  // and the argument stays empty.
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

  const auto read_failed = [&](const std::string& error) {
    std::fprintf(stderr, "meter-dev replay: Failed to read file: %s: %s\n", args[0].c_str(), error.c_str());
    return 1;
  };
  // The replay call further down expects a file that has passed this check, so the order matters.
  if (auto checked = quorrix::check_packet_log_file(args[0]); !checked) return read_failed(checked.error());

  auto decoder = make_replay_decoder(has_game_data, game_data, language);

  ReplayContext ctx;
  ctx.storage = decoder.storage;
  // The context only borrows the processor and the names from decoder, which therefore has to live
  // until the dump is done.
  ctx.processor = decoder.processor.get();
  ctx.names = &decoder.names;
  if (has_game_data) ctx.game_data_dir = game_data;
  ctx.language = std::string(quorrix::normalize_language(language));
  ctx.argument = dump_arg;

  const auto replayed = quorrix::replay_checked_packet_log_file(args[0], *decoder.processor);
  if (!replayed) {
    // The clock may still stand at a replayed line's time, so the failure path clears it too.
    quorrix::clear_clock_override();
    return read_failed(replayed.error());
  }
  const auto& stats = *replayed;
  ctx.last_line_ms = stats.last_line_ms;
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
                static_cast<unsigned long long>(decoder.storage->damage_generation.load()));
  }
  // Comes after the dump, so that a dump reading the clock still sees the replay's time.
  quorrix::clear_clock_override();
  return rc;
}

Registrar reg("replay", "FILE [--gamedata DIR] [--lang CODE] [--dump NAME[:ARG]]", replay);

}  // namespace
}  // namespace meterdev
