#pragma once
// The JSON-lines protocol of meter-headless: one request per input line, one
// answer line per request in input order, event lines as they happen.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/headless/headless_host.hpp"

namespace headless {

// {"label": "main", "cmd": "...", "args": {...}}; "label" defaults to "main",
// "args" to {}. The error says what is wrong with the line.
quorrix::Result<quorrix::app::CommandRequest> parse_request_line(std::string_view line);

std::string answer_line(const quorrix::Result<quorrix::app::Json>& answer);
std::string event_line(const quorrix::app::RecordedEvent& event);

// Writes lines to the output one at a time; answers leave in the order their
// requests came in, whatever order they are given in.
class LineWriter {
 public:
  explicit LineWriter(std::function<void(const std::string&)> write) : write_(std::move(write)) {}
  // The number of the next request's answer.
  std::size_t reserve();
  void answer(std::size_t number, std::string line);
  void event(const std::string& line);
  // Waits until every reserved answer has been written.
  void wait_all_answered();

 private:
  void flush_ready();
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void(const std::string&)> write_;
  std::size_t next_number_ = 0;
  std::size_t next_to_write_ = 0;
  std::map<std::size_t, std::string> ready_;
};

}  // namespace headless
