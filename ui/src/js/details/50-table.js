// The skill table: its columns, rows grouped by name with their damage over time folded under them,
// sorting by header, and the grid that the visible columns make.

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
// The column gap of header and rows (the style sheet's), and the smallest size the table is drawn at to fit.
const SKILL_COLUMN_GAP = 8;
const SKILL_FIT_MIN = 0.8;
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

// Rows of one skill name (its DoT apart) as one: counts added, the smallest real minimum, the largest
// maximum, a spec on where any row has it; the actor kept only when all rows share it.
function groupSkillRows(rows) {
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

const skillShareText = (n, hits) => `${hits > 0 ? Math.round(((Number(n) || 0) / hits) * 100) : 0}%`;

// The texts of a skill row's cells, by column key; `base` is the damage the D% column is a share of.
function skillCellTexts({ row, dmg, hits, minDmg, maxDmg }, base) {
  const texts = {
    hit: String(Math.round(Number(row.time) || 0)),
    dmg: formatDetailsCompact(dmg),
    dmgpct: `${base > 0 ? ((dmg / base) * 100).toFixed(1) : '0.0'}%`,
  };
  for (const [key, field] of Object.entries(SHARE_COLUMNS)) texts[key] = skillShareText(row[field], Number(row.time) || 0);
  Object.assign(texts, {
    mdmg: formatDetailsCompact(Number(row.multiHitDamage) || 0),
    miss: String(Number(row.miss) || 0),
    resist: String(Number(row.resist) || 0),
    regen: formatDetailsCompact(Number(row.regen) || 0),
    mindmg: formatDetailsCompact(minDmg),
    avgdmg: formatDetailsCompact(hits > 0 ? Math.round(dmg / hits) : 0),
    maxdmg: formatDetailsCompact(maxDmg),
  });
  return texts;
}

function createDetailsTable(view) {
  const { opts, panel, state, q, make, classOf } = view;
  const skillsEl = opts.skillsListEl;
  const skillsBox = q('.detailsSkills');
  const skillHeader = q('.skillHeader');

  function visibleColumns() {
    const heal = state.detailsMode === 'heal';
    return GRID_COL_ORDER.filter((c) => !panel.classList.contains(`hide-col-${c.key}`) && (!heal || HEAL_COLUMNS.includes(c.key)));
  }

  // The width of one ch of the figures at full size (the rows' font before any fit).
  function figureCh() {
    if (!skillsEl) return 0;
    const style = getComputedStyle(skillsEl);
    measureCtx = measureCtx || document.createElement('canvas').getContext('2d');
    if (!measureCtx) return 0;
    measureCtx.font = `${(parseFloat(style.fontSize) || 16) * 0.875}px ${style.fontFamily}`;
    return measureCtx.measureText('0').width;
  }

  // The width each visible header's label takes: a column is never narrower than its heading.
  function headerWidths(cols) {
    const out = {};
    if (!skillHeader) return out;
    for (const c of cols) {
      const cell = skillHeader.querySelector(`.cell.${c.key}`);
      if (!cell || !cell.firstChild) continue;
      const range = document.createRange();
      range.selectNodeContents(cell);
      out[c.key] = Math.ceil(range.getBoundingClientRect().width);
    }
    return out;
  }

  // The name column's track at a fit: its icon and arrow keep their size, the name shrinks; capped.
  const nameTrack = (fit, cap) => Math.min(Math.ceil(state.nameWidth - state.nameTextWidth * (1 - fit)), cap);

  // How much smaller the table is drawn so that the visible columns at their least widths fit the rows'
  // width: 1 when they fit, never below SKILL_FIT_MIN (past that the table scrolls sideways). Gaps, icons
  // and headings keep their size; the figures, the ch widths and the names shrink.
  function fitFactor(cols, heads, cap) {
    if (!skillsEl) return 1;
    const pad = getComputedStyle(skillsEl);
    const room = skillsEl.clientWidth - (parseFloat(pad.paddingLeft) || 0) - (parseFloat(pad.paddingRight) || 0) - 2;
    const ch = figureCh();
    if (!(room > 0) || !(ch > 0)) return 1;
    const need = (fit) => cols.reduce((sum, c) => {
      if (c.key === 'name') return sum + (state.nameWidth ? nameTrack(fit, cap) : 90);
      const least = /^minmax\(([\d.]+)ch/.exec(c.track);
      return sum + Math.max(least ? Number(least[1]) * ch * fit : 0, heads[c.key] || 0);
    }, Math.max(0, cols.length - 1) * SKILL_COLUMN_GAP);
    if (need(1) <= room) return 1;
    if (need(SKILL_FIT_MIN) >= room) return SKILL_FIT_MIN;
    let lo = SKILL_FIT_MIN;
    let hi = 1;
    for (let i = 0; i < 12; i++) {
      const mid = (lo + hi) / 2;
      if (need(mid) <= room) lo = mid;
      else hi = mid;
    }
    return Math.floor(lo * 1000) / 1000;
  }

  function updateGridColumns() {
    if (!skillsBox) return;
    if (skillsEl) skillsBox.style.setProperty('--scrollbar-w', `${Math.max(0, skillsEl.offsetWidth - skillsEl.clientWidth)}px`);
    const cols = visibleColumns();
    const width = skillsBox.clientWidth;
    const cap = width > 0 ? Math.max(170, Math.round(width * 0.24)) : Infinity;
    const heads = headerWidths(cols);
    const fit = fitFactor(cols, heads, cap);
    const tracks = cols.map((c) => {
      if (c.key === 'name') return state.nameWidth ? `${nameTrack(fit, cap)}px` : c.track;
      return heads[c.key] ? c.track.replace(/^minmax\(([\d.]+ch)/, `minmax(max($1, ${heads[c.key]}px)`) : c.track;
    });
    skillsBox.style.setProperty('--skill-fit', String(fit));
    skillsBox.style.setProperty('--skill-grid-cols', tracks.join(' '));
    if (fit < 1) settleFit(fit);
  }

  // The estimate above measures the figures in a canvas; the engine's own layout decides. While the header
  // (as wide as the rows) still sticks out of the table, the figures are drawn a little smaller again.
  function settleFit(start) {
    if (!skillHeader || !skillsEl) return;
    let fit = start;
    for (let i = 0; i < 4 && fit > SKILL_FIT_MIN; i++) {
      const over = skillHeader.offsetWidth - skillsEl.offsetWidth;
      if (!(over > 0.5)) return;
      fit = Math.max(SKILL_FIT_MIN, Math.floor(fit * (1 - (1.5 * over) / skillHeader.offsetWidth) * 1000) / 1000);
      skillsBox.style.setProperty('--skill-fit', String(fit));
    }
  }

  function sortedEntries(details) {
    const rows = state.detailsMode === 'heal' ? details.healSkills : details.skills;
    const entries = foldDotRows(groupSkillRows(Array.isArray(rows) ? rows : []));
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
    state.nameTextWidth = longest;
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
    setDetailsStyle(r.el, 'display', 'none');
    setDetailsStyle(r.fill, 'transform', 'scaleX(0)');
    if (r.icon.style.visibility !== 'hidden') r.icon.style.visibility = 'hidden';  // the icon loader shows it again
    r.entry = null;
    if (r.child) setDetailsStyle(r.child.el, 'display', 'none');
  }

  function fillCells(cells, figures, base) {
    for (const [key, text] of Object.entries(skillCellTexts(figures, base))) setDetailsText(cells[key], text);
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
      setDetailsStyle(r.el, 'display', '');
      r.el.classList.toggle('hasDotChild', Boolean(dot));
      r.el.classList.toggle('isDotExpanded', opened);
      setDetailsStyle(r.el, 'cursor', dot ? 'pointer' : '');
      setDetailsText(r.toggle, dot ? '\u25BC' : '');
      setDetailsStyle(r.toggle, 'transform', dot && !opened ? 'rotate(-90deg)' : '');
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
      setDetailsStyle(r.fill, 'transform', `scaleX(${base > 0 ? Math.max(0, Math.min(1, dmg / base)) : 0})`);
      setDetailsText(r.text, row.name || '');
      setDetailsStyle(r.text, 'color', nameColor(row));
      applyIcon(r.icon, row);
      const specs = Array.isArray(row.specs) ? row.specs : [];
      setDetailsStyle(r.spec, 'display', specs.some(Boolean) ? 'inline-flex' : '');
      r.dots.forEach((d, k) => d.classList.toggle('isActive', Boolean(specs[k])));
      renderDotChild(r, dot, opened, base);
    });
  }

  function renderDotChild(r, dot, opened, base) {
    if (!dot) {
      if (r.child) setDetailsStyle(r.child.el, 'display', 'none');
      return;
    }
    if (!r.child) {
      const el = make('div', 'skillRow isDotChild');
      r.child = { el, ...makeRowCells(el, window.skillIcons) };
      r.child.text.style.fontStyle = 'italic';
    }
    if (r.child.el.previousElementSibling !== r.el) r.el.after(r.child.el);
    setDetailsStyle(r.child.el, 'display', opened ? '' : 'none');
    setDetailsText(r.child.text, `\u2022 ${dot.name || ''}`);
    setDetailsStyle(r.child.text, 'color', nameColor(dot));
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
          view.timeline.renderCasts(state.lastDetails);
        }
      });
    }
  }
  // The header is as wide as the rows, so it has nothing of its own to scroll: it is moved by the rows' offset.
  if (skillsEl && skillHeader) {
    skillsEl.addEventListener('scroll', () => {
      const x = skillsEl.scrollLeft;
      skillHeader.style.transform = x ? `translateX(${-x}px)` : '';
    });
  }

  return { updateGridColumns, renderSkills, sortedEntries, hideSkillRows() { for (const r of state.rows) hideRow(r); } };
}
