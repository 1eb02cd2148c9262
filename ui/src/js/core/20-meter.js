// Meter view and its controller: rows, polling, the local player's name.
// Methods that start-up calls here when they exist: setupMeterUI, fetchDps, refreshDamageData, setUserName, renderCurrentRows.
const PLAYER_LIMIT_CHOICES = [4, 5, 6, 7, 8, 10, 12];
const LOCAL_ID_MEMORY_MS = 120000;
const PANEL_RENDER_MS = 1000;

DpsApp.defaultInitializers.push(function () {
  this.meterUI = null;
  this.playerLimit = 6;
  this.lastDungeonId = 0;
  this._lastPanelRenderAt = 0;
  this._waitingForBoss = false;
  this._lastLoggedTargetId = null;
  this._lastLoggedTargetMode = null;
  this._lastLoggedTargetName = null;
});

const finiteOr = (value, fallback) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const truncOr = (value, fallback) => (typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : fallback);

Object.assign(DpsApp.prototype, {
  setupMeterUI() {
    this.pinMeToTop = this.safeGetSetting('dpsMeter.pinMeToTop') === 'true';
    if (typeof createMeterUI !== 'function' || !this.elList) return;
    this.meterUI = createMeterUI({
      elList: this.elList,
      dpsFormatter: this.dpsFormatter,
      getMetric: (row) => this._call('getMetricForRow', row),
      getSortDirection: () => this.listSortDirection,
      getPinUserToTop: () => this.pinMeToTop,
      getPlayerLimit: () => this.playerLimit,
      onHoverUserRow: (row, event) => this._call('onHoverUserRow', row, event),
      onLeaveUserRow: (row) => this._call('onLeaveUserRow', row),
      onClickUserRow: (row) => this._call('onClickUserRow', row),
    });
    this._bindClick(this.collapseBtn, () => this.toggleSortDirection());
    this._call('updateTargetModeButton');
  },

  // One listener per control, also when set-up runs twice.
  _bindClick(el, handler) {
    if (!el || el._qxClickBound) return;
    el._qxClickBound = true;
    el.addEventListener('click', (event) => handler(event));
  },

  // Gives a button a fresh icon element and lets the icon library draw it.
  _setButtonIcon(button, name, className = '') {
    if (!button) return;
    const icon = document.createElement('i');
    icon.setAttribute('data-lucide', name);
    if (className) icon.className = className;
    button.replaceChildren(icon);
    if (window.lucide && typeof lucide.createIcons === 'function') lucide.createIcons();
  },

  toggleSortDirection() {
    this.listSortDirection = this.listSortDirection === 'asc' ? 'desc' : 'asc';
    this._setButtonIcon(this.collapseBtn,
      this.listSortDirection === 'asc' ? 'arrow-down-wide-narrow' : 'arrow-up-wide-narrow', 'collapseIcon');
    this.renderCurrentRows();
  },

  setPinMeToTop(on) {
    const next = Boolean(on);
    if (next === this.pinMeToTop) return;
    this.pinMeToTop = next;
    this.renderCurrentRows();
  },

  _readLimit(value) {
    const n = Number.parseInt(value, 10);
    return Number.isInteger(n) && n >= 1 ? n : 6;
  },

  setPlayerLimit(value, { persist = false } = {}) {
    const limit = this._readLimit(value);
    const wrapper = document.querySelector('.playerLimitDropdownWrapper');
    if (wrapper) {
      wrapper.querySelectorAll('.settingsDropdownItem').forEach((item) => {
        item.classList.toggle('isActive', item.dataset.value === String(limit));
      });
      const text = wrapper.querySelector('.playerLimitDropdownBtn .settingsDropdownText');
      if (text) text.textContent = String(limit);
    }
    if (persist) this.safeSetSetting('dpsMeter.playerLimit', String(limit));
    const changed = limit !== this.playerLimit;
    this.playerLimit = limit;
    if (changed) this.renderCurrentRows();
    if (window.QX_VIEW === 'main' && window.javaBridge && typeof javaBridge.updateOverlaySize === 'function') {
      javaBridge.updateOverlaySize();
    }
  },

  initPlayerLimitDropdown() {
    const wrapper = document.querySelector('.playerLimitDropdownWrapper');
    const button = wrapper && wrapper.querySelector('.playerLimitDropdownBtn');
    const menu = wrapper && wrapper.querySelector('.playerLimitDropdownMenu');
    if (!button || !menu) return;
    const setOpen = (open) => { menu.style.display = open ? 'flex' : 'none'; };
    menu.replaceChildren(...PLAYER_LIMIT_CHOICES.map((n) => {
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'settingsDropdownItem';
      item.dataset.value = String(n);
      item.textContent = String(n);
      item.classList.toggle('isActive', n === this.playerLimit);
      item.addEventListener('click', (event) => {
        event.stopPropagation();
        this.setPlayerLimit(n, { persist: true });
        setOpen(false);
      });
      return item;
    }));
    if (wrapper._qxLimitBound) return;
    wrapper._qxLimitBound = true;
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      setOpen(menu.style.display !== 'flex');
    });
    document.addEventListener('click', (event) => {
      if (!wrapper.contains(event.target)) setOpen(false);
    });
  },

  getDefaultMeterFillOpacity() {
    const raw = getComputedStyle(document.documentElement).getPropertyValue('--meter-fill-opacity');
    const value = Number.parseFloat(raw);
    return Number.isFinite(value) ? Math.round(value * 100) : 100;
  },

  normalizeMeterOpacity(value, fallback = 100) {
    const n = Number(value);
    if (value === null || value === '' || !Number.isFinite(n)) return fallback;
    return Math.min(100, Math.max(10, Math.round(n)));
  },

  // --- polling ---

  _isPanelOpen() {
    if (document.querySelector('.settingsPanel.isOpen')) return true;
    const open = (ui) => Boolean(ui && typeof ui.isOpen === 'function' && ui.isOpen());
    return open(this.historyUI) || open(this.detailsUI);
  },

  _showBattleTime(visible) {
    if (this.battleTime && typeof this.battleTime.setVisible === 'function') this.battleTime.setVisible(visible);
  },

  _hideBattleTime() {
    // A line that shows only a connection notice already stands as hidden: hiding it again would
    // take its classes off and the notice put them back, on every redraw without a snapshot.
    const noticeOnly = this._connectionStatusOverride && !this._battleTimeVisible
      && !(this.battleTime && typeof this.battleTime.getState === 'function' && this.battleTime.getState());
    this._battleTimeVisible = false;
    if (!noticeOnly) this._showBattleTime(false);
    this._call('updateConnectionStatusUi');
  },

  _forgetChangeLog() {
    this._lastRenderedListSignature = '';
    this._lastRenderedRowsSummary = null;
  },

  // Nothing on screen changes before `ms` from now (null: before the next snapshot).
  _notePollRest(ms) {
    this._pollQuiet = true;
    this._pollRestMs = ms;
  },

  fetchDps() {
    if (window.QX_VIEW === 'settings') return;
    this._pollQuiet = false;
    this._call('wakePolling');
    if (this.isWindowDragging) {
      this.deferFetchUntilDragEnd = true;
      return;
    }
    const now = this.nowMs();
    if (this._isPanelOpen()) {
      if (this._lastPanelRenderAt && now - this._lastPanelRenderAt < PANEL_RENDER_MS) return;
      this._lastPanelRenderAt = now;
    } else {
      this._lastPanelRenderAt = 0;
    }

    const data = window.dpsData;
    const raw = data && typeof data.getDpsData === 'function' ? data.getDpsData() : null;
    if (typeof raw !== 'string') {
      this._lastBattleTimeMs = null;
      this._hideBattleTime();
      this._notePollRest(null);
      return;
    }
    if (raw === this.lastJson && !this.refreshPending) {
      this._showBattleTime(this._battleTimeVisible);
      const timed = this._battleTimeVisible && this.battleTime;
      if (timed) this.battleTime.update(now, this._lastBattleTimeMs ?? 0);
      this._call('updateConnectionStatusUi');
      const rest = timed && typeof this.battleTime.restsFor === 'function' ? this.battleTime.restsFor(now) : null;
      if (rest !== 0) this._notePollRest(rest);
      return;
    }

    const previous = { id: this.lastTargetId, mode: this.lastTargetMode, name: this.lastTargetName };
    const snap = this.buildRowsFromPayload(raw);
    const waiting = snap.targetMode === 'bossTargets' && !(snap.targetId > 0);
    if (waiting !== this._waitingForBoss) {
      this._waitingForBoss = waiting;
      this._call('updateConnectionStatusUi');
    }

    if (this.refreshPending) {
      const age = Math.max(0, now - this.refreshPendingStartedAt);
      if (snap.rows.length && age < PANEL_RENDER_MS) return;
      this.refreshPending = false;
      if (!snap.rows.length) {
        this.lastJson = raw;
        this.lastSnapshot = [];
        this._barsTargetLabel = null;
        this._forgetChangeLog();
        if (this.meterUI) this.meterUI.onResetMeterUi();
        return;
      }
    }

    this.lastJson = raw;
    this.applyLocalPlayerIdUpdate(snap.localPlayerId, 'backend local id update');
    this.updateLocalPlayerIdentity(snap.rows);
    this._lastBattleTimeMs = snap.battleTimeMs;
    const targetChanged = snap.targetId !== previous.id || snap.targetMode !== previous.mode;
    this.lastTargetMode = snap.targetMode;
    this.lastTargetName = snap.targetName;
    this.lastTargetId = snap.targetId;
    this._logTargetLock(snap);

    if (this.resetPending) {
      this._battleTimeVisible = false;
      this._showBattleTime(false);
      if (snap.rows.length) return;
      this.resetPending = false;
    }

    const notes = [];
    // The kept rows are a fight of the mode they came in: another mode (training without a dummy,
    // say) must not show them under its own header.
    if (this._keptRowsMode && this._keptRowsMode !== snap.targetMode && Array.isArray(this.lastSnapshot)
      && this.lastSnapshot.length) {
      this.lastSnapshot = [];
      notes.push(`mode changed: ${this._keptRowsMode} rows dropped`);
    }
    if (snap.rows.length) this._keptRowsMode = snap.targetMode;
    let rows;
    if (!snap.rows.length) {
      if (!Array.isArray(this.lastSnapshot)) {
        this._hideBattleTime();
        return;
      }
      rows = this.lastSnapshot;
    } else if (!this.isOutOfCombatState()) {
      rows = snap.rows;
      this.lastSnapshot = rows;
    } else if (Array.isArray(this.lastSnapshot) && this.lastSnapshot.length) {
      rows = this.updateSnapshotNicknameForUser(this.lastSnapshot, snap);
      this.lastSnapshot = rows;
      notes.push('out of combat: kept rows');
    } else {
      rows = snap.rows;
      this.lastSnapshot = rows;
      notes.push('idle baseline captured');
    }

    this._battleTimeVisible = rows.length > 0;
    this._showBattleTime(this._battleTimeVisible);
    if (this._battleTimeVisible && this.battleTime) this.battleTime.update(now, snap.battleTimeMs ?? 0);
    this._call('updateConnectionStatusUi');

    let shown = rows;
    if (snap.targetMode === 'trainTargets' && this.isLocalUserIdentified()) shown = rows.filter((r) => r.isUser);

    this.lastDungeonId = snap.dungeonId;
    this._call('showTargetInfo', snap, shown);
    this._logRowsChange(shown, notes);

    this.latestRowsById = new Map(shown.map((r) => [r.id, r]));
    if (this.hoverTooltipCacheByRowId && typeof this.hoverTooltipCacheByRowId.clear === 'function') {
      this.hoverTooltipCacheByRowId.clear();
    }
    this._call('updateMeterTotalBar', shown);
    if (this.meterUI) this.meterUI.updateFromRows(shown);
    if (targetChanged) this._call('refreshHoverTooltipForTarget', shown);
  },

  _logTargetLock(snap) {
    const reasons = [];
    if (this._lastLoggedTargetId === null && this._lastLoggedTargetMode === null) {
      reasons.push('initial');
    } else {
      if (snap.targetId !== this._lastLoggedTargetId) reasons.push('targetId changed');
      if (snap.targetMode !== this._lastLoggedTargetMode) reasons.push('mode changed');
      if (snap.targetName !== this._lastLoggedTargetName) reasons.push('name changed');
    }
    if (!reasons.length) return;
    console.info('[Target Lock]', {
      targetId: snap.targetId, targetName: snap.targetName, targetMode: snap.targetMode, reason: reasons.join(', '),
    });
    this._lastLoggedTargetId = snap.targetId;
    this._lastLoggedTargetMode = snap.targetMode;
    this._lastLoggedTargetName = snap.targetName;
  },

  _logRowsChange(rows, notes) {
    const summary = this.getRowsSummary(rows);
    if (summary.listSignature === this._lastRenderedListSignature && this._lastRenderedRowsSummary) return;
    const reasons = this.describeRowsChange(summary, this._lastRenderedRowsSummary);
    const all = [...reasons, ...notes];
    this.logDebug(`Meter list changed (${summary.count} rows). reason: ${all.length ? all.join('; ') : 'list membership changed'}.`);
    this._lastRenderedListSignature = summary.listSignature;
    this._lastRenderedRowsSummary = summary;
  },

  getRowsSummary(rows) {
    const list = Array.isArray(rows) ? rows : [];
    const ids = list.map((r) => String(r.id)).sort();
    return { count: list.length, ids, names: list.map((r) => String(r.name)).sort(), listSignature: ids.join('|') };
  },

  describeRowsChange(next, previous) {
    if (!previous) return ['initial meter render'];
    const reasons = [];
    if (next.count !== previous.count) reasons.push(`row count ${previous.count} -> ${next.count}`);
    const idsChanged = next.listSignature !== previous.listSignature;
    if (idsChanged) reasons.push('row ids changed');
    else if (next.names.join('|') !== previous.names.join('|')) reasons.push('row names changed');
    return reasons;
  },

  // --- snapshot reading ---

  buildRowsFromPayload(raw) {
    const p = this.safeParseJSON(raw, {});
    const map = p.map && typeof p.map === 'object' && !Array.isArray(p.map) ? p.map : {};
    const localPlayerId = finiteOr(p.localPlayerId, null);
    return {
      rows: this.buildRowsFromMapObject(map, localPlayerId),
      targetName: typeof p.targetName === 'string' ? p.targetName : '',
      targetMode: typeof p.targetMode === 'string' ? p.targetMode : '',
      battleTimeMs: finiteOr(p.battleTime, null),
      targetId: finiteOr(p.targetId, 0),
      localPlayerId,
      targetMaxHp: finiteOr(p.targetMaxHp, 0),
      targetTotalDamage: finiteOr(p.targetTotalDamage, 0),
      targetCurrentHp: finiteOr(p.targetCurrentHp, -1),
      targetIsBoss: p.targetIsBoss === true,
      dungeonId: truncOr(p.dungeonId, 0),
      targetMobCode: truncOr(p.targetMobCode, 0),
    };
  },

  buildRowsFromMapObject(mapObj, localPlayerId = null) {
    const localCounts = typeof localPlayerId === 'number' && localPlayerId > 0;
    const rows = [];
    const indexByName = new Map();
    const score = (r) => (r.job ? 2 : 0) + (r.isIdentifying ? 0 : 1);
    for (const [key, value] of Object.entries(mapObj || {})) {
      const keyNum = Number(key);
      if (key.trim() !== '' && Number.isFinite(keyNum) && keyNum <= 0) continue;
      const entry = value && typeof value === 'object' ? value : { dps: value };
      const job = typeof entry.job === 'string' ? entry.job : '';
      const nickname = typeof entry.nickname === 'string' ? entry.nickname : '';
      const named = nickname !== '' && nickname !== key;
      const name = named ? nickname : key;
      const dps = truncOr(entry.dps, NaN);
      if (!Number.isFinite(dps)) continue;
      const contribution = entry.damageContribution;
      const row = {
        id: key,
        name,
        job,
        dps,
        totalDamage: truncOr(entry.amount, 0),
        damageContribution: typeof contribution === 'number' && Number.isFinite(contribution)
          ? Math.round(contribution * 10) / 10 : NaN,
        combatPower: truncOr(entry.combatPower, 0),
        isUser: (name !== '' && name === this.USER_NAME) || (localCounts && keyNum === localPlayerId),
        isIdentifying: !named,
        isSupporter: entry.isSupporter === true && this.showSupporterColors !== false,
      };
      if (!indexByName.has(name)) {
        indexByName.set(name, rows.length);
        rows.push(row);
        continue;
      }
      const i = indexByName.get(name);
      const kept = rows[i];
      const keptId = Number(kept.id);
      if (score(row) > score(kept) || (score(row) === score(kept) && (!Number.isFinite(keptId) || keyNum > keptId))) {
        rows[i] = row;
      }
    }
    return rows;
  },

  isOutOfCombatState() {
    const state = this.battleTime && typeof this.battleTime.getState === 'function' ? this.battleTime.getState() : '';
    return state === 'state-ended' || state === 'state-idle';
  },

  updateSnapshotNicknameForUser(rows, snapshot) {
    const id = snapshot && snapshot.localPlayerId > 0 ? snapshot.localPlayerId : this.localPlayerId;
    if (!Array.isArray(rows) || !rows.length || !(id > 0)) return rows;
    const incoming = (snapshot && Array.isArray(snapshot.rows) ? snapshot.rows : [])
      .find((r) => Number(r.id) === id && !r.isIdentifying);
    if (!incoming) return rows;
    return rows.map((r) => (Number(r.id) === id ? { ...r, name: incoming.name, isUser: incoming.isUser, isIdentifying: false } : r));
  },

  // --- who "you" are ---

  updateLocalPlayerIdentity(rows) {
    if (!Array.isArray(rows) || !rows.length || !this.USER_NAME) return;
    if (this.localPlayerId > 0 && rows.some((r) => Number(r.id) === this.localPlayerId)) return;
    const mine = rows.find((r) => r.name === this.USER_NAME);
    if (mine) this.applyLocalPlayerIdUpdate(Number(mine.id), 'local id update');
  },

  applyLocalPlayerIdUpdate(actorId, reason) {
    const id = Number(actorId);
    if (actorId === null || actorId === undefined || !Number.isFinite(id) || id <= 0 || id === this.localPlayerId) return;
    this.localPlayerId = id;
    const bridge = window.javaBridge;
    if (bridge) {
      if (typeof bridge.bindLocalActorId === 'function') bridge.bindLocalActorId(id);
      if (typeof bridge.setLocalPlayerId === 'function') bridge.setLocalPlayerId(id);
    }
    if (this.USER_NAME && !this.syncCharacterNameFromGame()) {
      if (bridge && typeof bridge.bindLocalNickname === 'function') bridge.bindLocalNickname(id, this.USER_NAME);
      this.setUserName(this.USER_NAME, { persist: true, syncBackend: true });
      this.rememberLocalIdForName(this.USER_NAME, id);
    }
    this._writeActorIdField(id);
    this.logDebug(`Local player id ${id} (${reason}).`);
    this._call('refreshConnectionInfo', { skipSettingsRefresh: true });
  },

  _writeActorIdField(id) {
    const input = document.querySelector('.localActorIdInput');
    if (input && document.activeElement !== input) input.value = id > 0 ? String(id) : '';
  },

  rememberLocalIdForName(name, actorId) {
    const key = String(name ?? '').trim().toLowerCase();
    const id = Number(actorId);
    if (!key || !(id > 0)) return;
    this._recentLocalIdByName.set(key, { actorId: id, timestamp: Date.now() });
  },

  getRecentLocalIdForName(name) {
    const key = String(name ?? '').trim().toLowerCase();
    const entry = this._recentLocalIdByName.get(key);
    if (!entry) return null;
    if (Date.now() - entry.timestamp > LOCAL_ID_MEMORY_MS) {
      this._recentLocalIdByName.delete(key);
      return null;
    }
    return entry.actorId;
  },

  isLocalUserIdentified() {
    return this.USER_NAME.trim() !== '' && typeof this.localPlayerId === 'number' && this.localPlayerId > 0;
  },

  setUserName(name, { persist = false, syncBackend = false, manual = false } = {}) {
    const previous = this.USER_NAME;
    const next = String(name ?? '').trim();
    this.USER_NAME = next;
    this._writeNameField(next);
    if (persist) this.safeSetStorage('dpsMeter.userName', next);
    const bridge = window.javaBridge;
    if (syncBackend && bridge && typeof bridge.setCharacterName === 'function') bridge.setCharacterName(next, manual);
    if (previous && previous !== next && !manual) {
      const cached = this.getRecentLocalIdForName(next);
      if (cached) {
        this.refreshDamageData({ reason: 'local name update' });
        this.applyLocalPlayerIdUpdate(cached, 'local name update cached id');
        return;
      }
      this.localPlayerId = null;
      this._writeActorIdField(0);
      this.refreshDamageData({ reason: 'local name update' });
      this._call('reinitTargetSelection', 'local name update');
    }
    this.fetchDps();
    this._call('refreshSettingsPanelIfOpen');
  },

  // --- resets and redraws ---

  _forgetTarget() {
    this.lastTargetMode = '';
    this.lastTargetName = '';
    this.lastTargetId = 0;
    this._barsTargetLabel = null;
    this._lastRenderedTargetLabel = '';
    this._forgetChangeLog();
  },

  _dropDetailsState() {
    this.pinnedDetailsRowId = null;
    this.hoveredDetailsRowId = null;
    this.setWindowDragFreeze(false);
    if (this.detailsUI && typeof this.detailsUI.close === 'function') this.detailsUI.close({ keepPinned: false });
  },

  refreshDamageData({ reason = 'refresh' } = {}) {
    this._call('invalidateHoverTooltip');
    this.refreshPending = true;
    this.refreshPendingStartedAt = this.nowMs();
    this.lastJson = null;
    this._forgetTarget();
    this._dropDetailsState();
    this.lastSnapshot = [];
    if (this.meterUI) this.meterUI.onResetMeterUi();
    this.renderCurrentRows();
    this._call('setBossLabel', this._call('getDefaultTargetLabel', this.targetSelection));
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.resetDps === 'function') bridge.resetDps();
    if (bridge && typeof bridge.restartTargetSelection === 'function') bridge.restartTargetSelection();
    this.logDebug(`Damage data refreshed (${reason}).`);
  },

  resetAll({ callBackend = true } = {}) {
    if (callBackend) this.resetPending = true;
    this._call('invalidateHoverTooltip');
    this.lastSnapshot = null;
    this.lastJson = null;
    this._forgetTarget();
    this._lastBattleTimeMs = null;
    this._battleTimeVisible = false;
    if (this.battleTime) {
      this.battleTime.reset();
      this.battleTime.setVisible(false);
    }
    if (this.ttk) this.ttk.reset();
    this._dropDetailsState();
    if (this.meterUI) this.meterUI.onResetMeterUi();
    if (this.meterTotalBarEl) this.meterTotalBarEl.style.display = 'none';
    this._call('setBossLabel', this._call('getDefaultTargetLabel'));
    if (this.elBattleTime) this.elBattleTime.classList.add('isVisible');
    if (this.analysisStatusEl) {
      this.analysisStatusEl.textContent = this._captureSuspended
        ? this._t('battleTime.suspended', 'App suspended') : this._t('battleTime.analysing', 'Monitoring data...');
      this.analysisStatusEl.style.display = '';
    }
    this._call('updateConnectionStatusUi');
    this.logDebug('Target label reset: resetAll invoked.');
    this.logDebug('Meter list reset: resetAll invoked.');
    const bridge = window.javaBridge;
    if (callBackend && bridge && typeof bridge.resetDps === 'function') bridge.resetDps();
  },

  renderCurrentRows() {
    const kept = Array.isArray(this.lastSnapshot);
    let rows = kept ? this.lastSnapshot : [];
    if (this.lastTargetMode === 'trainTargets' && this.isLocalUserIdentified()) rows = rows.filter((r) => r.isUser);
    this._logRowsChange(rows, [kept ? 'renderCurrentRows refresh' : 'no snapshot available']);
    this._call('updateMeterTotalBar', rows);
    if (this.meterUI) this.meterUI.updateFromRows(rows);
  },
});
