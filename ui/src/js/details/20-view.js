// The details view's controller (createDetailsUI): its state, the ways in and out (a row, a saved fight,
// close) and the order of drawing. The other details files add the parts; they share one object, `view`.

function createDetailsUI(options) {
  const opts = options || {};
  const panel = opts.detailsPanel;
  if (!panel) return null;
  const q = (sel) => panel.querySelector(sel);
  const make = (tag, cls, text) => {
    const el = document.createElement(tag);
    if (cls) el.className = cls;
    if (text != null) el.textContent = text;
    return el;
  };
  const t = (key, fallback) => {
    const i18n = window.i18n;
    return i18n && typeof i18n.t === 'function' ? i18n.t(key, fallback) : fallback;
  };
  const log = (message) => {
    const bridge = window.javaBridge;
    if (bridge && typeof bridge.logToDebug === 'function') bridge.logToDebug(message);
  };
  const getDetails = typeof opts.getDetails === 'function' ? opts.getDetails : () => Promise.reject(new Error('no details'));
  const getContext = typeof opts.getDetailsContext === 'function' ? opts.getDetailsContext : () => null;

  const state = {
    openedRowId: null,
    pinnedRowId: null,
    openSeq: 0,
    timer: null,
    activeLoad: null,
    currentRow: null,
    lastRow: null,
    lastDetails: null,
    lastUnfilteredDetails: null,
    renderedKey: null,
    detailsContext: null,
    detailsActors: new Map(),
    detailsTargets: [],
    selectedTargetId: null,
    selectedAttackerIds: null,
    selectedAttackerLabel: '',
    detectedJobByActorId: new Map(),
    detailsMode: 'dmg',
    historyRecord: null,
    fightStartMs: 0,
    fightBossName: '',
    fightDungeonId: 0,
    fightMobCode: 0,
    detailsCacheByRowId: new Map(),
    queue: [],
    running: 0,
    sortKey: 'dmg',
    sortDir: 'desc',
    openedDots: new Set(),
    nameWidth: 0,
    nameTextWidth: 0,
    rows: [],
  };

  const isOpen = () => panel.classList.contains('open');
  const rowIdOf = (row) => {
    if (!row || row.id == null || String(row.id).trim() === '') return null;
    const n = Number(row.id);
    return Number.isFinite(n) ? n : null;
  };
  const setPinned = (id) => {
    if (state.pinnedRowId === id) return;
    state.pinnedRowId = id;
    if (typeof opts.onPinnedRowChange === 'function') opts.onPinnedRowChange(id);
  };
  const actorName = (id) => {
    const actor = state.detailsActors.get(Number(id));
    const nick = actor && typeof actor.nickname === 'string' ? actor.nickname.trim() : '';
    return nick && nick !== String(id) ? nick : `#${id}`;
  };
  const classOf = (id) => {
    const actor = state.detailsActors.get(Number(id));
    if (actor && actor.job) return actor.job;
    if (state.detectedJobByActorId.has(Number(id))) return state.detectedJobByActorId.get(Number(id));
    const row = state.lastRow;
    if (row && rowIdOf(row) === Number(id) && row.job) return row.job;
    return '';
  };
  const remember = (id, job) => {
    const n = Number(id);
    if (n > 0 && typeof job === 'string' && job && job !== 'Unknown') state.detectedJobByActorId.set(n, job);
  };
  const actorDamageOf = (target, actorId) => {
    const map = target && target.actorDamage;
    if (!map || typeof map !== 'object') return 0;
    const v = map[String(actorId)] ?? map[Number(actorId)];
    return Number(v) || 0;
  };
  const targetById = (id) => state.detailsTargets.find((tg) => Number(tg.targetId) === Number(id)) || null;

  function takeContext({ clearWhenMissing }) {
    const ctx = getContext();
    if (!ctx || typeof ctx !== 'object') {
      if (clearWhenMissing) {
        state.detailsContext = null;
        state.detailsActors = new Map();
        state.detailsTargets = [];
        state.selectedTargetId = null;
      }
      return;
    }
    state.detailsContext = ctx;
    state.detailsActors = new Map();
    for (const a of Array.isArray(ctx.actors) ? ctx.actors : []) {
      const id = Number(a && a.actorId);
      if (id > 0) state.detailsActors.set(id, a);
    }
    state.detailsTargets = (Array.isArray(ctx.targets) ? ctx.targets : []).filter((tg) => tg && typeof tg === 'object');
  }

  // One player seen under several entity ids is shown merged.
  function syncSelectedAttackersFromLabel() {
    if (!state.selectedAttackerIds || !state.detailsActors.size) return;
    const label = String(state.selectedAttackerLabel || '').trim().toLowerCase();
    if (!label) return;
    const found = [...state.detailsActors.values()]
      .filter((a) => typeof a.nickname === 'string' && a.nickname.trim().toLowerCase() === label)
      .map((a) => Number(a.actorId));
    if (found.length) state.selectedAttackerIds = found;
  }

  function setTitleFacts() {
    const summary = (state.selectedTargetId != null && targetById(state.selectedTargetId)) || state.detailsTargets[0] || null;
    if (summary) {
      state.fightStartMs = Math.max(0, (Number(summary.lastDamageTime) || 0) - (Number(summary.battleTime) || 0));
      state.fightBossName = getDetailsTargetLabel(summary);
    } else {
      // The live rows are players: with no target (a fight not begun, or just cleared) there is no one to be against.
      state.fightStartMs = 0;
      state.fightBossName = '';
    }
    state.fightDungeonId = Number(typeof opts.getDungeonId === 'function' ? opts.getDungeonId() : 0) || 0;
    state.fightMobCode = Number(summary && summary.mobCode) || 0;
  }


  function stopTimer() {
    if (state.timer) clearInterval(state.timer);
    state.timer = null;
  }

  function rowLabel(row) {
    if (!row) return '-';
    const id = rowIdOf(row);
    if (row.isIdentifying) return id != null ? `#${id}` : String(row.name || '-');
    return row.name ? String(row.name) : '-';
  }

  function showPanel() {
    panel.classList.add('open');
    panel.style.width = '';
    view.updateGridColumns();
  }

  async function open(row, openOptions = {}) {
    const o = { force: false, defaultTargetAll: false, defaultTargetId: null, pin: true, ...(openOptions || {}) };
    const rowId = rowIdOf(row);
    view.setMode('dmg');
    if (isOpen() && state.openedRowId === rowId && !o.force && (!o.pin || state.pinnedRowId === rowId)) return undefined;
    if (isOpen() && state.openedRowId != null && state.openedRowId !== rowId) {
      close();
      return new Promise((resolve) => requestAnimationFrame(() => resolve(open(row, { ...o, force: true }))));
    }
    state.openedRowId = rowId;
    state.currentRow = row || null;
    if (o.pin) setPinned(rowId);
    state.historyRecord = null;
    window._historyDetailsOverride = null;
    state.selectedAttackerLabel = rowLabel(row);
    state.selectedAttackerIds = rowId != null && rowId > 0 ? [rowId] : null;
    takeContext({ clearWhenMissing: true });
    syncSelectedAttackersFromLabel();
    const defaultId = Number(o.defaultTargetId);
    if (o.defaultTargetAll) state.selectedTargetId = null;
    else if (defaultId > 0) state.selectedTargetId = defaultId;
    else if (state.detailsContext && Number(state.detailsContext.currentTargetId)) state.selectedTargetId = Number(state.detailsContext.currentTargetId);
    else if (state.detailsTargets[0]) state.selectedTargetId = Number(state.detailsTargets[0].targetId);
    else state.selectedTargetId = null;
    if (state.selectedAttackerIds && state.selectedAttackerIds.length === 1) state.selectedAttackerLabel = actorName(state.selectedAttackerIds[0]);
    setTitleFacts();
    view.renderFightTitle();
    showPanel();
    const cached = rowId != null ? state.detailsCacheByRowId.get(String(rowId).trim()) : null;
    if (cached) render(cached, row);
    else view.clearValues();
    const seq = ++state.openSeq;
    stopTimer();
    if (!state.historyRecord) state.timer = setInterval(() => view.refresh(), 2000);
    try {
      await view.refreshDetailsView(seq);
    } catch (err) {
      // a load's outcome is handled where it ends
    }
    return undefined;
  }

  function close({ keepPinned = false } = {}) {
    state.openSeq++;
    state.activeLoad = null;
    stopTimer();
    view.setMode('dmg');
    state.openedRowId = null;
    if (!keepPinned) setPinned(null);
    state.lastRow = null;
    state.currentRow = null;
    state.lastDetails = null;
    state.lastUnfilteredDetails = null;
    state.nameWidth = 0;
    state.nameTextWidth = 0;
    panel.style.width = '';
    view.showAllTiles();
    panel.classList.remove('open');
    state.historyRecord = null;
    view.timeline.close();
    window._historyDetailsOverride = null;
    state.fightStartMs = 0;
    state.fightBossName = '';
    state.fightDungeonId = 0;
    state.fightMobCode = 0;
  }

  async function openHistoryFight(record) {
    if (!record || typeof record !== 'object') return;
    stopTimer();
    view.setMode('dmg');
    state.historyRecord = record;
    view.timeline.dropLiveBuffs();
    const seq = ++state.openSeq;
    state.openedRowId = null;
    setPinned(null);
    state.lastRow = null;
    state.nameWidth = 0;
    state.nameTextWidth = 0;
    const actors = Array.isArray(record.actors) ? record.actors : [];
    state.detailsActors = new Map();
    for (const a of actors) {
      const id = Number(a && a.actorId);
      if (id > 0) {
        state.detailsActors.set(id, a);
        remember(id, a.job);
      }
    }
    const details = record.details && typeof record.details === 'object' ? record.details : {};
    const actorDamage = {};
    for (const s of Array.isArray(details.skills) ? details.skills : []) {
      const id = Number(s && s.actorId);
      if (id > 0) actorDamage[id] = (actorDamage[id] || 0) + (Number(s.dmg) || 0);
    }
    const summary = {
      targetId: record.targetId,
      targetName: record.bossName,
      totalDamage: record.totalDamage,
      battleTime: record.durationMs,
      lastDamageTime: (Number(record.startTimeMs) || 0) + (Number(record.durationMs) || 0),
      actorDamage,
    };
    state.detailsContext = { currentTargetId: record.targetId, targets: [summary], actors };
    state.detailsTargets = [summary];
    state.selectedTargetId = Number(record.targetId) || null;
    state.selectedAttackerIds = null;
    state.selectedAttackerLabel = t('details.all', 'All');
    state.fightStartMs = Number(record.startTimeMs) || 0;
    const boss = typeof record.bossName === 'string' ? record.bossName : '';
    state.fightBossName = boss || (Number(record.targetId) > 0 ? `Mob #${record.targetId}` : '');
    state.fightDungeonId = Number(record.dungeonId) || 0;
    state.fightMobCode = Number(record.mobCode) || 0;
    view.renderFightTitle();
    showPanel();
    view.clearValues();
    window._historyDetailsOverride = details;
    const row = { id: null, job: '', name: state.fightBossName };
    state.currentRow = row;
    let result = null;
    try {
      result = await getDetails(row, { targetId: record.targetId, totalTargetDamage: record.totalDamage, showSkillIcons: true });
    } catch (err) {
      log(`Details load failed: ${err && err.message ? err.message : err}`);
    }
    if (seq !== state.openSeq) return;
    if (result) render(result, row);
    else view.timeline.renderBuffs();
  }

  // Drawing: the parts in the order of the page.
  function render(details, row) {
    if (!details) return;
    if (row && rowIdOf(row) != null) remember(rowIdOf(row), row.job);
    for (const a of Array.isArray(details.perActorStats) ? details.perActorStats : []) remember(a.actorId, a.job);
    for (const s of Array.isArray(details.skills) ? details.skills : []) remember(s.actorId, s.job);
    if (!state.selectedAttackerIds) state.lastUnfilteredDetails = details;
    if (!state.selectedAttackerLabel) state.selectedAttackerLabel = row && row.name ? String(row.name) : '';
    state.lastRow = row || null;
    state.lastDetails = details;
    view.renderFightTitle();
    view.renderPartyBars(details);
    view.renderStats(details);
    view.renderSkills(details);
    view.timeline.render(details);
    const id = rowIdOf(row);
    if (id != null) state.detailsCacheByRowId.set(String(id).trim(), details);
  }


  const listedTargets = () => state.detailsTargets.filter((tg) => Number(tg.targetId) > 0);

  // What the parts share: the state, the options and the operations that each part adds below.
  const view = {
    opts, panel, state, q, make, t, log, getDetails, getContext,
    isOpen, rowIdOf, actorName, classOf, remember, actorDamageOf, targetById, listedTargets, getTargetLabel: getDetailsTargetLabel,
    takeContext, syncSelectedAttackersFromLabel, setTitleFacts, render,
  };
  Object.assign(view, createDetailsLoading(view));
  Object.assign(view, createDetailsHeader(view));
  Object.assign(view, createDetailsTable(view));
  // The lower half: chart, buffs and casts.
  view.timeline = createDetailsTimeline(view);

  if (opts.detailsClose) opts.detailsClose.addEventListener('click', () => close());
  if (opts.detailsBackBtn) {
    opts.detailsBackBtn.addEventListener('click', () => {
      close();
      if (typeof opts.onBack === 'function') opts.onBack();
    });
  }
  view.labelTiles();

  return {
    open,
    close,
    isOpen,
    isPinned: () => state.pinnedRowId != null,
    refresh: view.refresh,
    openHistoryFight,
    render,
    updateLabels: view.updateLabels,
    resetDetailsMode: () => view.setMode('dmg'),
    updateGridColumns: view.updateGridColumns,
  };
}
