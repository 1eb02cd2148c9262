// Writes the bundled boss-fight sample log from the tests' fixture builders, so the
// sample is made, not pasted: make-sample-log samples/boss-fight.txt
#include <cstdio>
#include <filesystem>

#include "support/packet_log_writer.hpp"
#include "support/party_fight_log.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample-log OUT_FILE\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  qxtest::write_packet_log(out, qxtest::PartyBossFight::packets());
  std::error_code ec;
  if (std::filesystem::file_size(out, ec) == 0 || ec) {
    std::fprintf(stderr, "Could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
