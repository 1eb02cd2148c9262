// Details view: createDetailsUI, foldDotRows, buildCombinedDetails and the number formats and class
// colours that the details parts share.

const DETAILS_JOB_COLORS = {
  정령성: '#E06BFF', Spiritmaster: '#E06BFF',
  궁성: '#41D98A', Ranger: '#41D98A',
  살성: '#7BE35A', Assassin: '#7BE35A',
  수호성: '#5F8CFF', Templar: '#5F8CFF',
  마도성: '#9A6BFF', Sorcerer: '#9A6BFF',
  호법성: '#FF9A3D', Chanter: '#FF9A3D',
  치유성: '#F2C15A', Cleric: '#F2C15A',
  검성: '#4FD1C5', Gladiator: '#4FD1C5',
  권성: '#E85D5D', Brawler: '#E85D5D', Fighter: '#E85D5D',
};

function getDetailsJobColor(job) {
  const key = typeof job === 'string' ? job.trim() : '';
  return Object.prototype.hasOwnProperty.call(DETAILS_JOB_COLORS, key) ? DETAILS_JOB_COLORS[key] : '';
}

const detailsNumberOrNull = (v) => {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
};

// 302,930 → 302.93k; the unit is chosen before rounding, so 999,999 reads 1000.00k.
function formatDetailsCompact(value) {
  const n = detailsNumberOrNull(value);
  if (n === null) return '-';
  const abs = Math.abs(n);
  if (abs >= 1e6) return `${(n / 1e6).toFixed(2)}m`;
  if (abs >= 1e3) return `${(n / 1e3).toFixed(2)}k`;
  return String(Math.floor(n + 0.5));
}

const DETAILS_COUNT_FORMAT = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

function formatDetailsCount(value) {
  const n = detailsNumberOrNull(value);
  if (n === null) return '-';
  return Math.abs(n) < 1000 ? String(Math.floor(n + 0.5)) : DETAILS_COUNT_FORMAT.format(n);
}

function formatDetailsPercent(value) {
  const n = detailsNumberOrNull(value);
  return n === null ? '-' : `${n.toFixed(1)}%`;
}

function formatDetailsTime(ms) {
  const n = Number(ms);
  if (!(n > 0)) return '00:00';
  const total = Math.floor(n / 1000);
  const pad = (v) => String(v).padStart(2, '0');
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
}

const DETAILS_REQUEST_LIMIT = 4;
const DETAILS_CANCELLED = Object.freeze({ cancelled: true });
const DETAILS_NO_MIN = 2147483647;

// The skill table's columns: key, header and tooltip keys with their English texts, grid track.
const GRID_COL_ORDER = [
  ['name', 'details.skills.skill', 'Skill', 'details.skills.skillTooltip', 'Skill Name', 'minmax(90px, 3fr)'],
  ['hit', 'details.skills.hits', 'Casts', 'details.skills.hitsTooltip', 'Casts', 'minmax(4.2ch, 0.75fr)'],
  ['dmg', 'details.skills.dmg', 'Dmg', 'details.skills.dmgTooltip', 'Damage', 'minmax(6.6ch, 1.0fr)'],
  ['dmgpct', 'details.skills.dmgPct', 'D%', 'details.skills.dmgPctTooltip', 'Damage %', 'minmax(4.8ch, 0.85fr)'],
  ['mhit', 'details.skills.multiHit', 'MH%', 'details.skills.multiHitTooltip', 'Multi-hit %', 'minmax(4.2ch, 0.6fr)'],
  ['mdmg', 'details.skills.multiHitDamage', 'MHD', 'details.skills.multiHitDamageTooltip', 'Multi-hit Damage', 'minmax(6ch, 0.9fr)'],
  ['crit', 'details.skills.crit', 'Crit', 'details.skills.critTooltip', 'Crit %', 'minmax(4.2ch, 0.65fr)'],
  ['parry', 'details.skills.parry', 'Par', 'details.skills.parryTooltip', 'Parry %', 'minmax(4.2ch, 0.6fr)'],
  ['perfect', 'details.skills.perfect', 'Per', 'details.skills.perfectTooltip', 'Perfect %', 'minmax(4.2ch, 0.65fr)'],
  ['double', 'details.skills.double', 'Dbl', 'details.skills.doubleTooltip', 'Double %', 'minmax(4.2ch, 0.65fr)'],
  ['back', 'details.skills.back', 'Back', 'details.skills.backTooltip', 'Back Attack %', 'minmax(4.2ch, 0.6fr)'],
  ['frontal', 'details.skills.frontal', 'Front', 'details.skills.frontalTooltip', 'Frontal %', 'minmax(4.8ch, 0.72fr)'],
  ['block', 'details.skills.shieldBlock', 'Blk', 'details.skills.shieldBlockTooltip', 'Shield Block %', 'minmax(4.2ch, 0.6fr)'],
  ['perfectblock', 'details.skills.perfectBlock', 'PBlk', 'details.skills.perfectBlockTooltip', 'Perfect Block %', 'minmax(4.2ch, 0.65fr)'],
  ['ironwall', 'details.skills.ironWall', 'Endr', 'details.skills.ironWallTooltip', 'Endurance %', 'minmax(4.2ch, 0.65fr)'],
  ['regeneration', 'details.skills.regeneration', 'Rgn', 'details.skills.regenerationTooltip', 'Regeneration %', 'minmax(4.2ch, 0.65fr)'],
  ['miss', 'details.skills.miss', 'Miss', 'details.skills.missTooltip', 'Misses', 'minmax(4.2ch, 0.65fr)'],
  ['resist', 'details.skills.resist', 'Res', 'details.skills.resistTooltip', 'Resists', 'minmax(4.2ch, 0.6fr)'],
  ['regen', 'details.skills.regen', 'Reg', 'details.skills.regenTooltip', 'Life-steal Regen', 'minmax(6ch, 0.8fr)'],
  ['mindmg', 'details.skills.minDmg', 'Min', 'details.skills.minDmgTooltip', 'Min Damage', 'minmax(6ch, 0.8fr)'],
  ['avgdmg', 'details.skills.avgDmg', 'Avg', 'details.skills.avgDmgTooltip', 'Avg Damage', 'minmax(6ch, 0.8fr)'],
  ['maxdmg', 'details.skills.maxDmg', 'Max', 'details.skills.maxDmgTooltip', 'Max Damage', 'minmax(6ch, 0.8fr)'],
].map(([key, labelKey, label, tipKey, tip, track]) => ({ key, labelKey, label, tipKey, tip, track }));
const HEAL_COLUMNS = ['name', 'hit', 'dmg', 'dmgpct'];
const SKILL_SUM_FIELDS = ['time', 'dmg', 'crit', 'parry', 'back', 'frontal', 'perfect', 'double', 'shieldBlock', 'perfectBlock',
  'ironWall', 'regeneration', 'miss', 'resist', 'regen', 'multiHitCount', 'multiHitDamage', 'multiHitHits'];
// Hit-result columns shown as a share of the hits (miss and resist are counts: they are no hits).
const SHARE_COLUMNS = { mhit: 'multiHitHits', crit: 'crit', parry: 'parry', perfect: 'perfect', double: 'double', back: 'back',
  frontal: 'frontal', block: 'shieldBlock', perfectblock: 'perfectBlock', ironwall: 'ironWall', regeneration: 'regeneration' };

const realMin = (v) => {
  const n = Number(v) || 0;
  return n >= DETAILS_NO_MIN ? 0 : n;
};
const smallerMin = (a, b) => {
  const x = realMin(a);
  const y = realMin(b);
  if (x > 0 && y > 0) return Math.min(x, y);
  return x > 0 ? x : (y > 0 ? y : 0);
};

// Each direct row takes the first free DoT row of the same code as its child; DoT rows left over follow alone.
function foldDotRows(rows) {
  const list = Array.isArray(rows) ? rows : [];
  const dots = list.filter((r) => r && r.isDot);
  const used = new Set();
  const out = [];
  for (const row of list) {
    if (!row || row.isDot) continue;
    const child = dots.find((d) => !used.has(d) && String(d.code).replace(/-dot$/, '') === String(row.code));
    if (child) used.add(child);
    out.push({ row, dot: child || null, combinedDmg: (Number(row.dmg) || 0) + (child ? Number(child.dmg) || 0 : 0) });
  }
  for (const d of dots) if (!used.has(d)) out.push({ row: d, dot: null, combinedDmg: Number(d.dmg) || 0 });
  return out;
}

// Several targets as one DetailsModel. Each part's hits are moved onto one axis that starts at the
// earliest part's first hit; the battle time stays the time spent on each target, added up.
function buildCombinedDetails(parts, totalTargetDamage) {
  const list = (Array.isArray(parts) ? parts : []).filter((p) => p && typeof p === 'object');
  const starts = list.map((p) => Number(p.startTime)).filter((s) => Number.isFinite(s) && s > 0);
  const origin = starts.length ? Math.min(...starts) : 0;
  const sum = { time: 0, crit: 0, parry: 0, back: 0, perfect: 0, double: 0, regen: 0, multiHitCount: 0, multiHitDamage: 0, multiHitHits: 0 };
  let totalDmg = 0;
  let battleTimeMs = 0;
  let axisEnd = 0;
  const skills = [];
  for (const part of list) {
    const start = Number(part.startTime) > 0 ? Number(part.startTime) : origin;
    const shift = start - origin;
    const length = Number(part.battleTimeMs) || 0;
    battleTimeMs += length;
    axisEnd = Math.max(axisEnd, shift + length);
    for (const row of Array.isArray(part.skills) ? part.skills : []) {
      const stamps = Array.isArray(row.hitTimestamps) ? row.hitTimestamps.map((t) => Number(t) + shift) : [];
      skills.push({ ...row, hitTimestamps: stamps });
      totalDmg += Number(row.dmg) || 0;
      sum.regen += Number(row.regen) || 0;
      sum.multiHitCount += Number(row.multiHitCount) || 0;
      sum.multiHitDamage += Number(row.multiHitDamage) || 0;
      sum.multiHitHits += Number(row.multiHitHits) || 0;
      if (!row.isDot) for (const f of ['time', 'crit', 'parry', 'back', 'perfect', 'double']) sum[f] += Number(row[f]) || 0;
    }
  }
  const rate = (n) => (sum.time > 0 ? Math.round((n / sum.time) * 1000) / 10 : 0);
  const actors = new Map();
  for (const part of list) {
    for (const a of Array.isArray(part.perActorStats) ? part.perActorStats : []) {
      const prev = actors.get(a.actorId);
      if (!prev) {
        actors.set(a.actorId, { actorId: a.actorId, job: a.job || '', totalDmg: Number(a.totalDmg) || 0, totalHits: Number(a.totalHits) || 0, totalTimes: Number(a.totalTimes) || 0 });
      } else {
        prev.totalDmg += Number(a.totalDmg) || 0;
        prev.totalHits += Number(a.totalHits) || 0;
        prev.totalTimes += Number(a.totalTimes) || 0;
        if (!prev.job && a.job) prev.job = a.job;
      }
    }
  }
  const base = Number(totalTargetDamage);
  return {
    totalDmg,
    totalHits: sum.time,
    totalRegen: sum.regen,
    multiHitCount: sum.multiHitCount,
    multiHitDamage: sum.multiHitDamage,
    totalCritPct: rate(sum.crit),
    totalParryPct: rate(sum.parry),
    totalBackPct: rate(sum.back),
    totalPerfectPct: rate(sum.perfect),
    totalDoublePct: rate(sum.double),
    multiHitPct: rate(sum.multiHitHits),
    maxHp: list.reduce((m, p) => Math.max(m, Number(p.maxHp) || 0), 0),
    contributionPct: base > 0 ? (totalDmg / base) * 100 : 0,
    battleTimeMs,
    combatTime: formatDetailsTime(battleTimeMs),
    startTime: origin,
    // The length of the shared time axis: first hit on any target to the last.
    axisMs: axisEnd,
    skills,
    healSkills: [],
    totalHeal: 0,
    healTicks: 0,
    healHotTicks: 0,
    healSkillCount: 0,
    healPerSecText: '-',
    perActorStats: [...actors.values()].sort((a, b) => b.totalDmg - a.totalDmg),
    pingHistory: [],
  };
}

// The fight axis length of a model: the combined axis where several targets share it, else its battle time.
function detailsAxisMs(details) {
  if (!details) return 0;
  const axis = Number(details.axisMs);
  return axis > 0 ? axis : (Number(details.battleTimeMs) || 0);
}

function getSkillSortValue(entry, key) {
  const row = entry.row || entry;
  const hits = Number(row.time) || 0;
  const share = (n) => (hits > 0 ? (Number(n) || 0) / hits : 0);
  const combined = entry.combinedDmg != null ? entry.combinedDmg : Number(row.dmg) || 0;
  switch (key) {
    case 'name': return String(row.name || '').toLowerCase();
    case 'hit': return hits;
    case 'dmg': case 'dmgpct': return combined;
    case 'mdmg': return Number(row.multiHitDamage) || 0;
    case 'miss': case 'resist': case 'regen': return Number(row[key]) || 0;
    case 'mindmg': return realMin(row.minDmg);
    case 'maxdmg': return Number(row.maxDmg) || 0;
    case 'avgdmg': return hits > 0 ? combined / hits : 0;
    default: return SHARE_COLUMNS[key] ? share(row[SHARE_COLUMNS[key]]) : 0;
  }
}

function compareSkillSort(a, b, key, direction) {
  const dir = direction === 'asc' ? 1 : -1;
  if (key === 'name') return getSkillSortValue(a, 'name').localeCompare(getSkillSortValue(b, 'name')) * dir;
  const x = getSkillSortValue(a, key);
  const y = getSkillSortValue(b, key);
  if (x === y) return (Number((b.row || b).dmg) || 0) - (Number((a.row || a).dmg) || 0);
  return (x - y) * dir;
}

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
  const titleEl = opts.detailsFightTitleEl;
  const partyEl = opts.detailsPartyListEl;
  const statsEl = opts.detailsStatsEl;
  const skillsEl = opts.skillsListEl;
  const skillsBox = q('.detailsSkills');
  const skillHeader = q('.skillHeader');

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

  function getTargetLabel(summary) {
    if (!summary) return '';
    const id = Number(summary.targetId);
    const i18n = window.i18n;
    let label = '';
    if (id > 0 && i18n && typeof i18n.getNpcName === 'function') label = i18n.getNpcName(id, '');
    if (!label) label = typeof summary.targetName === 'string' ? summary.targetName.trim() : '';
    return label || `Mob #${summary.targetId}`;
  }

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
      state.fightBossName = getTargetLabel(summary);
    } else {
      state.fightStartMs = 0;
      state.fightBossName = state.currentRow && state.currentRow.name ? String(state.currentRow.name) : '';
    }
    state.fightDungeonId = Number(typeof opts.getDungeonId === 'function' ? opts.getDungeonId() : 0) || 0;
    state.fightMobCode = Number(summary && summary.mobCode) || 0;
  }

  // --- the request pump: at most four getDetails calls at a time, stale ones never sent ----------------
  function pump() {
    while (state.running < DETAILS_REQUEST_LIMIT && state.queue.length) {
      const job = state.queue.shift();
      if (job.load.failed || job.load.seq !== state.openSeq) {
        job.reject(DETAILS_CANCELLED);
        continue;
      }
      state.running++;
      Promise.resolve()
        .then(() => getDetails(job.row, job.options))
        .then(job.resolve, job.reject)
        .finally(() => {
          state.running--;
          pump();
        });
    }
  }

  function requestDetails(load, row, options) {
    return new Promise((resolve, reject) => {
      state.queue.push({ load, row, options, resolve, reject });
      pump();
    }).catch((err) => {
      load.failed = true;
      throw err;
    });
  }

  const listedTargets = () => state.detailsTargets.filter((tg) => Number(tg.targetId) > 0);
  const sumTotals = (targets) => targets.reduce((s, tg) => s + (Number(tg.totalDamage) || 0), 0);
  const combine = (parts, base) => (parts.length === 1 ? { ...parts[0], contributionPct: base > 0 ? (parts[0].totalDmg / base) * 100 : 0 } : buildCombinedDetails(parts, base));

  function fetchUnfilteredDetails(load, row) {
    const call = (o) => requestDetails(load, row, o);
    if (!state.detailsContext) return call(undefined);
    if (state.selectedTargetId == null) {
      const targets = listedTargets();
      if (!targets.length) return call({ targetId: null, attackerIds: null, totalTargetDamage: null, showSkillIcons: true });
      return Promise.all(targets.map((tg) => call({ targetId: tg.targetId, attackerIds: null, totalTargetDamage: tg.totalDamage, showSkillIcons: true })))
        .then((parts) => combine(parts, sumTotals(targets)));
    }
    const listed = targetById(state.selectedTargetId);
    return call({ targetId: state.selectedTargetId, attackerIds: null, totalTargetDamage: listed ? listed.totalDamage : null, showSkillIcons: true });
  }

  async function loadDetailsView(load) {
    const row = state.currentRow || { id: null, job: '', name: '' };
    const stale = () => load.seq !== state.openSeq;
    const call = (o) => requestDetails(load, row, o);
    if (!state.detailsContext) {
      const d = await call(undefined);
      if (!stale()) render(d, row);
      return;
    }
    const players = state.selectedAttackerIds;
    const showSkillIcons = !players;
    const companion = players ? fetchUnfilteredDetails(load, row) : Promise.resolve(null);
    let result;
    let unfiltered;
    if (state.selectedTargetId == null) {
      const selectable = listedTargets().filter((tg) => !players || players.some((p) => actorDamageOf(tg, p) > 0));
      if (!selectable.length) {
        [result, unfiltered] = await Promise.all([call({ targetId: null, attackerIds: players, totalTargetDamage: null, showSkillIcons }), companion]);
      } else {
        const [parts, u] = await Promise.all([
          Promise.all(selectable.map((tg) => call({ targetId: tg.targetId, attackerIds: players, totalTargetDamage: tg.totalDamage, showSkillIcons }))),
          companion,
        ]);
        result = combine(parts, sumTotals(selectable));
        unfiltered = u;
      }
    } else {
      const listed = targetById(state.selectedTargetId);
      [result, unfiltered] = await Promise.all([call({
        targetId: state.selectedTargetId, attackerIds: players, totalTargetDamage: listed ? listed.totalDamage : null, showSkillIcons,
      }), companion]);
    }
    if (stale()) return;
    if (unfiltered) state.lastUnfilteredDetails = unfiltered;
    render(result, row);
  }

  const selectionKey = () => JSON.stringify([state.lastRow ? rowIdOf(state.lastRow) : null, state.selectedTargetId, state.selectedAttackerIds]);

  function refreshDetailsView(seqArg) {
    const seq = seqArg == null ? ++state.openSeq : seqArg;
    const load = { seq, failed: false, refreshRequested: false, promise: null };
    state.activeLoad = load;
    const key = selectionKey();
    load.promise = (async () => {
      try {
        await loadDetailsView(load);
        if (seq === state.openSeq) state.renderedKey = key;
      } catch (err) {
        load.failed = true;
        if (err === DETAILS_CANCELLED || seq !== state.openSeq) return;
        log(`Details load failed: ${err && err.message ? err.message : err}`);
        // A failed refresh keeps the figures of the same selection; another selection never shows them.
        if (!(state.lastDetails && state.renderedKey === key)) {
          state.renderedKey = null;
          state.lastDetails = null;
          clearValues();
        }
      } finally {
        if (state.activeLoad === load) {
          state.activeLoad = null;
          if (load.refreshRequested && seq === state.openSeq) refresh();
        }
      }
    })();
    return load.promise;
  }

  function refresh() {
    if (!isOpen() || state.historyRecord) return Promise.resolve();
    if (state.activeLoad && state.activeLoad.seq === state.openSeq) {
      state.activeLoad.refreshRequested = true;
      return state.activeLoad.promise;
    }
    takeContext({ clearWhenMissing: false });
    syncSelectedAttackersFromLabel();
    // The first open of a window may come before any context: its title facts follow the first one that arrives.
    setTitleFacts();
    renderFightTitle();
    return refreshDetailsView(state.openSeq);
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
    updateGridColumns();
  }

  async function open(row, openOptions = {}) {
    const o = { force: false, defaultTargetAll: false, defaultTargetId: null, pin: true, ...(openOptions || {}) };
    const rowId = rowIdOf(row);
    setMode('dmg');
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
    renderFightTitle();
    showPanel();
    const cached = rowId != null ? state.detailsCacheByRowId.get(String(rowId).trim()) : null;
    if (cached) render(cached, row);
    else clearValues();
    const seq = ++state.openSeq;
    stopTimer();
    if (!state.historyRecord) state.timer = setInterval(() => refresh(), 2000);
    try {
      await refreshDetailsView(seq);
    } catch (err) {
      // a load's outcome is handled where it ends
    }
    return undefined;
  }

  function close({ keepPinned = false } = {}) {
    state.openSeq++;
    state.activeLoad = null;
    stopTimer();
    setMode('dmg');
    state.openedRowId = null;
    if (!keepPinned) setPinned(null);
    state.lastRow = null;
    state.currentRow = null;
    state.lastDetails = null;
    state.lastUnfilteredDetails = null;
    state.nameWidth = 0;
    panel.style.width = '';
    for (const tile of tiles) tile.el.style.display = '';
    panel.classList.remove('open');
    state.historyRecord = null;
    timeline.close();
    window._historyDetailsOverride = null;
    state.fightStartMs = 0;
    state.fightBossName = '';
    state.fightDungeonId = 0;
    state.fightMobCode = 0;
  }

  async function openHistoryFight(record) {
    if (!record || typeof record !== 'object') return;
    stopTimer();
    setMode('dmg');
    state.historyRecord = record;
    timeline.dropLiveBuffs();
    const seq = ++state.openSeq;
    state.openedRowId = null;
    setPinned(null);
    state.lastRow = null;
    state.nameWidth = 0;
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
    renderFightTitle();
    showPanel();
    clearValues();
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
    else timeline.renderBuffs();
  }

  // --- drawing -----------------------------------------------------------------------------------------
  function render(details, row) {
    if (!details) return;
    if (row && rowIdOf(row) != null) remember(rowIdOf(row), row.job);
    for (const a of Array.isArray(details.perActorStats) ? details.perActorStats : []) remember(a.actorId, a.job);
    for (const s of Array.isArray(details.skills) ? details.skills : []) remember(s.actorId, s.job);
    if (!state.selectedAttackerIds) state.lastUnfilteredDetails = details;
    if (!state.selectedAttackerLabel) state.selectedAttackerLabel = row && row.name ? String(row.name) : '';
    state.lastRow = row || null;
    state.lastDetails = details;
    renderFightTitle();
    renderPartyBars(details);
    renderStats(details);
    renderSkills(details);
    timeline.render(details);
    const id = rowIdOf(row);
    if (id != null) state.detailsCacheByRowId.set(String(id).trim(), details);
  }

  // Fight title: "Fight vs" boss, place, tier and start time, all as text.
  function formatFightDateTime(ms) {
    const n = Number(ms);
    if (!(n > 0)) return '';
    const d = new Date(n);
    if (Number.isNaN(d.getTime())) return '';
    const pad = (v) => String(v).padStart(2, '0');
    const date = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
    const hour = d.getHours() % 12 === 0 ? 12 : d.getHours() % 12;
    const clock = `${hour}:${pad(d.getMinutes())}`;
    const am = d.getHours() < 12;
    const i18n = window.i18n;
    const lang = i18n && typeof i18n.getLanguage === 'function' ? i18n.getLanguage() : 'en';
    if (lang === 'ko') return `${date} @ ${am ? '오전' : '오후'} ${clock}`;
    if (lang === 'zh-Hans' || lang === 'zh-Hant') return `${date} @ ${am ? '上午' : '下午'} ${clock}`;
    return `${date} @ ${clock} ${am ? 'AM' : 'PM'}`;
  }

  function renderFightTitle() {
    if (!titleEl) return;
    const summary = (state.selectedTargetId != null && targetById(state.selectedTargetId)) || state.detailsTargets[0] || null;
    const boss = state.fightBossName || (summary ? getTargetLabel(summary) : '');
    if (!boss) {
      titleEl.replaceChildren();
      return;
    }
    const i18n = window.i18n || {};
    let place = state.fightDungeonId > 0 && typeof i18n.getDungeonName === 'function' ? i18n.getDungeonName(state.fightDungeonId) : '';
    let tier = state.fightDungeonId > 0 && typeof i18n.getDungeonDifficulty === 'function' ? i18n.getDungeonDifficulty(state.fightDungeonId) : null;
    if (state.fightMobCode > 0) {
      if (!place && typeof i18n.getNpcCategory === 'function') place = i18n.getNpcCategory(state.fightMobCode);
      const level = typeof i18n.getNpcLevel === 'function' ? i18n.getNpcLevel(state.fightMobCode) : '';
      if (level) tier = { key: 'level', label: level };
    }
    const parts = [document.createTextNode(`${t('details.fightVs', 'Fight vs')} `), make('span', 'fightTitleBossName', boss)];
    if (place) parts.push(document.createTextNode(' '), make('span', 'fightTitleDungeon', place));
    if (tier && tier.label) parts.push(document.createTextNode(' '), make('span', `difficultyBadge difficulty-${tier.key}`, tier.label));
    const when = formatFightDateTime(state.fightStartMs);
    if (when) parts.push(document.createTextNode(` - ${when}`));
    titleEl.replaceChildren(...parts);
  }

  // --- party bars ---
  function buildPartyBarStats(details) {
    const entries = [];
    let battleTime = 0;
    if (state.detailsMode === 'heal') {
      const source = state.lastUnfilteredDetails || state.lastDetails || details;
      const sums = new Map();
      for (const h of (source && Array.isArray(source.healSkills)) ? source.healSkills : []) {
        const id = Number(h.actorId);
        if (id > 0) sums.set(id, (sums.get(id) || 0) + (Number(h.dmg) || 0));
      }
      const total = [...sums.values()].reduce((a, b) => a + b, 0);
      for (const [id, amount] of sums) entries.push({ actorId: id, job: classOf(id), amount, share: total > 0 ? (amount / total) * 100 : 0 });
      battleTime = Number(details && details.battleTimeMs) || 0;
    } else {
      const chosen = state.selectedTargetId != null ? targetById(state.selectedTargetId) : null;
      const targets = chosen ? [chosen] : listedTargets();
      const sums = new Map();
      for (const tg of targets) {
        const map = tg.actorDamage;
        if (!map || typeof map !== 'object') continue;
        battleTime = Math.max(battleTime, Number(tg.battleTime) || 0);
        for (const [k, v] of Object.entries(map)) {
          const id = Number(k);
          if (id > 0) sums.set(id, (sums.get(id) || 0) + (Number(v) || 0));
        }
      }
      const total = [...sums.values()].reduce((a, b) => a + b, 0);
      for (const [id, amount] of sums) {
        if (amount > 0) entries.push({ actorId: id, job: classOf(id), amount, share: total > 0 ? (amount / total) * 100 : 0 });
      }
    }
    entries.sort((a, b) => b.amount - a.amount);
    if (entries.length) return { entries, battleTime };
    const fallback = (details && Array.isArray(details.perActorStats) ? details.perActorStats : [])
      .filter((a) => Number(a.actorId) > 0)
      .map((a) => ({ actorId: Number(a.actorId), job: a.job || classOf(a.actorId), amount: Number(a.totalDmg) || 0, share: Number(a.contributionPct) || 0 }));
    return { entries: fallback, battleTime: Number(details && details.battleTimeMs) || 0 };
  }

  const CROWN_PATH = 'M3 7l4.2 3L12 4l4.8 6L21 7l-1.8 10H4.8L3 7z';
  const isCjkText = (s) => /[\u3400-\u9FFF\uF900-\uFAFF]/.test(s);

  function renderPartyBars(details) {
    if (!partyEl) return;
    const { entries, battleTime: given } = buildPartyBarStats(details);
    partyEl.replaceChildren();
    if (!entries.length) return;
    const shown = entries.slice(0, 8);
    const top = Math.max(1, ...shown.map((e) => e.amount));
    const battleTime = given || Number(state.lastDetails && state.lastDetails.battleTimeMs) || 0;
    const suffix = t('meter.dpsSuffix', '/s');
    const selected = state.selectedAttackerIds;
    const allBar = make('div', `detailsPartyBar${selected ? '' : ' isSelected'}`);
    const allFill = make('div', 'detailsPartyBarFill');
    allFill.style.transform = 'scaleX(1)';
    const allContent = make('div', 'detailsPartyBarContent');
    allContent.appendChild(make('span', 'detailsPartyBarName', t('details.all', 'All')));
    allBar.append(allFill, allContent);
    allBar.addEventListener('click', () => selectPlayer(null));
    partyEl.appendChild(allBar);
    for (const e of shown) {
      const isSelected = Boolean(selected && selected.includes(e.actorId));
      const bar = make('div', `detailsPartyBar${isSelected ? ' isSelected' : ''}`);
      bar.dataset.actorId = String(e.actorId);
      const fill = make('div', 'detailsPartyBarFill');
      fill.style.transform = `scaleX(${Math.max(0, Math.min(1, e.amount / top))})`;
      const content = make('div', 'detailsPartyBarContent');
      if (e.job) {
        const icon = make('img', 'detailsPartyBarIcon');
        icon.alt = e.job;
        icon.addEventListener('error', () => { icon.style.display = 'none'; });
        icon.src = `./assets/${e.job}.png`;
        content.appendChild(icon);
      }
      const label = actorName(e.actorId);
      const actor = state.detailsActors.get(e.actorId);
      const supporter = Boolean(actor && actor.isSupporter);
      const name = make('span', 'detailsPartyBarName', label);
      if (isCjkText(label)) name.classList.add('isCjk');
      if (supporter) name.classList.add('isSupporter');
      const color = getDetailsJobColor(e.job);
      if (color) name.style.color = color;
      content.appendChild(name);
      if (supporter) {
        const badge = make('span', 'supporterBadge');
        badge.setAttribute('aria-hidden', 'true');
        badge.style.display = 'inline-flex';
        const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        svg.setAttribute('viewBox', '0 0 24 24');
        svg.setAttribute('width', '12');
        svg.setAttribute('height', '12');
        const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
        path.setAttribute('d', CROWN_PATH);
        path.setAttribute('fill', 'currentColor');
        svg.appendChild(path);
        badge.appendChild(svg);
        content.appendChild(badge);
      }
      const dps = battleTime > 0 ? `${formatDetailsCompact((e.amount / battleTime) * 1000)}${suffix}` : '-';
      content.append(
        make('span', 'detailsPartyBarDps', dps),
        make('span', 'detailsPartyBarDmg', formatDetailsCompact(e.amount)),
        make('span', 'detailsPartyBarPct', `${(Number(e.share) || 0).toFixed(1)}%`),
      );
      bar.append(fill, content);
      bar.addEventListener('click', () => selectPlayer(isSelected && selected.length === 1 ? null : e.actorId));
      partyEl.appendChild(bar);
    }
  }

  function selectPlayer(actorId) {
    if (actorId == null) {
      state.selectedAttackerIds = null;
      state.selectedAttackerLabel = t('details.all', 'All');
    } else {
      state.selectedAttackerIds = [actorId];
      state.selectedAttackerLabel = actorName(actorId);
    }
    const selected = state.selectedAttackerIds;
    for (const bar of partyEl.querySelectorAll('.detailsPartyBar')) {
      const id = bar.dataset.actorId ? Number(bar.dataset.actorId) : null;
      bar.classList.toggle('isSelected', id == null ? !selected : Boolean(selected && selected.includes(id)));
    }
    refreshDetailsView();
  }

  // --- stat tiles ---
  const DAMAGE_TILES = [
    ['details.stats.totalDamage', 'Total Damage', (d) => formatDetailsCompact(d.totalDmg)],
    ['details.stats.contribution', 'Contribution', (d) => formatDetailsPercent(d.contributionPct)],
    ['details.stats.combatTime', 'Combat Time', (d) => d.combatTime || '-'],
    ['details.skills.hits', 'Casts', (d) => formatDetailsCount(d.totalHits)],
    ['details.stats.multiHitHits', 'Multi-Hits', (d) => formatDetailsPercent(d.multiHitPct)],
    ['details.stats.multiHitDamage', 'Multi-Hit Damage', (d) => formatDetailsCompact(d.multiHitDamage)],
    ['details.stats.critRate', 'Crit Rate', (d) => formatDetailsPercent(d.totalCritPct)],
    ['details.stats.perfectRate', 'Perfect Rate', (d) => formatDetailsPercent(d.totalPerfectPct)],
    ['details.stats.doubleRate', 'Double Rate', (d) => formatDetailsPercent(d.totalDoublePct)],
    ['details.stats.parryRate', 'Parry Rate', (d) => formatDetailsPercent(d.totalParryPct)],
    ['details.stats.regen', 'Regen', (d) => formatDetailsCompact(d.totalRegen)],
  ];
  const HEAL_TILES = [
    ['details.stats.totalHealing', 'Total Healing', (d) => formatDetailsCompact(d.totalHeal)],
    ['details.stats.hps', 'HPS', (d) => d.healPerSecText || '-'],
    ['details.stats.combatTime', 'Combat Time', (d) => d.combatTime || '-'],
    ['details.stats.healTicks', 'Heal Ticks', (d) => formatDetailsCount(d.healTicks)],
    ['details.stats.hotTicks', 'HoT Ticks', (d) => formatDetailsCount(d.healHotTicks)],
    ['details.stats.healSkills', 'Skills', (d) => formatDetailsCount(d.healSkillCount)],
  ];
  const tiles = DAMAGE_TILES.map(() => {
    const el = make('div', 'stat');
    const label = make('p', 'label');
    const value = make('p', 'value', '-');
    el.append(label, value);
    if (statsEl) statsEl.appendChild(el);
    return { el, label, value };
  });
  const tileList = () => (state.detailsMode === 'heal' ? HEAL_TILES : DAMAGE_TILES);

  function labelTiles() {
    const list = tileList();
    tiles.forEach((tile, i) => {
      if (list[i]) tile.label.textContent = t(list[i][0], list[i][1]);
    });
  }

  function renderStats(details) {
    const list = tileList();
    const unfiltered = state.lastUnfilteredDetails;
    const split = state.detailsMode === 'dmg' && state.selectedAttackerIds && state.selectedAttackerIds.length > 0
      && unfiltered && unfiltered !== details;
    const color = state.selectedAttackerIds && state.selectedAttackerIds.length === 1 ? getDetailsJobColor(classOf(state.selectedAttackerIds[0])) : '';
    tiles.forEach((tile, i) => {
      const entry = list[i];
      tile.el.style.display = entry ? '' : 'none';
      if (!entry) return;
      tile.label.textContent = t(entry[0], entry[1]);
      tile.value.removeAttribute('style');
      if (!split) {
        tile.value.textContent = entry[2](details);
        return;
      }
      Object.assign(tile.value.style, { display: 'flex', gap: '3px', justifyContent: 'flex-end', alignItems: 'baseline' });
      const mine = make('span', '', entry[2](details));
      mine.style.fontWeight = '400';
      if (color) mine.style.color = color;
      const sep = make('span', '', ' / ');
      Object.assign(sep.style, { fontWeight: '400', opacity: '0.5' });
      const all = make('span', '', entry[2](unfiltered));
      all.style.fontWeight = '700';
      tile.value.replaceChildren(mine, sep, all);
    });
  }

  function clearValues() {
    for (const tile of tiles) {
      tile.value.removeAttribute('style');
      tile.value.textContent = '-';
    }
    for (const r of state.rows) hideRow(r);
  }

  // --- damage and heal mode ---
  const modeButtons = [...panel.querySelectorAll('.detailsModeBtn')];
  function applyModeHeaders() {
    const heal = state.detailsMode === 'heal';
    panel.classList.toggle('isHealMode', heal);
    const ftl = q('.fightTimeline');
    if (ftl) ftl.classList.toggle('isHealMode', heal);
    const headerTexts = heal
      ? { dmg: ['details.skills.heal', 'Heal', 'details.skills.healTooltip', 'Healing'], dmgpct: ['details.skills.healPct', 'H%', 'details.skills.healPctTooltip', 'Healing %'] }
      : { dmg: ['details.skills.dmg', 'Dmg', 'details.skills.dmgTooltip', 'Damage'], dmgpct: ['details.skills.dmgPct', 'D%', 'details.skills.dmgPctTooltip', 'Damage %'] };
    for (const [key, [labelKey, label, tipKey, tip]] of Object.entries(headerTexts)) {
      const cell = skillHeader && skillHeader.querySelector(`.cell.${key}`);
      if (!cell) continue;
      cell.dataset.i18n = labelKey;
      cell.dataset.i18nTip = tipKey;
      cell.textContent = t(labelKey, label);
      cell.dataset.tip = t(tipKey, tip);
    }
    const chartTitle = q('.ftlGroupDps .ftlGroupTitle');
    if (chartTitle) {
      const [key, text] = heal ? ['details.hpsChart', 'Healing per second'] : ['details.dpsChart', 'Damage per second'];
      chartTitle.dataset.i18n = key;
      chartTitle.textContent = t(key, text);
    }
    updateGridColumns();
  }

  function setMode(mode) {
    const next = mode === 'heal' ? 'heal' : 'dmg';
    const changed = next !== state.detailsMode;
    state.detailsMode = next;
    for (const btn of modeButtons) btn.classList.toggle('isActive', (btn.dataset.mode === 'heal' ? 'heal' : 'dmg') === next);
    applyModeHeaders();
    return changed;
  }

  for (const btn of modeButtons) {
    btn.addEventListener('click', () => {
      if (!setMode(btn.dataset.mode === 'heal' ? 'heal' : 'dmg') || !state.lastDetails) return;
      const d = state.lastDetails;
      renderPartyBars(d);
      renderStats(d);
      renderSkills(d);
      timeline.renderCharts(d);
    });
  }

  // --- skill table ---
  function visibleColumns() {
    const heal = state.detailsMode === 'heal';
    return GRID_COL_ORDER.filter((c) => !panel.classList.contains(`hide-col-${c.key}`) && (!heal || HEAL_COLUMNS.includes(c.key)));
  }

  function updateGridColumns() {
    if (!skillsBox) return;
    if (skillsEl) skillsBox.style.setProperty('--scrollbar-w', `${Math.max(0, skillsEl.offsetWidth - skillsEl.clientWidth)}px`);
    const cols = visibleColumns();
    const width = skillsBox.clientWidth;
    const tracks = cols.map((c) => {
      if (c.key !== 'name' || !state.nameWidth) return c.track;
      const cap = width > 0 ? Math.max(170, Math.round(width * 0.24)) : Infinity;
      return `${Math.min(state.nameWidth, cap)}px`;
    });
    skillsBox.style.setProperty('--skill-grid-cols', tracks.join(' '));
  }

  function groupRows(rows) {
    const groups = new Map();
    for (const r of rows) {
      const key = `${r.name}\u0000${r.isDot ? 1 : 0}`;
      const g = groups.get(key);
      if (!g) {
        groups.set(key, { ...r, specs: Array.isArray(r.specs) ? r.specs.map(Boolean) : undefined });
        continue;
      }
      if (g.actorId !== r.actorId) g.actorId = undefined;
      if (!g.job && r.job) g.job = r.job;
      for (const f of SKILL_SUM_FIELDS) g[f] = (Number(g[f]) || 0) + (Number(r[f]) || 0);
      g.minDmg = smallerMin(g.minDmg, r.minDmg);
      g.maxDmg = Math.max(Number(g.maxDmg) || 0, Number(r.maxDmg) || 0);
      if (Array.isArray(r.specs)) {
        const mine = Array.isArray(g.specs) ? g.specs : [];
        g.specs = [0, 1, 2, 3, 4].map((i) => Boolean(mine[i]) || Boolean(r.specs[i]));
      }
    }
    return [...groups.values()];
  }

  function sortedEntries(details) {
    const rows = state.detailsMode === 'heal' ? details.healSkills : details.skills;
    const entries = foldDotRows(groupRows(Array.isArray(rows) ? rows : []));
    return entries.sort((a, b) => compareSkillSort(a, b, state.sortKey, state.sortDir));
  }

  let measureCtx = null;
  function measureNames(entries) {
    if (!skillsEl || !entries.length) return;
    const style = getComputedStyle(skillsEl);
    measureCtx = measureCtx || document.createElement('canvas').getContext('2d');
    if (!measureCtx) return;
    const size = (parseFloat(style.fontSize) || 16) * 0.875 * 0.84;
    measureCtx.font = `700 ${size}px ${style.fontFamily}`;
    let longest = 0;
    for (const e of entries) longest = Math.max(longest, measureCtx.measureText(String(e.row.name || '')).width);
    const icon = parseFloat(getComputedStyle(panel).getPropertyValue('--details-skill-icon-size')) || 36;
    state.nameWidth = Math.ceil(icon + 6 + 14 + longest + 4);
    updateGridColumns();
  }

  const SKILL_CELL_KEYS = GRID_COL_ORDER.slice(1).map((c) => c.key);

  function makeRowCells(row, icons) {
    const fill = make('div', 'rowFill');
    const name = make('div', 'cell name');
    const icon = make('img', 'skillIcon isPlaceholder');
    icon.alt = '';
    icon.loading = 'lazy';
    icon.decoding = 'async';
    icon.referrerPolicy = 'no-referrer';
    icon.addEventListener('error', () => icons && icons.handleImgError && icons.handleImgError(icon));
    const toggle = make('span', 'dotToggle');
    const text = make('span', 'skillNameText');
    const spec = make('span', 'skillSpecIndicator');
    const dots = [0, 1, 2, 3, 4].map(() => spec.appendChild(make('span', 'specDot')));
    name.append(icon, toggle, text, spec);
    row.append(fill, name);
    const cells = {};
    for (const key of SKILL_CELL_KEYS) cells[key] = row.appendChild(make('div', `cell center ${key}`));
    return { fill, icon, toggle, text, spec, dots, cells };
  }

  function makeRow() {
    const el = make('div', 'skillRow');
    const r = { el, child: null, entry: null, ...makeRowCells(el, window.skillIcons) };
    el.addEventListener('click', () => {
      if (!r.entry || !r.entry.dot) return;
      const key = r.entry.row.name;
      if (state.openedDots.has(key)) state.openedDots.delete(key);
      else state.openedDots.add(key);
      if (state.lastDetails) renderSkills(state.lastDetails);
    });
    skillsEl.appendChild(el);
    state.rows.push(r);
    return r;
  }

  function hideRow(r) {
    r.el.style.display = 'none';
    r.fill.style.transform = 'scaleX(0)';
    r.icon.style.visibility = 'hidden';
    r.entry = null;
    if (r.child) r.child.el.style.display = 'none';
  }

  const share = (n, hits) => `${hits > 0 ? Math.round(((Number(n) || 0) / hits) * 100) : 0}%`;

  function fillCells(cells, figures, base) {
    const { row, dmg, hits, minDmg, maxDmg } = figures;
    cells.hit.textContent = String(Math.round(Number(row.time) || 0));
    cells.dmg.textContent = formatDetailsCompact(dmg);
    cells.dmgpct.textContent = `${base > 0 ? ((dmg / base) * 100).toFixed(1) : '0.0'}%`;
    for (const [key, field] of Object.entries(SHARE_COLUMNS)) cells[key].textContent = share(row[field], Number(row.time) || 0);
    cells.mdmg.textContent = formatDetailsCompact(Number(row.multiHitDamage) || 0);
    cells.miss.textContent = String(Number(row.miss) || 0);
    cells.resist.textContent = String(Number(row.resist) || 0);
    cells.regen.textContent = formatDetailsCompact(Number(row.regen) || 0);
    cells.mindmg.textContent = formatDetailsCompact(minDmg);
    cells.avgdmg.textContent = formatDetailsCompact(hits > 0 ? Math.round(dmg / hits) : 0);
    cells.maxdmg.textContent = formatDetailsCompact(maxDmg);
  }

  function nameColor(row) {
    const icons = window.skillIcons;
    return (icons && icons.getTheostoneNameColor ? icons.getTheostoneNameColor(row) : '')
      || getDetailsJobColor(row.job) || getDetailsJobColor(classOf(row.actorId)) || '';
  }

  function applyIcon(img, row) {
    const icons = window.skillIcons;
    if (icons && icons.applyIconToImage) icons.applyIconToImage(img, { code: String(row.code).replace(/-dot$/, ''), job: row.job || classOf(row.actorId) });
  }

  function renderSkills(details) {
    if (!skillsEl || !details) return;
    const entries = sortedEntries(details);
    const sum = entries.reduce((s, e) => s + e.combinedDmg, 0);
    const base = state.detailsMode === 'heal' ? sum : (Number(details.totalDmg) > 0 ? Number(details.totalDmg) : sum);
    measureNames(entries);
    while (state.rows.length < entries.length) makeRow();
    state.rows.forEach((r, i) => {
      const entry = entries[i];
      if (!entry) {
        hideRow(r);
        return;
      }
      r.entry = entry;
      const { row, dot } = entry;
      const opened = Boolean(dot && state.openedDots.has(row.name));
      r.el.style.display = '';
      r.el.classList.toggle('hasDotChild', Boolean(dot));
      r.el.classList.toggle('isDotExpanded', opened);
      r.el.style.cursor = dot ? 'pointer' : '';
      r.toggle.textContent = dot ? '\u25BC' : '';
      r.toggle.style.transform = dot && !opened ? 'rotate(-90deg)' : '';
      const hits = Number(row.time) || 0;
      const folded = dot && !opened;
      const dmg = (Number(row.dmg) || 0) + (folded ? Number(dot.dmg) || 0 : 0);
      fillCells(r.cells, {
        row,
        dmg,
        hits: hits + (folded ? Number(dot.time) || 0 : 0),
        minDmg: folded ? smallerMin(row.minDmg, dot.minDmg) : realMin(row.minDmg),
        maxDmg: folded ? Math.max(Number(row.maxDmg) || 0, Number(dot.maxDmg) || 0) : Number(row.maxDmg) || 0,
      }, base);
      r.fill.style.transform = `scaleX(${base > 0 ? Math.max(0, Math.min(1, dmg / base)) : 0})`;
      r.text.textContent = row.name || '';
      r.text.style.color = nameColor(row);
      applyIcon(r.icon, row);
      const specs = Array.isArray(row.specs) ? row.specs : [];
      r.spec.style.display = specs.some(Boolean) ? 'inline-flex' : '';
      r.dots.forEach((d, k) => d.classList.toggle('isActive', Boolean(specs[k])));
      renderDotChild(r, dot, opened, base);
    });
  }

  function renderDotChild(r, dot, opened, base) {
    if (!dot) {
      if (r.child) r.child.el.style.display = 'none';
      return;
    }
    if (!r.child) {
      const el = make('div', 'skillRow isDotChild');
      r.child = { el, ...makeRowCells(el, window.skillIcons) };
      r.child.text.style.fontStyle = 'italic';
    }
    if (r.child.el.previousElementSibling !== r.el) r.el.after(r.child.el);
    r.child.el.style.display = opened ? '' : 'none';
    r.child.text.textContent = `\u2022 ${dot.name || ''}`;
    r.child.text.style.color = nameColor(dot);
    applyIcon(r.child.icon, dot);
    const dmg = Number(dot.dmg) || 0;
    fillCells(r.child.cells, { row: dot, dmg, hits: Number(dot.time) || 0, minDmg: realMin(dot.minDmg), maxDmg: Number(dot.maxDmg) || 0 }, base);
  }

  if (skillHeader) {
    for (const cell of skillHeader.querySelectorAll('[data-sort-key]')) {
      cell.addEventListener('click', () => {
        const key = cell.dataset.sortKey;
        if (state.sortKey === key) state.sortDir = state.sortDir === 'asc' ? 'desc' : 'asc';
        else {
          state.sortKey = key;
          state.sortDir = key === 'name' ? 'asc' : 'desc';
        }
        for (const c of skillHeader.querySelectorAll('[data-sort-key]')) {
          const on = c === cell;
          c.classList.toggle('isSorted', on);
          if (on) c.dataset.sortDir = state.sortDir;
          else delete c.dataset.sortDir;
        }
        if (state.lastDetails) {
          renderSkills(state.lastDetails);
          timeline.renderCasts(state.lastDetails);
        }
      });
    }
  }
  if (skillsEl && skillHeader) skillsEl.addEventListener('scroll', () => { skillHeader.scrollLeft = skillsEl.scrollLeft; });

  function updateLabels() {
    labelTiles();
    renderFightTitle();
    applyModeHeaders();
  }

  // The lower half: chart, buffs and casts. Filled in by createDetailsTimeline when the page has it.
  const timeline = typeof createDetailsTimeline === 'function'
    ? createDetailsTimeline({ panel, state, classOf, actorName, getTargetLabel, compareSkillSort, sortedEntries, updateGridColumns, t })
    : { render() {}, renderCharts() {}, renderCasts() {}, renderBuffs() {}, dropLiveBuffs() {}, close() {} };

  if (opts.detailsClose) opts.detailsClose.addEventListener('click', () => close());
  if (opts.detailsBackBtn) {
    opts.detailsBackBtn.addEventListener('click', () => {
      close();
      if (typeof opts.onBack === 'function') opts.onBack();
    });
  }
  labelTiles();

  return {
    open,
    close,
    isOpen,
    isPinned: () => state.pinnedRowId != null,
    refresh,
    openHistoryFight,
    render,
    updateLabels,
    resetDetailsMode: () => setMode('dmg'),
    updateGridColumns,
  };
}

// --- the fight timeline: DPS chart, buffs and casts on one time axis -----------------------------------
const LANE_COLORS = ['#6aa6ff', '#ff7eb3', '#7be35a', '#ffc658', '#b580ff', '#5fcaff', '#ff6f4f', '#41d98a', '#e06bff', '#f2b94f',
  '#8fd3ff', '#ff4f7a', '#ffe062', '#7b6dff', '#52b35c'];
const LEGEND_PLAYERS = 6;
const MAX_CAST_LANES = 15;
const DETAILS_SPLIT_KEY = 'dpsMeter.detailsSplit';
const TIMELINE_SECTIONS_KEY = 'dpsMeter.timelineSections';

function ftlStepSec(seconds) {
  if (seconds > 600) return 120;
  if (seconds > 300) return 60;
  if (seconds > 120) return 30;
  if (seconds > 40) return 10;
  return 5;
}

function ftlTimeLabel(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The labels of the shared axis: every grid step short of 0.4 step before the end, then the end itself.
function ftlAxisTicks(lengthMs) {
  const length = Number(lengthMs) || 0;
  if (!(length > 0)) return [];
  const step = ftlStepSec(length / 1000) * 1000;
  const ticks = [];
  for (let ms = 0; ms < length - 0.4 * step; ms += step) ticks.push({ ms, end: false });
  ticks.push({ ms: length, end: true });
  return ticks.map((tk) => ({ ...tk, label: ftlTimeLabel(tk.ms / 1000), pct: (tk.ms / length) * 100 }));
}

function formatChartRate(value) {
  const v = Number(value) || 0;
  const trim = (n) => n.toFixed(1).replace(/\.0$/, '');
  if (v >= 1e6) return `${trim(v / 1e6)}M`;
  if (v >= 1e3) return v >= 1e4 ? `${Math.round(v / 1e3)}K` : `${trim(v / 1e3)}K`;
  return String(Math.round(v));
}

function smoothingWindowMs(battleMs) {
  return Math.min(15000, Math.max(5000, battleMs * 0.1));
}

function createDetailsTimeline(ctx) {
  const { panel, state, classOf, actorName, getTargetLabel, sortedEntries, t } = ctx;
  const root = panel.querySelector('.fightTimeline');
  const body = panel.querySelector('.detailsBody');
  if (!root) return { render() {}, renderCharts() {}, renderCasts() {}, renderBuffs() {}, dropLiveBuffs() {}, close() {} };
  const q = (sel) => root.querySelector(sel);
  const scroll = q('.fightTimelineScroll');
  const chartWrap = q('.dpsChartWrap');
  const chartCanvas = q('.dpsChartCanvas');
  const chartLegend = q('.dpsChartLegend');
  const chartAxis = q('.dpsChartXAxis');
  const castCanvas = q('.timelineCanvas');
  const castViewport = q('.timelineViewport');
  const castLegend = q('.timelineLegend');
  const castAxis = q('.timelineXAxis');
  const axis = q('.fightTimelineAxis');
  const axisLane = q('.fightTimelineAxisLane');
  const cursor = q('.fightTimelineCursor');
  const splitter = panel.querySelector('.detailsSplitter');
  const make = (tag, cls, text) => {
    const el = document.createElement(tag);
    if (cls) el.className = cls;
    if (text != null) el.textContent = text;
    return el;
  };
  let axisMs = 0;
  let axisTag = null;
  let liveBuffs = null;
  let buffsInFlight = false;
  const icons = new Map();
  let iconRedraw = 0;
  const buffTimeline = typeof createBuffTimeline === 'function' ? createBuffTimeline({ root, describeActor }) : null;

  function px(name, fallback) {
    const v = parseFloat(getComputedStyle(root).getPropertyValue(name));
    return Number.isFinite(v) ? v : fallback;
  }
  const textSize = () => parseFloat(getComputedStyle(root).fontSize) || 12;
  const heal = () => state.detailsMode === 'heal';
  const rowsOf = (d) => (d ? (heal() ? d.healSkills : d.skills) : null) || [];
  const colorOf = (actorId, index) => getDetailsJobColor(classOf(actorId)) || LANE_COLORS[index % LANE_COLORS.length];
  const isSelected = (id) => !state.selectedAttackerIds || state.selectedAttackerIds.includes(Number(id));

  function syncScrollbar() {
    if (scroll) root.style.setProperty('--ftl-sb', `${Math.max(0, scroll.offsetWidth - scroll.clientWidth)}px`);
  }

  function sizeCanvas(canvas, width, height) {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.ceil(width * ratio);
    canvas.height = Math.ceil(height * ratio);
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    const g = canvas.getContext('2d');
    if (g) g.setTransform(ratio, 0, 0, ratio, 0, 0);
    return g;
  }

  function emptyChart() {
    if (chartCanvas) sizeCanvas(chartCanvas, 0, 0);
    if (chartLegend) chartLegend.replaceChildren();
    if (chartAxis) chartAxis.replaceChildren();
  }

  function renderFightAxis(lengthMs) {
    axisMs = Number(lengthMs) > 0 ? Number(lengthMs) : 0;
    syncScrollbar();
    if (!axisLane) return;
    axisLane.replaceChildren();
    for (const tick of ftlAxisTicks(axisMs)) {
      const label = make('span', tick.end ? 'isEnd' : '', tick.label);
      label.style.left = `${tick.pct}%`;
      axisLane.appendChild(label);
    }
  }

  function legendLine(color, dashed) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('width', '22');
    svg.setAttribute('height', '12');
    const line = document.createElementNS('http://www.w3.org/2000/svg', 'line');
    for (const [k, v] of Object.entries({ x1: 1, y1: 6, x2: 21, y2: 6, stroke: color, 'stroke-width': 2 })) line.setAttribute(k, String(v));
    if (dashed) line.setAttribute('stroke-dasharray', dashed);
    svg.appendChild(line);
    return svg;
  }

  function legendItem(color, dashed, text, cls = 'legendItem') {
    const item = make('div', cls);
    const label = make('span', '', text);
    label.style.color = color;
    item.append(legendLine(color, dashed), label);
    return item;
  }

  function renderDpsChart(details) {
    if (!chartCanvas) return;
    const source = state.lastUnfilteredDetails || details;
    const rows = rowsOf(source);
    root.classList.toggle('noHealTiming', heal() && !rows.some((r) => Array.isArray(r.hitTimestamps) && r.hitTimestamps.length));
    const battle = detailsAxisMs(source) || detailsAxisMs(details);
    if (!(battle > 0) || !rows.length) {
      emptyChart();
      renderFightAxis(0);
      return;
    }
    const byActor = new Map();
    const all = [];
    for (const row of rows) {
      const id = Number(row.actorId);
      const times = Array.isArray(row.hitTimestamps) ? row.hitTimestamps : [];
      if (!(id > 0) || !times.length) continue;
      const each = (Number(row.dmg) || 0) / times.length;
      if (!byActor.has(id)) byActor.set(id, { id, hits: [], total: 0 });
      const actor = byActor.get(id);
      for (const time of times) {
        const hit = { time: Number(time) || 0, amount: each };
        actor.hits.push(hit);
        all.push(hit);
      }
      actor.total += Number(row.dmg) || 0;
    }
    if (!byActor.size) {
      emptyChart();
      renderFightAxis(battle);
      return;
    }
    all.sort((a, b) => a.time - b.time);
    const players = [...byActor.values()].sort((a, b) => b.total - a.total);
    const windowMs = smoothingWindowMs(battle);
    const times = Array.from({ length: 101 }, (_, i) => (i / 100) * battle);
    for (const p of players) {
      p.hits.sort((a, b) => a.time - b.time);
      p.samples = times.map((tm) => p.hits.reduce((s, h) => (h.time > tm - windowMs && h.time <= tm ? s + h.amount : s), 0) / (windowMs / 1000));
    }
    const gutter = px('--ftl-gutter', 300);
    const right = px('--ftl-right', 52);
    const size = textSize();
    const height = Math.max(px('--ftl-chart-h', 150), Math.round(12 * size));
    const width = chartWrap ? chartWrap.clientWidth || 300 : 300;
    const g = sizeCanvas(chartCanvas, width, height);
    if (!g) return;
    const top = 8;
    const plotH = height - 4 - top;
    const plotW = Math.max(1, width - gutter - right);
    const x = (tm) => gutter + (tm / battle) * plotW;
    const largest = Math.max(0, ...players.flatMap((p) => p.samples)) || 1;
    const pings = Array.isArray(details.pingHistory) ? details.pingHistory : [];
    const maxPing = Math.max(0, ...pings.map((p) => Number(p.pingMs) || 0)) || 1;
    g.clearRect(0, 0, width, height);
    g.lineWidth = 1;
    g.strokeStyle = 'rgba(255,255,255,0.06)';
    g.font = `${0.85 * size}px sans-serif`;
    g.textBaseline = 'middle';
    for (let k = 0; k <= 4; k++) {
      const y = Math.floor(top + (k / 4) * plotH) + 0.5;
      g.beginPath();
      g.moveTo(gutter, y);
      g.lineTo(gutter + plotW, y);
      g.stroke();
      g.fillStyle = 'rgba(255,255,255,0.5)';
      g.textAlign = 'right';
      g.fillText(formatChartRate(largest * (1 - k / 4)), gutter - 8, y);
      if (pings.length) {
        g.textAlign = 'left';
        g.fillText(`${Math.round(maxPing * (1 - k / 4))}ms`, gutter + plotW + 4, y);
      }
    }
    const step = ftlStepSec(battle / 1000) * 1000;
    for (let s = step; s < battle; s += step) {
      const vx = Math.floor(x(s)) + 0.5;
      g.beginPath();
      g.moveTo(vx, top);
      g.lineTo(vx, top + plotH);
      g.stroke();
    }
    const line = (points, color, widthPx, dash) => {
      g.beginPath();
      g.setLineDash(dash || []);
      g.strokeStyle = color;
      g.lineWidth = widthPx;
      points.forEach(([px0, py0], i) => (i ? g.lineTo(px0, py0) : g.moveTo(px0, py0)));
      g.stroke();
      g.setLineDash([]);
    };
    if (!heal() && all.length) {
      const total = all.reduce((s, h) => s + h.amount, 0) || 1;
      let cum = 0;
      let j = 0;
      const points = times.map((tm) => {
        while (j < all.length && all[j].time <= tm) cum += all[j++].amount;
        const share = Math.max(0, 1 - cum / total);
        return [x(tm), top + (1 - share) * plotH];
      });
      line(points, 'rgba(220,60,60,0.85)', 1.5, [3, 4]);
    }
    const colours = new Map(players.map((p, i) => [p.id, colorOf(p.id, i)]));
    const drawPlayer = (p, selected) => line(p.samples.map((r, i) => [x(times[i]), top + (1 - r / largest) * plotH]),
      selected ? colours.get(p.id) : `${colours.get(p.id)}bb`, selected ? 2 : 1.5, selected ? null : [5, 3]);
    for (const p of players) if (!isSelected(p.id)) drawPlayer(p, false);
    for (const p of players) if (isSelected(p.id)) drawPlayer(p, true);
    if (pings.length) {
      const pts = pings.map((p) => [x(Number(p.tsMs) || 0), top + (1 - (Number(p.pingMs) || 0) / maxPing) * plotH]);
      g.beginPath();
      g.setLineDash([2, 4]);
      g.strokeStyle = 'rgba(255,255,255,0.9)';
      g.lineWidth = 1.5;
      g.moveTo(pts[0][0], pts[0][1]);
      if (pts.length === 1) g.lineTo(pts[0][0], pts[0][1]);
      for (let i = 0; i + 1 < pts.length; i++) {
        const p0 = pts[Math.max(0, i - 1)];
        const p1 = pts[i];
        const p2 = pts[i + 1];
        const p3 = pts[Math.min(pts.length - 1, i + 2)];
        g.bezierCurveTo(p1[0] + (p2[0] - p0[0]) * 0.25, p1[1] + (p2[1] - p0[1]) * 0.25,
          p2[0] - (p3[0] - p1[0]) * 0.25, p2[1] - (p3[1] - p1[1]) * 0.25, p2[0], p2[1]);
      }
      g.stroke();
      g.setLineDash([]);
    }
    if (chartLegend) {
      const items = players.slice(0, LEGEND_PLAYERS).map((p) => legendItem(colours.get(p.id), isSelected(p.id) ? null : '5,3', actorName(p.id)));
      if (players.length > LEGEND_PLAYERS) {
        const more = make('div', 'legendItem legendMore', `+${players.length - LEGEND_PLAYERS}`);
        items.push(more);
      }
      if (!heal()) items.push(legendItem('rgba(220,60,60,0.9)', '3,4', t('details.chart.bossHp', 'Boss HP')));
      if (pings.length) items.push(legendItem('rgba(255,255,255,0.9)', '2,4', t('details.chart.ping', 'Ping')));
      chartLegend.replaceChildren(...items);
    }
    if (chartAxis) {
      chartAxis.style.padding = `0 ${right}px 0 ${gutter}px`;
      const labels = [];
      for (let s = 0; s < battle; s += step) labels.push(make('span', '', ftlTimeLabel(s / 1000)));
      labels.push(make('span', '', ftlTimeLabel(battle / 1000)));
      chartAxis.replaceChildren(...labels);
    }
    renderFightAxis(battle);
  }

  // --- casts ---
  function loadTimelineIcon(row) {
    const key = `${String(row.code).replace(/-dot$/, '')}:${row.isDot ? 1 : 0}`;
    if (icons.has(key)) return icons.get(key);
    const skillIcons = window.skillIcons;
    const list = skillIcons && skillIcons.getIconCandidates
      ? skillIcons.getIconCandidates({ code: String(row.code).replace(/-dot$/, ''), job: row.job || classOf(row.actorId), isDot: row.isDot }) : [];
    const entry = { img: null, ready: false, none: !list.length };
    icons.set(key, entry);
    if (entry.none) return entry;
    const img = new Image();
    img.crossOrigin = 'anonymous';
    entry.img = img;
    img.addEventListener('load', () => {
      entry.ready = true;
      if (!iconRedraw) {
        iconRedraw = requestAnimationFrame(() => {
          iconRedraw = 0;
          if (state.lastDetails) renderTimeline(state.lastDetails);
        });
      }
    });
    let i = 0;
    const next = () => {
      if (i >= list.length) return;
      const src = list[i++];
      if (!/^https?:/i.test(src)) {
        img.src = src;
        return;
      }
      const fetchBlob = skillIcons._fetchAsBlob ? skillIcons._fetchAsBlob(src) : Promise.resolve(undefined);
      fetchBlob.then((objectUrl) => (objectUrl ? (img.src = objectUrl) : next()), next);
    };
    img.addEventListener('error', next);
    next();
    return entry;
  }

  function renderTimeline(details) {
    if (!castCanvas) return;
    const rows = rowsOf(details);
    const battle = detailsAxisMs(state.lastUnfilteredDetails) || detailsAxisMs(details);
    const empty = () => {
      sizeCanvas(castCanvas, 0, 0);
      if (castLegend) castLegend.replaceChildren();
      if (castAxis) castAxis.replaceChildren();
    };
    if (!(battle > 0) || !rows.length) {
      empty();
      return;
    }
    const lanes = new Map();
    for (const row of rows) {
      const stamps = Array.isArray(row.hitTimestamps) ? row.hitTimestamps : [];
      if (!stamps.length) continue;
      const key = `${row.name}\u0000${row.isDot ? 1 : 0}`;
      if (!lanes.has(key)) lanes.set(key, { name: row.name, code: row.code, job: row.job || classOf(row.actorId), isDot: row.isDot, times: [], dmg: 0, first: row });
      const lane = lanes.get(key);
      lane.times.push(...stamps.map(Number));
      lane.dmg += Number(row.dmg) || 0;
    }
    const list = [...lanes.values()]
      .sort((a, b) => compareSkillSort({ row: { ...a.first, dmg: a.dmg } }, { row: { ...b.first, dmg: b.dmg } }, state.sortKey, state.sortDir))
      .slice(0, MAX_CAST_LANES);
    if (!list.length) {
      empty();
      return;
    }
    for (const lane of list) lane.times.sort((a, b) => a - b);
    const size = textSize();
    const gutter = px('--ftl-gutter', 300);
    const right = px('--ftl-right', 52);
    const hitIcon = Math.max(20, Math.round(1.55 * size));
    const laneH = hitIcon + 8;
    const labelIcon = Math.max(18, Math.round(1.35 * size));
    const width = Math.max(gutter + right + 100, castViewport ? castViewport.clientWidth : 0);
    const laneW = width - gutter - right;
    const height = list.length * laneH;
    const g = sizeCanvas(castCanvas, width, height);
    if (!g) return;
    g.clearRect(0, 0, width, height);
    list.forEach((lane, i) => {
      g.fillStyle = i % 2 === 0 ? 'rgba(255,255,255,0.03)' : 'rgba(0,0,0,0.1)';
      g.fillRect(0, i * laneH, width, laneH);
    });
    const step = ftlStepSec(battle / 1000) * 1000;
    g.strokeStyle = 'rgba(255,255,255,0.08)';
    g.lineWidth = 1;
    for (let s = step; s < battle; s += step) {
      const vx = Math.floor(gutter + (s / battle) * laneW) + 0.5;
      g.beginPath();
      g.moveTo(vx, 0);
      g.lineTo(vx, height);
      g.stroke();
    }
    g.font = `${size}px Bahnschrift, 'Segoe UI', sans-serif`;
    g.textBaseline = 'middle';
    g.textAlign = 'left';
    const maxName = gutter - 12 - labelIcon - 8 - 12;
    list.forEach((lane, i) => {
      const color = LANE_COLORS[i % LANE_COLORS.length];
      const y0 = i * laneH;
      const icon = loadTimelineIcon(lane);
      const ly = y0 + (laneH - labelIcon) / 2;
      if (icon.ready) g.drawImage(icon.img, 12, ly, labelIcon, labelIcon);
      else {
        g.globalAlpha = 0.7;
        g.fillStyle = color;
        g.fillRect(12, ly, labelIcon, labelIcon);
        g.globalAlpha = 1;
      }
      let name = lane.name || `Skill ${lane.code}`;
      if (g.measureText(name).width > maxName) {
        while (name.length > 1 && g.measureText(`${name}…`).width > maxName) name = name.slice(0, -1);
        name = `${name}…`;
      }
      g.fillStyle = 'rgba(255,255,255,0.86)';
      g.fillText(name, 12 + labelIcon + 8, y0 + laneH / 2);
      for (const tm of lane.times) {
        const hx = gutter + (tm / battle) * laneW;
        if (icon.none) {
          g.globalAlpha = 0.8;
          g.fillStyle = color;
          g.beginPath();
          g.arc(hx, y0 + 4 + hitIcon / 2, 5, 0, Math.PI * 2);
          g.fill();
        } else if (icon.ready) {
          g.globalAlpha = 1;
          g.drawImage(icon.img, hx - hitIcon / 2, y0 + 4, hitIcon, hitIcon);
        } else {
          g.globalAlpha = 0.6;
          g.fillStyle = color;
          g.fillRect(hx - hitIcon / 2, y0 + 4, hitIcon, hitIcon);
        }
      }
      g.globalAlpha = 1;
    });
    if (castLegend) castLegend.replaceChildren(...list.map((lane) => make('span', 'legendItem', lane.name || `Skill ${lane.code}`)));
    if (castAxis) {
      const count = Math.min(12, Math.ceil(battle / step) + 1);
      castAxis.replaceChildren(...Array.from({ length: count + 1 }, (_, i) => make('span', '', ftlTimeLabel(((i / count) * battle) / 1000))));
    }
  }

  // --- buffs ---
  function buffTarget() {
    if (state.historyRecord) return Number(state.historyRecord.targetId) > 0 ? Number(state.historyRecord.targetId) : null;
    const id = state.selectedTargetId != null ? Number(state.selectedTargetId) : Number(state.detailsContext && state.detailsContext.currentTargetId);
    return id > 0 ? id : null;
  }

  function ownName(actor) {
    const nick = typeof actor.nickname === 'string' ? actor.nickname.trim() : '';
    return Boolean(nick) && !nick.includes('*') && !nick.startsWith('#');
  }

  function buffPlayer(targetId) {
    if (state.selectedAttackerIds && state.selectedAttackerIds.length === 1) return state.selectedAttackerIds[0];
    const actors = [...state.detailsActors.values()];
    if (!actors.length) return null;
    const local = window._dpsApp && Number(window._dpsApp.localPlayerId);
    if (!state.historyRecord && local > 0 && state.detailsActors.has(local)) return local;
    const named = actors.filter(ownName);
    if (named.length === 1) return Number(named[0].actorId);
    const summary = state.detailsTargets.find((tg) => Number(tg.targetId) === Number(targetId));
    let best = actors[0];
    let most = 0;
    for (const a of actors) {
      const dmg = summary && summary.actorDamage ? Number(summary.actorDamage[String(a.actorId)] ?? summary.actorDamage[a.actorId]) || 0 : 0;
      if (dmg > most) {
        most = dmg;
        best = a;
      }
    }
    return Number(best.actorId);
  }

  function describeActor(id) {
    const actor = state.detailsActors.get(Number(id));
    if (!actor) return null;
    const job = actor.job || classOf(id);
    return { name: actorName(id), job, color: getDetailsJobColor(job) };
  }

  function showBuffs() {
    if (!buffTimeline) return;
    const targetId = buffTarget();
    const summary = state.detailsTargets.find((tg) => Number(tg.targetId) === Number(targetId));
    const next = {
      targetId,
      targetName: (summary && getTargetLabel(summary)) || state.fightBossName,
      playerId: buffPlayer(targetId),
      actorIds: [...state.detailsActors.keys()],
    };
    const record = state.historyRecord;
    if (record) {
      next.older = !Array.isArray(record.buffs);
      next.tracks = Array.isArray(record.buffs) ? record.buffs : [];
      next.durationMs = axisMs || Number(record.durationMs) || 0;
    } else {
      const answer = liveBuffs && targetId != null && Number(liveBuffs.targetId) === targetId ? liveBuffs : null;
      next.tracks = answer ? (Array.isArray(answer.buffs) ? answer.buffs : []) : (targetId != null ? undefined : []);
      next.durationMs = axisMs || (answer ? Number(answer.durationMs) || 0 : 0);
      next.loading = targetId != null && !answer;
    }
    buffTimeline.setData(next);
  }

  function renderBuffs() {
    showBuffs();
    const targetId = buffTarget();
    if (state.historyRecord || buffsInFlight || targetId == null) return;
    const data = window.dpsData;
    if (!data || typeof data.getFightBuffs !== 'function') return;
    buffsInFlight = true;
    const seq = state.openSeq;
    Promise.resolve(data.getFightBuffs(targetId)).then((answer) => {
      if (seq !== state.openSeq || state.historyRecord) return;
      liveBuffs = answer && typeof answer === 'object' ? answer : { targetId, durationMs: 0, buffs: [] };
      showBuffs();
    }, () => {}).finally(() => { buffsInFlight = false; });
  }

  // --- cursor, splitter, sections, size ---
  if (scroll) {
    scroll.addEventListener('pointermove', (event) => {
      const gutter = px('--ftl-gutter', 300);
      const right = px('--ftl-right', 52);
      const rect = scroll.getBoundingClientRect();
      const xPos = event.clientX - rect.left;
      const span = scroll.clientWidth - right - gutter;
      if (!(axisMs > 0) || span <= 0 || xPos < gutter || xPos > gutter + span) {
        hideCursor();
        return;
      }
      if (!axisTag && axis) {
        axisTag = make('span', 'fightTimelineAxisTag');
        axisTag.hidden = true;
        axis.appendChild(axisTag);
      }
      cursor.hidden = false;
      cursor.style.left = `${Math.round(xPos)}px`;
      cursor.style.height = `${scroll.scrollHeight}px`;
      axisTag.hidden = false;
      axisTag.style.left = `${Math.round(xPos)}px`;
      axisTag.textContent = ftlTimeLabel((((xPos - gutter) / span) * axisMs) / 1000);
    });
    scroll.addEventListener('pointerleave', () => hideCursor());
  }
  function hideCursor() {
    if (cursor) cursor.hidden = true;
    if (axisTag) axisTag.hidden = true;
  }

  function applySplit(value) {
    let share = Number(value);
    if (!Number.isFinite(share) || share === 0) share = 0.52;
    share = Math.round(Math.min(0.8, Math.max(0.2, share)) * 1000) / 1000;
    if (body) {
      body.style.setProperty('--details-top', `${share}fr`);
      body.style.setProperty('--details-bottom', `${Math.round((1 - share) * 1000) / 1000}fr`);
    }
    if (splitter) splitter.dataset.split = String(share);
    return share;
  }
  const storeSplit = (share) => {
    try {
      window.localStorage.setItem(DETAILS_SPLIT_KEY, String(share));
    } catch (err) {
      // not kept
    }
  };
  let storedSplit = null;
  try {
    storedSplit = window.localStorage.getItem(DETAILS_SPLIT_KEY);
  } catch (err) {
    storedSplit = null;
  }
  applySplit(storedSplit);
  if (splitter && body) {
    splitter.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      try {
        splitter.setPointerCapture(event.pointerId);
      } catch (err) {
        // capture is a nicety
      }
      splitter.classList.add('isDragging');
      const box = body.getBoundingClientRect();
      let last = null;
      const move = (e) => { last = applySplit((e.clientY - box.top) / Math.max(1, box.height)); };
      const end = () => {
        splitter.removeEventListener('pointermove', move);
        splitter.removeEventListener('pointerup', end);
        splitter.removeEventListener('pointercancel', end);
        splitter.classList.remove('isDragging');
        if (last != null) storeSplit(last);
      };
      splitter.addEventListener('pointermove', move);
      splitter.addEventListener('pointerup', end);
      splitter.addEventListener('pointercancel', end);
    });
    splitter.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
      event.preventDefault();
      const current = Number(splitter.dataset.split) || 0.52;
      storeSplit(applySplit(current + (event.key === 'ArrowUp' ? -0.04 : 0.04)));
    });
  }

  const sections = { dps: true, buffs: true, casts: true };
  try {
    const stored = JSON.parse(window.localStorage.getItem(TIMELINE_SECTIONS_KEY));
    if (stored && typeof stored === 'object') for (const k of Object.keys(sections)) if (typeof stored[k] === 'boolean') sections[k] = stored[k];
  } catch (err) {
    // all shown
  }
  const chips = [...root.querySelectorAll('[data-ftl-section]')];
  function applySections() {
    for (const k of Object.keys(sections)) root.classList.toggle(`hide-${k}`, !sections[k]);
    for (const chip of chips) {
      const on = sections[chip.dataset.ftlSection] !== false;
      chip.classList.toggle('isActive', on);
      chip.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
  }
  applySections();
  for (const chip of chips) {
    chip.addEventListener('click', () => {
      const k = chip.dataset.ftlSection;
      if (!(k in sections)) return;
      sections[k] = !sections[k];
      applySections();
      try {
        window.localStorage.setItem(TIMELINE_SECTIONS_KEY, JSON.stringify(sections));
      } catch (err) {
        // not kept
      }
      if (sections[k] && state.lastDetails) {
        if (k === 'dps') renderDpsChart(state.lastDetails);
        if (k === 'casts') renderTimeline(state.lastDetails);
      }
    });
  }

  if (typeof ResizeObserver === 'function') {
    let lastWidth = 0;
    let frame = 0;
    new ResizeObserver(() => {
      const width = root.clientWidth;
      if (!(width > 0) || width === lastWidth) return;
      lastWidth = width;
      syncScrollbar();
      ctx.updateGridColumns();
      if (!state.lastDetails || frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (state.lastDetails) renderCharts(state.lastDetails);
      });
    }).observe(root);
  }

  function renderCharts(details) {
    renderDpsChart(details);
    renderTimeline(details);
  }

  return {
    render(details) {
      renderCharts(details);
      renderBuffs();
    },
    renderCharts,
    renderCasts: renderTimeline,
    renderBuffs,
    dropLiveBuffs() { liveBuffs = null; },
    close() {
      liveBuffs = null;
      hideCursor();
      if (buffTimeline) buffTimeline.clear();
    },
  };
}
