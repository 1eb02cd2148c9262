// Names from the wire reach log lines quoted: a control byte or an escape
// sequence in a character's name cannot colour the console or start a line.
#include <gtest/gtest.h>

#include "base/logger.hpp"
#include "base/text.hpp"
#include "combat/combat_sink.hpp"
#include "combat/data_storage.hpp"
#include "decode/stream_processor.hpp"
#include "gamedata/lookup.hpp"
#include "support/identity_records.hpp"
#include "support/stream_builder.hpp"

namespace {

using namespace qxtest;
using quorrix::logging::LogCapture;

constexpr std::uint16_t kAnyOpcode = 0x0101;
constexpr std::uint32_t kNpc = 40'001;

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

TEST(NameLogLines, EveryNameFromTheWireIsQuoted) {
  const std::string ann = "Ann\x01\x1b[31m";
  const std::string bo = "Bo\x1b[2J";
  const std::string cyd = "Cyd\x07";
  auto storage = std::make_shared<quorrix::DataStorage>();
  quorrix::StreamProcessor processor(
      std::make_shared<quorrix::CombatSink>(storage, std::make_shared<quorrix::NpcTable>()),
      std::make_shared<quorrix::SkillNameTable>());
  LogCapture log;
  const ByteVec packets[] = {
      cat({message(kAnyOpcode, self_record(1'001, ann, 1001, 29, 50)), message(kAnyOpcode, player_record(1'002, bo))}),
      damage_message({hit(kNpc, 1'003, 11'010'000, 700)}),
      message(kAnyOpcode, roster(0, 3,
                                 {{.slot = 1, .name = ann, .class_number = 29},
                                  {.slot = 2, .name = bo, .class_number = 5},
                                  {.slot = 3, .name = cyd, .class_number = 9}})),
      message(kAnyOpcode, loot_record(kNpc, 1'001, 1001, ann)),
  };
  for (const auto& p : packets) quorrix::process_chunk(processor, p);

  std::size_t naming = 0;
  for (const auto& e : log.events()) {
    EXPECT_FALSE(has_control(e.message)) << quorrix::quote_text(e.message);
    for (const auto& name : {ann, bo, cyd})
      if (e.message.find(quorrix::quote_text(name)) != std::string::npos) ++naming;
  }
  // The self and player records at least are told, with the names in quotes.
  EXPECT_GE(naming, 2u);
}

}  // namespace
