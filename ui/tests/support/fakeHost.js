// The host script interface as the page sees it in a real window, run inside the
// page before its first script. It records every invoke and listen, answers
// commands from a table, and lets the test push events.
//
// This function is serialised into the page: it must not use anything outside it.
export function installFakeHost(config) {
  const { label, answers, settings, echoSettings, startup, view, shared } = config;
  window.__QX_WINDOW_STARTUP__ = startup;
  if (view) window.__QX_VIEW__ = view;

  const calls = [];
  const listeners = new Map();
  const store = { ...settings };
  const deferred = new Map(); // command → waiting answers, oldest first

  const emit = (event, payload) => {
    for (const handler of [...(listeners.get(event) || [])]) handler({ event, payload });
  };

  // What the back end does for a few commands, beyond a fixed answer.
  const behaviours = {
    get_settings: () => ({ ...store }),
    update_settings: ({ key, value }) => {
      const changed = store[key] !== value;
      store[key] = value;
      // A microtask, not a timer: the page's clock stands still in tests.
      if (changed && echoSettings) Promise.resolve().then(() => emit('setting-changed', { key, value }));
      return null;
    },
    set_language: ({ language }) => {
      store['dpsMeter.language'] = language;
      return null;
    },
    clear_settings: () => {
      for (const k of Object.keys(store)) delete store[k];
      return null;
    },
  };

  // Windows of one shared host keep the store outside the page (the harness's sharedHost).
  if (shared) {
    for (const cmd of ['get_settings', 'update_settings', 'set_language', 'clear_settings']) {
      behaviours[cmd] = (args) => window.__qxSharedHost(cmd, args);
    }
  }

  window.__fakeHost = {
    calls,
    store,
    emit,
    listenerCount: (event) => (listeners.get(event) || []).length,
    setAnswer(cmd, answer) {
      answers[cmd] = answer;
    },
    // Settles the oldest waiting call of a command answered {deferred: true}.
    settle(cmd, outcome) {
      const waiting = (deferred.get(cmd) || []).shift();
      if (!waiting) throw new Error(`no waiting ${cmd}`);
      if ('reject' in outcome) waiting.reject(outcome.reject);
      else waiting.resolve(outcome.value);
    },
  };

  window.__QX_HOST__ = {
    label,
    invoke(cmd, args) {
      calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
      if (Object.prototype.hasOwnProperty.call(answers, cmd)) {
        const a = answers[cmd];
        const only = (key) => a && typeof a === 'object' && Object.keys(a).length === 1 && key in a;
        if (only('reject')) return Promise.reject(a.reject);
        if (only('pending')) return new Promise(() => {});
        // What a web view's script channel gives for a reply it dropped.
        if (only('nothing')) return Promise.resolve(undefined);
        if (only('deferred')) {
          return new Promise((resolve, reject) => {
            if (!deferred.has(cmd)) deferred.set(cmd, []);
            deferred.get(cmd).push({ resolve, reject });
          });
        }
        return Promise.resolve(a);
      }
      // The back end answers JSON: null at least.
      if (behaviours[cmd]) return Promise.resolve(behaviours[cmd](args || {})).then((v) => (v === undefined ? null : v));
      return Promise.resolve(null);
    },
    listen(event, handler) {
      calls.push({ listen: event });
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {
        const list = listeners.get(event) || [];
        const i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      });
    },
    startResizeDragging(edge) {
      calls.push({ host: 'startResizeDragging', edge });
      return Promise.resolve();
    },
    openUrl(url) {
      calls.push({ host: 'openUrl', url });
      return Promise.resolve();
    },
  };

  // Policy violations count as failures: report them where the harness listens.
  document.addEventListener('securitypolicyviolation', (e) => {
    console.error(`[policy] ${e.violatedDirective} blocked ${e.blockedURI || e.sample || ''}`);
  });

  // The settings window's own script: Quit, Close and Escape work before the page loads.
  if (view === 'settings') {
    const inside = (e, sel) => e.target && e.target.closest && e.target.closest(sel);
    const close = () => {
      window.dispatchEvent(new Event('settings-hidden'));
      window.__QX_HOST__.invoke('close_settings_window', {}).catch(() => {});
    };
    document.addEventListener('click', (e) => {
      if (inside(e, '.quitButton')) {
        e.stopPropagation();
        e.preventDefault();
        window.__QX_HOST__.invoke('quit_app', {}).catch(() => {});
      } else if (inside(e, '.settingsClose')) {
        e.stopPropagation();
        e.preventDefault();
        close();
      }
    }, true);
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') close();
    }, true);
  }
}

// Answers of the back end of this build, as a fresh start gives them.
export const DEFAULT_ANSWERS = {
  build_features: { online: false },
  is_capture_suspended: false,
  get_app_version: '1.0.0',
  get_aion2_window_title: null,
  get_capture_status: {
    locked: false, port: null, device: '', ip: '127.0.0.1', localPlayerId: null, characterName: null, characterNameFromGame: false,
  },
  get_available_devices: ['lo', 'eth0'],
  get_fight_history: [],
  default_screenshot_folder: '/home/user/Pictures/Velmor',
  debug_status: { port: null, device: null, ping: null, damageGeneration: 0, aion2Window: null, isAdmin: true },
  share_status: {},
  list_monitors: [],
  take_pending_details_request: null,
  tool_window_ready: true,
  overlay_lock_supported: true,
  account_status_cached: null,
  discord_activity_available: false,
  compositor_resize_supported: false,
};

// Labels and initialization scripts of the four kinds of window.
export const WINDOWS = {
  main: { label: 'main', view: null },
  details: { label: 'details', view: 'details' },
  history: { label: 'history', view: 'history' },
  settings: { label: 'settings', view: 'settings' },
};
