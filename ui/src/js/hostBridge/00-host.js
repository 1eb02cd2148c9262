// The host script interface. This bridge is the only page script that speaks to
// it; the rest of the page goes through javaBridge and dpsData.
const host = (window.__QX_HOST__ && typeof window.__QX_HOST__ === 'object') ? window.__QX_HOST__ : null;

function invoke(cmd, args) {
  try {
    if (!host || typeof host.invoke !== 'function') return Promise.reject('host script interface missing');
    // Every answer of the back end is a JSON value (null at most): undefined is none at all.
    return Promise.resolve(host.invoke(cmd, args || {})).then((answer) => (answer === undefined
      ? Promise.reject(`no answer from the host to ${cmd}`) : answer));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Fire-and-forget: the answer is ignored and a rejection swallowed.
function fire(cmd, args) {
  invoke(cmd, args).catch((err) => console.warn(`[bridge] ${cmd} failed:`, err));
}

// A promise that resolves with `fallback` where the command rejects.
function ask(cmd, args, fallback) {
  return invoke(cmd, args).catch((err) => {
    console.warn(`[bridge] ${cmd} failed:`, err);
    return fallback;
  });
}

function subscribe(event, handler) {
  try {
    if (!host || typeof host.listen !== 'function') return Promise.resolve(null);
    return Promise.resolve(host.listen(event, (message) => {
      try {
        handler(message ? message.payload : undefined);
      } catch (err) {
        console.warn(`[bridge] ${event} handler failed:`, err);
      }
    })).catch(() => null);
  } catch (err) {
    return Promise.resolve(null);
  }
}

// The application object of the page, once started; every hook on it is optional.
function app() {
  return window._dpsApp || null;
}

function hook(name, ...args) {
  const a = app();
  if (!a || typeof a[name] !== 'function') return undefined;
  try {
    return a[name](...args);
  } catch (err) {
    console.warn(`[bridge] ${name} failed:`, err);
    return undefined;
  }
}

const isPositiveNumber = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;

const windowStartup = (() => {
  const s = window.__QX_WINDOW_STARTUP__ || {};
  return { loadsHidden: s.loadsHidden === true, reusesSettings: s.reusesSettings === true };
})();
