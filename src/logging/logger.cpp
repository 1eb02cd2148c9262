// Provisional facility: console only. Replaced by the full console + debug-log
// implementation.
#include "logging/logger.hpp"

#include <cstdio>
#include <cstdlib>

namespace quorrix::logging {

void init_logging() {}

bool enabled(Level level, std::string_view) { return level >= Level::Info; }

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field>, std::initializer_list<Field>) {
  static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  std::fprintf(stdout, "%s %.*s: %.*s\n", names[static_cast<int>(level)],
               static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

void set_debug_file_logging(bool, const std::filesystem::path&) {}

}  // namespace quorrix::logging
