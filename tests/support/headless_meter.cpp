/*
 * Runs the meter program as a child process and exchanges JSON lines with it: requests go to its
 * stdin, answers and events come back on its stdout, and its stderr goes to a log file. Output is
 * read only while a call waits for something or finish() drains it. Events met on the way are kept
 * in events_, and answers met while waiting for an event go to late_answers_.
 */
#include "support/headless_meter.hpp"

#include "base/ordered_json.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

extern char** environ;

namespace qxtest {

OrderedJson request(std::string cmd, OrderedJson args, std::string label) {
  OrderedJson r;
  r["label"] = std::move(label);
  r["cmd"] = std::move(cmd);
  r["args"] = std::move(args);
  return r;
}

HeadlessMeter::HeadlessMeter(std::vector<std::string> args, std::string program) {
  if (std::find(args.begin(), args.end(), "--data-dir") == args.end()) {
    data_dir_ = dir_ / "data";
    args.insert(args.begin(), {"--data-dir", data_dir_.string()});
  } else {
    // The flag must be followed by its value, which is read from the next argument.
    data_dir_ = *(std::find(args.begin(), args.end(), "--data-dir") + 1);
  }
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  std::string log_path = (dir_ / "stderr.log").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child must not keep the write end of its own input, or it would not see the end of input
  // when finish() closes the parent's copy.
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);

  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers refer into argv_text, which must not change or go away before the spawn.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  // If the parent kept this write end open, read_line() would never see the end of the child's
  // output.
  close(out_pipe[1]);
  if (rc != 0) throw std::runtime_error("could not start meter-headless");
  in_fd_ = in_pipe[1];
  out_ = fdopen(out_pipe[0], "r");
}

HeadlessMeter::~HeadlessMeter() {
  // A negative exit code means finish() has not collected the child yet, so it is killed and
  // waited for, which leaves no zombie behind.
  if (pid_ > 0 && exit_code_ < 0) {
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (in_fd_ >= 0) close(in_fd_);
  if (out_) fclose(out_);
}

void HeadlessMeter::send_line(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // write() may accept only part of the text, so the loop goes on with the rest.
    ssize_t n = write(in_fd_, p, left);
    if (n <= 0) throw std::runtime_error("meter-headless closed its input");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void HeadlessMeter::send(const OrderedJson& r) { send_line(r.dump()); }

bool HeadlessMeter::read_line(std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(out_)) != EOF) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  // A last line that ends without a newline still counts as a line.
  return !line.empty();
}

namespace {
// Answers can be large (a status over 100,000 files); the plain ordered parse
// would cost the square of their member count.
OrderedJson parse_line(const std::string& line) {
  auto j = quorrix::parse_ordered_json(line);
  if (j.is_discarded()) throw std::runtime_error("meter-headless wrote a line that is no JSON: " + line.substr(0, 200));
  return j;
}
}  // namespace

void HeadlessMeter::take(const OrderedJson& j, std::vector<OrderedJson>* answers) {
  if (j.contains("event")) events_.push_back(j);
  else if (answers) answers->push_back(j);
}

// Returns the first answer read from now on, without matching it to a request or looking in
// late_answers_. call() therefore relies on no earlier request still being unanswered.
OrderedJson HeadlessMeter::next_answer() {
  std::string line;
  while (read_line(line)) {
    auto j = parse_line(line);
    if (!j.contains("event")) return j;
    events_.push_back(j);
  }
  throw std::runtime_error("meter-headless ended before answering; log:\n" + log());
}

OrderedJson HeadlessMeter::call(std::string cmd, OrderedJson args, std::string label) {
  send(request(std::move(cmd), std::move(args), std::move(label)));
  return next_answer();
}

OrderedJson HeadlessMeter::wait_event(const std::string& name) { return wait_events(name, 1); }

// Counts the events already kept before reading more, and does not consume them. With two kept and
// a count of 3, it reads until one more arrives; with a count of 1 it returns the first at once,
// also when called again.
OrderedJson HeadlessMeter::wait_events(const std::string& name, std::size_t count) {
  std::size_t seen = 0;
  OrderedJson last;
  for (const auto& e : events_)
    if (e["event"] == name && ++seen <= count) last = e;
  std::string line;
  while (seen < count && read_line(line)) {
    auto j = parse_line(line);
    take(j, &late_answers_);
    if (j.contains("event") && j["event"] == name && ++seen == count) last = j;
  }
  if (seen < count) throw std::runtime_error("meter-headless ended before the event " + name + "; log:\n" + log());
  return last;
}

int HeadlessMeter::finish() {
  if (exit_code_ >= 0) return exit_code_;
  close(in_fd_);
  in_fd_ = -1;
  // The output is drained before waiting, because a child blocked on a full pipe would not exit.
  std::string line;
  while (read_line(line)) take(parse_line(line), &late_answers_);
  int status = 0;
  waitpid(pid_, &status, 0);
  // A child ended by a signal gives 128 plus the signal number, so SIGKILL (9) becomes 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_code_;
}

std::string HeadlessMeter::log() const { return read_file(dir_ / "stderr.log"); }

HeadlessRun run_headless(const std::vector<OrderedJson>& requests, std::vector<std::string> args) {
  HeadlessMeter meter(std::move(args));
  for (const auto& r : requests) meter.send(r);
  HeadlessRun run;
  // No output has been read before this point, so finish() puts every answer into late_answers(),
  // in the order the child wrote them.
  run.exit_code = meter.finish();
  run.answers = meter.late_answers();
  run.events = meter.events();
  run.log = meter.log();
  return run;
}

}  // namespace qxtest
