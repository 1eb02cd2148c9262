/*
 * Turns JSON request lines into commands, turns results and events back into one-line JSON, and
 * restores input order on the way out. A caller takes a number with reserve() before it parses a
 * line, so a parse error waits its turn like a real result, then hands the text to answer() under
 * that number whenever it is ready. Early answers stay in a map until the gap before them closes,
 * while events bypass the numbering. One mutex guards the counters, the map and the write
 * callback.
 */
#include "request_lines.hpp"

#include <condition_variable>

#include "app/request_json.hpp"

namespace headless {

using quorrix::Err;
using quorrix::app::CommandRequest;
using quorrix::app::Json;

// Checks run from the outside in, so the error names the first thing wrong. Keys other than "cmd",
// "label" and "args" are ignored. A null "label" or "args" counts as absent:
// {"cmd":"x","label":null} gives window "main" and args {}.
quorrix::Result<CommandRequest> parse_request_line(std::string_view line) {
  auto parsed = quorrix::app::parse_request_json(line);
  if (!parsed) return Err("request line: " + parsed.error());
  Json& j = *parsed;
  // Text such as [1] or null is valid JSON but has no keys, so it gets its own error here rather
  // than the one about "cmd".
  if (j.is_discarded() || !j.is_object()) return Err(std::string("request line is not a JSON object"));
  CommandRequest r;
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return Err(std::string("request line has no string \"cmd\""));
  r.command = cmd->get<std::string>();
  auto label = j.find("label");
  if (label != j.end() && !label->is_null()) {
    if (!label->is_string()) return Err(std::string("request line has a \"label\" that is no string"));
    r.window = label->get<std::string>();
  } else {
    r.window = "main";
  }
  auto args = j.find("args");
  // Only a missing or null value becomes {}; another type, such as an array, is passed on
  // unchanged for the command to judge.
  r.args = args == j.end() || args->is_null() ? Json::object() : *args;
  return r;
}

std::string answer_line(const quorrix::Result<Json>& answer) {
  quorrix::app::Json out = answer ? Json{{"ok", *answer}} : Json{{"err", answer.error()}};
  // Indent -1 keeps the object on one line, with line ends inside strings escaped, as one answer
  // per line requires. The replace handler turns invalid UTF-8 into U+FFFD; the default handler
  // would throw, and the reserved number would go unanswered.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string event_line(const quorrix::app::RecordedEvent& event) {
  Json out;
  out["event"] = event.event;
  out["label"] = event.label ? Json(*event.label) : Json(nullptr);
  out["payload"] = event.payload;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Numbers start at 0 and follow the order of the calls, so reserve in input order. A number that
// is never answered holds back the later answers and keeps wait_all_answered() blocked.
std::size_t LineWriter::reserve() {
  std::lock_guard lock(mu_);
  return next_number_++;
}

void LineWriter::answer(std::size_t number, std::string line) {
  std::lock_guard lock(mu_);
  // emplace keeps the first text if a number is given twice while it waits, so answer each number
  // once.
  ready_.emplace(number, std::move(line));
  flush_ready();
  cv_.notify_all();
}

// Takes no number, so an event can leave ahead of answers still held back. The callback runs with
// mu_ held, here and in flush_ready(), and must not call back into this writer: the mutex is not
// recursive.
void LineWriter::event(const std::string& line) {
  std::lock_guard lock(mu_);
  write_(line);
}

// The caller must hold mu_. Writes the unbroken run that starts at next_to_write_ and stops at the
// first gap: if 1 and 2 came first they wait, and the arrival of 0 writes 0, 1, 2 and leaves
// next_to_write_ at 3.
void LineWriter::flush_ready() {
  for (auto it = ready_.find(next_to_write_); it != ready_.end(); it = ready_.find(next_to_write_)) {
    write_(it->second);
    ready_.erase(it);
    ++next_to_write_;
  }
}

// Returns at once when nothing is outstanding, including before the first reserve(), when both
// counters are 0. A number reserved during the wait extends it, so stop reserving first.
void LineWriter::wait_all_answered() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return next_to_write_ == next_number_; });
}

}  // namespace headless
