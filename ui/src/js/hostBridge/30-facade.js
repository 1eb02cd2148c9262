// Caches that keep the synchronous getters answerable, and the command facade.
let cachedDpsJson = null;
let cachedPing = null;
let cachedCaptureStatus = null;
let cachedDetailsContext = null;
let cachedAppVersion = '';
let captureSuspended = false;
// Hotkeys the desktop refused at start: [{label, settingKey}] from the diagnostics answer.
let unavailableHotkeys = [];
let lastSkillDetailsIssue = '';
const DEVICES_STALE_MS = 10000;
let devicesLoadedAt = -Infinity;
let devicesInFlight = null;

window._cachedDevices = null;
window._cachedAion2Title = null;
window._cachedFightHistory = null;
window._defaultScreenshotFolder = '';
window._iconCache = new Map();
window._boundLocalActorId = null;
window._boundLocalNickname = null;

const toJsonText = (value) => (typeof value === 'string' ? value : JSON.stringify(value));

// What the meter forgets when combat data is reset (here or by the reset hotkey).
function resetMeterState() {
  cachedDpsJson = null;
  const a = app();
  if (!a) return;
  a.refreshPending = false;
  a.lastJson = null;
  a.lastSnapshot = [];
  a._lastRenderedListSignature = '';
  a._lastRenderedRowsSummary = null;
  a._lastBattleTimeMs = null;
  a._battleTimeVisible = false;
  try {
    if (a.battleTime && typeof a.battleTime.setVisible === 'function') a.battleTime.setVisible(false);
    if (a.meterUI && typeof a.meterUI.onResetMeterUi === 'function') a.meterUI.onResetMeterUi();
  } catch (err) {
    console.warn('[bridge] meter reset failed:', err);
  }
  hook('wakePolling');
}

function noteSkillDetailsIssue(issue) {
  if (issue && issue !== lastSkillDetailsIssue) javaBridge.logToDebug(`Skill details: ${issue}`);
  lastSkillDetailsIssue = issue;
}

const SUMMED_SKILL_FIELDS = ['time', 'dmg', 'multiHitCount', 'multiHitDamage', 'multiHitHits', 'crit', 'parry', 'back',
  'frontal', 'perfect', 'double', 'shieldBlock', 'ironWall', 'regeneration', 'perfectBlock', 'miss', 'resist', 'regen'];

function mergeDetailAnswers(answers, snapshot) {
  const minStart = Math.min(...answers.map((a) => Number(a.startTime) || 0));
  const pick = (name) => {
    const merged = new Map();
    for (const answer of answers) {
      const shift = (Number(answer.startTime) || 0) - minStart;
      for (const entry of (Array.isArray(answer[name]) ? answer[name] : [])) {
        const key = `${entry.actorId}|${entry.code}|${Boolean(entry.isDot)}`;
        const stamps = Array.isArray(entry.hitTimestamps) ? entry.hitTimestamps.map((t) => t + shift) : [];
        const first = merged.get(key);
        if (!first) {
          merged.set(key, { ...entry, hitTimestamps: stamps, specs: Array.isArray(entry.specs) ? entry.specs.slice() : entry.specs });
          continue;
        }
        for (const f of SUMMED_SKILL_FIELDS) first[f] = (Number(first[f]) || 0) + (Number(entry[f]) || 0);
        const mins = [Number(first.minDmg) || 0, Number(entry.minDmg) || 0].filter((v) => v > 0);
        first.minDmg = mins.length ? Math.min(...mins) : 0;
        first.maxDmg = Math.max(Number(first.maxDmg) || 0, Number(entry.maxDmg) || 0);
        first.hitTimestamps = first.hitTimestamps.concat(stamps);
        if (Array.isArray(entry.specs)) {
          const mine = Array.isArray(first.specs) ? first.specs : [];
          first.specs = entry.specs.map((flag, i) => Boolean(mine[i]) || Boolean(flag));
        }
      }
    }
    return [...merged.values()];
  };
  return {
    targetId: 0,
    maxHp: 0,
    totalTargetDamage: answers.reduce((sum, a) => sum + (Number(a.totalTargetDamage) || 0), 0),
    battleTime: Number(snapshot.battleTime) || 0,
    startTime: minStart,
    skills: pick('skills'),
    pingHistory: [],
    healSkills: pick('healSkills'),
  };
}

async function getBattleDetail(actorId, { summaryOnly = false } = {}) {
  let snapshot = {};
  try {
    snapshot = cachedDpsJson ? JSON.parse(cachedDpsJson) || {} : {};
  } catch (err) {
    snapshot = {};
  }
  const raw = Array.isArray(snapshot.detailTargetIds) ? snapshot.detailTargetIds : [snapshot.targetId];
  const targets = [...new Set(raw.filter(isPositiveNumber))];
  if (!targets.length) {
    const rows = snapshot.map && typeof snapshot.map === 'object' ? Object.keys(snapshot.map).length : 0;
    noteSkillDetailsIssue(`no selected target (mode=${snapshot.targetMode || 'unknown'}, rows=${rows})`);
    return null;
  }
  const actorIds = isPositiveNumber(actorId) ? [actorId] : null;
  const answers = new Array(targets.length);
  let next = 0;
  let failed = false;
  const worker = async () => {
    while (!failed && next < targets.length) {
      const i = next++;
      try {
        answers[i] = await invoke('get_skill_details', { targetId: targets[i], actorIds, summaryOnly });
      } catch (err) {
        failed = true;
        throw err;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(4, targets.length) }, worker));
  const result = targets.length === 1 ? answers[0] : mergeDetailAnswers(answers.map((a) => a || {}), snapshot);
  const hasSkills = result && Array.isArray(result.skills) && result.skills.length > 0;
  noteSkillDetailsIssue(hasSkills ? '' : `empty response for targets=${targets.join(',')}`);
  return summaryOnly ? result : JSON.stringify(result);
}

function loadAvailableDevices() {
  if (devicesInFlight) return devicesInFlight;
  devicesInFlight = invoke('get_available_devices', {}).then((list) => {
    window._cachedDevices = Array.isArray(list) ? list : [];
    devicesLoadedAt = performance.now();
    return window._cachedDevices;
  }).finally(() => { devicesInFlight = null; });
  return devicesInFlight;
}

function refreshFightHistory() {
  return invoke('get_fight_history', {}).then((list) => {
    window._cachedFightHistory = list;
    return true;
  }, () => false);
}

// Stored names come from the key table the back end reads labels with: a key outside it gets
// no label at all, since the back end would read its character as another key.
const HOTKEY_KEY_BY_VK = new Map(HOTKEY_KEYS.map((k) => [k.vk, k]));

function buildHotkeyLabel(mods, vk) {
  const key = HOTKEY_KEY_BY_VK.get(vk);
  if (!key) return '';
  const parts = [[0x02, 'Ctrl'], [0x01, 'Alt'], [0x04, 'Shift'], [0x08, 'Win']]
    .filter(([bit]) => (mods & bit) !== 0).map(([, name]) => name);
  parts.push(key.name);
  return parts.join('+');
}

// The hotkeys the desktop refuses now, as the back end names them.
function setUnavailableHotkeys(list) {
  const held = Array.isArray(list) ? list : [];
  unavailableHotkeys = held.filter((h) => h && typeof h.settingKey === 'string' && typeof h.label === 'string')
    .map((h) => ({ label: h.label, settingKey: h.settingKey }));
  return unavailableHotkeys;
}

function storeHotkey(settingKey, mods, vk) {
  const label = buildHotkeyLabel(mods, vk);
  if (label) javaBridge.setSetting(settingKey, label);
}

function readResource(resourcePath) {
  for (const candidate of [resourcePath, `/src/data${resourcePath}`, `/src${resourcePath}`]) {
    try {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', candidate, false);
      xhr.send(null);
      if (xhr.status === 200 && xhr.responseText) return xhr.responseText;
    } catch (err) {
      // no answer: try the next place
    }
  }
  return null;
}

const dpsData = {
  getDpsData: () => cachedDpsJson,
  getDetailsContext() {
    invoke('get_details_context', {}).then((ctx) => { cachedDetailsContext = ctx; }, () => {});
    return cachedDetailsContext == null ? null : toJsonText(cachedDetailsContext);
  },
  getTargetDetails(targetId, actorIdsJson) {
    let actorIds = null;
    try {
      const parsed = JSON.parse(actorIdsJson);
      if (Array.isArray(parsed)) actorIds = parsed.map(Number);
    } catch (err) {
      actorIds = null;
    }
    return invoke('get_skill_details', { targetId: Number(targetId), actorIds })
      .then((answer) => JSON.stringify(answer), (err) => { console.warn('[bridge] get_skill_details failed:', err); return null; });
  },
  getFightBuffs(targetId) {
    return invoke('get_fight_buffs', { targetId: Number(targetId) }).then((a) => (a && typeof a === 'object'
      ? { targetId: a.targetId, startTimeMs: a.startTimeMs, durationMs: a.durationMs, buffs: a.buffs }
      : null), () => null);
  },
  getBattleDetail,
  getVersion: () => cachedAppVersion,
};

const javaBridge = {
  // windows
  listMonitors: () => ask('list_monitors', {}, []),
  openDetailsWindow(monitorIndex) {
    const index = Number(monitorIndex);
    return invoke('open_details_window', { monitorIndex: Number.isNaN(index) ? 0 : index });
  },
  closeDetailsWindow: () => ask('close_details_window', {}, undefined),
  requestDetailsView: (payload) => invoke('request_details_view', { payload: payload || {} }),
  takePendingDetailsRequest: () => ask('take_pending_details_request', {}, null),
  closeToolWindow: () => ask('close_tool_window', {}, undefined),
  openSettingsWindow: () => invoke('open_settings_window', {}).catch((err) => console.warn('[bridge] open_settings_window failed:', err)),

  // combat and identity
  resetDps() {
    fire('reset_combat', {});
    resetMeterState();
  },
  restartTargetSelection() { javaBridge.resetDps(); },
  setTargetSelection(mode) { fire('set_target_mode', { mode }); },
  setCharacterName(name, manual) { fire('set_character_name', { name, manual: Boolean(manual) }); },
  bindLocalActorId(actorId, manual) {
    if (actorId === 0) {
      fire('bind_local_actor_id', { actorId: 0, manual: false });
      return;
    }
    if (!isPositiveNumber(actorId)) return;
    window._boundLocalActorId = actorId;
    fire('bind_local_actor_id', { actorId, manual: Boolean(manual) });
    const a = app();
    let name = a && typeof a.USER_NAME === 'string' ? a.USER_NAME : '';
    if (!name) {
      const input = document.querySelector('.characterNameInput');
      name = input ? String(input.value || '').trim() : '';
    }
    if (name) javaBridge.bindLocalNickname(actorId, name);
    invoke('get_dps_snapshot', {}).then((snap) => {
      if (snap == null) return;
      cachedDpsJson = toJsonText(snap);
      hook('wakePolling');
    }, () => {});
  },
  setLocalPlayerId(actorId) { javaBridge.bindLocalActorId(actorId); },
  bindLocalNickname(actorId, nickname) {
    if (!isPositiveNumber(actorId) || !nickname) return;
    window._boundLocalNickname = `${actorId}:${nickname}`;
    fire('bind_local_nickname', { actorId, nickname });
  },
  setAllTargetsWindowMs() {},
  setTrainSelectionMode() {},

  // capture, logging switches and game window
  getPingMs: () => cachedPing,
  getConnectionInfo: () => (cachedCaptureStatus == null ? null : toJsonText(cachedCaptureStatus)),
  getLastParsedAtMs: () => 0,
  getAvailableDevices() {
    if (!window._cachedDevices || performance.now() - devicesLoadedAt > DEVICES_STALE_MS) {
      loadAvailableDevices().catch(() => {});
    }
    return JSON.stringify(window._cachedDevices || []);
  },
  loadAvailableDevices,
  setManualDevice(device) { fire('set_manual_device', { device: device || '' }); },
  resetAutoDetection() { fire('reset_auto_detection', {}); },
  isCaptureSuspended: () => captureSuspended,
  suspendCapture(suspended) {
    captureSuspended = Boolean(suspended);
    fire('suspend_capture', { suspended: captureSuspended });
  },
  setSaveRawPackets(enabled) { fire('set_packet_logging', { enabled: Boolean(enabled) }); },
  setDebugLoggingEnabled(enabled) { fire('set_debug_logging', { enabled: Boolean(enabled) }); },
  setAutoHideMeter(enabled) { fire('update_settings', { key: 'dpsMeter.autoHideMeter', value: String(enabled) }); },
  setBossLogsEnabled() {},
  isRunningFromIde: () => false,
  getParsingBacklog: () => 0,
  getAion2WindowTitle: () => window._cachedAion2Title ?? null,
  logToDebug(message) { fire('log_from_ui', { message: String(message) }); },
  openBrowser(url) { fire('open_url', { url: String(url) }); },
  logDebug() {},

  // screenshots
  captureScreenshot({ x, y, width, height, scale, includeMeter, saveFile, folder, filename } = {}) {
    return invoke('capture_screenshot', {
      x, y, width, height,
      scale: scale || window.devicePixelRatio || 1,
      includeMeter: Boolean(includeMeter),
      saveFile: Boolean(saveFile),
      folder: folder || null,
      filename: filename || null,
    }).catch(() => ({ clipboard: false, file: null }));
  },
  captureScreenshotToClipboard(x, y, w, h, scale) {
    javaBridge.captureScreenshot({ x, y, width: w, height: h, scale });
    return true;
  },
  chooseScreenshotFolder: (current) => ask('choose_screenshot_folder', { current: current || null }, null),
  getDefaultScreenshotFolder: () => window._defaultScreenshotFolder || '',

  // hotkeys and overlay lock
  // With nothing stored the back end binds Ctrl+Alt+R: show the binding that works.
  getCurrentHotKey: () => javaBridge.getSetting('dpsMeter.hotkey') || 'Ctrl+Alt+R',
  getCurrentToggleWindowHotKey: () => javaBridge.getSetting('dpsMeter.toggleWindowHotkey') || 'Ctrl+Alt+H',
  getCurrentLockHotKey: () => javaBridge.getSetting('dpsMeter.lockHotkey') || 'Ctrl+Alt+O',
  getUnavailableHotkeys: () => unavailableHotkeys.map((h) => ({ ...h })),
  setHotkey(mods, vk) { storeHotkey('dpsMeter.hotkey', mods, vk); },
  setToggleWindowHotkey(mods, vk) { storeHotkey('dpsMeter.toggleWindowHotkey', mods, vk); },
  setLockHotkey(mods, vk) { storeHotkey('dpsMeter.lockHotkey', mods, vk); },
  _buildHotkeyLabel: buildHotkeyLabel,
  overlayLockSupported: () => ask('overlay_lock_supported', {}, false),
  setOverlayLocked(locked) { fire('set_overlay_locked', { locked: Boolean(locked) }); },
  setLockButtonRect(x, y, width, height, scale) { fire('set_lock_button_rect', { x, y, width, height, scale }); },

  // history and sharing
  getFightHistory() {
    refreshFightHistory();
    return window._cachedFightHistory == null ? '[]' : toJsonText(window._cachedFightHistory);
  },
  refreshFightHistory,
  getFightDetails: (id) => invoke('load_fight', { id }).then((rec) => JSON.stringify(rec), () => null),
  // Waits for the back end: the caller keeps the fight listed when the file could not be deleted.
  deleteFight: (id) => invoke('delete_fight', { id }).then(() => true),
  shareStatus: () => ask('share_status', {}, {}),
  previewShare: (id) => invoke('preview_share', { fightId: id }),
  uploadFight: (id) => invoke('upload_fight', { fightId: id }),

  // online features (each rejects or answers nothing in this build)
  accountStatus: () => invoke('account_status', {}),
  accountStatusCached: () => ask('account_status_cached', {}, null).then((who) => (who == null ? null : { who })),
  accountBeginLink: () => invoke('account_begin_link', {}),
  accountSignOut: () => ask('account_sign_out', {}, undefined),
  discordActivityAvailable: () => invoke('discord_activity_available', {}),
  streamOverlayStatus: () => invoke('stream_overlay_status', {}),
  streamOverlayNewKey: () => invoke('stream_overlay_new_key', {}),
  streamOverlayConfigure: (enabled, port) => invoke('stream_overlay_configure', { enabled: Boolean(enabled), port: Number(port) }),
  sendLogsToDev: () => invoke('send_logs_to_dev', {}),

  // resources and the icon cache
  readResource,
  readCachedIcon(key) {
    if (!key) return null;
    if (window._iconCache.has(key)) return window._iconCache.get(key);
    invoke('read_cached_icon', { key }).then((text) => {
      window._iconCache.set(key, typeof text === 'string' ? text : null);
    }, () => {});
    return null;
  },
  writeCachedIcon(key, data) {
    if (!key || !data) return;
    window._iconCache.set(key, data);
    fire('write_cached_icon', { key, data });
  },
};

window.dpsData = dpsData;
window.javaBridge = javaBridge;
