// The application object: one instance per page, created while this script loads.
let uiDebug = (window.uiDebug && typeof window.uiDebug.log === 'function')
  ? window.uiDebug
  : { log() {}, clear() {} };

class DpsApp {
  static instance = null;

  static createInstance() {
    return DpsApp.instance || new DpsApp();
  }

  constructor() {
    if (DpsApp.instance) return DpsApp.instance;
    DpsApp.instance = this;

    this.storageKeys = {};
    for (const name of STORAGE_KEY_NAMES) this.storageKeys[name] = STORAGE_KEY_EXCEPTIONS[name] || `dpsMeter.${name}`;
    for (const [name, key] of Object.entries(STORAGE_KEY_EXCEPTIONS)) this.storageKeys[name] = key;

    this.POLL_MS = 100;
    this.USER_NAME = '';
    this.localPlayerId = null;

    this.lastJson = null;
    this.lastSnapshot = null;
    this._barsTargetLabel = null;
    this.resetPending = false;
    this.refreshPending = false;
    this.refreshPendingStartedAt = 0;
    this._recentLocalIdByName = new Map();
    this.latestRowsById = new Map();

    this.lastTargetMode = '';
    this.lastTargetName = '';
    this.lastTargetId = 0;
    this._lastRenderedTargetLabel = '';
    this._lastRenderedListSignature = '';
    this._lastRenderedRowsSummary = null;

    this.targetSelection = 'bossTargets';
    this.trainSelectionMode = 'all';

    this._battleTimeVisible = false;
    this._lastBattleTimeMs = null;
    this.GRACE_MS = 30000;
    this.GRACE_ARM_MS = 3000;

    this.displayMode = 'dps';
    this.dpsFormatter = new Intl.NumberFormat('en-US');

    this.listSortDirection = 'desc';
    this.pinMeToTop = false;
    this.mainPlayerNamesBold = true;
    this.mainPlayerDpsBold = true;
    this.showSupporterColors = true;
    this.slimMode = false;
    this.betaUi = true;

    this.theme = 'velmor';
    this.availableThemes = ['velmor', 'aion2'];

    this.debugLoggingEnabled = false;
    this.DETAILS_FONT_SIZE_MIN = 11;
    this.DETAILS_FONT_SIZE_MAX = 20;
    this.DETAILS_ICON_SIZE_MIN = 20;
    this.DETAILS_ICON_SIZE_MAX = 56;

    this.includeMainMeterScreenshot = false;
    this.saveScreenshotToFolder = false;
    this.screenshotFolder = '';
    this._detailsFlashTimer = null;
    this._meterFlashTimer = null;

    this.pinnedDetailsRowId = null;
    this.hoveredDetailsRowId = null;
    this.jobColorMap = {};

    this.isWindowDragging = false;
    this.deferFetchUntilDragEnd = false;
    this.suppressRowInteractionUntilMs = 0;

    this._pollTimer = null;
    this._polling = false;
    this._pollResting = false;
    this._pollFromTimer = false;
    this._pollQuiet = false;
    this._pollRestMs = null;
    this._pingTimer = null;
    this._lastTitleName = null;
    this._applyingRemoteSetting = false;

    this.i18n = window.i18n || null;
    this.aionRunning = false;
    this.isDetectingPort = false;
    this._connectionStatusOverride = false;

    // Defaults that the later sections of this script add.
    for (const init of DpsApp.defaultInitializers) init.call(this);

    this.setWindowDragFreeze(false);
  }

  // Calls an optional method of this object: a missing one is skipped (its value is absent).
  _call(name, ...args) {
    const fn = this[name];
    return typeof fn === 'function' ? fn.apply(this, args) : undefined;
  }

  safeGetStorage(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (error) {
      uiDebug.log('localStorage.get blocked', { key, error });
      return null;
    }
  }

  safeSetStorage(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (error) {
      uiDebug.log('localStorage.set blocked', { key, error });
    }
  }

  safeGetSetting(key) {
    try {
      const bridge = window.javaBridge;
      if (bridge && typeof bridge.getSetting === 'function') {
        const value = bridge.getSetting(key);
        if (value !== null && value !== undefined) return value;
      }
    } catch (error) {
      uiDebug.log('getSetting blocked', { key, error });
    }
    return this.safeGetStorage(key);
  }

  safeSetSetting(key, value) {
    // A change from another window is being applied: writing it back would bounce it between windows.
    if (this._applyingRemoteSetting) return;
    try {
      const bridge = window.javaBridge;
      if (bridge && typeof bridge.setSetting === 'function') bridge.setSetting(key, value);
    } catch (error) {
      uiDebug.log('setSetting blocked', { key, error });
    }
    this.safeSetStorage(key, value);
  }

  readAutoDetectDevice() {
    const stored = this.safeGetSetting('dpsMeter.autoDetectDevice');
    if (stored === 'false') return false;
    if (stored === 'true') return true;
    const manual = this.safeGetSetting('dpsMeter.manualDevice');
    return !(typeof manual === 'string' && manual.trim() !== '');
  }

  safeParseJSON(raw, fallback = {}) {
    if (typeof raw !== 'string') return fallback;
    try {
      const value = JSON.parse(raw);
      return value !== null && typeof value === 'object' ? value : fallback;
    } catch (error) {
      return fallback;
    }
  }

  nowMs() {
    return (window.performance && typeof performance.now === 'function') ? performance.now() : Date.now();
  }

  formatBattleTime(ms) {
    const value = Number(ms);
    if (!(value > 0)) return '00:00';
    const total = Math.floor(value / 1000);
    const pad = (n) => String(n).padStart(2, '0');
    return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
  }

  logDebug(message) {
    if (typeof message !== 'string' || !message) return;
    try {
      const bridge = window.javaBridge;
      if (bridge && typeof bridge.logDebug === 'function') bridge.logDebug(message);
    } catch (error) {
      uiDebug.log('logDebug blocked', { error });
    }
  }

  setWindowDragFreeze(active) {
    const on = Boolean(active);
    document.documentElement.classList.toggle('windowDragFreeze', on);
    if (document.body) document.body.classList.toggle('windowDragFreeze', on);
    if (on) {
      try {
        window.getSelection()?.removeAllRanges();
      } catch (error) {
        // nothing selected
      }
    }
  }

  // The redraw poll runs every POLL_MS while something on screen can change: a new
  // snapshot, a running fight timer. While the snapshot stands and the timer is at
  // rest it waits for the timer's next step, or without one for the next snapshot or
  // redraw (wakePolling), so that an idle overlay does not wake ten times a second.
  startPolling() {
    if (this._polling) return;
    this._polling = true;
    this._schedulePoll(this.POLL_MS, false);
  }

  _schedulePoll(ms, resting) {
    clearTimeout(this._pollTimer);
    this._pollResting = resting;
    this._pollTimer = ms === null ? null : setTimeout(() => {
      this._pollTimer = null;
      this._pollStep();
    }, ms);
  }

  _pollStep() {
    this._pollFromTimer = true;
    try {
      this._call('fetchDps');
    } finally {
      this._pollFromTimer = false;
    }
    if (!this._pollQuiet) this._schedulePoll(this.POLL_MS, false);
    else this._schedulePoll(this._pollRestMs, true);
  }

  wakePolling() {
    if (!this._polling || this._pollFromTimer || (this._pollTimer && !this._pollResting)) return;
    this._schedulePoll(this.POLL_MS, false);
  }

  // The title is checked at start and again whenever the back end says the game window
  // or the capture status changed (hostBridge), not on a timer.
  startWindowTitlePolling() {
    this.checkAion2WindowTitle();
  }

  checkAion2WindowTitle() {
    const bridge = window.javaBridge;
    const title = bridge && typeof bridge.getAion2WindowTitle === 'function' ? bridge.getAion2WindowTitle() : null;
    const running = typeof title === 'string' && title.trim() !== '';
    if (running !== this.aionRunning) {
      this.aionRunning = running;
      this._call('refreshConnectionInfo');
      this._call('updateConnectionStatusUi');
    }
    if (!running) return;
    // The title is acted on only when it changes: the game keeps it when the character changes.
    const detectedName = this.parseCharacterNameFromWindowTitle(title);
    // The game's own record of the character beats the title: a title that disagrees with it
    // is stale and must not reset the fight or store its name.
    if (this.syncCharacterNameFromGame()) {
      this._lastTitleName = detectedName;
      return;
    }
    if (detectedName === this._lastTitleName) return;
    this._lastTitleName = detectedName;
    if (!detectedName || detectedName === this.USER_NAME) return;
    if (this.USER_NAME) this._call('refreshDamageData', { reason: 'character switch' });
    if (typeof this.setUserName === 'function') this.setUserName(detectedName, { persist: true, syncBackend: true });
    else this.USER_NAME = detectedName;
    this._writeNameField(detectedName);
  }

  // "AION2 | Name", "AION2 - Name", "AION2: Name" and "AION2 l Name" give Name. A lone
  // l or L is a separator only when white space follows it, so "AION2 Lumi" keeps its L.
  parseCharacterNameFromWindowTitle(title) {
    const text = String(title ?? '').trim();
    if (text.slice(0, 5).toLowerCase() !== 'aion2') return '';
    return text.slice(5).trim().replace(/^(?:[|:-]|[lL](?=\s))+/, '').trim();
  }

  syncCharacterNameFromGame() {
    const bridge = window.javaBridge;
    const status = this.safeParseJSON(bridge && typeof bridge.getConnectionInfo === 'function' ? bridge.getConnectionInfo() : null, {});
    if (status.characterNameFromGame !== true) return false;
    const name = typeof status.characterName === 'string' ? status.characterName.trim() : '';
    if (name === this.USER_NAME) return true;
    this.USER_NAME = name;
    this._writeNameField(name);
    if (name) {
      this.safeSetStorage('dpsMeter.userName', name);
      if (typeof status.localPlayerId === 'number' && status.localPlayerId > 0) {
        this._call('rememberLocalIdForName', name, status.localPlayerId);
      }
    }
    this._call('renderCurrentRows');
    return true;
  }

  _writeNameField(name) {
    const input = document.querySelector('.characterNameInput');
    if (input && document.activeElement !== input) input.value = name;
  }

  bindNativeHotkeyBridge() {
    if (this._nativeHotkeyBound) return;
    this._nativeHotkeyBound = true;
    window.addEventListener('nativeResetHotKey', () => this._call('refreshDamageData', { reason: 'native hotkey refresh' }));
  }

  _readOnUnlessFalse(key) {
    return this.safeGetSetting(key) !== 'false';
  }

  _readPlayerLimit() {
    const n = Number.parseInt(this.safeGetSetting('dpsMeter.playerLimit'), 10);
    return Number.isInteger(n) && n >= 1 ? n : 6;
  }

  _readMeterFlags() {
    this.showPing = this._readOnUnlessFalse('dpsMeter.showPing');
    this.showTtk = this._readOnUnlessFalse('dpsMeter.showTtk');
    this.showTotalDps = this._readOnUnlessFalse('dpsMeter.showTotalDps');
    this.roundDps = this._readOnUnlessFalse('dpsMeter.roundDps');
    this.showDpsSuffix = this._readOnUnlessFalse('dpsMeter.showDpsSuffix');
    this.playerLimit = this._readPlayerLimit();
  }

  start() {
    if (window.QX_VIEW === 'settings') {
      this._startSettingsView();
      return;
    }
    window._dpsApp = this;
    const q = (sel) => document.querySelector(sel);

    // 1-2: elements of the overlay
    this.elList = q('.list');
    this.elBossName = q('.bossName');
    const neutral = this._call('getDefaultTargetLabel') ?? this._t('header.title', 'Velmor');
    if (this.elBossName) this.elBossName.textContent = neutral;
    this._lastRenderedTargetLabel = neutral;
    this.elBossHpBar = q('.bossHpBar');
    this.elBossHpFill = q('.bossHpFill');
    this.elBossHpText = q('.bossHpText');
    this.elBattleTime = q('.battleTime');
    this.analysisStatusEl = q('.analysisStatus');
    this.aionRunning = false;
    this.isDetectingPort = false;
    this._connectionStatusOverride = false;
    this.resetBtn = q('.resetBtn');
    this.suspendBtn = q('.suspendBtn');
    this.lockBtn = q('.lockBtn');
    this.headerBtns = q('.headerBtns');
    this.targetModeBtn = q('.footerBtns .targetModeBtn');
    this.collapseBtn = q('.collapseBtn');
    this.metricToggleBtn = q('.metricToggleBtn');

    // 3: buttons, window drag and resize, hover card
    this._call('bindHeaderButtons');
    this._call('bindDragToMoveWindow');
    this._call('bindResizeHandle');
    this._call('initHoverTooltip');

    // 4-6: meter view, fight timer with the status line, row gap
    this._call('setupMeterUI');
    this._call('setupBattleTime');
    this._call('applyStoredBarGap');

    // 7-8: ping, time to kill, totals, player limit
    this.pingDisplayEl = q('.pingDisplay');
    this._readMeterFlags();
    this._call('setupTtkEstimator');
    this._pingTimer = setInterval(() => this._call('updatePing'), 30000);
    this.meterTotalBarEl = q('.meterTotalBar');
    this.meterTotalDpsEl = q('.meterTotalDps');
    this.meterTotalDmgEl = q('.meterTotalDmg');
    this._call('setupMeterFooter');

    // 9-10: details view, details screenshot, settings panels (stored preferences applied there)
    this._call('setupDetailsUI');
    this._call('bindDetailsScreenshotButton');
    this._call('setupSettingsPanels');
    this._call('translateDetailsUI');

    // 11
    this._listenLanguage((lang) => this.onLanguageChanged(lang));

    // 12: update check of online builds
    if (window.QX_VIEW === 'main' && window.qxBuildReady) {
      window.qxBuildReady.then((build) => {
        if (build && build.online !== false && window.ReleaseChecker && typeof ReleaseChecker.start === 'function') ReleaseChecker.start();
      });
    }

    // 13-15
    this._call('setupConsoleDebugging');
    this.bindNativeHotkeyBridge();
    this._call('setDisplayMode', this.safeGetStorage('dpsMeter.displayMode') || 'dps', { persist: false });
    this._call('setupHistoryUI');

    // 16
    this.startPolling();
    this.startWindowTitlePolling();
    this._call('fetchDps');
  }

  // Language listener of the meter views: every hook is optional.
  onLanguageChanged(language) {
    this._call('syncLanguageChoice', language);
    this._call('refillSettingsDropdowns');
    this._call('translateDetailsUI');
    this._call('refreshDetailsView');
    this._call('relabelDisplayModeButton');
    this._call('applyBattleTimeStatusText');
    this._call('refreshConnectionInfo');
    this._call('refreshBossLabel');
  }

  onSettingsLanguageChanged(language) {
    this._call('syncLanguageChoice', language);
    this._call('refillSettingsDropdowns');
    this._call('refreshConnectionInfo');
  }

  _startSettingsView() {
    window._dpsApp = this;
    this._readMeterFlags();
    this._call('setupSettingsPanels');
    this._call('refreshSettingsStatus');
    this._listenLanguage((lang) => this.onSettingsLanguageChanged(lang));
  }

  _listenLanguage(listener) {
    const i18n = this.i18n || window.i18n;
    if (i18n && typeof i18n.onChange === 'function') i18n.onChange(listener);
  }

  _t(key, fallback) {
    const i18n = this.i18n || window.i18n;
    return i18n && typeof i18n.t === 'function' ? i18n.t(key, fallback) : fallback;
  }
}

// Later sections register field defaults here; the constructor runs them in order.
DpsApp.defaultInitializers = [];
