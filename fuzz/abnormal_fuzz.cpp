// Feeds arbitrary messages through the buff tracker and the timeline builder.
// Input: repeated [time step u16][length u8][message bytes]; the first message
// bytes are given a real opcode of the tracker's family half of the time, so the
// layouts and the list search are reached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "combat/abnormal_tracker.hpp"
#include "combat/buff_timelines.hpp"

namespace {
constexpr std::uint16_t kOpcodes[] = {0x382A, 0x382B, 0x382C, 0x3633, 0x3641, 0x3645,
                                      0x3649, 0x364A, 0x3642, 0x3621};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorrix::AbnormalTracker tracker;
  tracker.install_catalog({{1, 1}, {2, 3}, {5001, 0}});
  std::int64_t now = 1'750'000'000'000;
  std::size_t pos = 0;
  while (size - pos >= 4) {
    now += static_cast<std::int64_t>(data[pos] | (data[pos + 1] << 8)) - 1'000;
    const std::size_t len = data[pos + 2];
    const std::uint8_t pick = data[pos + 3];
    pos += 4;
    const std::size_t take = len < size - pos ? len : size - pos;
    std::vector<std::uint8_t> msg;
    msg.push_back(static_cast<std::uint8_t>(take + 6));
    if (pick & 0x80) {
      const auto op = kOpcodes[pick % (sizeof kOpcodes / sizeof kOpcodes[0])];
      msg.push_back(static_cast<std::uint8_t>(op));
      msg.push_back(static_cast<std::uint8_t>(op >> 8));
    }
    msg.insert(msg.end(), data + pos, data + pos + take);
    pos += take;
    (void)quorrix::decode_abnormal_message(msg);
    tracker.on_packet(now, msg);
  }
  auto spans = quorrix::buff_spans_of(tracker.collect(INT64_MIN, INT64_MAX),
                                      [](std::int32_t id) { return id; }, {});
  (void)quorrix::buff_rows_over_window(spans, now - 600'000, now, [](const quorrix::BuffSpan& s) {
    return std::optional<quorrix::BuffRowPlace>(quorrix::BuffRowPlace{static_cast<std::int32_t>(s.entity), false});
  });
  return 0;
}
