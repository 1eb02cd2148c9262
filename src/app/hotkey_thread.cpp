// The hotkey thread and what each hotkey does.
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "app/app_state.hpp"
#include "base/ordered_json.hpp"
#include "app/desktop.hpp"
#include "app/fight_saving.hpp"
#include "app/hotkey_registration.hpp"
#include "app/hotkeys.hpp"
#include "app/overlay_lock.hpp"
#include "dps/snapshot.hpp"
#include "combat/nicknames.hpp"
#include "base/logger.hpp"

namespace quorrix::app {

namespace {

constexpr const char* kLog = "quorrix::app::hotkeys";
// The thread waits for key events rather than polling; shut-down wakes it, and
// this bound only limits a wait whose wake went missing.
constexpr std::chrono::milliseconds kLongestWait{1000};

constexpr std::chrono::seconds kGrabWait{1};

struct NamedHotkey {
  int id;
  const char* name;
  const char* setting_key;
  HotkeyBinding binding;
  bool held = false;  // grabbed when last tried
};

void reload(const App& app) {
  logging::info(kLog, "Hotkey: reload triggered");
  flush_fights_before_clear(app);
  if (auto state = app.state()) {
    state->calculator->lock()->reset_calculator(true);
    forget_local_player(*state->storage);
  }
  app.emit_all("combat-reset", nullptr);
  auto empty = parse_ordered_json(dps_snapshot_json(empty_snapshot()));
  if (!empty.is_discarded()) app.emit_all("dps-update", empty);
}

void toggle_main(const App& app) {
  auto& host = app.host();
  if (!host.has_window("main")) return;
  auto visible = host.is_visible("main");
  if (visible && *visible) {
    (void)host.hide("main");
    return;
  }
  // Shown over the game without taking its keyboard.
  (void)host.show_inactive("main");
  (void)host.set_always_on_top("main", true);
}

// On the host's loop, like the lock button's command, so the two never race.
void toggle_lock(const App& app) {
  app.host().post([weak = app.weak()] {
    auto a = weak.lock();
    auto state = a ? a->state() : nullptr;
    if (!state) return;
    const bool locked = !state->overlay_lock->locked.load();
    // Without the pointer the lock button could not be found again.
    if (locked && !pointer_position(*a)) return;
    set_overlay_locked(*a, locked);
    a->emit_all("overlay-lock-changed", locked);
  });
}

// The thread's hotkeys while it waits on them, for shut-down to interrupt.
class KeysWake {
 public:
  void set(GlobalHotkeys* keys) {
    std::lock_guard lock(mu_);
    keys_ = keys;
  }
  void interrupt() {
    std::lock_guard lock(mu_);
    if (keys_) keys_->interrupt();
  }

 private:
  std::mutex mu_;
  GlobalHotkeys* keys_ = nullptr;
};

// Which hotkeys do not work now, for the pages: refused when tried, or lost since.
bool publish(const App& app, const GlobalHotkeys& keys, const NamedHotkey (&hotkeys)[3]) {
  const auto lost = keys.refused();
  std::vector<UnavailableHotkey> unavailable;
  for (const auto& h : hotkeys)
    if (h.binding.key != 0 && (!h.held || std::find(lost.begin(), lost.end(), h.id) != lost.end()))
      unavailable.push_back({h.setting_key, hotkey_label(h.binding)});
  return app.shared<HotkeyRegistration>()->set(std::move(unavailable));
}

void take(GlobalHotkeys& keys, NamedHotkey& h) {
  h.held = false;
  if (h.binding.key == 0) return;
  if (keys.grab(h.id, h.binding)) {
    logging::info(kLog, "{} hotkey registered: mods={:#x} vk={:#x}", h.name, h.binding.modifiers, h.binding.key);
    h.held = true;
  } else {
    logging::warn(kLog, "{} hotkey unavailable (mods={:#x} vk={:#x}) — already in use by another app", h.name,
                  h.binding.modifiers, h.binding.key);
  }
}

// A binding changed in the settings is taken at once: the old one let go, the
// new one grabbed (or said to be refused).
void rebind(const App& app, GlobalHotkeys& keys, NamedHotkey (&hotkeys)[3]) {
  auto state = app.state();
  if (!state || !state->settings) return;
  const auto stored = hotkey_bindings_of(*state->settings);
  const HotkeyBinding wanted[] = {stored.reload, stored.toggle, stored.lock};
  for (std::size_t i = 0; i < 3; ++i) {
    auto& h = hotkeys[i];
    if (wanted[i] == h.binding) continue;
    if (h.held) keys.release(h.id);
    h.binding = wanted[i];
    take(keys, h);
  }
}

void hotkey_loop(const App& app, DesktopServices& desktop, HotkeyBindings bindings,
                 const std::shared_ptr<std::atomic<bool>>& running, std::promise<void>& tried, KeysWake& wake) {
  auto keys = desktop.open_hotkeys();
  if (!keys) {
    logging::warn(kLog, "Could not set up global hotkeys: the desktop offers none");
    tried.set_value();
    return;
  }
  NamedHotkey hotkeys[] = {{kReloadHotkeyId, "Reload", "dpsMeter.hotkey", bindings.reload},
                           {kToggleHotkeyId, "Toggle", "dpsMeter.toggleWindowHotkey", bindings.toggle},
                           {kLockHotkeyId, "Lock", "dpsMeter.lockHotkey", bindings.lock}};
  std::string refused;
  for (auto& h : hotkeys) {
    take(*keys, h);
    if (h.binding.key != 0 && !h.held) refused += std::string(refused.empty() ? " — unavailable: " : ", ") + h.name;
  }
  // The pages show which hotkeys do not work, so the user can pick others.
  publish(app, *keys, hotkeys);
  tried.set_value();
  logging::info(kLog, "Global hotkeys registered (reload={:#x}+{:#x}, toggle={:#x}+{:#x}, lock={:#x}+{:#x}){}",
                bindings.reload.modifiers, bindings.reload.key, bindings.toggle.modifiers, bindings.toggle.key,
                bindings.lock.modifiers, bindings.lock.key, refused);
  // Set before the loop tests the stop flag, which shut-down sets before waking.
  wake.set(keys.get());
  auto registration = app.shared<HotkeyRegistration>();
  registration->set_wake([&wake] { wake.interrupt(); });
  while (running->load() && !app.stopping()) {
    if (registration->take_rebind()) rebind(app, *keys, hotkeys);
    if (auto id = keys->next_press()) handle_hotkey(app, *id);
    else keys->wait(kLongestWait);
    if (publish(app, *keys, hotkeys)) app.emit_all("hotkeys-changed", registration->unavailable_json());
  }
  registration->set_wake({});
  wake.set(nullptr);
  for (const auto& h : hotkeys)
    if (h.held) keys->release(h.id);
}

}  // namespace

void handle_hotkey(const App& app, int id) {
  switch (id) {
    case kReloadHotkeyId: reload(app); break;
    case kToggleHotkeyId: toggle_main(app); break;
    case kLockHotkeyId: toggle_lock(app); break;
    default: break;
  }
}

void run_hotkey_thread(const App& app, HotkeyBindings bindings, std::shared_ptr<std::atomic<bool>> running) {
  auto desktop = app.platform().desktop;
  if (!desktop) return;
  auto tried = std::make_shared<std::promise<void>>();
  auto grabs_tried = tried->get_future();
  auto wake = std::make_shared<KeysWake>();
  app.adopt_thread(std::thread([app, desktop, bindings, running = std::move(running), tried, wake] {
                     hotkey_loop(app, *desktop, bindings, running, *tried, *wake);
                   }),
                   [wake] { wake->interrupt(); });
  // The grabs take a few round trips to the X server; the pages, which ask
  // for the outcome, load only after this returns.
  (void)grabs_tried.wait_for(kGrabWait);
}

}  // namespace quorrix::app
