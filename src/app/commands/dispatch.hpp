#pragma once
// Command dispatch: the table of the 78 command names, the call a body works
// with, its strict typed argument getters and its answer.
//
// A body reads its arguments in the order it declares them; the first getter
// that fails gives the host's invalid-arguments text naming its key, and the
// body returns it at once (QX_TRY), so nothing of its effect happens:
//
//   Answer set_language(Call& call) {
//     auto state = QX_TRY(call.state());
//     auto lang = QX_TRY(call.args().string("lang"));
//     ...
//     return nullptr;
//   }
//
// An asynchronous body that hands work to the blocking lanes answers through
// `call.blocking(...)`, which returns Answer::later().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/app.hpp"
#include "app/runtime.hpp"
#include "app/window_host.hpp"
#include "base/result.hpp"

namespace quorrix::app {

struct AppState;

// The host's texts.
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);
std::string state_not_managed_text(std::string_view command);

// The strict readers of one request's argument object. Unknown keys are
// ignored; a missing key or null is "absent", which only the opt_ getters take.
class Args {
 public:
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  Result<std::int32_t> i32(std::string_view key) const;
  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::string> string(std::string_view key) const;
  Result<std::vector<std::int32_t>> i32_array(std::string_view key) const;
  // Any JSON value, null included; only a missing key fails.
  Result<Json> raw(std::string_view key) const;

  Result<std::optional<std::int32_t>> opt_i32(std::string_view key) const;
  Result<std::optional<std::uint16_t>> opt_u16(std::string_view key) const;
  Result<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  Result<std::optional<double>> opt_f64(std::string_view key) const;
  Result<std::optional<bool>> opt_boolean(std::string_view key) const;
  Result<std::optional<std::string>> opt_string(std::string_view key) const;
  Result<std::optional<std::vector<std::int32_t>>> opt_i32_array(std::string_view key) const;

  // A record in object or array form, read by `reader` (which answers the
  // reader's complaint as its error).
  template <class T>
  Result<T> record(std::string_view key, const std::function<Result<T>(const Json&)>& reader) const {
    const Json* v = present(key);
    if (v == nullptr) return Err(missing(key));
    if (!v->is_object() && !v->is_array()) return Err(fail(key, "expected a record (object or array), found " + kind_of(*v)));
    auto r = reader(*v);
    if (!r) return Err(fail(key, r.error()));
    return r;
  }

  std::string fail(std::string_view key, std::string_view reason) const {
    return invalid_argument_text(command_, key, reason);
  }

 private:
  // The value under `key`, or null when it is missing or JSON null.
  const Json* present(std::string_view key) const;
  std::string missing(std::string_view key) const;
  static std::string kind_of(const Json& v);
  template <class T> Result<T> integer(std::string_view key, const Json& v, const char* type) const;

  std::string_view command_;
  const Json& object_;
};

// Answers one request at most once; copies share the once.
class Responder {
 public:
  explicit Responder(CommandReply reply);
  void answer(Result<Json> outcome) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What a body returns: the answer now, or later() when it answers through
// its responder.
class Answer {
 public:
  template <class V>
    requires(std::is_constructible_v<Json, V> && !std::is_same_v<std::decay_t<V>, Answer> &&
             !std::is_same_v<std::decay_t<V>, Result<Json>>)
  Answer(V&& value) : outcome_(Json(std::forward<V>(value))) {}
  Answer(Unexpected<std::string> error) : outcome_(std::move(error)) {}
  Answer(Result<Json> outcome) : outcome_(std::move(outcome)) {}
  static Answer later() { return Answer(); }

  bool deferred() const { return !outcome_.has_value(); }
  Result<Json> take() { return std::move(*outcome_); }

 private:
  Answer() = default;
  std::optional<Result<Json>> outcome_;
};

class Call {
 public:
  Call(App app, CommandRequest request, CommandReply reply)
      : app_(std::move(app)), request_(std::move(request)), args_(request_.command, request_.args),
        responder_(std::move(reply)) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const std::string& name() const { return request_.command; }
  const Args& args() const { return args_; }
  const App& app() const { return app_; }
  // The calling window's label.
  const std::string& window() const { return request_.window; }
  // The managed AppState, or the host's state-not-managed text.
  Result<std::shared_ptr<AppState>> state() const;
  const Responder& responder() const { return responder_; }

  // Runs `job` (a callable answering Result<Json>) on the blocking lanes,
  // through `gate` unless it is null, and answers with its outcome.
  template <class F> Answer blocking(JobGate* gate, F job) const {
    run_blocking(app_.runtime(), gate, std::move(job),
                 std::function<void(Result<Json>)>([r = responder_](Result<Json> out) { r.answer(std::move(out)); }));
    return Answer::later();
  }

 private:
  App app_;
  CommandRequest request_;
  Args args_;
  Responder responder_;
};

using CommandBody = Answer (*)(Call&);
enum class CommandKind { Sync, Async };

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandBody body;
};

// The entry of exactly this name (case-sensitive, whole name), or null.
const CommandEntry* find_command(std::string_view name);
// All 78 entries, in the order of the command list.
const std::vector<CommandEntry>& command_table();

// The dispatcher the host calls for each request; false for a name that is no
// command (the host then rejects with its not-found text).
bool invoke_handler(const App& app, CommandRequest request, CommandReply reply);

}  // namespace quorrix::app
