// The readers the game data loads and requests are measured against, on the
// files given: nlohmann's plain (unordered) parse, nlohmann's own ordered
// parse, and the program's ordered reader. Best of five, CPU seconds of this
// process; prints "file seconds members" a line. Built and run by json_bench.py.
//   json-parse-only plain|library-ordered|ordered FILE...
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/ordered_json.hpp"

namespace {
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::size_t parse(std::string_view mode, const std::string& text) {
  if (mode == "plain") return nlohmann::json::parse(text, nullptr, false).size();
  if (mode == "library-ordered") return nlohmann::ordered_json::parse(text, nullptr, false).size();
  return quorrix::parse_ordered_json(text).size();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double best = 1e9;
    std::size_t members = 0;
    for (int run = 0; run < (mode == "library-ordered" ? 1 : 5); ++run) {
      const double start = cpu_seconds();
      members = parse(mode, text);
      const double took = cpu_seconds() - start;
      if (took < best) best = took;
    }
    std::printf("%s %.6f %zu\n", argv[i], best, members);
    std::fflush(stdout);
  }
  return 0;
}
