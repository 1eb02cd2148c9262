// Target selection, target label and boss bar.
// Methods that start-up calls here when they exist: getDefaultTargetLabel, refreshBossLabel.
const TARGET_MODES = ['bossTargets', 'lastHitByMe', 'allTargets', 'trainTargets'];
const TARGET_MODE_CYCLE = ['lastHitByMe', 'bossTargets', 'trainTargets', 'allTargets'];
// Fixed English texts of the footer's mode button.
const TARGET_MODE_BUTTON = {
  lastHitByMe: ['TARGET', 'Target mode'],
  bossTargets: ['BOSS', 'Boss targets mode'],
  trainTargets: ['TRAIN', 'Train targets mode'],
  allTargets: ['ALL', 'All targets mode'],
};
const MULTI_TARGET_MODES = new Set(['allTargets', 'trainTargets']);
const BOSS_NAME_STEP_PX = 0.5;

Object.assign(DpsApp.prototype, {
  _i18nCall(name, ...args) {
    const i18n = this.i18n || window.i18n;
    return i18n && typeof i18n[name] === 'function' ? i18n[name](...args) : undefined;
  },

  setTargetSelection(mode, { syncBackend = false, reason = 'update' } = {}) {
    const next = TARGET_MODES.includes(mode) ? mode : 'lastHitByMe';
    const bridge = window.javaBridge;
    if (syncBackend && bridge && typeof bridge.setTargetSelection === 'function') bridge.setTargetSelection(next);
    const previous = this.targetSelection;
    this.targetSelection = next;
    if (previous !== next) this.logDebug(`Target selection ${previous} -> ${next} (${reason}).`);
    if (next !== 'bossTargets' && this._waitingForBoss) {
      this._waitingForBoss = false;
      this._call('updateConnectionStatusUi');
    }
    this.updateTargetModeButton();
  },

  updateTargetModeButton() {
    const btn = this.targetModeBtn;
    if (!btn) return;
    this._bindClick(btn, () => this.cycleTargetMode());
    const [text, aria] = TARGET_MODE_BUTTON[this.targetSelection] || TARGET_MODE_BUTTON.lastHitByMe;
    if (btn.textContent !== text) btn.textContent = text;
    btn.setAttribute('aria-label', aria);
    btn.classList.toggle('isAllTargets', this.targetSelection === 'allTargets');
    btn.classList.toggle('isTrainTargets', this.targetSelection === 'trainTargets');
  },

  cycleTargetMode() {
    const i = TARGET_MODE_CYCLE.indexOf(this.targetSelection);
    const to = i < 0 ? 'lastHitByMe' : TARGET_MODE_CYCLE[(i + 1) % TARGET_MODE_CYCLE.length];
    console.info('[Target Mode Toggle]', { from: this.targetSelection, to });
    this.setTargetSelection(to, { syncBackend: true, reason: 'header toggle' });
    this.fetchDps();
  },

  resetTargetTrackingState() {
    this.lastTargetMode = '';
    this.lastTargetName = '';
    this.lastTargetId = 0;
    this._lastRenderedTargetLabel = '';
    this._lastLoggedTargetId = null;
    this._lastLoggedTargetMode = null;
    this._lastLoggedTargetName = null;
  },

  reinitTargetSelection(reason) {
    this.resetTargetTrackingState();
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.restartTargetSelection === 'function') bridge.restartTargetSelection();
    this.refreshPending = false;
    this.resetPending = false;
    this.lastJson = null;
    this.lastSnapshot = null;
    this._barsTargetLabel = null;
    this._forgetChangeLog();
    this.setTargetSelection(this.targetSelection, { syncBackend: true, reason });
    this.fetchDps();
  },

  // --- the label ---

  getDefaultTargetLabel(targetMode) {
    if (targetMode === 'bossTargets') return this._t('target.boss', 'Boss Targets');
    if (targetMode === 'allTargets') return this._t('target.all', 'All Targets');
    if (targetMode === 'trainTargets') {
      return this.isLocalUserIdentified()
        ? this._t('target.train', 'Training Scarecrow') : this._t('target.identifying', 'Identifying you...');
    }
    return this._t('header.title', 'Velmor');
  },

  withNpcLevel(code, name) {
    const level = this._i18nCall('getNpcLevel', code) || '';
    return level ? `${name} · ${level}` : name;
  },

  _npcLabel(targetId, targetName, targetMobCode) {
    const code = targetMobCode > 0 ? targetMobCode : targetId;
    const name = this._i18nCall('getNpcName', code, targetName) ?? targetName;
    return name ? this.withNpcLevel(code, name) : '';
  },

  getTargetLabel({ targetId = 0, targetName = '', targetMode = '', dungeonId = 0, targetMobCode = 0 } = {}) {
    const id = Number(targetId) || 0;
    const name = typeof targetName === 'string' ? targetName.trim() : '';
    const mobCode = Number(targetMobCode) || 0;
    const dungeon = Number(dungeonId) > 0 ? this._i18nCall('getDungeonLabel', Number(dungeonId)) || '' : '';
    if (dungeon) {
      if (!MULTI_TARGET_MODES.has(targetMode) && id > 0) return this._npcLabel(id, name, mobCode) || dungeon;
      return dungeon;
    }
    if (targetMode === 'trainTargets' && !this.isLocalUserIdentified()) return this._t('target.identifying', 'Identifying you...');
    if (MULTI_TARGET_MODES.has(targetMode)) return this.getDefaultTargetLabel(targetMode);
    if (targetMode === 'bossTargets' && !(id > 0) && !name) return this._t('target.boss', 'Boss Targets');
    if (targetMode === 'lastHitByMe' && !(id > 0) && !name) {
      return this.isLocalUserIdentified() ? this._t('header.title', 'Velmor') : this._t('target.identifying', 'Identifying you...');
    }
    if (id > 0) return this._npcLabel(id, name, mobCode) || `Mob #${id}`;
    if (name) return name;
    return this.getDefaultTargetLabel(targetMode);
  },

  setBossLabel(label) {
    if (!this.elBossName || typeof label !== 'string') return;
    if (this.elBossName.textContent === label) return;
    this.elBossName.textContent = label;
    this.fitBossName();
  },

  // The label, boss bar and estimate of one accepted snapshot.
  showTargetInfo(snap, shownRows) {
    let label = this.getTargetLabel(snap);
    const hasRows = Array.isArray(shownRows) && shownRows.length > 0;
    if (snap.targetMode === 'bossTargets' || snap.targetMode === 'lastHitByMe') {
      const hasTarget = snap.targetId > 0 || snap.targetName.trim() !== '';
      if (hasRows && hasTarget) this._barsTargetLabel = label;
      else if (hasRows && this._barsTargetLabel) label = this._barsTargetLabel;
    } else {
      this._barsTargetLabel = null;
    }
    this.setBossLabel(label);
    if (this.elBossName) this.elBossName.classList.toggle('isAllTargets', snap.targetMode === 'allTargets');
    if (label !== this._lastRenderedTargetLabel || snap.targetName !== this._shownTargetName || snap.targetMode !== this._shownTargetMode) {
      const reasons = [];
      if (snap.targetName !== this._shownTargetName || snap.targetMode !== this._shownTargetMode) reasons.push('payload target changed');
      if (!snap.targetName) reasons.push('default label of the mode: the snapshot has no target name');
      this.logDebug(`Target label "${this._lastRenderedTargetLabel}" -> "${label}" (${reasons.join('; ') || 'label changed'}).`);
      this._lastRenderedTargetLabel = label;
    }
    this._shownTargetName = snap.targetName;
    this._shownTargetMode = snap.targetMode;
    this.updateBossHpBar(snap.targetMaxHp, snap.targetTotalDamage, snap.targetCurrentHp);
    this.updateTtk(snap.targetIsBoss, snap.targetId, snap.battleTimeMs, snap.targetMaxHp, snap.targetTotalDamage, snap.targetCurrentHp);
  },

  refreshBossLabel() {
    const mode = this.lastTargetMode || this.targetSelection;
    if (!MULTI_TARGET_MODES.has(mode) && (this.lastTargetName || this.lastTargetId)) {
      // The target's name comes with the snapshot; a fight that has ended sends the same one again,
      // which the poll skips: take it afresh so the label follows the language.
      this.lastJson = null;
      return;
    }
    this.setBossLabel(this.getTargetLabel({
      targetId: this.lastTargetId, targetName: this.lastTargetName, targetMode: mode, dungeonId: this.lastDungeonId,
    }));
    if (this.elBossName) this.elBossName.classList.toggle('isAllTargets', mode === 'allTargets');
  },

  fitBossName() {
    const el = this.elBossName;
    if (!el) return;
    el.style.fontSize = '';
    const base = Number.parseFloat(getComputedStyle(el).fontSize);
    if (!(base > 0)) return;
    const parent = el.closest('.bossNames') || el.parentElement;
    if (!parent) return;
    const room = () => {
      const cs = getComputedStyle(parent);
      return parent.clientWidth - (Number.parseFloat(cs.paddingLeft) || 0) - (Number.parseFloat(cs.paddingRight) || 0);
    };
    const fits = () => el.scrollWidth <= room();
    if (fits()) return;
    const minimum = Math.max(7, base * 0.72);
    for (let size = base - BOSS_NAME_STEP_PX; size >= minimum; size -= BOSS_NAME_STEP_PX) {
      el.style.fontSize = `${size}px`;
      if (fits()) return;
    }
  },

  // --- boss bar and estimate ---

  _remainingHp(max, totalDamage, currentHp) {
    if (typeof currentHp === 'number' && currentHp >= 0) return Math.min(max, Math.max(0, currentHp));
    const damage = Math.max(0, Number(totalDamage) || 0);
    return Math.max(0, max - damage);
  },

  updateBossHpBar(maxHp, totalDamage, currentHp) {
    const bar = this.elBossHpBar;
    if (!bar) return;
    const max = typeof maxHp === 'number' && Number.isFinite(maxHp) ? maxHp : 0;
    if (max <= 0) {
      // Under a pointer pressing the footer's buttons the bar keeps its room (see holdMeterFooter).
      if (this._footerHeld && bar.style.display !== 'none') bar.classList.add('isPlaceholder');
      else if (bar.style.display !== 'none') bar.style.display = 'none';
      return;
    }
    const remaining = this._remainingHp(max, totalDamage, currentHp);
    const pct = Math.min(100, Math.max(0, (remaining / max) * 100));
    if (bar.classList.contains('isPlaceholder')) bar.classList.remove('isPlaceholder');
    if (bar.style.display !== '') bar.style.display = '';
    const width = `${pct.toFixed(1)}%`;
    if (this.elBossHpFill && this.elBossHpFill.style.width !== width) this.elBossHpFill.style.width = width;
    bar.classList.toggle('isMid', pct > 25 && pct <= 50);
    bar.classList.toggle('isLow', pct <= 25);
    const rounded = `${Math.floor(pct + 0.5)}%`;
    const pctEl = bar.querySelector('.bossHpPct');
    const amtEl = bar.querySelector('.bossHpAmt');
    const write = (node, text) => { if (node.textContent !== text) node.textContent = text; };
    if (pctEl && amtEl) {
      write(pctEl, rounded);
      write(amtEl, `${this.formatAbbreviatedNumber(remaining)} / ${this.formatAbbreviatedNumber(max)}`);
    } else if (this.elBossHpText) {
      write(this.elBossHpText, `${this.formatAbbreviatedNumber(remaining)} · ${rounded}`);
    }
  },

  updateTtk(isBoss, targetId, battleTimeMs, maxHp, totalDamage, currentHp) {
    const timer = this.battleTime;
    if (!timer || typeof timer.setTtk !== 'function') return;
    const max = typeof maxHp === 'number' && Number.isFinite(maxHp) ? maxHp : 0;
    const time = typeof battleTimeMs === 'number' && Number.isFinite(battleTimeMs) ? battleTimeMs : NaN;
    if (this.showTtk === false || !isBoss || !this.ttk || max <= 0 || !Number.isFinite(time)) {
      timer.setTtk(null);
      return;
    }
    timer.setTtk(this.ttk.update(targetId, time, this._remainingHp(max, totalDamage, currentHp), max));
  },
});
