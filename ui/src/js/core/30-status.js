// Status line, ping, totals and number formats.
// Methods that start-up calls here when they exist: updateConnectionStatusUi, updatePing, refreshConnectionInfo, setDisplayMode, relabelDisplayModeButton.
const DISPLAY_MODES = ['dps', 'totalDamage', 'both'];
const DISPLAY_MODE_LABELS = {
  dps: ['header.display.dps', 'DPS', 'header.display.ariaDps', 'Showing DPS'],
  totalDamage: ['header.display.total', 'DMG', 'header.display.ariaDamage', 'Showing total damage'],
  both: ['header.display.both', 'BOTH', 'header.display.ariaBoth', 'Showing DPS and total damage'],
};
const ABBREVIATION_UNITS = [[1e12, 't'], [1e9, 'b'], [1e6, 'm'], [1e3, 'k']];
const PING_CLASSES = ['ping-good', 'ping-warn', 'ping-high', 'ping-bad'];

DpsApp.defaultInitializers.push(function () {
  this._captureSuspended = false;
  this.showPing = true;
  this.showTotalDps = true;
  this.roundDps = true;
  this.showDpsSuffix = true;
});

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

Object.assign(DpsApp.prototype, {
  // --- status line ---

  updateConnectionStatusUi() {
    if (!this.elBattleTime || !this.analysisStatusEl) return;
    if (!this.aionRunning) this.applyConnectionStatusOverride(this._t('battleTime.notRunning', 'AION2 not running'));
    else if (this.isDetectingPort) this.applyConnectionStatusOverride(this._t('connection.detecting', 'Detecting AION2 connection...'));
    else if (this._waitingForBoss && this.targetSelection === 'bossTargets' && !this._captureSuspended) {
      this.applyConnectionStatusOverride(this._t('battleTime.waitingBoss', 'Waiting for a boss'));
    } else this.clearConnectionStatusOverride();
    this._call('updateEmptyMeterHint');
  },

  applyConnectionStatusOverride(text) {
    this._connectionStatusOverride = true;
    // This runs on every redraw: add() writes the class attribute even when it holds both
    // names already, and each write wakes the footer's observers and the size check.
    const line = this.elBattleTime.classList;
    if (!line.contains('isVisible') || !line.contains('state-idle')) line.add('isVisible', 'state-idle');
    // Without a fight to time (none yet, or cleared by a reset) the notice stands alone.
    line.toggle('isNotice', !this._battleTimeVisible);
    if (this.analysisStatusEl.textContent !== text) this.analysisStatusEl.textContent = text;
    this.analysisStatusEl.style.display = '';
  },

  clearConnectionStatusOverride() {
    if (!this._connectionStatusOverride) return;
    this._connectionStatusOverride = false;
    this.elBattleTime.classList.remove('state-idle', 'isNotice');
    if (!this._battleTimeVisible) this.elBattleTime.classList.remove('isVisible');
    this.analysisStatusEl.textContent = this._captureSuspended
      ? this._t('battleTime.suspended', 'App suspended') : this._t('battleTime.analysing', 'Monitoring data...');
    this.analysisStatusEl.style.removeProperty('display');
  },

  // The fight timer's text while no damage comes in.
  getAnalysisStatusText() {
    if (this._captureSuspended) return this._t('battleTime.suspended', 'App suspended');
    if (!this.aionRunning) return this._t('battleTime.notRunning', 'AION2 not running');
    if (this.isDetectingPort) return this._t('connection.detecting', 'Detecting AION2 connection...');
    const state = this.battleTime && typeof this.battleTime.getState === 'function' ? this.battleTime.getState() : '';
    if (state === 'state-idle') return this._t('battleTime.idle', 'Idle');
    return this._t('battleTime.analysing', 'Monitoring data...');
  },

  _updateSuspendStatusMessage() {
    const line = this.analysisStatusEl || document.querySelector('.battleTime .analysisStatus');
    if (!line) return;
    if (this._captureSuspended) {
      line.textContent = this._t('battleTime.suspended', 'App suspended');
      line.style.display = '';
      if (this.elBattleTime) this.elBattleTime.classList.add('isVisible');
    } else {
      line.textContent = this._t('battleTime.analysing', 'Monitoring data...');
    }
  },

  // --- connection fields ---

  refreshConnectionInfo({ skipSettingsRefresh = false } = {}) {
    const ipEl = document.querySelector('.lockedIp');
    const portEl = document.querySelector('.lockedPort');
    if (!ipEl || !portEl) return;
    const bridge = window.javaBridge;
    const raw = bridge && typeof bridge.getConnectionInfo === 'function' ? bridge.getConnectionInfo() : null;
    const done = () => {
      this.updateConnectionStatusUi();
      if (!skipSettingsRefresh) this._call('refreshSettingsPanelIfOpen');
    };
    if (raw === null || raw === undefined) {
      ipEl.textContent = '-';
      portEl.textContent = '-';
      this._writeActorIdField(0);
      this.isDetectingPort = this.aionRunning;
      done();
      return;
    }
    const status = this.safeParseJSON(raw, {});
    const device = typeof status.device === 'string' && status.device.trim() !== '' ? status.device : '';
    const ip = typeof status.ip === 'string' ? status.ip : '';
    let address = device;
    if (!address) address = ip === '127.0.0.1' || ip === '::1' ? this._t('connection.loopback', 'Local Loopback') : ip || '-';
    ipEl.textContent = address;

    const hasPort = isNum(status.port);
    this.isDetectingPort = this.aionRunning && !hasPort;
    // Packets capture lost since the lock: the numbers of this fight may be low.
    const lost = isNum(status.droppedPackets) && status.droppedPackets > 0 ? Math.trunc(status.droppedPackets) : 0;
    portEl.classList.toggle('hasLostPackets', hasPort && lost > 0);
    if (hasPort) {
      portEl.textContent = lost > 0
        ? `${status.port} · ${this._t('connection.lost', '{count} packets lost').replace('{count}', String(lost))}`
        : String(status.port);
    }
    else portEl.textContent = this.isDetectingPort
      ? this._t('connection.detecting', 'Detecting AION2 connection...') : this._t('connection.auto', 'Auto');

    if (device && this.readAutoDetectDevice()) {
      const text = document.querySelector('.deviceDropdownBtn .settingsDropdownText');
      if (text) text.textContent = device;
    }
    // A status without an id is no news: it may predate the id this window just learned from a snapshot.
    if (isNum(status.localPlayerId) && status.localPlayerId > 0) this.localPlayerId = Math.trunc(status.localPlayerId);
    this._writeActorIdField(this.localPlayerId || 0);
    const nameInput = document.querySelector('.characterNameInput');
    if (nameInput && document.activeElement !== nameInput) {
      nameInput.value = this.USER_NAME || (typeof status.characterName === 'string' ? status.characterName.trim() : '');
    }
    done();
  },

  // --- ping ---

  updatePing(pushedMs) {
    const el = this.pingDisplayEl || document.querySelector('.pingDisplay');
    if (!el) return;
    if (!this.showPing) {
      el.classList.remove('isVisible');
      return;
    }
    const bridge = window.javaBridge;
    const ms = typeof pushedMs === 'number' ? pushedMs
      : (bridge && typeof bridge.getPingMs === 'function' ? bridge.getPingMs() : null);
    if (!isNum(ms) || ms < 0) {
      el.classList.remove('isVisible');
      return;
    }
    const textEl = el.querySelector('.pingText') || el;
    const text = `${ms}ms`;
    if (textEl.textContent !== text) textEl.textContent = text;
    el.classList.add('isVisible');
    const cls = ms < 100 ? 'ping-good' : ms < 200 ? 'ping-warn' : ms < 225 ? 'ping-high' : 'ping-bad';
    for (const c of PING_CLASSES) if (c !== cls) el.classList.remove(c);
    el.classList.add(cls);
  },

  // --- display mode and figures ---

  setDisplayMode(mode, { persist = false } = {}) {
    this.displayMode = mode === 'totalDamage' || mode === 'both' ? mode : 'dps';
    if (persist) this.safeSetStorage('dpsMeter.displayMode', this.displayMode);
    this.updateDisplayToggleLabel();
    this._bindClick(this.metricToggleBtn, () => this.cycleDisplayMode());
  },

  cycleDisplayMode() {
    const next = DISPLAY_MODES[(DISPLAY_MODES.indexOf(this.displayMode) + 1) % DISPLAY_MODES.length];
    this.setDisplayMode(next, { persist: true });
    this.renderCurrentRows();
  },

  updateDisplayToggleLabel() {
    const btn = this.metricToggleBtn;
    if (!btn) return;
    const [key, text, ariaKey, aria] = DISPLAY_MODE_LABELS[this.displayMode] || DISPLAY_MODE_LABELS.dps;
    btn.textContent = this._t(key, text);
    btn.setAttribute('aria-label', this._t(ariaKey, aria));
    btn.setAttribute('data-i18n', key);
  },

  relabelDisplayModeButton() {
    this.updateDisplayToggleLabel();
  },

  meterDpsSuffix() {
    return this.showDpsSuffix === false ? '' : this._t('meter.dpsSuffix', '/s');
  },

  getMetricForRow(row) {
    const damage = isNum(row && row.totalDamage) ? row.totalDamage : 0;
    const dps = isNum(row && row.dps) ? row.dps : 0;
    const dpsText = `${this.formatDpsThousands(dps)}${this.meterDpsSuffix()}`;
    if (this.displayMode === 'totalDamage') return { value: damage, text: this.formatAbbreviatedNumber(damage) };
    if (this.displayMode === 'both') return { value: damage, text: `${this.formatAbbreviatedNumber(damage)} (${dpsText})` };
    return { value: dps, text: dpsText };
  },

  formatAbbreviatedNumber(value) {
    if (!isNum(value)) return '-';
    const abs = Math.abs(value);
    const unit = ABBREVIATION_UNITS.find(([size]) => size <= abs);
    if (!unit) return this.dpsFormatter.format(value);
    // toFixed rounds the exact binary value half away from zero, as the figures should read.
    const text = (abs / unit[0]).toFixed(2).replace(/0+$/, '').replace(/\.$/, '');
    return `${value < 0 ? '-' : ''}${text}${unit[1]}`;
  },

  formatDpsThousands(value) {
    if (!isNum(value)) return '-';
    const roundHalfUp = (v) => Math.floor(v + 0.5);
    if (this.roundDps === false) return this.dpsFormatter.format(roundHalfUp(value));
    const thousands = roundHalfUp(value / 1000);
    if (thousands > 0) return `${this.dpsFormatter.format(thousands)}k`;
    return this.dpsFormatter.format(roundHalfUp(value));
  },

  updateMeterTotalBar(rows) {
    const bar = this.meterTotalBarEl;
    if (!bar) return;
    const list = Array.isArray(rows) ? rows : [];
    const show = this.showTotalDps !== false && list.length >= 2;
    const display = show ? '' : 'none';
    if (bar.style.display !== display) bar.style.display = display;
    if (!show) return;
    const sum = (field) => list.reduce((s, r) => s + (isNum(r[field]) ? r[field] : 0), 0);
    const dpsText = `${this.formatDpsThousands(sum('dps'))}${this.meterDpsSuffix()}`;
    const dmgText = this.formatAbbreviatedNumber(sum('totalDamage'));
    if (this.meterTotalDpsEl && this.meterTotalDpsEl.textContent !== dpsText) this.meterTotalDpsEl.textContent = dpsText;
    if (this.meterTotalDmgEl && this.meterTotalDmgEl.textContent !== dmgText) this.meterTotalDmgEl.textContent = dmgText;
  },
});
