// Appearance: theme, meter layout, opacities, bar spacing, title size, bold text.
const SLIDERS = {
  windowOpacity: ['.windowOpacityInput', '.windowOpacityValue', '%'],
  meterFillOpacity: ['.meterOpacityInput', '.meterOpacityValue', '%'],
  barGap: ['.barGapInput', '.barGapValue', 'px'],
  bossNameSize: ['.bossNameSizeInput', '.bossNameSizeValue', 'px'],
};

Object.assign(DpsApp.prototype, {
  // --- normalisers -------------------------------------------------------------------------------

  normalizeBarGap(value) {
    if (value === null || value === undefined || String(value).trim() === '') return null;
    const n = Number(value);
    return Number.isFinite(n) ? clampRound(n, 0, 16) : null;
  },

  defaultBarGap() {
    return this.slimMode ? 2 : 3;
  },

  normalizeBossNameSize(value, fallback = 15) {
    const n = value === null || value === '' ? NaN : Number(value);
    if (!Number.isFinite(n)) return fallback;
    return Math.min(20, Math.max(8, Math.round(n * 2) / 2));
  },

  getDefaultBossNameSize() {
    const n = Number.parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--boss-name-size'));
    return Number.isFinite(n) ? n : 15;
  },

  _readWindowOpacity(value) {
    const n = value === null || value === undefined || value === '' ? NaN : Number(value);
    return Number.isFinite(n) ? clampRound(n, 0, 100) : 40;
  },

  // --- setters -----------------------------------------------------------------------------------

  applyTheme(themeId, { persist = false } = {}) {
    const id = this.availableThemes.includes(themeId) ? themeId : this.availableThemes[0];
    this.theme = id;
    document.documentElement.setAttribute('data-theme', id);
    if (this.settingsSelections) this.settingsSelections.theme = id;
    const button = document.querySelector('.themeDropdownBtn');
    if (this._markDropdown('theme', id) && button) this._paintThemeLook(button, id);
    if (persist) this.safeSetSetting('dpsMeter.theme', id);
  },

  // Each theme's colours, read once by putting the theme on the document for a moment.
  _themeLook(id) {
    if (this._themeLooks.has(id)) return this._themeLooks.get(id);
    const root = document.documentElement;
    const previous = root.getAttribute('data-theme');
    root.setAttribute('data-theme', id);
    const cs = getComputedStyle(root);
    const read = (name, fallback) => cs.getPropertyValue(name).trim() || fallback;
    const look = {
      background: read('--row-fill', THEME_FALLBACK_LOOK.background),
      color: read('--text-color', THEME_FALLBACK_LOOK.color),
      textShadow: read('--player-name-shadow', THEME_FALLBACK_LOOK.textShadow),
    };
    root.setAttribute('data-theme', previous || 'aion2');
    this._themeLooks.set(id, look);
    return look;
  },

  _paintThemeLook(el, id) {
    const look = this._themeLook(id);
    el.style.background = look.background;
    el.style.color = look.color;
    el.style.textShadow = look.textShadow;
    el.style.opacity = '1';
    const text = el.querySelector && el.querySelector('.settingsDropdownText');
    if (text) text.style.textShadow = look.textShadow;
  },

  getMeterLayout() {
    return this.slimMode ? 'betaSlim' : 'beta';
  },

  setMeterLayout(value, { persist = false } = {}) {
    const slim = String(value).endsWith('Slim');
    this.setBetaUi(true, { persist });
    this.setSlimMode(slim, { persist });
  },

  _afterLayoutChange() {
    this._call('fitBossName');
    this._markDropdown('meterLayout', this.getMeterLayout());
    this._refitOverlay();
  },

  setBetaUi(enabled, { persist = false } = {}) {
    // The classic skins are gone: the layout is always this one.
    this.betaUi = true;
    this._afterLayoutChange();
    if (persist) this.safeSetSetting('dpsMeter.betaUi', 'true');
  },

  setSlimMode(enabled, { persist = false } = {}) {
    this.slimMode = Boolean(enabled);
    const meter = document.querySelector('.meter');
    if (meter) meter.classList.toggle('slim', this.slimMode);
    this._afterLayoutChange();
    if (persist) this.safeSetSetting('dpsMeter.slimMode', this.slimMode ? 'true' : 'false');
  },

  _setBoldFlag(field, bodyClass, selector, key, enabled, persist) {
    this[field] = Boolean(enabled);
    const box = document.querySelector(selector);
    if (box && document.activeElement !== box) box.checked = this[field];
    if (document.body) document.body.classList.toggle(bodyClass, this[field]);
    if (persist) this.safeSetSetting(key, this[field] ? 'true' : 'false');
  },

  setMainPlayerNamesBold(enabled, { persist = false } = {}) {
    this._setBoldFlag('mainPlayerNamesBold', 'mainPlayerNamesBold', '.playerNamesBoldCheckbox', 'dpsMeter.mainPlayerNamesBold', enabled, persist);
  },

  setMainPlayerDpsBold(enabled, { persist = false } = {}) {
    this._setBoldFlag('mainPlayerDpsBold', 'mainPlayerDpsBold', '.playerDpsBoldCheckbox', 'dpsMeter.mainPlayerDpsBold', enabled, persist);
  },

  _setRootProperty(name, value) {
    if (value === null) document.documentElement.style.removeProperty(name);
    else document.documentElement.style.setProperty(name, value);
  },

  applyWindowOpacity(percent, { persist = false } = {}) {
    const n = Number(percent);
    const pct = Number.isFinite(n) ? clampRound(n, 0, 100) : 40;
    this._setRootProperty('--window-opacity', String(pct / 100));
    if (persist) this.safeSetSetting('dpsMeter.windowOpacity', String(pct));
    return pct;
  },

  applyMeterFillOpacity(percent, { persist = false } = {}) {
    const pct = this.normalizeMeterOpacity(percent, 100);
    this._setRootProperty('--meter-fill-opacity', String(pct / 100));
    if (persist) this.safeSetSetting('dpsMeter.meterFillOpacity', String(pct));
    return pct;
  },

  applyBarGap(value, { persist = false } = {}) {
    const gap = this.normalizeBarGap(value);
    this._setRootProperty('--meter-bar-gap', gap === null ? null : `${gap}px`);
    if (persist && gap !== null) this.safeSetSetting('dpsMeter.barGap', String(gap));
    this._refitOverlay();
    return gap;
  },

  applyStoredBarGap() {
    this.applyBarGap(this.safeGetSetting('dpsMeter.barGap'));
  },

  applyBossNameSize(px, { persist = false } = {}) {
    const size = this.normalizeBossNameSize(px, 15);
    this._setRootProperty('--boss-name-size', `${size}px`);
    // A bigger title may now overflow, a smaller one may have room to grow back.
    this._call('fitBossName');
    if (persist) this.safeSetSetting('dpsMeter.bossNameSize', String(size));
    return size;
  },

  // --- controls ----------------------------------------------------------------------------------

  _wireAppearanceControls() {
    for (const [selector, setter] of [['.playerNamesBoldCheckbox', 'setMainPlayerNamesBold'], ['.playerDpsBoldCheckbox', 'setMainPlayerDpsBold']]) {
      const box = document.querySelector(selector);
      if (box) box.addEventListener('change', () => this[setter](box.checked, { persist: true }));
    }
    const get = (key) => this.safeGetSetting(key);
    const storedWindow = this.safeGetStorage('dpsMeter.windowOpacity');
    const storedFill = get('dpsMeter.meterFillOpacity');
    const storedSize = get('dpsMeter.bossNameSize');
    const gap = this.normalizeBarGap(get('dpsMeter.barGap'));
    const start = {
      windowOpacity: this.applyWindowOpacity(this._readWindowOpacity(storedWindow)),
      meterFillOpacity: this.applyMeterFillOpacity(this.normalizeMeterOpacity(storedFill, this.getDefaultMeterFillOpacity())),
      barGap: gap === null ? this.defaultBarGap() : gap,
      bossNameSize: this.applyBossNameSize(this.normalizeBossNameSize(storedSize, this.getDefaultBossNameSize())),
    };
    const onInput = {
      windowOpacity: (v) => this.applyWindowOpacity(v, { persist: true }),
      meterFillOpacity: (v) => this.applyMeterFillOpacity(this.normalizeMeterOpacity(v, 80), { persist: true }),
      barGap: (v) => this.applyBarGap(v, { persist: true }),
      bossNameSize: (v) => this.applyBossNameSize(this.normalizeBossNameSize(v, 15), { persist: true }),
    };
    for (const [name, [inputSel, labelSel, unit]] of Object.entries(SLIDERS)) {
      const input = document.querySelector(inputSel);
      const label = document.querySelector(labelSel);
      if (!input) continue;
      input.value = String(start[name]);
      if (label) label.textContent = `${start[name]}${unit}`;
      // Dragging a slider must never drag the overlay window.
      for (const type of ['mousedown', 'pointerdown', 'touchstart']) input.addEventListener(type, (e) => e.stopPropagation());
      input.addEventListener('input', () => {
        const shown = onInput[name](input.value);
        if (label && shown !== null && shown !== undefined) label.textContent = `${shown}${unit}`;
      });
    }
  },

  _syncRange(inputSel, labelSel, value, unit) {
    this.syncSettingsRangeValue(document.querySelector(inputSel), document.querySelector(labelSel), value, unit);
  },

  syncSettingsRangeValue(input, label, value, unit = '%') {
    if (!input || document.activeElement === input) return;
    input.value = String(value);
    if (label) label.textContent = `${value}${unit}`;
    this._paintRangeFill(input);
  },

  _paintRangeFill(input) {
    const min = Number(input.min);
    const max = Number(input.max);
    const value = Number(input.value);
    if (!Number.isFinite(min) || !Number.isFinite(max) || !Number.isFinite(value) || !(max > min)) return;
    const pct = Math.min(100, Math.max(0, ((value - min) / (max - min)) * 100));
    input.style.setProperty('--range-pct', `${pct}%`);
  },

  _installRangeFill() {
    for (const panel of document.querySelectorAll('.settingsPanel, .detailsPanel')) {
      panel.querySelectorAll('input[type="range"]').forEach((input) => this._paintRangeFill(input));
      panel.addEventListener('input', (event) => {
        if (event.target && event.target.type === 'range') this._paintRangeFill(event.target);
      });
    }
  },
});
