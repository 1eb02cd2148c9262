// The top of the details view: the fight title, the party bars (which select a player), the stat tiles and
// the damage/heal switch.

// A target's name: the NPC table's for its id, else the name the back end sent, else "Mob #" and the id.
function getDetailsTargetLabel(summary) {
  if (!summary) return '';
  const id = Number(summary.targetId);
  const i18n = window.i18n;
  let label = '';
  if (id > 0 && i18n && typeof i18n.getNpcName === 'function') label = i18n.getNpcName(id, '');
  if (!label) label = typeof summary.targetName === 'string' ? summary.targetName.trim() : '';
  return label || `Mob #${summary.targetId}`;
}

// The stat tiles of each mode: label key, English label and the value's text of a model.
const DETAILS_DAMAGE_TILES = [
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
const DETAILS_HEAL_TILES = [
  ['details.stats.totalHealing', 'Total Healing', (d) => formatDetailsCompact(d.totalHeal)],
  ['details.stats.hps', 'HPS', (d) => d.healPerSecText || '-'],
  ['details.stats.combatTime', 'Combat Time', (d) => d.combatTime || '-'],
  ['details.stats.healTicks', 'Heal Ticks', (d) => formatDetailsCount(d.healTicks)],
  ['details.stats.hotTicks', 'HoT Ticks', (d) => formatDetailsCount(d.healHotTicks)],
  ['details.stats.healSkills', 'Skills', (d) => formatDetailsCount(d.healSkillCount)],
];

function createDetailsHeader(view) {
  const { opts, panel, state, q, make, t, classOf, actorName, targetById, listedTargets } = view;
  const titleEl = opts.detailsFightTitleEl;
  const partyEl = opts.detailsPartyListEl;
  const statsEl = opts.detailsStatsEl;
  const skillHeader = q('.skillHeader');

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

  // What the title and the party bars last showed: a refresh that brings the same is not drawn again.
  let shownTitleKey = null;
  let shownPartyKey = null;

  function renderFightTitle() {
    if (!titleEl) return;
    const summary = (state.selectedTargetId != null && targetById(state.selectedTargetId)) || state.detailsTargets[0] || null;
    const boss = state.fightBossName || (summary ? getDetailsTargetLabel(summary) : '');
    if (!boss) {
      if (titleEl.firstChild) titleEl.replaceChildren();
      shownTitleKey = null;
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
    const key = JSON.stringify(parts.map((n) => [n.className || '', n.textContent]));
    if (key === shownTitleKey && titleEl.childNodes.length === parts.length) return;
    shownTitleKey = key;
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
    const shown = entries.slice(0, 8);
    const battleTime = given || Number(state.lastDetails && state.lastDetails.battleTimeMs) || 0;
    const selected = state.selectedAttackerIds;
    const key = JSON.stringify([selected, battleTime, t('details.all', 'All'), t('meter.dpsSuffix', '/s'),
      shown.map((e) => [e.actorId, e.job, e.amount, e.share, actorName(e.actorId),
        Boolean(state.detailsActors.get(e.actorId) && state.detailsActors.get(e.actorId).isSupporter)])]);
    if (key === shownPartyKey && partyEl.childElementCount === (shown.length ? shown.length + 1 : 0)) return;
    shownPartyKey = key;
    partyEl.replaceChildren();
    if (!entries.length) return;
    const top = Math.max(1, ...shown.map((e) => e.amount));
    const suffix = t('meter.dpsSuffix', '/s');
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
    view.refreshDetailsView();
  }

  // --- stat tiles ---
  const tiles = DETAILS_DAMAGE_TILES.map(() => {
    const el = make('div', 'stat');
    const label = make('p', 'label');
    const value = make('p', 'value', '-');
    el.append(label, value);
    if (statsEl) statsEl.appendChild(el);
    return { el, label, value };
  });
  const tileList = () => (state.detailsMode === 'heal' ? DETAILS_HEAL_TILES : DETAILS_DAMAGE_TILES);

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
      setDetailsStyle(tile.el, 'display', entry ? '' : 'none');
      if (!entry) return;
      setDetailsText(tile.label, t(entry[0], entry[1]));
      if (!split) {
        tile.splitKey = null;
        if (tile.value.hasAttribute('style')) tile.value.removeAttribute('style');
        // Read as text: a split value's spans go once their text differs.
        if (tile.value.childElementCount) tile.value.replaceChildren();
        setDetailsText(tile.value, entry[2](details));
        return;
      }
      const splitKey = JSON.stringify([entry[2](details), entry[2](unfiltered), color]);
      if (splitKey === tile.splitKey) return;
      tile.splitKey = splitKey;
      tile.value.removeAttribute('style');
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
      tile.splitKey = null;
      tile.value.removeAttribute('style');
      tile.value.textContent = '-';
    }
    view.hideSkillRows();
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
    view.updateGridColumns();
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
      view.renderSkills(d);
      view.timeline.renderCharts(d);
    });
  }

  function updateLabels() {
    labelTiles();
    renderFightTitle();
    applyModeHeaders();
  }

  return {
    renderFightTitle, renderPartyBars, renderStats, labelTiles, clearValues, setMode, updateLabels,
    showAllTiles() { for (const tile of tiles) setDetailsStyle(tile.el, 'display', ''); },
  };
}
