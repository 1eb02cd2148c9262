// The details panel's own settings menu: background, font and icon sizes, screenshot options, skill columns.
DpsApp.defaultInitializers.push(function () {
  this.hiddenSkillColumns = new Set();
  this.seenSkillColumns = new Set();
});

const DETAILS_SKILL_COLUMNS = ['hit', 'mhit', 'mdmg', 'dmg', 'dmgpct', 'crit', 'parry', 'perfect', 'double', 'back', 'block',
  'perfectblock', 'ironwall', 'regeneration', 'miss', 'resist', 'regen', 'mindmg', 'avgdmg', 'maxdmg'];
// Columns added later: hidden until their switch has been used once.
const DETAILS_NEW_COLUMNS = ['block', 'perfectblock', 'ironwall', 'regeneration', 'miss', 'resist', 'regen'];

const clampDetails = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const detailsFiniteOrNull = (v) => {
  if (v === null || v === undefined || String(v).trim() === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
};

Object.assign(DpsApp.prototype, {
  _detailsSettingsEl(sel) {
    return this.detailsPanel ? this.detailsPanel.querySelector(sel) : document.querySelector(`.detailsPanel ${sel}`);
  },

  // The readers of the settings catalogue, when it has them; the same rules otherwise.
  _readDetailsOpacity(value) {
    if (typeof this.parseDetailsOpacity === 'function') return this.parseDetailsOpacity(value);
    const n = detailsFiniteOrNull(value);
    return n === null ? 0.8 : clampDetails(n, 0, 1);
  },

  _readDetailsFontSize(value) {
    if (typeof this.parseDetailsFontSize === 'function') return this.parseDetailsFontSize(value);
    const n = detailsFiniteOrNull(value);
    if (n !== null) return clampDetails(n, this.DETAILS_FONT_SIZE_MIN, this.DETAILS_FONT_SIZE_MAX);
    if (typeof this.getDefaultDetailsFontSize === 'function') return this.getDefaultDetailsFontSize();
    return parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--font')) || 16;
  },

  _readDetailsIconSize(value) {
    if (typeof this.parseDetailsIconSize === 'function') return this.parseDetailsIconSize(value);
    const n = detailsFiniteOrNull(value);
    return n === null ? 36 : clampDetails(n, this.DETAILS_ICON_SIZE_MIN, this.DETAILS_ICON_SIZE_MAX);
  },

  _showDetailsSlider(inputSel, labelSel, value, unit, lo, hi) {
    const label = this._detailsSettingsEl(labelSel);
    if (label) label.textContent = `${value}${unit}`;
    const input = this._detailsSettingsEl(inputSel);
    if (!input) return;
    if (document.activeElement !== input) input.value = String(value);
    input.style.setProperty('--range-pct', `${((Number(input.value) - lo) / (hi - lo)) * 100}%`);
  },

  setDetailsBackgroundOpacity(opacity, { persist = false } = {}) {
    const value = clampDetails(Number.isFinite(Number(opacity)) ? Number(opacity) : 1, 0, 1);
    if (this.detailsPanel) this.detailsPanel.style.setProperty('--details-bg-opacity', String(value));
    this._showDetailsSlider('.detailsOpacityInput', '.detailsOpacityValue', Math.round(value * 100), '%', 0, 100);
    if (persist) this.safeSetSetting('dpsMeter.detailsBackgroundOpacity', String(value));
  },

  setDetailsFontSize(size, { persist = false } = {}) {
    const value = clampDetails(Number(size), this.DETAILS_FONT_SIZE_MIN, this.DETAILS_FONT_SIZE_MAX);
    if (!Number.isFinite(value)) return;
    if (this.detailsPanel) this.detailsPanel.style.setProperty('--details-font-size', `${value}px`);
    this._showDetailsSlider('.detailsFontSizeInput', '.detailsFontSizeValue', Math.round(value), 'px', this.DETAILS_FONT_SIZE_MIN, this.DETAILS_FONT_SIZE_MAX);
    if (persist) this.safeSetSetting('dpsMeter.detailsFontSize', String(value));
  },

  setDetailsIconSize(size, { persist = false } = {}) {
    const value = clampDetails(Number(size), this.DETAILS_ICON_SIZE_MIN, this.DETAILS_ICON_SIZE_MAX);
    if (!Number.isFinite(value)) return;
    if (this.detailsPanel) this.detailsPanel.style.setProperty('--details-skill-icon-size', `${value}px`);
    document.documentElement.style.setProperty('--tooltip-skill-icon-size', `${clampDetails(Math.round(value * 0.56), 16, 28)}px`);
    this._showDetailsSlider('.detailsIconSizeInput', '.detailsIconSizeValue', Math.round(value), 'px', this.DETAILS_ICON_SIZE_MIN, this.DETAILS_ICON_SIZE_MAX);
    if (persist) this.safeSetSetting('dpsMeter.detailsIconSize', String(value));
    if (this.detailsUI && this.detailsUI.isOpen()) this.detailsUI.updateGridColumns();
  },

  getDefaultScreenshotFolder() {
    const bridge = window.javaBridge;
    const fromBridge = bridge && typeof bridge.getDefaultScreenshotFolder === 'function' ? bridge.getDefaultScreenshotFolder() : '';
    return fromBridge || this.safeGetSetting('dpsMeter.detailsScreenshotFolder') || '';
  },

  updateScreenshotFolderDisplay() {
    const row = this._detailsSettingsEl('.detailsSettingsFolder');
    if (row) row.classList.toggle('isHidden', !this.saveScreenshotToFolder);
    const path = this._detailsSettingsEl('.detailsSettingsFolderPath');
    if (path) path.textContent = this.screenshotFolder || this.getDefaultScreenshotFolder() || '-';
  },

  _readColumnList(key) {
    try {
      const list = JSON.parse(this.safeGetSetting(key));
      return Array.isArray(list) ? list.filter((v) => typeof v === 'string' && v.trim() !== '') : [];
    } catch (err) {
      return [];
    }
  },

  applyDetailsColumns() {
    const panel = this.detailsPanel;
    if (!panel) return;
    for (const id of DETAILS_SKILL_COLUMNS) panel.classList.toggle(`hide-col-${id}`, this.hiddenSkillColumns.has(id));
    if (this.detailsUI) this.detailsUI.updateGridColumns();
  },

  toggleDetailsSettingsMenu(event) {
    const menu = this._detailsSettingsEl('.detailsSettingsMenu');
    if (!menu) return;
    if (menu.classList.contains('isOpen')) this.closeDetailsSettingsMenu();
    else this.openDetailsSettingsMenu(event);
  },

  openDetailsSettingsMenu() {
    const menu = this._detailsSettingsEl('.detailsSettingsMenu');
    if (menu) menu.classList.add('isOpen');
  },

  closeDetailsSettingsMenu() {
    const menu = this._detailsSettingsEl('.detailsSettingsMenu');
    if (menu) menu.classList.remove('isOpen');
  },

  setupDetailsPanelSettings() {
    if (this._detailsSettingsReady || !this.detailsPanel) return;
    this._detailsSettingsReady = true;
    const el = (sel) => this._detailsSettingsEl(sel);
    this.setDetailsBackgroundOpacity(this._readDetailsOpacity(this.safeGetSetting('dpsMeter.detailsBackgroundOpacity')));
    this.setDetailsFontSize(this._readDetailsFontSize(this.safeGetSetting('dpsMeter.detailsFontSize')));
    this.setDetailsIconSize(this._readDetailsIconSize(this.safeGetSetting('dpsMeter.detailsIconSize')));

    this.includeMainMeterScreenshot = this.safeGetSetting('dpsMeter.detailsIncludeMeterScreenshot') === 'true';
    this.saveScreenshotToFolder = this.safeGetSetting('dpsMeter.detailsSaveScreenshotToFolder') === 'true';
    this.screenshotFolder = this.safeGetSetting('dpsMeter.detailsScreenshotFolder') || this.getDefaultScreenshotFolder();

    const include = el('.detailsIncludeMeterCheckbox');
    if (include) {
      include.checked = this.includeMainMeterScreenshot;
      include.addEventListener('change', () => {
        this.includeMainMeterScreenshot = include.checked;
        this.safeSetSetting('dpsMeter.detailsIncludeMeterScreenshot', String(include.checked));
      });
    }
    const save = el('.detailsSaveScreenshotCheckbox');
    if (save) {
      save.checked = this.saveScreenshotToFolder;
      save.addEventListener('change', () => {
        this.saveScreenshotToFolder = save.checked;
        if (save.checked && !this.screenshotFolder) this.screenshotFolder = this.getDefaultScreenshotFolder();
        this.safeSetSetting('dpsMeter.detailsSaveScreenshotToFolder', String(save.checked));
        if (this.screenshotFolder) this.safeSetSetting('dpsMeter.detailsScreenshotFolder', this.screenshotFolder);
        this.updateScreenshotFolderDisplay();
      });
    }
    const folderBtn = el('.detailsSettingsFolderBtn');
    if (folderBtn) {
      folderBtn.addEventListener('click', async () => {
        const bridge = window.javaBridge;
        if (!bridge || typeof bridge.chooseScreenshotFolder !== 'function') return;
        let chosen = null;
        try {
          chosen = await bridge.chooseScreenshotFolder(this.screenshotFolder || this.getDefaultScreenshotFolder());
        } catch (err) {
          chosen = null;
        }
        if (typeof chosen !== 'string' || !chosen.trim()) return;
        this.screenshotFolder = chosen;
        this.safeSetSetting('dpsMeter.detailsScreenshotFolder', chosen);
        this.updateScreenshotFolderDisplay();
      });
    }
    this.updateScreenshotFolderDisplay();

    this.hiddenSkillColumns = new Set(this._readColumnList('dpsMeter.detailsHiddenColumns'));
    this.seenSkillColumns = new Set(this._readColumnList('dpsMeter.detailsSeenColumns'));
    for (const id of DETAILS_NEW_COLUMNS) if (!this.seenSkillColumns.has(id)) this.hiddenSkillColumns.add(id);
    this.applyDetailsColumns();
    for (const toggle of this.detailsPanel.querySelectorAll('.detailsColumnToggle')) {
      const id = toggle.dataset.column;
      toggle.checked = !this.hiddenSkillColumns.has(id);
      toggle.addEventListener('change', () => {
        if (toggle.checked) this.hiddenSkillColumns.delete(id);
        else this.hiddenSkillColumns.add(id);
        this.seenSkillColumns.add(id);
        this.safeSetSetting('dpsMeter.detailsHiddenColumns', JSON.stringify([...this.hiddenSkillColumns]));
        this.safeSetSetting('dpsMeter.detailsSeenColumns', JSON.stringify([...this.seenSkillColumns]));
        this.applyDetailsColumns();
      });
    }

    const sliders = [
      ['.detailsOpacityInput', (v) => this.setDetailsBackgroundOpacity(Number.isFinite(v) ? v / 100 : 1, { persist: true })],
      ['.detailsFontSizeInput', (v) => Number.isFinite(v) && this.setDetailsFontSize(v, { persist: true })],
      ['.detailsIconSizeInput', (v) => Number.isFinite(v) && this.setDetailsIconSize(v, { persist: true })],
    ];
    for (const [sel, apply] of sliders) {
      const input = el(sel);
      if (!input) continue;
      // A press on a slider is no window drag.
      for (const type of ['mousedown', 'pointerdown', 'touchstart']) input.addEventListener(type, (e) => e.stopPropagation());
      input.addEventListener('input', () => apply(Number(input.value)));
    }

    const gear = el('.detailsSettingsBtn');
    const menu = el('.detailsSettingsMenu');
    if (gear) {
      gear.addEventListener('click', (e) => {
        e.stopPropagation();
        this.toggleDetailsSettingsMenu(e);
      });
    }
    if (menu) menu.addEventListener('click', (e) => e.stopPropagation());
    const close = el('.detailsClose');
    if (close) close.addEventListener('click', () => this.closeDetailsSettingsMenu());
    document.addEventListener('click', (e) => {
      if (!menu || !menu.classList.contains('isOpen')) return;
      if (menu.contains(e.target) || (gear && gear.contains(e.target))) return;
      this.closeDetailsSettingsMenu();
    });
  },
});
