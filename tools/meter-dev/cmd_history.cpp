// meter-dev history --dir D list | load ID | delete ID | save FILE...: drives the
// fight history of data folder D (fights in D/history) and prints what the
// history commands answer: the summary list, the compact record, or null.
// A FILE holds one record as the save command receives it (any JSON layout).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "history/fight_history.hpp"
#include "registry.hpp"

namespace {

constexpr const char* kUsage = "--dir D list | load ID | delete ID | save FILE...";

int usage() {
  std::fprintf(stderr, "usage: meter-dev history %s\n", kUsage);
  return 2;
}

int answer(const quorrix::Result<void>& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("null\n");
  return 0;
}

quorrix::Result<quorrix::FightRecord> record_of_file(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return quorrix::Err(file + ": cannot open");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return quorrix::Err(file + ": not JSON");
  auto record = quorrix::FightRecord::from_value(value);
  if (!record) return quorrix::Err(file + ": " + record.error());
  return record;
}

int run(meterdev::Args args) {
  std::string dir;
  if (!meterdev::take_option(args, "--dir", dir) || args.empty()) return usage();
  quorrix::FightHistory history(dir);
  const std::string& op = args[0];
  if (op == "list" && args.size() == 1) {
    std::printf("%s\n", quorrix::FightSummary::list_to_json(history.list_fights()).c_str());
    return 0;
  }
  if (op == "load" && args.size() == 2) {
    auto record = history.load_fight(args[1]);
    if (!record) {
      std::fprintf(stderr, "%s\n", record.error().c_str());
      return 1;
    }
    std::printf("%s\n", record->to_json().c_str());
    return 0;
  }
  if (op == "delete" && args.size() == 2) return answer(history.delete_fight(args[1]));
  if (op == "save" && args.size() >= 2) {
    int rc = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
      auto record = record_of_file(args[i]);
      if (!record) {
        std::fprintf(stderr, "meter-dev: %s\n", record.error().c_str());
        rc = 1;
        continue;
      }
      if (answer(history.save_fight(*record)) != 0) rc = 1;
    }
    return rc;
  }
  return usage();
}

meterdev::Registrar reg("history", kUsage, [](const meterdev::Args& a) { return run(a); });

}  // namespace
