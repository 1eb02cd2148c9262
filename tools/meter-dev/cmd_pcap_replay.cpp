// meter-dev pcap-replay FILE.pcap [--gamedata DIR] [--lang CODE] --dump NAME[:ARG]
// Reads a classic pcap file through the capture library and takes every frame
// down the live road: decapsulation, the dispatch gates with a game window that is
// always there, one stream per connection, all clocks at the packets' own times.
#include <cstdio>
#include <filesystem>

#include "base/clock.hpp"
#include "combat/data_storage.hpp"
#include "decode/stream_processor.hpp"
#include "gamedata/lookup.hpp"
#include "pipeline/capture_dispatcher.hpp"
#include "pipeline/connection_streams.hpp"
#include "platform/linux/pcap.hpp"
#include "platform/linux/pcap_capturer.hpp"
#include "registry.hpp"
#include "replay.hpp"

namespace meterdev {
namespace {

// Replays a capture file through the dispatch loop and prints one dump of the state it leaves. The
// run function settles the options and the dump, then builds a decoder and a loop around its
// storage; replay_file pushes the frames through that loop. Both share packet_time: replay_file
// writes it before a packet is handled, and the clock given to the port detector, the ping tracker
// and the dispatcher reads it, so their time moves with the file. The dump runs only after the
// loop has been finished.
struct ReplayStats {
  std::size_t frames = 0;
  std::size_t segments = 0;
};

// Reads until next_ex returns something other than 1; -2 is the regular end of the file, and other
// values become an error. Once open, the handle is closed on both outcomes. packet_time is left at
// the last packet that parsed, or untouched if none did, and the caller takes it as the end of the
// replay.
quorrix::Result<ReplayStats> replay_file(const quorrix::PcapApi& api, const std::string& path,
                                         quorrix::CaptureDispatchLoop& loop, std::int64_t& packet_time) {
  pcap_t* pcap = QX_TRY(quorrix::open_offline(api, path));
  const int link_type = api.datalink(pcap);
  const std::string label = "pcap:" + std::filesystem::path(path).filename().string();
  ReplayStats stats;
  int rc = 0;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while ((rc = api.next_ex(pcap, &header, &data)) == 1) {
    ++stats.frames;
    const std::int64_t t = quorrix::packet_time_ms(header->ts.tv_sec, header->ts.tv_usec, quorrix::now_ms());
    // caplen counts the bytes stored in the file, which can be fewer than the frame had on the
    // wire, so the view must not be sized by len.
    auto packet = quorrix::parse_tcp_packet({data, header->caplen}, link_type, label);
    // A frame that does not parse counts as a frame but moves neither the clock nor the loop. A
    // packet without payload still reaches the loop: 10 frames, 7 parsed and 4 with payload, give
    // frames = 10 and segments = 4.
    if (!packet) continue;
    if (!packet->payload.empty()) ++stats.segments;
    packet->timestamp_ms = static_cast<std::uint64_t>(t);
    // Has to be set before handle, because the loop's clock reads this variable by reference.
    packet_time = t;
    // Decoded facts that read the clock (recording, resets) carry the packet's time.
    quorrix::ClockOverrideGuard clock(t);
    loop.handle(*packet);
  }
  if (rc == -2) {
    // Nothing comes after the last frame: what waits behind a hole goes on, at the file's last time.
    quorrix::ClockOverrideGuard clock(packet_time);
    loop.finish();
  }
  // The library's reason (a truncated file, a bad record) is gone once the handle closes.
  const std::string reason = rc != -2 && api.geterr ? api.geterr(pcap) : "";
  api.close(pcap);
  if (rc != -2)
    return quorrix::Err("reading the capture file failed: " +
                        (reason.empty() ? "ret=" + std::to_string(rc) : reason));
  return stats;
}

int run(const Args& input) {
  Args args = input;
  std::string game_data, language = "en", dump_spec;
  const bool has_game_data = take_option(args, "--gamedata", game_data);
  take_option(args, "--lang", language);
  if (!take_option(args, "--dump", dump_spec) || args.size() != 1) {
    std::fprintf(stderr, "usage: meter-dev pcap-replay FILE.pcap [--gamedata DIR] [--lang CODE] --dump NAME[:ARG]\n");
    return 2;
  }
  std::string dump_name = dump_spec, dump_arg;
  // Only the first colon splits, so details:42:summary gives the name details and the argument
  // 42:summary, which the dump takes apart itself.
  if (auto colon = dump_spec.find(':'); colon != std::string::npos) {
    dump_name = dump_spec.substr(0, colon);
    dump_arg = dump_spec.substr(colon + 1);
  }
  const Dump* dump = nullptr;
  for (const auto& d : dumps())
    if (d.name == dump_name) dump = &d;
  if (!dump) {
    std::fprintf(stderr, "meter-dev pcap-replay: unknown dump '%s'\n", dump_name.c_str());
    return 2;
  }

  auto api = quorrix::load_wpcap();
  if (!api) {
    std::fprintf(stderr, "meter-dev pcap-replay: %s\n", api.error().c_str());
    return 1;
  }

  auto decoder = make_replay_decoder(has_game_data, game_data, language);
  auto& names = decoder.names;
  auto& storage = decoder.storage;
  quorrix::StreamProcessor& processor = *decoder.processor;

  // Declared ahead of the loop because the clock holds a reference to it and must not outlive it.
  std::int64_t packet_time = 0;
  quorrix::MsClock clock = [&packet_time] { return packet_time; };
  quorrix::CaptureDispatcher d;
  d.port_detector = std::make_shared<quorrix::CombatPortDetector>(clock);
  d.ping_tracker = std::make_shared<quorrix::PingTracker>(quorrix::PingClock{}, clock);
  d.windows = std::make_shared<quorrix::FakeWindowLister>(
      std::vector<quorrix::WindowInfo>{{"AION2 (pcap replay)", std::nullopt, true}});
  // The streams get the decoder's own storage, names and dot_ids, so what they decode from
  // separate connections lands in the one state the dump reads.
  d.make_stream = quorrix::decoding_stream_factory(storage, names.skill_names, names.npc_names, processor.dot_ids,
                                                  /*stamp_capture_time=*/true);
  // An empty std::function throws when called, so both hooks get bodies that do nothing.
  d.log_raw_packet = [](const quorrix::CapturedPacket&) {};
  d.push_client_packet = [](const quorrix::CapturedPacket&) {};
  d.clock = clock;
  quorrix::CaptureDispatchLoop loop(std::move(d));

  auto stats = replay_file(*api, args[0], loop, packet_time);
  if (!stats) {
    std::fprintf(stderr, "meter-dev pcap-replay: %s\n", stats.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "meter-dev pcap-replay: %zu frames, %zu TCP segments with payload\n", stats->frames,
               stats->segments);

  ReplayContext ctx;
  ctx.storage = storage;
  ctx.processor = &processor;
  ctx.names = &names;
  if (has_game_data) ctx.game_data_dir = game_data;
  ctx.language = std::string(quorrix::normalize_language(language));
  ctx.argument = dump_arg;
  // Zero means that no packet set the time, and last_line_ms then stays unset.
  if (packet_time != 0) ctx.last_line_ms = packet_time;
  ctx.packets = stats->segments;
  // The guards in replay_file have ended by now; this one holds the time for dumps that set no
  // clock themselves.
  quorrix::ClockOverrideGuard clock_at_end(packet_time);
  auto out = dump->run(ctx);
  if (!out) {
    std::fprintf(stderr, "meter-dev pcap-replay: %s\n", out.error().c_str());
    return 1;
  }
  std::fwrite(out->data(), 1, out->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

Registrar reg("pcap-replay", "FILE.pcap [--gamedata DIR] [--lang CODE] --dump targets|identity", run);

}  // namespace
}  // namespace meterdev
