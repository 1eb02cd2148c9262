// meter-dev: wires the core for scenario tests and for reproducing reports.
// Not part of the product.
#include <cstdio>
#include <string>

#include "base/logger.hpp"
#include "base/process_memory.hpp"
#include "registry.hpp"

namespace meterdev {

std::vector<Command>& commands() {
  static std::vector<Command> all;
  return all;
}

bool take_option(Args& args, std::string_view flag, std::string& value) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) {
      value = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      return true;
    }
  }
  return false;
}

bool take_flag(Args& args, std::string_view flag) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

}  // namespace meterdev

static void usage() {
  std::fprintf(stderr, "usage: meter-dev COMMAND [ARGS...]\ncommands:\n");
  for (const auto& c : meterdev::commands()) std::fprintf(stderr, "  %s %s\n", c.name.c_str(), c.usage.c_str());
}

int main(int argc, char** argv) {
  // Logs go to standard error: standard output carries the command's own results.
  quorrix::logging::init_logging(quorrix::logging::ConsoleStream::Stderr);
  quorrix::keep_freed_memory();
  if (argc < 2) {
    usage();
    return 2;
  }
  std::string name = argv[1];
  meterdev::Args args(argv + 2, argv + argc);
  for (const auto& c : meterdev::commands()) {
    if (c.name == name) return c.run(args);
  }
  std::fprintf(stderr, "meter-dev: unknown command '%s'\n", name.c_str());
  usage();
  return 2;
}
