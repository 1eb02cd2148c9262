// The window's copy of the back end's settings store, mirrored in local storage
// so that the first synchronous reads have an answer before the back end does.
const settingsCache = new Map();
let settingsRevision = 0;
const settingsKeyRevisions = new Map();
let settingsReadId = 0;
let settingsReadPromise = Promise.resolve(false);

function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (err) {
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (err) {
    // a full or refused storage must not stop the change from reaching the back end
  }
}

function storageRemove(key) {
  try {
    window.localStorage.removeItem(key);
  } catch (err) {
    // see storageSet
  }
}

function cacheSetting(key, value) {
  settingsKeyRevisions.set(key, ++settingsRevision);
  const text = String(value);
  settingsCache.set(key, text);
  storageSet(key, text);
}

function loadSettings() {
  const readId = ++settingsReadId;
  const noted = settingsRevision;
  const read = invoke('get_settings', {}).then((answer) => {
    if (readId !== settingsReadId) return false;
    if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return false;
    const merged = new Map(Object.entries(answer).map(([k, v]) => [k, String(v)]));
    // Keys changed here or by an event after the read began are newer than its snapshot.
    for (const [key, revision] of settingsKeyRevisions) {
      if (revision > noted && settingsCache.has(key)) merged.set(key, settingsCache.get(key));
    }
    for (const key of settingsCache.keys()) if (!merged.has(key)) storageRemove(key);
    settingsCache.clear();
    for (const [key, value] of merged) {
      settingsCache.set(key, value);
      storageSet(key, value);
    }
    return true;
  }, (err) => {
    console.warn('[bridge] get_settings failed:', err);
    return false;
  });
  settingsReadPromise = read;
  return read;
}

// Settles after the latest read, following reads that replace it meanwhile.
function latestSettingsRead() {
  const read = settingsReadPromise;
  return read.then((result) => (read === settingsReadPromise ? result : latestSettingsRead()));
}
Object.defineProperty(window, 'qxSettingsReady', { get: latestSettingsRead, configurable: true });

Object.assign(javaBridge, {
  getSetting(key) {
    if (settingsCache.has(key)) return settingsCache.get(key);
    return storageGet(key);
  },
  setSetting(key, value) {
    cacheSetting(key, value);
    fire('update_settings', { key, value: String(value) });
    if (key === 'dpsMeter.language') fire('set_language', { language: String(value) });
  },
  clearAllSettings() {
    settingsReadId++;
    settingsRevision++;
    settingsKeyRevisions.clear();
    try {
      window.localStorage.clear();
    } catch (err) {
      // nothing to clear
    }
    settingsCache.clear();
    fire('clear_settings', {});
  },
});
