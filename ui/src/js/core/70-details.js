// Details surfaces, the details model builder and the overlay's header buttons.
// Methods that start-up calls here when they exist: bindHeaderButtons, setupDetailsUI, translateDetailsUI,
// refreshDetailsView, enterDetailsWindowMode.
DpsApp.defaultInitializers.push(function () {
  this.jobColorMap = { ...DETAILS_JOB_COLORS };
  this.detailsMonitor = 'off';
  this.monitorList = [];
  this._lastDetailsRequestSeq = 0;
  this._detailsRequestsInFlight = 0;
  this._detailsKeepOpenTimer = null;
});

const DETAILS_SKILL_NUMBER_FIELDS = ['time', 'crit', 'parry', 'back', 'frontal', 'perfect', 'double', 'shieldBlock',
  'ironWall', 'regeneration', 'perfectBlock', 'miss', 'resist', 'regen', 'multiHitCount', 'multiHitDamage',
  'multiHitHits', 'minDmg', 'maxDmg'];
const DETAILS_OLD_FIELD_NAMES = { regeneration: 'smite', perfectBlock: 'powershard' };

const detailsNum = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

// Percent with one decimal, halves upward; 0 without a base.
function detailsPct(n, d) {
  return d > 0 ? Math.round((n / d) * 1000) / 10 : 0;
}

function abbreviateDetailsNumber(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return '-';
  const abs = Math.abs(n);
  for (const [unit, suffix] of [[1e12, 't'], [1e9, 'b'], [1e6, 'm'], [1e3, 'k']]) {
    if (abs >= unit) return `${(n / unit).toFixed(2).replace(/\.?0+$/, '')}${suffix}`;
  }
  return new Intl.NumberFormat('en-US').format(n);
}

Object.assign(DpsApp.prototype, {
  _detailsSnapshot() {
    const data = window.dpsData;
    return this.safeParseJSON(data && typeof data.getDpsData === 'function' ? data.getDpsData() : null, {});
  },

  getJobColor(job) {
    return getDetailsJobColor(job);
  },

  _detailsAbbreviate(value) {
    return typeof this.formatAbbreviatedNumber === 'function' ? this.formatAbbreviatedNumber(value) : abbreviateDetailsNumber(value);
  },

  // The live fight's targets and actors as of the previous call (the bridge asks for a fresh one behind).
  getDetailsContext() {
    const data = window.dpsData;
    if (!data || typeof data.getDetailsContext !== 'function') return null;
    const answer = data.getDetailsContext();
    if (answer && typeof answer === 'object') return answer;
    if (typeof answer !== 'string') return null;
    const parsed = this.safeParseJSON(answer, null);
    return parsed && !Array.isArray(parsed) ? parsed : null;
  },

  // The skill breakdown of a row as a DetailsModel (or {skills} in summary mode).
  async getDetails(row, options = {}) {
    const opts = options || {};
    const targetId = opts.targetId ?? null;
    const attackerIds = Array.isArray(opts.attackerIds) ? opts.attackerIds : null;
    const summaryOnly = opts.summaryOnly === true;
    const data = window.dpsData || {};
    let raw;
    let filterOnPage = true;
    if (window._historyDetailsOverride) {
      raw = window._historyDetailsOverride;
    } else if (targetId != null && Number(targetId) !== 0) {
      const ids = attackerIds && attackerIds.length ? attackerIds : null;
      raw = typeof data.getTargetDetails === 'function' ? await data.getTargetDetails(targetId, JSON.stringify(ids)) : null;
      if (raw == null) throw new Error(`skill details failed for target ${targetId}`);
      filterOnPage = false;
    } else {
      const actorId = Number(row && row.id);
      raw = typeof data.getBattleDetail === 'function'
        ? await data.getBattleDetail(Number.isFinite(actorId) && actorId > 0 ? actorId : null, { summaryOnly })
        : null;
    }
    let answer = raw;
    if (typeof answer === 'string') {
      try {
        answer = JSON.parse(answer);
      } catch (err) {
        answer = {};
      }
    }
    if (!answer || typeof answer !== 'object' || Array.isArray(answer)) answer = {};
    const keep = filterOnPage && attackerIds && attackerIds.length
      ? (entry) => {
        const id = Number(entry && entry.actorId);
        return Number.isFinite(id) && attackerIds.some((a) => Number(a) === id);
      }
      : () => true;
    return this._buildDetailsModel(answer, row, { ...opts, summaryOnly, attackerIds }, keep);
  },

  _detailsSkillName(code, sent) {
    const i18n = this.i18n || window.i18n;
    const own = i18n && typeof i18n.getSkillName === 'function' ? i18n.getSkillName(code, '') : '';
    return own || (typeof sent === 'string' ? sent.trim() : '');
  },

  _buildDetailsModel(answer, row, opts, keep) {
    const skills = [];
    const hits = { time: 0, crit: 0, parry: 0, back: 0, perfect: 0, double: 0, multiHitCount: 0, multiHitDamage: 0, multiHitHits: 0 };
    let totalDmg = 0;
    let totalRegen = 0;
    for (const entry of Array.isArray(answer.skills) ? answer.skills : []) {
      if (!entry || typeof entry !== 'object' || !keep(entry)) continue;
      let name = this._detailsSkillName(entry.code, entry.name).replace(/^Theostone:/, 'Theo:');
      if (!name) name = this._t('skills.fallback', 'Skill {code}').replace('{code}', String(entry.code));
      const isDot = entry.isDot === true;
      if (isDot) name = this._t('skills.dot', '{name} - DOT').replace('{name}', name);
      const dmg = Math.trunc(detailsNum(String(entry.dmg ?? '').replace(/,/g, '')));
      const model = { code: isDot ? `${entry.code}-dot` : String(entry.code), name, dmg };
      for (const f of DETAILS_SKILL_NUMBER_FIELDS) {
        const old = DETAILS_OLD_FIELD_NAMES[f];
        model[f] = detailsNum(entry[f] === undefined && old ? entry[old] : entry[f]);
      }
      if (dmg <= 0 && !(model.miss > 0 || model.resist > 0)) continue;
      model.job = typeof entry.job === 'string' ? entry.job : '';
      const actorId = Number(entry.actorId);
      model.actorId = entry.actorId == null || !Number.isFinite(actorId) ? undefined : actorId;
      model.isDot = isDot;
      model.hitTimestamps = Array.isArray(entry.hitTimestamps) ? entry.hitTimestamps : [];
      model.specs = Array.isArray(entry.specs) ? entry.specs : undefined;
      totalDmg += dmg;
      totalRegen += model.regen;
      if (!isDot) for (const f of Object.keys(hits)) hits[f] += model[f];
      skills.push(model);
    }
    const byDamage = () => skills.map((s, i) => [s, i]).sort((a, b) => (b[0].dmg - a[0].dmg) || (a[1] - b[1])).map(([s]) => s);
    if (opts.summaryOnly) return { skills: byDamage().slice(0, 5) };

    const maxSkills = Number(opts.maxSkills);
    const kept = maxSkills > 0 && skills.length > maxSkills ? byDamage().slice(0, maxSkills) : skills;
    const base = typeof opts.totalTargetDamage === 'number' ? opts.totalTargetDamage : Number(answer.totalTargetDamage);
    const hasBase = Number.isFinite(base) && base > 0;
    const contributionPct = hasBase ? (totalDmg / base) * 100 : (row ? Number(row.damageContribution) : NaN);

    const hasBattleTime = typeof answer.battleTime === 'number';
    const battleTimeMs = hasBattleTime ? answer.battleTime : 0;
    let combatTime = this.formatBattleTime(battleTimeMs);
    if (!hasBattleTime) {
      const timer = this.battleTime;
      combatTime = timer && typeof timer.getCombatTimeText === 'function' ? timer.getCombatTimeText() : '00:00';
    }

    const actors = new Map();
    for (const s of kept) {
      const key = s.actorId;
      if (!actors.has(key)) {
        actors.set(key, { actorId: key, job: '', totalDmg: 0, totalTimes: 0, totalHits: 0, totalCrit: 0, totalParry: 0,
          totalBack: 0, totalPerfect: 0, totalDouble: 0, totalRegen: 0, multiHitCount: 0, multiHitDamage: 0 });
      }
      const a = actors.get(key);
      if (!a.job && s.job) a.job = s.job;
      a.totalDmg += s.dmg;
      a.totalRegen += s.regen;
      a.multiHitCount += s.multiHitCount;
      a.multiHitDamage += s.multiHitDamage;
      if (!s.isDot) {
        a.totalTimes += s.time;
        a.totalHits += s.time;
        a.totalCrit += s.crit;
        a.totalParry += s.parry;
        a.totalBack += s.back;
        a.totalPerfect += s.perfect;
        a.totalDouble += s.double;
      }
    }
    const perActorStats = [...actors.values()].map((a) => ({
      ...a,
      contributionPct: hasBase ? (a.totalDmg / base) * 100 : 0,
      totalCritPct: detailsPct(a.totalCrit, a.totalTimes),
      totalParryPct: detailsPct(a.totalParry, a.totalTimes),
      totalBackPct: detailsPct(a.totalBack, a.totalTimes),
      totalPerfectPct: detailsPct(a.totalPerfect, a.totalTimes),
      totalDoublePct: detailsPct(a.totalDouble, a.totalTimes),
      combatTime,
    })).sort((x, y) => y.totalDmg - x.totalDmg);

    const healSkills = [];
    let totalHeal = 0;
    let healTicks = 0;
    let healHotTicks = 0;
    for (const entry of Array.isArray(answer.healSkills) ? answer.healSkills : []) {
      if (!entry || typeof entry !== 'object' || !keep(entry)) continue;
      const amount = detailsNum(entry.dmg);
      if (amount <= 0) continue;
      const ticks = detailsNum(entry.time);
      const isDot = entry.isDot === true;
      const codeNum = Number(entry.code);
      const actorId = Number(entry.actorId);
      healSkills.push({
        actorId: entry.actorId == null || !Number.isFinite(actorId) ? undefined : actorId,
        code: entry.code !== '' && Number.isFinite(codeNum) ? codeNum : entry.code,
        name: this._detailsSkillName(entry.code, entry.name) || `Skill ${entry.code}`,
        dmg: amount, time: ticks, isDot,
        crit: 0, parry: 0, back: 0, frontal: 0, perfect: 0, double: 0, regen: 0,
        multiHitCount: 0, multiHitDamage: 0, multiHitHits: 0, minDmg: 0, maxDmg: 0,
        job: typeof entry.job === 'string' ? entry.job : '',
        specs: undefined,
        hitTimestamps: Array.isArray(entry.hitTimestamps) ? entry.hitTimestamps : [],
      });
      totalHeal += amount;
      healTicks += ticks;
      if (isDot) healHotTicks += ticks;
    }

    return {
      totalDmg,
      totalHeal,
      healTicks,
      healHotTicks,
      healSkillCount: healSkills.length,
      healPerSecText: battleTimeMs > 0 ? this._detailsAbbreviate((totalHeal / battleTimeMs) * 1000) : '-',
      contributionPct,
      totalCritPct: detailsPct(hits.crit, hits.time),
      totalParryPct: detailsPct(hits.parry, hits.time),
      totalBackPct: detailsPct(hits.back, hits.time),
      totalPerfectPct: detailsPct(hits.perfect, hits.time),
      totalDoublePct: detailsPct(hits.double, hits.time),
      totalHits: hits.time,
      multiHitCount: hits.multiHitCount,
      multiHitDamage: hits.multiHitDamage,
      multiHitPct: detailsPct(hits.multiHitHits, hits.time),
      totalRegen,
      combatTime,
      battleTimeMs,
      // The first hit in ms since 1970: combining targets lays their hit times on one axis from it.
      startTime: detailsNum(answer.startTime),
      maxHp: detailsNum(answer.maxHp),
      skills: kept,
      healSkills,
      showSkillIcons: opts.showSkillIcons === true,
      perActorStats,
      showCombinedTotals: !(opts.attackerIds && opts.attackerIds.length),
      pingHistory: Array.isArray(answer.pingHistory) ? answer.pingHistory : [],
    };
  },

  // Every way into the details: ask the back end for the right window; in place only when it cannot be reached.
  openDetailsSurface(request, fallback) {
    const runFallback = () => {
      try {
        if (typeof fallback === 'function') fallback();
      } catch (err) {
        console.warn('[details] in-place details failed:', err);
      }
    };
    const bridge = window.javaBridge;
    if (window.QX_VIEW === 'details' || !bridge || typeof bridge.requestDetailsView !== 'function') {
      runFallback();
      return Promise.resolve(false);
    }
    try {
      return Promise.resolve(bridge.requestDetailsView(request)).then(() => true, (err) => {
        console.warn('[details] request_details_view failed:', err);
        runFallback();
        return false;
      });
    } catch (err) {
      console.warn('[details] request_details_view failed:', err);
      runFallback();
      return Promise.resolve(false);
    }
  },

  getDefaultDetailsOpenOptions() {
    const id = Number(this.lastTargetId);
    const concrete = Number.isFinite(id) && id > 0;
    const mode = this.lastTargetMode;
    const name = String(this.lastTargetName || '').trim();
    const train = this.safeGetSetting('dpsMeter.trainSelectionMode') || this.trainSelectionMode;
    const all = (mode === 'lastHitByMe' && !concrete && !name)
      || (mode === 'trainTargets' && train === 'all')
      || (mode === 'allTargets' && !concrete);
    return { defaultTargetAll: all, defaultTargetId: concrete ? id : null };
  },

  _detailsRowRef(row) {
    const id = Number(row && row.id);
    return {
      id: Number.isFinite(id) && id > 0 ? id : null,
      name: row && row.name != null ? String(row.name) : '',
      job: row && row.job != null ? String(row.job) : '',
      isIdentifying: Boolean(row && row.isIdentifying),
    };
  },

  onClickUserRow(row) {
    if (!row || this.isWindowDragging) return;
    const ref = this._detailsRowRef(row);
    this._call('hideHoverTooltip');
    const defaults = this.getDefaultDetailsOpenOptions();
    this.openDetailsSurface({ kind: 'row', row: ref, ...defaults }, () => {
      this.pinnedDetailsRowId = ref.id;
      if (this.detailsUI) this.detailsUI.open(ref, { pin: true, ...defaults });
    });
  },

  openHistorySurface() {
    return this.openDetailsSurface({ kind: 'history' }, () => this._openHistoryInPlace());
  },

  _openHistoryInPlace() {
    if (this.historyUI && typeof this.historyUI.open === 'function') this.historyUI.open();
  },

  // A fight picked in the history list, its record loaded.
  openHistoryFightSurface(record) {
    const inPlace = () => {
      if (this.historyUI && typeof this.historyUI.close === 'function') this.historyUI.close();
      if (this.detailsUI) this.detailsUI.openHistoryFight(record);
    };
    const id = record && record.id != null ? String(record.id) : '';
    if (!id) {
      inPlace();
      return Promise.resolve(false);
    }
    return this.openDetailsSurface({ kind: 'fight', fightId: id }, inPlace);
  },

  _windowLabel() {
    const host = window.__QX_HOST__;
    try {
      const label = host && (typeof host.label === 'function' ? host.label() : host.label);
      return typeof label === 'string' && label ? label : 'details';
    } catch (err) {
      return 'details';
    }
  },

  // "Back to History": the details view has closed itself already.
  onDetailsBack() {
    if (window.QX_VIEW !== 'details') {
      this._openHistoryInPlace();
      return Promise.resolve();
    }
    const fightWindow = this._windowLabel().startsWith('details-');
    const bridge = window.javaBridge;
    const send = bridge && typeof bridge.requestDetailsView === 'function'
      ? Promise.resolve().then(() => bridge.requestDetailsView({ kind: 'history' }))
      : Promise.reject(new Error('no bridge'));
    return send.then(() => {
      // Only once the history is on screen is this fight's window done with.
      if (fightWindow && bridge && typeof bridge.closeToolWindow === 'function') bridge.closeToolWindow();
    }, (err) => {
      console.warn('[details] back to history failed:', err);
      if (!fightWindow) this._openHistoryInPlace();
    });
  },

  setupDetailsUI() {
    const panel = document.querySelector('.detailsPanel');
    if (!panel || typeof createDetailsUI !== 'function') return;
    const q = (sel) => panel.querySelector(sel);
    this.detailsPanel = panel;
    this.detailsUI = createDetailsUI({
      detailsPanel: panel,
      detailsClose: q('.detailsClose'),
      detailsBackBtn: q('.detailsBackBtn'),
      detailsFightTitleEl: q('.detailsFightTitle'),
      detailsPartyListEl: q('.detailsPartyList'),
      detailsStatsEl: q('.detailsStats'),
      skillsListEl: q('.skills'),
      dpsFormatter: new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 }),
      getDetails: (row, options) => this.getDetails(row, options),
      getDetailsContext: () => this.getDetailsContext(),
      getDungeonId: () => detailsNum(this.lastDungeonId) || detailsNum(this._detailsSnapshot().dungeonId),
      onPinnedRowChange: (id) => { this.pinnedDetailsRowId = id; },
      onBack: () => this.onDetailsBack(),
    });
    this._call('setupDetailsPanelSettings');
  },

  translateDetailsUI() {
    if (this.detailsUI) this.detailsUI.updateLabels();
  },

  refreshDetailsView() {
    if (this.detailsUI && this.detailsUI.isOpen()) return this.detailsUI.refresh();
    return undefined;
  },

  // The header buttons that open something elsewhere: the fight history and the manual refresh.
  bindHeaderButtons() {
    const historyBtn = document.querySelector('.historyBtn');
    if (historyBtn) {
      historyBtn.dataset.noDrag = '';
      historyBtn.addEventListener('click', () => {
        if (!this.isWindowDragging) this.openHistorySurface();
      });
      historyBtn.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        this.openHistorySurface();
      });
    }
    const bossIcon = document.querySelector('.bossIcon');
    if (bossIcon) {
      bossIcon.dataset.noDrag = '';
      bossIcon.addEventListener('click', () => {
        if (!this.isWindowDragging) this._call('captureMainMeterScreenshot');
      });
      bossIcon.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        this._call('captureMainMeterScreenshot');
      });
    }
    const resetBtn = document.querySelector('.resetBtn');
    if (resetBtn) resetBtn.addEventListener('click', () => this._call('refreshDamageData', { reason: 'manual refresh' }));
  },

  // --- details windows -------------------------------------------------------------------------------
  enterDetailsWindowMode() {
    document.body.classList.add('isDetailsWindow');
    const label = this._windowLabel();
    const fightWindow = label.startsWith('details-');
    if (fightWindow) document.body.classList.add('isFightWindow');
    const bridge = window.javaBridge || {};
    const closeBtn = document.querySelector('.detailsWindowClose');
    if (closeBtn) {
      closeBtn.addEventListener('click', () => {
        if (fightWindow) {
          if (typeof bridge.closeToolWindow === 'function') bridge.closeToolWindow();
          return;
        }
        this.safeSetSetting('dpsMeter.detailsMonitor', 'off');
        if (typeof bridge.closeDetailsWindow === 'function') bridge.closeDetailsWindow();
      });
    }
    const openAll = () => this.detailsUI && this.detailsUI.open(null, { defaultTargetAll: true, pin: true, force: true });
    const host = window.__QX_HOST__;
    const listen = (event, fn) => {
      try {
        if (!host || typeof host.listen !== 'function') return Promise.resolve();
        return Promise.resolve(host.listen(event, (message) => fn(message ? message.payload : undefined))).catch(() => {});
      } catch (err) {
        return Promise.resolve();
      }
    };
    listen('details-placed', (placement) => this._showMonitorBadge(placement));
    const subscribed = listen('details-request', (request) => this.applyDetailsRequest(request));
    if (!fightWindow) openAll();
    subscribed.then(async () => {
      try {
        const parked = typeof bridge.takePendingDetailsRequest === 'function' ? await bridge.takePendingDetailsRequest() : null;
        await this.applyDetailsRequest(parked);
      } catch (err) {
        // the window shows itself after a while anyway
      }
      requestAnimationFrame(() => requestAnimationFrame(() => {
        if (typeof bridge.detailsWindowReady === 'function') bridge.detailsWindowReady();
      }));
    });
    if (!fightWindow) {
      this._detailsKeepOpenTimer = setInterval(() => {
        if (this._detailsRequestsInFlight > 0 || !this.detailsUI) return;
        if (!this.detailsUI.isOpen()) openAll();
      }, 1000);
    }
  },

  // Applies a details request once, whether it came as the event or from the parked slot.
  async applyDetailsRequest(request) {
    if (!request || typeof request !== 'object' || Array.isArray(request)) return;
    const seq = detailsNum(request.seq);
    if (seq !== 0 && !(seq > this._lastDetailsRequestSeq)) return;
    if (seq !== 0) this._lastDetailsRequestSeq = seq;
    const ui = this.detailsUI;
    if (!ui) return;
    this._detailsRequestsInFlight++;
    try {
      if (request.kind === 'fight') {
        const bridge = window.javaBridge || {};
        const text = typeof bridge.getFightDetails === 'function' ? await bridge.getFightDetails(String(request.fightId ?? '')) : null;
        const record = this.safeParseJSON(text, null);
        if (!record || Array.isArray(record)) {
          await ui.open(null, { defaultTargetAll: true, pin: true, force: true });
        } else {
          ui.resetDetailsMode();
          await ui.openHistoryFight(record);
        }
      } else {
        const row = request.row && typeof request.row === 'object' ? request.row : null;
        await ui.open(row, {
          force: true,
          pin: true,
          defaultTargetAll: request.defaultTargetAll === true,
          defaultTargetId: request.defaultTargetId ?? null,
        });
      }
    } catch (err) {
      console.warn('[details] applying a details request failed:', err);
    } finally {
      this._detailsRequestsInFlight = Math.max(0, this._detailsRequestsInFlight - 1);
    }
  },

  _showMonitorBadge(placement) {
    const badge = document.querySelector('.detailsMonitorBadge');
    if (!badge || !placement || typeof placement !== 'object') return;
    const num = badge.querySelector('.detailsMonitorBadgeNum');
    const text = badge.querySelector('.detailsMonitorBadgeText');
    const n = placement.number;
    if (num) num.textContent = String(n ?? '');
    if (text) {
      let t = `${this._t('settings.detailsMonitor.badge', 'Monitor')} ${n} · ${placement.width}×${placement.height}`;
      if (placement.isPrimary) t += ` · ${this._t('settings.detailsMonitor.primary', 'primary')}`;
      text.textContent = t;
    }
    badge.classList.remove('isVisible');
    void badge.offsetWidth;
    badge.classList.add('isVisible');
  },

  // --- the monitor that carries the live details window ----------------------------------------------
  getDetailsMonitorSetting() {
    const v = this.safeGetSetting('dpsMeter.detailsMonitor');
    return typeof v === 'string' && v.trim() ? v : 'off';
  },

  async refreshMonitorList() {
    const bridge = window.javaBridge;
    let list = [];
    try {
      list = bridge && typeof bridge.listMonitors === 'function' ? await bridge.listMonitors() : [];
    } catch (err) {
      list = [];
    }
    this.monitorList = Array.isArray(list) ? list : [];
    return this.monitorList;
  },

  monitorLabel(monitor, position) {
    const m = monitor || {};
    const number = position != null ? position + 1 : detailsNum(m.index) + 1;
    const notes = [];
    if (m.isPrimary) notes.push(this._t('settings.detailsMonitor.primary', 'primary'));
    if (['left', 'right', 'above', 'below'].includes(m.side)) notes.push(this._t(`settings.detailsMonitor.side.${m.side}`, m.side));
    const size = `${Math.round(detailsNum(m.width))}×${Math.round(detailsNum(m.height))}`;
    return `${number} — ${size}${notes.length ? ` (${notes.join(', ')})` : ''}`;
  },

  async applyDetailsMonitor(value, { persist = false } = {}) {
    const setting = value == null || value === 'off' || value === '' ? 'off' : String(value);
    const bridge = window.javaBridge || {};
    const store = (v) => {
      this.detailsMonitor = v;
      if (persist) this.safeSetSetting('dpsMeter.detailsMonitor', v);
    };
    store(setting);
    if (setting === 'off') {
      if (typeof bridge.closeDetailsWindow === 'function') bridge.closeDetailsWindow();
      this.setDetailsMonitorHint('');
      return;
    }
    const list = await this.refreshMonitorList();
    const index = Number(setting);
    if (!Number.isFinite(index) || !list.some((m) => Number(m && m.index) === index)) {
      this.setDetailsMonitorHint(this._t('settings.detailsMonitor.missing', 'That display is not connected.'));
      if (typeof bridge.closeDetailsWindow === 'function') bridge.closeDetailsWindow();
      store('off');
      return;
    }
    try {
      if (typeof bridge.openDetailsWindow === 'function') await bridge.openDetailsWindow(index);
      this.setDetailsMonitorHint('');
    } catch (err) {
      this.setDetailsMonitorHint(String(err && err.message ? err.message : err));
    }
  },

  setDetailsMonitorHint(text) {
    const hint = document.querySelector('.detailsMonitorHint');
    if (!hint) return;
    hint.textContent = text || '';
    // Hints are hidden by the style sheet until shown: clearing the inline value would leave it hidden.
    hint.style.display = text ? 'block' : 'none';
  },
});
