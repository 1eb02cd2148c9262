// The floor the game data loads are measured against: nlohmann's plain
// (unordered) parse of each file given, best of five, in CPU seconds of this
// process. Built and run by json_bench.py.
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace {
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double best = 1e9;
    std::size_t members = 0;
    for (int run = 0; run < 5; ++run) {
      const double start = cpu_seconds();
      const auto j = nlohmann::json::parse(text, nullptr, false);
      const double took = cpu_seconds() - start;
      members = j.size();
      if (took < best) best = took;
    }
    std::printf("%s %.6f %zu\n", argv[i], best, members);
  }
  return 0;
}
