#pragma once
// Drives a meter-headless process over its JSON lines: requests go to its
// standard input, answers and events come from its standard output, its log
// (standard error) lands in a file. Reads block until the line is there; the
// test runner's timeout is the only clock.
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace qxtest {

using OrderedJson = nlohmann::ordered_json;

OrderedJson request(std::string cmd, OrderedJson args = OrderedJson::object(), std::string label = "main");

class HeadlessMeter {
 public:
  // Starts meter-headless with these arguments (add "--data-dir" yourself to
  // keep its files; otherwise a fresh folder of the fixture is used); `program`
  // is another path of it (a link in a folder of its own, say).
  explicit HeadlessMeter(std::vector<std::string> args = {"--no-capture"}, std::string program = QX_METER_HEADLESS);
  ~HeadlessMeter();
  HeadlessMeter(const HeadlessMeter&) = delete;
  HeadlessMeter& operator=(const HeadlessMeter&) = delete;

  void send(const OrderedJson& request);
  void send_line(const std::string& line);
  // The next answer line ({"ok": ...} or {"err": ...}); events read meanwhile
  // are kept in events().
  OrderedJson next_answer();
  // Sends one request and waits for its answer (no other request outstanding).
  OrderedJson call(std::string cmd, OrderedJson args = OrderedJson::object(), std::string label = "main");
  // Reads until an event of this name arrives and answers it.
  OrderedJson wait_event(const std::string& name);
  // Reads until `count` events of this name have arrived and answers the last.
  OrderedJson wait_events(const std::string& name, std::size_t count);

  // Closes standard input, reads everything left and answers the exit code.
  int finish();

  const std::vector<OrderedJson>& events() const { return events_; }
  // Answers read by finish() after the input was closed.
  const std::vector<OrderedJson>& late_answers() const { return late_answers_; }
  std::string log() const;
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  bool read_line(std::string& line);
  void take(const OrderedJson& line, std::vector<OrderedJson>* answers);

  TempDir dir_;
  std::filesystem::path data_dir_;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  FILE* out_ = nullptr;
  std::vector<OrderedJson> events_;
  std::vector<OrderedJson> late_answers_;
  int exit_code_ = -1;
};

// Runs the requests through a fresh meter-headless to its end: the answers in
// order, and the exit code.
struct HeadlessRun {
  std::vector<OrderedJson> answers;
  std::vector<OrderedJson> events;
  std::string log;
  int exit_code = -1;
};
HeadlessRun run_headless(const std::vector<OrderedJson>& requests, std::vector<std::string> args = {"--no-capture"});

}  // namespace qxtest
