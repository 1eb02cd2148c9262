// Events of the back end, the status read, the settings window's life cycle and
// the calls by which a window says that it is ready.
// The back end tells the windows when the game window, the capture status or the fight
// history change: the status is read once when a window starts or the settings are shown.
let statusWatched = false;
// Settings view: null while a hidden-loaded window waits for its first show, true while shown, false once hidden.
let settingsActive = VIEW === 'settings' ? (windowStartup.loadsHidden ? null : true) : null;
let settingsLifecycleGeneration = 0;
let pendingAccountResult = null;
let lifecycleSubscriptions = Promise.resolve();
// Bumped by each pushed title or status: a read that was asked before one does not undo it.
let statusGeneration = 0;

function statusChanged() {
  if (VIEW === 'settings') {
    if (settingsActive === true) hook('refreshSettingsStatus');
  } else {
    hook('checkAion2WindowTitle');
  }
}

function pollStatus() {
  const generation = statusGeneration;
  const fresh = () => generation === statusGeneration;
  const title = invoke('get_aion2_window_title', {})
    .then((answer) => { if (fresh()) window._cachedAion2Title = answer ?? null; }, () => { if (fresh()) window._cachedAion2Title = null; });
  const status = invoke('get_capture_status', {})
    .then((answer) => { if (fresh()) cachedCaptureStatus = answer; }, () => {});
  Promise.all([title, status]).then(() => {
    if (fresh()) statusChanged();
  });
}

function startStatusPoll() {
  if (statusWatched) return;
  statusWatched = true;
  pollStatus();
}

function stopStatusPoll() {
  statusWatched = false;
}

function applyPendingAccountResult() {
  const a = app();
  if (pendingAccountResult == null || !a || !a.accountStateEl) return false;
  const result = pendingAccountResult;
  pendingAccountResult = null;
  hook('refreshAccountPanel', result);
  hook('onAccountPromoResult', result);
  return true;
}

function resumeSettings() {
  settingsActive = true;
  applyPendingAccountResult();
  startStatusPoll();
  if (windowStartup.reusesSettings) {
    const generation = settingsLifecycleGeneration;
    loadSettings().then((applied) => {
      if (applied && settingsActive === true && generation === settingsLifecycleGeneration) hook('syncSettingsForm');
    });
  }
}

function onSettingsHidden() {
  settingsLifecycleGeneration++;
  hook('invalidateStreamOverlaySettings');
  if (settingsActive === false) return;
  settingsActive = false;
  stopStatusPoll();
  if (document.activeElement && typeof document.activeElement.blur === 'function') document.activeElement.blur();
  document.querySelectorAll('.settingsDropdownMenu').forEach((menu) => menu.classList.remove('isOpen'));
}

// What keeps capture off, as the back end names it, and what the notice then
// says to do; a cause it does not name gets the text that points to the log.
const CAPTURE_NOTICE_TEXTS = {
  library: 'Packet capture is unavailable: libpcap is not installed. Install it (sudo apt install libpcap0.8), then '
    + 'start the meter again.',
  group: 'Packet capture is unavailable: you are not in the group quorrix-capture. Join it (sudo adduser $USER '
    + 'quorrix-capture), then log out and in again.',
  helper: 'Packet capture is unavailable: the capture helper meter-capture is not beside the meter. Build its target '
    + 'meter-capture, or install the package.',
  capability: 'Packet capture is unavailable: the capture helper lacks the capability cap_net_raw. Reinstall the '
    + 'package, or give it to the helper (sudo setcap cap_net_raw=ep meter-capture).',
  unavailable: 'Packet capture is unavailable here; the log says why. The README tells more (section "Live capture '
    + 'and the group").',
};

// Capture is unavailable here: the overlay shows its notice in the page, which blocks
// nothing and stays until the user closes it.
function showCaptureNotice(cause) {
  const notice = document.querySelector('.captureNotice');
  if (!notice) return;
  const known = typeof cause === 'string' && Object.prototype.hasOwnProperty.call(CAPTURE_NOTICE_TEXTS, cause);
  const name = known ? cause : 'unavailable';
  const text = notice.querySelector('.captureNoticeText');
  if (text) {
    const key = `npcapPrompt.${name}`;
    const i18n = window.i18n;
    // The key stays on the element, so that a change of language says the same cause.
    text.setAttribute('data-i18n', key);
    text.textContent = i18n && typeof i18n.t === 'function' ? i18n.t(key, CAPTURE_NOTICE_TEXTS[name])
      : CAPTURE_NOTICE_TEXTS[name];
  }
  notice.classList.add('isVisible');
}

document.addEventListener('click', (event) => {
  const close = event.target instanceof Element ? event.target.closest('.captureNoticeClose') : null;
  if (close && close.parentElement) close.parentElement.classList.remove('isVisible');
});

function subscribeEvents() {
  if (VIEW !== 'settings') {
    subscribe('dps-update', (snapshot) => {
      cachedDpsJson = JSON.stringify(snapshot);
      hook('wakePolling');
    });
    subscribe('ping-update', (ms) => {
      cachedPing = ms;
      hook('updatePing', ms);
    });
  }
  subscribe('setting-changed', (change) => {
    if (!change || typeof change.key !== 'string') return;
    cacheSetting(change.key, change.value);
    hook('applyRemoteSettingChange', change.key, String(change.value));
  });
  const shown = subscribe('settings-shown', () => {
    if (VIEW !== 'settings') return;
    settingsLifecycleGeneration++;
    if (!applyPendingAccountResult()) hook('refreshAccountPanel');
    if (settingsActive !== true) resumeSettings();
  });
  let hidden = Promise.resolve();
  if (VIEW === 'settings') {
    hidden = subscribe('settings-hidden', () => window.dispatchEvent(new Event('settings-hidden')));
    window.addEventListener('settings-hidden', onSettingsHidden);
  }
  lifecycleSubscriptions = Promise.all([shown, hidden]);
  subscribe('overlay-lock-changed', (locked) => hook('_onOverlayLockChanged', Boolean(locked)));
  subscribe('overlay-lock-limit', (code) => hook('_onOverlayLockLimit', String(code)));
  // A binding changed in the settings, or lost with a keyboard layout, is refused or works again.
  subscribe('hotkeys-changed', (list) => {
    setUnavailableHotkeys(list);
    hook('_showUnavailableHotkeys');
  });
  subscribe('combat-reset', () => resetMeterState());
  subscribe('force-resize', () => overlaySize.forceResize());
  subscribe('npcap-missing', (cause) => showCaptureNotice(cause));
  subscribe('replay-finished', (result) => hook('onReplayFinished', result));
  subscribe('capture-status-changed', (status) => {
    statusGeneration++;
    cachedCaptureStatus = status;
    if (VIEW === 'settings' && settingsActive === true) hook('refreshConnectionInfo');
    statusChanged();
  });
  subscribe('game-window-changed', (title) => {
    statusGeneration++;
    window._cachedAion2Title = title ?? null;
    statusChanged();
  });
  if (VIEW !== 'settings') subscribe('fight-history-changed', () => refreshFightHistory());
  subscribe('account-changed', (result) => {
    pendingAccountResult = result;
    if (VIEW === 'settings' && settingsActive === true) applyPendingAccountResult();
  });
}

async function notifyUiReady() {
  if (VIEW === 'settings' && settingsActive === true) applyPendingAccountResult();
  if (!windowStartup.loadsHidden) return;
  if (VIEW === 'settings') {
    await lifecycleSubscriptions;
    const generation = settingsLifecycleGeneration;
    const panel = document.querySelector('.settingsPanel');
    if (panel) void panel.offsetHeight;
    const shown = await invoke('tool_window_ready', { label: 'settings' }).catch(() => false);
    if (generation !== settingsLifecycleGeneration) return;
    if (shown === true) resumeSettings();
    else window.dispatchEvent(new Event('settings-hidden'));
  } else if (VIEW === 'main') {
    for (let attempt = 0; attempt < 2; attempt++) {
      if (await overlaySize.requestSize()) {
        fire('main_window_ready', {});
        return;
      }
    }
  }
}

Object.assign(javaBridge, {
  toolWindowReady(label) {
    if (windowStartup.loadsHidden && String(label) === 'settings') return Promise.resolve();
    return invoke('tool_window_ready', { label: String(label) }).catch(() => undefined);
  },
  detailsWindowReady: () => invoke('details_window_ready', {}).catch(() => undefined),
  notifyUiReady,
});
