// Commands of capture and identity.
#include <fmt/format.h>

#include <limits>

#include "app/app_state.hpp"
#include "app/commands/handlers.hpp"
#include "app/status_watch.hpp"
#include "pipeline/game_window.hpp"
#include "base/log_text.hpp"
#include "base/name_text.hpp"
#include "combat/local_player.hpp"
#include "combat/nicknames.hpp"
#include "base/logger.hpp"
#include "base/text.hpp"

namespace quorrix::app::commands {

namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::commands::capture";
// Entity ids are 32-bit; a larger id would bind whatever its low bits name.
constexpr std::int64_t kMaxEntityId = std::numeric_limits<std::uint32_t>::max();
// Limit of bind_local_nickname alone, which ignores larger ids silently; bind_local_actor_id
// accepts ids up to kMaxEntityId.
constexpr std::int64_t kMaxBindableNicknameId = 89'999'999;

Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

std::string optional_form(const std::optional<std::int64_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}
std::string optional_form(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", log_quoted(*text)) : std::string("None");
}

// The cast checks no range. bind_local_actor_id refuses larger ids before it gets here: 4294967297
// would otherwise shrink to entity 1.
EntityId entity_of(std::int64_t id) { return static_cast<EntityId>(id); }

// The local player's name came from the game itself (not inferred from loot).
bool game_named(const DataStorage& storage) {
  // One read guard covers both flags, so they are seen as a matching pair.
  auto d = storage.read();
  return d->identity_named && !d->loot_identified;
}
bool id_from_records(const DataStorage& storage) { return storage.read()->scope_identified; }

// Makes `id` the local player, dropping the record-based marks when it changes.
void set_local_player(DataStorage& storage, std::int64_t id) {
  // The write lock spans the comparison and the assignment, so no reader sees the new id beside
  // marks that belong to the previous one. Setting the same id again keeps the marks.
  auto d = storage.write();
  if (d->local_player_id != id) {
    d->scope_identified = false;
    d->own_stats_identified = false;
  }
  d->local_player_id = id;
}

// Null when the platform offers no window look-up; callers must test it. The platform services
// keep ownership.
WindowLister* game_windows(const Call& call) { return call.app().platform().game_windows.get(); }
}  // namespace

Answer get_capture_status(Call& call) {
  auto state = QX_TRY(call.state());
  return capture_status_json(*state);
}

Answer suspend_capture(Call& call) {
  auto state = QX_TRY(call.state());
  auto suspended = QX_TRY(call.args().boolean("suspended"));
  // Writes into the shared flag object. The capture dispatcher reads that same object, so it must
  // not be replaced by a new one.
  state->capture_suspended->exchange(suspended);
  logging::info(kLog, "Capture {}", suspended ? "suspended" : "resumed");
  return nullptr;
}

Answer is_capture_suspended(Call& call) {
  auto state = QX_TRY(call.state());
  return state->capture_suspended->load();
}

// An automatic name yields to what the game has named, and is stored but not bound while the id
// comes from records; a manual one passes both tests. Without a local player the name is only
// stored, and bind_local_actor_id can bind the stored nickname once an id arrives.
Answer set_character_name(Call& call) {
  auto state = QX_TRY(call.state());
  auto name = QX_TRY(call.args().string("name"));
  auto manual = QX_TRY(call.args().opt_boolean("manual")).value_or(false);
  auto& storage = *state->storage;
  if (!manual && game_named(storage)) return nullptr;
  std::string trimmed(trim_unicode(name));
  // Stored as sent, blanks included and even when empty; only the binding below uses the trimmed
  // form. The write guard is a temporary that ends with this statement, so the calls below can
  // take the storage lock themselves.
  storage.write()->local_player_nickname = name;
  if (trimmed.empty()) return nullptr;
  if (!manual && id_from_records(storage)) return nullptr;
  if (auto player = local_player(storage)) bind_local_identity(storage, entity_of(*player), trimmed);
  return nullptr;
}

Answer bind_local_actor_id(Call& call) {
  auto state = QX_TRY(call.state());
  auto id = QX_TRY(call.args().i64("actorId"));
  auto manual = QX_TRY(call.args().opt_boolean("manual")).value_or(false);
  if (id > kMaxEntityId) return Err(call.args().fail("actorId", fmt::format("{} is not an entity id (at most {})", id, kMaxEntityId)));
  auto& storage = *state->storage;
  // A refused binding answers null like a successful one, so the page cannot tell them apart; only
  // the log does.
  if (!may_bind_local_actor(storage, id, manual)) {
    logging::info(kLog, "bind_local_actor_id: ignored {} (the game named {})", id, optional_form(local_player(storage)));
    return nullptr;
  }
  // Zero and negative ids are a request to forget the local player, not an error as in
  // bind_local_nickname. The marks go with the id, while the stored nickname is left alone.
  if (id < 1) {
    logging::info(kLog, "bind_local_actor_id: cleared");
    auto d = storage.write();
    if (d->local_player_id) {
      d->scope_identified = false;
      d->own_stats_identified = false;
    }
    d->local_player_id.reset();
    return nullptr;
  }
  // With no player known, the empty optional differs from any id, so the first binding also takes
  // this branch. Repeating the current id neither logs nor writes.
  if (local_player(storage) != id) {
    logging::info(kLog, "bind_local_actor_id: {}", id);
    set_local_player(storage, id);
  }
  // A changed id has just lost its record mark in set_local_player, so this normally holds back
  // only a repeated id that records had identified. The name is then bound only if it is not blank
  // and differs from the present one.
  if (!id_from_records(storage)) {
    if (auto nickname = local_nickname(storage)) {
      std::string trimmed(trim_unicode(*nickname));
      if (!trimmed.empty() && nickname_of(storage, entity_of(id)) != trimmed)
        bind_local_identity(storage, entity_of(id), trimmed);
    }
  }
  return nullptr;
}

Answer bind_local_nickname(Call& call) {
  auto state = QX_TRY(call.state());
  auto id = QX_TRY(call.args().i64("actorId"));
  auto nickname = QX_TRY(call.args().string("nickname"));
  if (id < 1) return Err(call.args().fail("actorId", fmt::format("{} is not an entity id (at least 1)", id)));
  auto& storage = *state->storage;
  // Read before anything is changed, for the comparison below and for the "was" part of the log
  // line.
  auto previous = nickname_of(storage, entity_of(id));
  auto player = local_player(storage);
  if (id > kMaxBindableNicknameId) return nullptr;
  if (player == id && previous == nickname) return nullptr;
  // For an id that records identified, the name is not replaced from here. A different id goes on
  // to the next test, where a name given by the game still wins.
  if (id_from_records(storage) && local_player(storage) == id) return nullptr;
  if (game_named(storage)) return nullptr;
  logging::info(kLog, "bind_local_nickname: {} -> {} (was {})", id, log_quoted(nickname), optional_form(previous));
  set_local_player(storage, id);
  bind_local_identity(storage, entity_of(id), nickname);
  return nullptr;
}

Answer reset_auto_detection(Call& call) {
  auto state = QX_TRY(call.state());
  state->port_detector->reset();
  state->ping_tracker->reset();
  return nullptr;
}

// A failed listing, like a failed job, is an empty list: the settings view
// then offers automatic capture only.
Answer get_available_devices(Call& call) {
  auto list = call.app().platform().capture.list_devices;
  // The list function is copied into the job and the responder into the completion, because the
  // handler returns before the listing is done. Answer::later() leaves the reply to that
  // responder.
  run_blocking(
      call.app().runtime(), nullptr,
      [list]() -> Result<Json> {
        if (!list) return Err(std::string("no capture backend"));
        return Json(QX_TRY(list()));
      },
      std::function<void(Result<Json>)>([r = call.responder()](Result<Json> out) {
        r.answer(out ? std::move(*out) : Json::array());
      }));
  return Answer::later();
}

Answer set_manual_device(Call& call) {
  auto state = QX_TRY(call.state());
  auto device = QX_TRY(call.args().string("device"));
  // A blank text removes the manual choice; any other is passed on untrimmed.
  state->port_detector->set_manual_device(trim_unicode(device).empty() ? std::nullopt : std::optional(device));
  return nullptr;
}

Answer test_auto_hide(Call& call) {
  auto* lister = game_windows(call);
  // Without a lister this answers false and a null title instead of an error, so the page needs no
  // special case.
  bool foreground = lister && is_game_foreground(*lister);
  auto title = lister ? find_game_window(*lister) : std::nullopt;
  return Json{{"aion2_foreground", foreground}, {"aion2_title", optional_json(title)}};
}

Answer get_aion2_window_title(Call& call) {
  auto* lister = game_windows(call);
  return optional_json(lister ? find_game_window(*lister) : std::nullopt);
}

}  // namespace quorrix::app::commands
