// Settings panel and window, settings across windows, appearance, hotkeys.
// Methods that start-up calls here when they exist: setupSettingsPanels, applyStoredBarGap, applyRemoteSettingChange, setupConsoleDebugging, refreshSettingsStatus, syncSettingsForm, syncLanguageChoice, refillSettingsDropdowns, enterSettingsWindowMode.
const SITE_URL = 'https://velmor.app/';
const NAME_SAVE_DELAY_MS = 800;
const KEYBIND_NOTICE_MS = 1200;
const VERSION_RETRY_MS = 300;

const LANGUAGE_CHOICES = [['en', 'English'], ['de', 'Deutsch'], ['es', 'Español'], ['fr', 'Français'], ['ja', '日本語'],
  ['ko', '한국어'], ['pt', 'Português'], ['ru', 'Русский'], ['zh-Hant', '繁體中文'], ['zh-Hans', '简体中文']];
const START_MODE_CHOICES = [['lastHitByMe', 'TARGET'], ['bossTargets', 'BOSS'], ['allTargets', 'ALL'], ['trainTargets', 'TRAIN']];
const ALL_TARGETS_WINDOW_CHOICES = [['30000', '30s', '30 seconds'], ['60000', '1m', '1 minute'], ['120000', '2m', '2 minutes'],
  ['180000', '3m', '3 minutes'], ['300000', '5m', '5 minutes']];
const TRAIN_MODE_LABELS = { all: 'All', highestDamage: 'Highest Damage' };
const METER_LAYOUTS = [['beta', 'settings.meterLayout.standard', 'Standard'], ['betaSlim', 'settings.meterLayout.slim', 'Slim']];
const THEME_FALLBACK_LOOK = { background: '#2f2f2f', color: '#ffffff', textShadow: 'none' };

// The tab a key moves to from tab `index` of `count` shown: arrows step and wrap around, Home and End go to
// the ends; -1 for any other key.
function settingsTabKeyTarget(key, index, count) {
  const moves = { ArrowDown: index + 1, ArrowRight: index + 1, ArrowUp: index - 1, ArrowLeft: index - 1, Home: 0, End: count - 1 };
  if (!(key in moves)) return -1;
  return (moves[key] + count) % count;
}

// The switches of the meter, account and advanced rows: key, on by default, what a change does here.
const SETTINGS_SWITCHES = [
  ['.showPingCheckbox', 'dpsMeter.showPing', true, function (on) { this.showPing = on; this._call('updatePing'); }],
  ['.showTtkCheckbox', 'dpsMeter.showTtk', true, function (on) {
    this.showTtk = on;
    if (!on && this.battleTime && typeof this.battleTime.setTtk === 'function') this.battleTime.setTtk(null);
  }],
  ['.showTotalDpsCheckbox', 'dpsMeter.showTotalDps', true, function (on) { this.showTotalDps = on; this._redrawRows(); }],
  ['.roundDpsCheckbox', 'dpsMeter.roundDps', true, function (on) { this.roundDps = on; this._redrawRows(); }],
  ['.showDpsSuffixCheckbox', 'dpsMeter.showDpsSuffix', true, function (on) { this.showDpsSuffix = on; this._redrawRows(); }],
  ['.pinMeToTopCheckbox', 'dpsMeter.pinMeToTop', false, function (on) { this._call('setPinMeToTop', on); }],
  ['.showSuspendBtnCheckbox', 'dpsMeter.showSuspendBtn', false, function (on) {
    this._call('_applySuspendBtnVisibility', on);
    // A hidden pause button must not leave capture paused.
    if (!on) this._call('_setCaptureSuspended', false);
  }],
  // The back end hides the overlay only for exactly "true": the box reads the same way.
  ['.autoHideMeterCheckbox', 'dpsMeter.autoHideMeter', false, function (on) {
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.setAutoHideMeter === 'function') bridge.setAutoHideMeter(on);
  }],
  ['.showSupporterColorsCheckbox', 'dpsMeter.showSupporterColors', true, function (on) { this.showSupporterColors = on; this._redrawRows(); }],
  ['.autoUploadCheckbox', 'dpsMeter.autoUpload', false, null],
  ['.discordActivityCheckbox', 'dpsMeter.discordActivity', false, null],
];

// Shown names of keys (the stored ones come from the key table the back end reads).
const KEY_DISPLAY_NAMES = {
  8: 'Backspace', 9: 'Tab', 13: 'Enter', 19: 'Pause', 20: 'CapsLock', 27: 'Esc', 32: 'Space', 33: 'PgUp', 34: 'PgDn',
  35: 'End', 36: 'Home', 37: 'Left', 38: 'Up', 39: 'Right', 40: 'Down', 45: 'Insert', 46: 'Delete', 106: 'Num*',
  107: 'Num+', 109: 'Num-', 110: 'Num.', 111: 'Num/', 144: 'NumLock', 145: 'ScrollLock', 186: ';', 187: '=', 188: ',',
  189: '-', 190: '.', 191: '/', 192: '`', 219: '[', 220: '\\', 221: ']', 222: "'",
};
const MODIFIER_KEY_CODES = new Set([16, 17, 18, 91, 92, 93, 224]);
const MODIFIER_NAMES = [[2, 'Ctrl'], [1, 'Alt'], [4, 'Shift'], [8, 'Win']];
const KEYBINDS = {
  reload: { button: '.reloadKeybindBtn', key: 'dpsMeter.hotkey', get: 'getCurrentHotKey', set: 'setHotkey', fallback: 'Ctrl+Alt+R', action: 'Reload data' },
  toggle: {
    button: '.toggleKeybindBtn', key: 'dpsMeter.toggleWindowHotkey', get: 'getCurrentToggleWindowHotKey', set: 'setToggleWindowHotkey', fallback: 'Ctrl+Alt+H',
    action: 'Show/Hide window',
  },
  lock: { button: '.lockKeybindBtn', key: 'dpsMeter.lockHotkey', get: 'getCurrentLockHotKey', set: 'setLockHotkey', fallback: 'Ctrl+Alt+O', action: 'Lock/unlock overlay' },
};

function keyDisplayName(vk) {
  if (vk >= 65 && vk <= 90) return String.fromCharCode(vk);
  if (vk >= 48 && vk <= 57) return String.fromCharCode(vk);
  if (vk >= 112 && vk <= 123) return `F${vk - 111}`;
  if (vk >= 96 && vk <= 105) return `Num${vk - 96}`;
  return KEY_DISPLAY_NAMES[vk] || `Key${vk}`;
}

function formatBinding(mods, vk) {
  if (!mods && !vk) return '—';
  const parts = MODIFIER_NAMES.filter(([bit]) => (mods & bit) !== 0).map(([, name]) => name);
  if (vk) parts.push(keyDisplayName(vk));
  return parts.length ? parts.join('+') : '—';
}

// A key may be bound only when the back end reads its stored name as this very key: the
// keypad and keys outside the shared table are refused. Letters and digits move with the
// keyboard layout, so for them the key code decides; for the others the physical key too.
function bindableHotkey(event) {
  const table = Array.isArray(window.QX_HOTKEY_KEYS) ? window.QX_HOTKEY_KEYS : [];
  const key = table.find((k) => k.vk === event.keyCode);
  if (!key) return null;
  const code = String(event.code || '');
  if (code.startsWith('Numpad')) return null;
  if (!key.layout && code && code !== key.code) return null;
  return key;
}

// One item of a settings dropdown menu; a pick stays inside its menu's wrapper.
function settingsDropdownItem(value, label, active, onPick) {
  const item = document.createElement('button');
  item.type = 'button';
  item.className = 'settingsDropdownItem';
  item.dataset.value = value;
  item.textContent = label;
  item.classList.toggle('isActive', active);
  item.addEventListener('click', (event) => {
    event.stopPropagation();
    onPick();
  });
  return item;
}

const clampRound = (n, lo, hi) => Math.min(hi, Math.max(lo, Math.round(n)));
const isBlank = (v) => v === null || v === undefined || String(v).trim() === '';

DpsApp.defaultInitializers.push(function () {
  this.settingsSelections = {
    language: 'en', theme: this.theme, defaultMeterMode: 'bossTargets', allTargetsWindowMs: '120000', trainSelectionMode: 'all',
  };
  this.detailsMonitor = 'off';
  this.monitorList = [];
  this._autoDetectDevice = true;
  this._themeLooks = new Map();
  this._recordingKeybind = null;
  this._keybindNoticeTimer = null;
  this._nameSaveTimer = null;
  this._lastSavedName = '';
  this._versionRetry = null;
  this._settingsSetUp = false;
});

Object.assign(DpsApp.prototype, {
  // --- set-up ------------------------------------------------------------------------------------

  setupSettingsPanels() {
    this.setupSettingsPanel();
  },

  setupSettingsPanel() {
    if (this._settingsSetUp) return;
    this._settingsSetUp = true;
    this.settingsPanel = document.querySelector('.settingsPanel');
    const overlay = window.QX_VIEW === 'main';
    const get = (key) => this.safeGetSetting(key);

    // Read.
    const storedName = String(this.safeGetStorage('dpsMeter.userName') ?? '').trim();
    if (overlay) this._resetMeterFillOpacityOnce();
    const debug = get('dpsMeter.debugLoggingEnabled') === 'true';
    const betaStored = get('dpsMeter.betaUi');
    const namesBoldStored = get('dpsMeter.mainPlayerNamesBold');
    const dpsBoldStored = get('dpsMeter.mainPlayerDpsBold');
    const startMode = pickSettingChoice('dpsMeter.defaultMeterMode', get('dpsMeter.defaultMeterMode'));
    const storedLanguage = this.safeGetStorage('dpsMeter.language');

    // Apply; only the overlay hands stored values to the back end.
    if (storedName) {
      if (window.QX_VIEW === 'settings') {
        this.USER_NAME = storedName;
        this._writeNameField(storedName);
      } else {
        this.setUserName(storedName, { persist: false, syncBackend: overlay });
      }
    }
    this.setDebugLogging(debug, { persist: false, syncBackend: overlay });
    this._call('setPinMeToTop', get('dpsMeter.pinMeToTop') === 'true');
    this.showSupporterColors = get('dpsMeter.showSupporterColors') !== 'false';
    this.setBetaUi(true, { persist: overlay && betaStored === 'false' });
    this.setSlimMode(get('dpsMeter.slimMode') === 'true');
    this.setMainPlayerNamesBold(namesBoldStored !== 'false', { persist: overlay && isBlank(namesBoldStored) });
    this.setMainPlayerDpsBold(dpsBoldStored !== 'false', { persist: overlay && isBlank(dpsBoldStored) });
    this.settingsSelections.defaultMeterMode = startMode;
    this._call('setTargetSelection', startMode, { syncBackend: overlay, reason: 'starting mode' });
    this.applyTheme(get('dpsMeter.theme'));
    const i18n = this.i18n || window.i18n;
    if (!isBlank(storedLanguage) && i18n && typeof i18n.getLanguage === 'function' && typeof i18n.setLanguage === 'function'
      && i18n.getLanguage() !== storedLanguage) {
      Promise.resolve(i18n.setLanguage(storedLanguage, { persist: false })).catch(() => {});
    }

    this._wireIdentityFields();

    // The choice settings, normalised; the overlay writes them back.
    for (const name of ['allTargetsWindowMs', 'trainSelectionMode']) {
      const key = `dpsMeter.${name}`;
      this.settingsSelections[name] = pickSettingChoice(key, get(key));
      if (overlay) this.safeSetSetting(key, this.settingsSelections[name]);
    }
    this.trainSelectionMode = this.settingsSelections.trainSelectionMode;

    this._wireSettingsSwitches();
    this._call('initOverlayLock');
    this._call('initPlayerLimitDropdown');
    this._call('setPlayerLimit', this.playerLimit);
    this._wireLoggingSwitches();
    this._wireAppearanceControls();
    this.setupKeybindButtons();

    this.settingsSelections.language = (i18n && typeof i18n.getLanguage === 'function' && i18n.getLanguage())
      || (isBlank(storedLanguage) ? 'en' : storedLanguage);
    this.settingsSelections.theme = this.theme;
    this.detailsMonitor = this._call('getDetailsMonitorSetting') || 'off';
    Promise.resolve(this._call('refreshMonitorList')).then(() => {
      this.initializeSettingsDropdowns();
      if (overlay && this.detailsMonitor !== 'off') this._call('applyDetailsMonitor', this.detailsMonitor, { persist: false });
    }, () => {});
    this.initializeSettingsDropdowns();

    this._wirePanelButtons();
    this._autoDetectDevice = this.readAutoDetectDevice();
    const auto = document.querySelector('.autoDetectDeviceCheckbox');
    if (auto) auto.checked = this._autoDetectDevice;
    this._updateDeviceDropdownState();
    this.initSettingsSections();
    this._installRangeFill();
    this.updateSettingsVersion();
  },

  // The bar opacity goes back to its default once per profile.
  _resetMeterFillOpacityOnce() {
    const marker = 'dpsMeter.migration.opacityReset1';
    if (this.safeGetSetting(marker) === 'done') return;
    this.safeSetSetting('dpsMeter.meterFillOpacity', '80');
    this.safeSetSetting(marker, 'done');
  },

  _redrawRows() {
    this._call('_forgetChangeLog');
    this._call('renderCurrentRows');
  },

  _wireSettingsSwitches() {
    for (const [selector, key, onByDefault, effect] of SETTINGS_SWITCHES) {
      const box = document.querySelector(selector);
      if (!box) continue;
      const stored = this.safeGetSetting(key);
      box.checked = onByDefault ? stored !== 'false' : stored === 'true';
      box.addEventListener('change', () => {
        this.safeSetSetting(key, box.checked ? 'true' : 'false');
        if (effect) effect.call(this, box.checked);
      });
    }
    this._call('_applySuspendBtnVisibility', this.safeGetSetting('dpsMeter.showSuspendBtn') === 'true');
  },

  _wirePanelButtons() {
    const q = (sel) => document.querySelector(sel);
    const bridge = window.javaBridge || {};
    const settingsBtn = q('.settingsBtn');
    if (settingsBtn) {
      settingsBtn.addEventListener('click', () => {
        if (this.isWindowDragging) return;
        if (window.QX_VIEW === 'main' && typeof bridge.openSettingsWindow === 'function') bridge.openSettingsWindow();
        else this.toggleSettingsPanel();
      });
    }
    const close = q('.settingsClose');
    if (close) close.addEventListener('click', () => this.closeSettingsPanel());
    const detect = q('.resetDetectBtn');
    if (detect) {
      detect.addEventListener('click', () => {
        if (typeof bridge.resetAutoDetection === 'function') bridge.resetAutoDetection();
        this._call('refreshConnectionInfo');
      });
    }
    const auto = q('.autoDetectDeviceCheckbox');
    if (auto) auto.addEventListener('change', () => this._onAutoDetectChanged(auto.checked));
    const reset = q('.resetAllSettingsBtn');
    if (reset) reset.addEventListener('click', () => this.resetAllSettings());
    const site = q('.velmorWebsiteButton');
    if (site) {
      site.addEventListener('click', () => {
        if (typeof bridge.openBrowser === 'function') bridge.openBrowser(SITE_URL);
      });
    }
    const deviceBtn = q('.deviceDropdownBtn');
    if (deviceBtn) {
      deviceBtn.addEventListener('click', (event) => {
        event.stopPropagation();
        if (deviceBtn.disabled) return;
        const menu = q('.deviceDropdownMenu');
        const open = menu && !menu.classList.contains('isOpen');
        this._closeDropdownMenus();
        if (open) menu.classList.add('isOpen');
      });
    }
    // One listener per window: a click outside every dropdown closes the open menus.
    document.addEventListener('click', (event) => {
      if (!(event.target && event.target.closest && event.target.closest('.settingsDropdownWrapper'))) this._closeDropdownMenus();
    });
  },

  _closeDropdownMenus() {
    document.querySelectorAll('.settingsDropdownMenu.isOpen').forEach((m) => m.classList.remove('isOpen'));
  },

  toggleSettingsPanel() {
    const panel = this.settingsPanel;
    if (!panel) return;
    if (panel.classList.contains('isOpen')) {
      this.closeSettingsPanel();
      return;
    }
    this.pinnedDetailsRowId = null;
    if (this.detailsUI && typeof this.detailsUI.close === 'function') this.detailsUI.close({ keepPinned: false });
    panel.classList.add('isOpen');
    this._call('refreshConnectionInfo');
    this.refreshKeybindLabels();
    this._loadDeviceDropdown();
    this._refitOverlay();
  },

  closeSettingsPanel() {
    if (!this.settingsPanel || window.QX_VIEW === 'settings') return;
    this.settingsPanel.classList.remove('isOpen');
    this._stopKeybindRecording();
    this._refitOverlay();
  },

  refreshSettingsPanelIfOpen() {
    if (!this.settingsPanel || !this.settingsPanel.classList.contains('isOpen')) return;
    this._call('refreshConnectionInfo', { skipSettingsRefresh: true });
    this.updateSettingsVersion();
  },

  _refitOverlay() {
    const bridge = window.javaBridge;
    if (window.QX_VIEW === 'main' && bridge && typeof bridge.updateOverlaySize === 'function') bridge.updateOverlaySize();
  },

  // --- tabs --------------------------------------------------------------------------------------

  initSettingsSections() {
    const tabs = [...document.querySelectorAll('.settingsNavItem')];
    const show = (tab) => {
      const section = tab.dataset.section;
      for (const t of tabs) {
        const on = t === tab;
        t.classList.toggle('isActive', on);
        t.setAttribute('aria-selected', on ? 'true' : 'false');
        t.tabIndex = on ? 0 : -1;
      }
      document.querySelectorAll('.settingsSection').forEach((s) => {
        const on = s.dataset.section === section;
        s.hidden = !on;
        s.classList.toggle('isActive', on);
      });
      const pane = document.querySelector('.settingsPane');
      if (pane) pane.scrollTop = 0;
    };
    for (const tab of tabs) {
      tab.addEventListener('click', () => show(tab));
      tab.addEventListener('keydown', (event) => {
        const shown = tabs.filter((t) => t.offsetParent !== null && getComputedStyle(t).display !== 'none');
        const i = shown.indexOf(tab);
        if (i < 0) return;
        const to = settingsTabKeyTarget(event.key, i, shown.length);
        if (to < 0) return;
        event.preventDefault();
        const target = shown[to];
        show(target);
        target.focus();
      });
    }
  },

  // --- dropdowns ---------------------------------------------------------------------------------

  _dropdownSpecs() {
    const s = this.settingsSelections;
    const t = (key, fallback) => this._t(key, fallback);
    return [
      {
        name: 'language', options: LANGUAGE_CHOICES, current: s.language,
        choose: (v) => {
          s.language = v;
          this.safeSetStorage('dpsMeter.language', v);
          const i18n = this.i18n || window.i18n;
          if (i18n && typeof i18n.setLanguage === 'function') Promise.resolve(i18n.setLanguage(v, { persist: true })).catch(() => {});
        },
      },
      {
        name: 'theme',
        options: this.availableThemes.map((id) => [id, t(`settings.theme.options.${id}`, id === 'velmor' ? 'Velmor' : 'AION2')])
          .sort((a, b) => a[1].localeCompare(b[1], s.language)),
        current: s.theme,
        choose: (v) => { s.theme = v; this.applyTheme(v, { persist: true }); },
        decorate: (el, id) => this._paintThemeLook(el, id),
      },
      {
        name: 'meterLayout', options: METER_LAYOUTS.map(([v, key, en]) => [v, t(key, en)]), current: this.getMeterLayout(),
        choose: (v) => this.setMeterLayout(v, { persist: true }),
      },
      {
        name: 'defaultMeterMode', options: START_MODE_CHOICES, current: s.defaultMeterMode,
        choose: (v) => {
          s.defaultMeterMode = v;
          this.safeSetSetting('dpsMeter.defaultMeterMode', v);
          this._call('setTargetSelection', v, { syncBackend: true, reason: 'starting mode chosen' });
          if (window.QX_VIEW !== 'settings') this._call('fetchDps');
        },
      },
      {
        name: 'allTargetsWindow',
        options: ALL_TARGETS_WINDOW_CHOICES.map(([v, key, en]) => [v, t(`settings.allTargetsWindow.options.${key}`, en)]),
        current: s.allTargetsWindowMs,
        choose: (v) => {
          s.allTargetsWindowMs = v;
          this.safeSetSetting('dpsMeter.allTargetsWindowMs', v);
          if (window.QX_VIEW !== 'settings') this._call('fetchDps');
        },
      },
      {
        name: 'trainSelectionMode',
        options: Object.entries(TRAIN_MODE_LABELS).map(([v, en]) => [v, t(`settings.trainingMode.options.${v}`, en)]),
        current: s.trainSelectionMode,
        choose: (v) => {
          s.trainSelectionMode = v;
          this.trainSelectionMode = v;
          this.safeSetSetting('dpsMeter.trainSelectionMode', v);
          if (window.QX_VIEW !== 'settings') this._call('fetchDps');
        },
      },
      {
        name: 'detailsMonitor',
        options: [['off', t('settings.detailsMonitor.off', 'Off')],
          ...this.monitorList.map((m, i) => [String(m && m.index), this._call('monitorLabel', m, i) || String(i + 1)])],
        current: this.detailsMonitor,
        choose: (v) => this._call('applyDetailsMonitor', v, { persist: true }),
      },
    ];
  },

  initializeSettingsDropdowns() {
    for (const spec of this._dropdownSpecs()) {
      const button = document.querySelector(`.${spec.name}DropdownBtn`);
      const menu = document.querySelector(`.${spec.name}DropdownMenu`);
      if (!button || !menu) continue;
      const current = String(spec.current);
      menu.replaceChildren(...spec.options.map(([value, label]) => {
        const item = settingsDropdownItem(value, label, value === current, () => {
          spec.choose(value);
          menu.classList.remove('isOpen');
          this.initializeSettingsDropdowns();
        });
        if (spec.decorate) spec.decorate(item, value);
        return item;
      }));
      const shown = spec.options.find(([value]) => value === current) || spec.options[0];
      const text = button.querySelector('.settingsDropdownText');
      if (text) text.textContent = shown ? shown[1] : '-';
      button.style.background = '';
      button.style.color = '';
      if (spec.decorate && shown) spec.decorate(button, shown[0]);
      if (!button._qxDropdownBound) {
        button._qxDropdownBound = true;
        button.addEventListener('click', (event) => {
          event.stopPropagation();
          const open = !menu.classList.contains('isOpen');
          this._closeDropdownMenus();
          if (open) menu.classList.add('isOpen');
        });
      }
    }
    const hint = this.monitorList.length <= 1 ? this._t('settings.detailsMonitor.single', 'Only one display detected — connect a second screen to use this.') : '';
    if (hint || !this._detailsMonitorHintIsError()) this._call('setDetailsMonitorHint', hint);
  },

  _detailsMonitorHintIsError() {
    const el = document.querySelector('.detailsMonitorHint');
    return Boolean(el && el.textContent && el.textContent !== this._t('settings.detailsMonitor.single', ''));
  },

  refillSettingsDropdowns() {
    this.initializeSettingsDropdowns();
  },

  syncLanguageChoice(language) {
    this.settingsSelections.language = language;
  },

  syncSettingsDropdownSelection(button, menu, value) {
    if (!button || !menu) return null;
    let chosen = null;
    menu.querySelectorAll('.settingsDropdownItem').forEach((item) => {
      const on = item.dataset.value === String(value);
      item.classList.toggle('isActive', on);
      if (on) chosen = item;
    });
    const text = button.querySelector('.settingsDropdownText');
    if (chosen && text) text.textContent = chosen.textContent;
    return chosen;
  },

  _markDropdown(name, value) {
    return this.syncSettingsDropdownSelection(document.querySelector(`.${name}DropdownBtn`),
      document.querySelector(`.${name}DropdownMenu`), value);
  },

  // --- capture device ----------------------------------------------------------------------------

  _onAutoDetectChanged(on) {
    const bridge = window.javaBridge || {};
    this._autoDetectDevice = on;
    this.safeSetSetting('dpsMeter.autoDetectDevice', on ? 'true' : 'false');
    if (on) {
      this.safeSetSetting('dpsMeter.manualDevice', '');
      if (typeof bridge.setManualDevice === 'function') bridge.setManualDevice('');
      this._call('refreshConnectionInfo');
    } else {
      const manual = this.safeGetSetting('dpsMeter.manualDevice');
      if (!isBlank(manual) && typeof bridge.setManualDevice === 'function') bridge.setManualDevice(manual);
      this._loadDeviceDropdown();
    }
    this._updateDeviceDropdownState();
  },

  _updateDeviceDropdownState() {
    const button = document.querySelector('.deviceDropdownBtn');
    if (button) button.disabled = this._autoDetectDevice;
    const menu = document.querySelector('.deviceDropdownMenu');
    if (menu) menu.classList.remove('isOpen');
  },

  _loadDeviceDropdown() {
    const bridge = window.javaBridge;
    const fill = () => this._populateDeviceDropdown(this.safeGetSetting('dpsMeter.manualDevice'));
    if (!bridge || typeof bridge.loadAvailableDevices !== 'function') return Promise.resolve(fill());
    return Promise.resolve(bridge.loadAvailableDevices()).then(fill, fill);
  },

  _populateDeviceDropdown(currentDevice) {
    const bridge = window.javaBridge || {};
    const menu = document.querySelector('.deviceDropdownMenu');
    const button = document.querySelector('.deviceDropdownBtn');
    if (!menu || !button) return;
    const parsed = this.safeParseJSON(typeof bridge.getAvailableDevices === 'function' ? bridge.getAvailableDevices() : null, []);
    const devices = Array.isArray(parsed) ? parsed.filter((d) => typeof d === 'string' && d) : [];
    if (!devices.length) return;
    const status = this.safeParseJSON(typeof bridge.getConnectionInfo === 'function' ? bridge.getConnectionInfo() : null, {});
    const locked = typeof status.device === 'string' && devices.includes(status.device) ? status.device : '';
    const wanted = typeof currentDevice === 'string' && devices.includes(currentDevice) ? currentDevice : '';
    const shown = (this._autoDetectDevice ? locked || wanted : wanted || locked) || devices[0];
    const text = button.querySelector('.settingsDropdownText');
    menu.replaceChildren(...devices.map((name) => settingsDropdownItem(name, name, name === shown, () => {
      this.safeSetSetting('dpsMeter.manualDevice', name);
      if (typeof bridge.setManualDevice === 'function') bridge.setManualDevice(name);
      menu.classList.remove('isOpen');
      this.syncSettingsDropdownSelection(button, menu, name);
      this._call('refreshConnectionInfo');
    })));
    if (text) text.textContent = shown;
  },

  // --- name and id fields ------------------------------------------------------------------------

  _wireIdentityFields() {
    const nameInput = document.querySelector('.characterNameInput');
    const idInput = document.querySelector('.localActorIdInput');
    this._lastSavedName = String(this.safeGetSetting('dpsMeter.userName') ?? '').trim();
    if (nameInput) {
      nameInput.value = this.USER_NAME;
      nameInput.addEventListener('input', () => {
        clearTimeout(this._nameSaveTimer);
        this._nameSaveTimer = setTimeout(() => this._saveTypedName(), NAME_SAVE_DELAY_MS);
      });
      nameInput.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') nameInput.blur();
      });
      nameInput.addEventListener('blur', () => {
        nameInput.value = nameInput.value.trim();
        this._saveTypedName();
      });
      // A name typed just before the window goes away is still saved.
      const flush = () => { if (this._nameSaveTimer !== null) this._saveTypedName(); };
      window.addEventListener('pagehide', flush);
      window.addEventListener('beforeunload', flush);
      if (window.QX_VIEW === 'settings') window.addEventListener('settings-hidden', flush);
    }
    if (idInput) {
      idInput.addEventListener('input', () => {
        const digits = idInput.value.replace(/\D+/g, '');
        if (digits !== idInput.value) idInput.value = digits;
      });
      idInput.addEventListener('change', () => this._onActorIdChanged(idInput.value));
    }
  },

  _saveTypedName() {
    clearTimeout(this._nameSaveTimer);
    this._nameSaveTimer = null;
    const input = document.querySelector('.characterNameInput');
    if (!input) return;
    const name = input.value.trim();
    if (name === this._lastSavedName) return;
    this._lastSavedName = name;
    // A typed name corrects the identity; it is no character switch, so the meter stays.
    this.setUserName(name, { persist: true, syncBackend: true, manual: true });
    this.safeSetSetting('dpsMeter.userName', name);
  },

  _onActorIdChanged(text) {
    const bridge = window.javaBridge || {};
    const digits = String(text || '').replace(/\D+/g, '');
    if (!digits) {
      this.localPlayerId = null;
      if (typeof bridge.bindLocalActorId === 'function') bridge.bindLocalActorId(0, false);
    } else {
      this.localPlayerId = Number(digits);
      // The bridge also binds the known name to the id.
      if (typeof bridge.bindLocalActorId === 'function') bridge.bindLocalActorId(this.localPlayerId, true);
    }
    this.setUserName(this.USER_NAME, { persist: true, syncBackend: true });
  },

  // --- logging switches --------------------------------------------------------------------------

  _wireLoggingSwitches() {
    const debugBox = document.querySelector('.debugLoggingCheckbox');
    const packetBox = document.querySelector('.saveRawPacketsCheckbox');
    const packets = this.safeGetSetting('dpsMeter.saveRawPackets') === 'true';
    if (packetBox) packetBox.checked = packets;
    if (debugBox) {
      debugBox.checked = this.debugLoggingEnabled;
      debugBox.addEventListener('change', () => this.setDebugLogging(debugBox.checked, { persist: true, syncBackend: true }));
    }
    if (packetBox) {
      packetBox.addEventListener('change', () => {
        const on = packetBox.checked;
        this.safeSetSetting('dpsMeter.saveRawPackets', on ? 'true' : 'false');
        const bridge = window.javaBridge;
        if (bridge && typeof bridge.setSaveRawPackets === 'function') bridge.setSaveRawPackets(on);
        this.setDebugLogging(on, { persist: true, syncBackend: true });
        this.syncLoggingLock();
      });
    }
    // Profiles from before the two were linked: packet logs need the debug log.
    if (packets && !this.debugLoggingEnabled) this.setDebugLogging(true, { persist: true, syncBackend: true });
    this.syncLoggingLock();
  },

  setDebugLogging(enabled, { persist = false, syncBackend = false } = {}) {
    const on = Boolean(enabled);
    this.debugLoggingEnabled = on;
    const box = document.querySelector('.debugLoggingCheckbox');
    if (box && document.activeElement !== box) box.checked = on;
    if (persist) this.safeSetSetting('dpsMeter.debugLoggingEnabled', on ? 'true' : 'false');
    const bridge = window.javaBridge;
    if (syncBackend && bridge && typeof bridge.setDebugLoggingEnabled === 'function') bridge.setDebugLoggingEnabled(on);
  },

  syncLoggingLock() {
    const packetBox = document.querySelector('.saveRawPacketsCheckbox');
    const debugBox = document.querySelector('.debugLoggingCheckbox');
    if (!debugBox) return;
    const locked = Boolean(packetBox && packetBox.checked);
    const row = debugBox.closest('.settingsToggle');
    if (locked) debugBox.checked = true;
    debugBox.disabled = locked;
    if (row) {
      row.classList.toggle('isLocked', locked);
      if (locked) row.title = this._t('settings.debugLoggingLocked', 'On while packet logging is on: packet logs need the debug log to be read.');
      else row.removeAttribute('title');
    }
  },

  // --- version label, status, reset -------------------------------------------------------------

  updateSettingsVersion() {
    const label = document.querySelector('.settingsVersionValue');
    if (!label) return;
    const data = window.dpsData;
    const raw = data && typeof data.getVersion === 'function' ? String(data.getVersion() || '') : '';
    const version = raw.trim().replace(/^v/i, '');
    label.textContent = version ? `v${version}` : '-';
    if (version || this._versionRetry !== null) return;
    this._versionRetry = setTimeout(() => {
      this._versionRetry = null;
      this.updateSettingsVersion();
    }, VERSION_RETRY_MS);
  },

  refreshSettingsStatus() {
    const bridge = window.javaBridge;
    const title = bridge && typeof bridge.getAion2WindowTitle === 'function' ? bridge.getAion2WindowTitle() : null;
    this.aionRunning = typeof title === 'string' && title.trim() !== '';
    this._call('syncCharacterNameFromGame');
    this._call('refreshConnectionInfo');
  },

  resetAllSettings() {
    for (const key of Object.values(this.storageKeys)) {
      try {
        window.localStorage.removeItem(key);
      } catch (error) {
        // nothing stored
      }
    }
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.clearAllSettings === 'function') bridge.clearAllSettings();
    window.location.reload();
  },

  enterSettingsWindowMode() {
    document.body.classList.add('isSettingsWindow');
    this._loadDeviceDropdown();
    if (this.settingsPanel) this.settingsPanel.classList.add('isOpen');
    window.addEventListener('settings-hidden', () => this._stopKeybindRecording());
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const bridge = window.javaBridge;
      if (bridge && typeof bridge.toolWindowReady === 'function') bridge.toolWindowReady('settings');
    }));
  },

  setupConsoleDebugging() {
    if (this._consoleDebugging || window.QX_VIEW === 'settings') return;
    this._consoleDebugging = true;
    window.addEventListener('error', (event) => console.warn('[UI Error]', event.error || event.message));
    window.addEventListener('unhandledrejection', (event) => console.warn('[UI Promise Rejection]', event.reason));
    document.addEventListener('click', (event) => {
      const target = event.target && event.target.closest ? event.target : null;
      const menu = target && target.closest('[role="menu"], .detailsSettingsMenu, .detailsDropdownMenu, .settingsPanel');
      if (!menu) return;
      const name = (typeof menu.className === 'string' && menu.className) || menu.getAttribute('role') || 'menu';
      const what = target.getAttribute('aria-label') || target.getAttribute('data-i18n')
        || (target.textContent || '').trim() || target.tagName;
      console.info('[UI Menu Click]', name, what);
    }, true);
  },

  // --- changes from other windows -----------------------------------------------------------------

  applyRemoteSettingChange(key, value) {
    const text = value === null || value === undefined ? '' : String(value);
    const s = this.settingsSelections;
    const overlay = window.QX_VIEW === 'main';
    switch (key) {
      case 'dpsMeter.userName': {
        const name = text.trim();
        if (name === this.USER_NAME) return;
        this.USER_NAME = name;
        this._lastSavedName = name;
        this._writeNameField(name);
        this._call('renderCurrentRows');
        return;
      }
      case 'dpsMeter.betaUi': this.setBetaUi(true); return;
      case 'dpsMeter.slimMode': this.setSlimMode(text === 'true'); return;
      case 'dpsMeter.theme': this.applyTheme(text); return;
      case 'dpsMeter.playerLimit': this._call('setPlayerLimit', text); return;
      case 'dpsMeter.barGap': {
        const gap = this.applyBarGap(text);
        const shown = gap === null ? this.defaultBarGap() : gap;
        this._syncRange('.barGapInput', '.barGapValue', shown, 'px');
        return;
      }
      case 'dpsMeter.meterFillOpacity': {
        const pct = this.normalizeMeterOpacity(text, 100);
        this.applyMeterFillOpacity(pct);
        this._syncRange('.meterOpacityInput', '.meterOpacityValue', pct, '%');
        return;
      }
      case 'dpsMeter.windowOpacity': {
        const pct = this._readWindowOpacity(text);
        this.applyWindowOpacity(pct);
        this._syncRange('.windowOpacityInput', '.windowOpacityValue', pct, '%');
        return;
      }
      case 'dpsMeter.language': {
        const i18n = this.i18n || window.i18n;
        if (!i18n || typeof i18n.setLanguage !== 'function') return;
        const done = () => {
          s.language = typeof i18n.getLanguage === 'function' ? i18n.getLanguage() : text;
          this._markDropdown('language', s.language);
          this._refitOverlay();
        };
        if (typeof i18n.getLanguage === 'function' && i18n.getLanguage() === text) done();
        else Promise.resolve(i18n.setLanguage(text, { persist: false })).then(done, () => {});
        return;
      }
      case 'dpsMeter.defaultMeterMode':
        s.defaultMeterMode = pickSettingChoice(key, text);
        this._call('setTargetSelection', s.defaultMeterMode, { syncBackend: false, reason: 'changed in another window' });
        if (overlay) this._refitOverlay();
        this._markDropdown('defaultMeterMode', s.defaultMeterMode);
        return;
      case 'dpsMeter.trainSelectionMode':
        s.trainSelectionMode = pickSettingChoice(key, text);
        this.trainSelectionMode = s.trainSelectionMode;
        this._markDropdown('trainSelectionMode', s.trainSelectionMode);
        return;
      case 'dpsMeter.allTargetsWindowMs':
        s.allTargetsWindowMs = pickSettingChoice(key, text);
        this._markDropdown('allTargetsWindow', s.allTargetsWindowMs);
        return;
      default:
        if (REMOTE_APPLIED_SETTING_CONTROLS[key]) this._replayControl(REMOTE_APPLIED_SETTING_CONTROLS[key], text);
    }
  },

  // Sets a control as a click would and runs its own handler, with every settings write
  // switched off: the change came from elsewhere and must not bounce back.
  _replayControl(selector, value) {
    const control = document.querySelector(selector);
    if (!control) return;
    const range = control.type === 'range';
    // A slider being dragged is ahead of the echoes of its own earlier values.
    if (range && document.activeElement === control) return;
    if (control.type === 'checkbox') {
      const checked = value !== 'false';
      if (control.checked === checked) return;
      control.checked = checked;
    } else {
      if (String(control.value) === value) return;
      control.value = value;
    }
    this._applyingRemoteSetting = true;
    try {
      control.dispatchEvent(new Event('change', { bubbles: true }));
      if (range) control.dispatchEvent(new Event('input', { bubbles: true }));
    } finally {
      this._applyingRemoteSetting = false;
    }
  },

  // Refills a kept settings window from the store without replaying saving handlers.
  syncSettingsForm() {
    const get = (key) => this.safeGetSetting(key);
    const setBox = (sel, on) => {
      const box = document.querySelector(sel);
      if (box) box.checked = on;
    };
    this._call('refreshStreamOverlaySettings');
    const localName = this.safeGetStorage('dpsMeter.userName');
    if (localName !== null) this.applyRemoteSettingChange('dpsMeter.userName', localName);
    for (const key of Object.keys(REMOTE_APPLIED_SETTING_CONTROLS)) {
      const v = get(key);
      if (!isBlank(v)) this.applyRemoteSettingChange(key, v);
    }
    setBox('.autoHideMeterCheckbox', get('dpsMeter.autoHideMeter') === 'true');
    setBox('.saveRawPacketsCheckbox', get('dpsMeter.saveRawPackets') === 'true');
    setBox('.discordActivityCheckbox', get('dpsMeter.discordActivity') === 'true');
    this.setDebugLogging(get('dpsMeter.debugLoggingEnabled') === 'true');
    this.syncLoggingLock();
    for (const key of ['dpsMeter.meterFillOpacity', 'dpsMeter.windowOpacity', 'dpsMeter.barGap']) {
      const v = get(key);
      if (!isBlank(v)) this.applyRemoteSettingChange(key, v);
    }
    if (!isBlank(get('dpsMeter.playerLimit'))) this._call('setPlayerLimit', get('dpsMeter.playerLimit'));
    this.setBetaUi(true);
    this.setSlimMode(get('dpsMeter.slimMode') === 'true');
    this.applyTheme(get('dpsMeter.theme') || this.theme);
    if (!isBlank(get('dpsMeter.language'))) this.applyRemoteSettingChange('dpsMeter.language', get('dpsMeter.language'));
    const i18n = this.i18n || window.i18n;
    if (i18n && typeof i18n.getLanguage === 'function') this.settingsSelections.language = i18n.getLanguage();
    for (const name of ['defaultMeterMode', 'allTargetsWindowMs', 'trainSelectionMode']) {
      this.settingsSelections[name] = pickSettingChoice(`dpsMeter.${name}`, get(`dpsMeter.${name}`));
    }
    this.trainSelectionMode = this.settingsSelections.trainSelectionMode;
    this.detailsMonitor = this._call('getDetailsMonitorSetting') || 'off';
    this._autoDetectDevice = this.readAutoDetectDevice();
    setBox('.autoDetectDeviceCheckbox', this._autoDetectDevice);
    this._updateDeviceDropdownState();
    this._loadDeviceDropdown();
    this.initializeSettingsDropdowns();
    return Promise.resolve(this._call('refreshMonitorList')).then(() => this.initializeSettingsDropdowns(), () => {});
  },
});
