/*
 * Turns a named request into one reply. invoke_handler looks the name up in the static command
 * table, wraps the request in a Call and runs the body, either directly on the calling thread or
 * as a runtime task. run_body then sends what the body returned, unless the answer was deferred to
 * a blocking job that holds a copy of the same Responder.
 */
#include "app/commands/dispatch.hpp"

#include <fmt/format.h>

#include <atomic>
#include <exception>

#include "app/app_state.hpp"
#include "app/commands/command_list.hpp"
#include "app/commands/handlers.hpp"

namespace quorrix::app {

struct Responder::State {
  CommandReply reply;
  std::atomic<bool> answered{false};
};

Responder::Responder(CommandReply reply) : state_(std::make_shared<State>()) { state_->reply = std::move(reply); }

void Responder::answer(Result<Json> outcome) const {
  // The atomic exchange lets only the first caller through, even when copies answer from different
  // threads; later outcomes are dropped.
  if (state_->answered.exchange(true)) return;
  if (state_->reply) state_->reply(std::move(outcome));
}

Result<std::shared_ptr<AppState>> Call::state() const {
  auto s = app_.state();
  if (!s) return Err(state_not_managed_text(name()));
  return s;
}

const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = {
#define QX_ENTRY(name, kind, file) CommandEntry{#name, CommandKind::kind, &commands::name},
      QX_APP_COMMANDS(QX_ENTRY)
#undef QX_ENTRY
  };
  return table;
}

namespace {
// Names are 8 to 28 bytes long; the table is bucketed by length once, so a
// look-up compares only names of the same length.
struct ByLength {
  std::vector<const CommandEntry*> buckets[29];
  ByLength() {
    for (const auto& e : command_table()) buckets[e.name.size()].push_back(&e);
  }
};
}  // namespace

const CommandEntry* find_command(std::string_view name) {
  static const ByLength index;
  // Keeps the index inside the 29 buckets: a 40-byte name would otherwise read past the array.
  if (name.size() < 8 || name.size() > 28) return nullptr;
  for (const CommandEntry* e : index.buckets[name.size()])
    if (e->name == name) return e;
  return nullptr;
}

namespace {
void run_body(const CommandEntry& entry, Call& call) {
  Answer answer = Answer::later();
  try {
    answer = entry.body(call);
  } catch (const std::exception& e) {
    // An exception becomes an error reply here, so the request still gets answered.
    answer = Err(job_panicked_text(e.what()));
  } catch (...) {
    answer = Err(job_panicked_text({}));
  }
  if (!answer.deferred()) call.responder().answer(answer.take());
}
}  // namespace

bool invoke_handler(const App& app, CommandRequest request, CommandReply reply) {
  const CommandEntry* entry = find_command(request.command);
  if (entry == nullptr) return false;
  // Shared ownership keeps the Call alive for a spawned task after this function returns; its Args
  // refer into the request it holds.
  auto call = std::make_shared<Call>(app, std::move(request), std::move(reply));
  if (entry->kind == CommandKind::Sync) {
    run_body(*entry, *call);
  } else {
    app.runtime().spawn([entry, call] { run_body(*entry, *call); });
  }
  return true;
}

}  // namespace quorrix::app
