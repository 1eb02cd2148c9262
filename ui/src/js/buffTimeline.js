// Buff and debuff timelines of the details view: the pure functions of segment texts and rows, and
// createBuffTimeline, which draws the rows of the selected player and of the target.

const BUFF_END_KEYS = ['stacks', 'expired', 'takenOff', 'removed', 'recast', 'gone', 'mapLoad', 'notListed', 'pushedOut',
  'unseen', 'stillOn', 'replaced'];
const BUFF_END_FALLBACK = {
  stacks: 'Stacks changed', expired: 'Expired', takenOff: 'Taken off by a skill', removed: 'Removed',
  recast: 'Applied again by another caster', gone: 'Target died or left', mapLoad: 'Map changed', notListed: 'Ended unseen',
  pushedOut: 'Pushed out by a newer stack', unseen: 'Ran out (no end seen)', stillOn: 'Still on at the end of the fight',
  replaced: 'Replaced by a new level',
};
const BUFF_CLASS_KEYS = {
  Gladiator: 'GLADIATOR', 검성: 'GLADIATOR', Templar: 'TEMPLAR', 수호성: 'TEMPLAR', Ranger: 'RANGER', 궁성: 'RANGER',
  Assassin: 'ASSASSIN', 살성: 'ASSASSIN', Sorcerer: 'SORCERER', 마도성: 'SORCERER', Cleric: 'CLERIC', 치유성: 'CLERIC',
  Spiritmaster: 'ELEMENTALIST', Elementalist: 'ELEMENTALIST', 정령성: 'ELEMENTALIST', Chanter: 'CHANTER', 호법성: 'CHANTER',
  Brawler: 'FIGHTER', Fighter: 'FIGHTER', 권성: 'FIGHTER',
};
const BUFF_CLASS_FALLBACK = { GLADIATOR: 'Gladiator', TEMPLAR: 'Templar', RANGER: 'Ranger', ASSASSIN: 'Assassin', SORCERER: 'Sorcerer',
  CLERIC: 'Cleric', ELEMENTALIST: 'Spiritmaster', CHANTER: 'Chanter', FIGHTER: 'Brawler' };
const BUFF_OPTIONS_KEY = 'dpsMeter.buffOptions';
const BUFF_ICON_CACHE_MAX = 600;

const buffEndKey = (how) => BUFF_END_KEYS[how] || 'removed';

function parseBuffSegments(text) {
  if (typeof text !== 'string' || !text) return [];
  const out = [];
  for (const piece of text.split(';')) {
    const fields = piece.split(',');
    if (fields.length !== 4) continue;
    const nums = fields.map((f) => (f.trim() === '' ? 0 : Number(f)));
    if (!nums.every(Number.isFinite)) continue;
    const [start, end, stacks, how] = nums;
    if (end < start) continue;
    out.push({ start, end, stacks, how });
  }
  return out;
}

function joinBuffApplications(segments) {
  const applications = [];
  const indexOf = [];
  let current = null;
  for (const seg of segments || []) {
    if (current && current.how === 0 && current.end === seg.start) {
      current.end = seg.end;
      current.how = seg.how;
      current.maxStacks = Math.max(current.maxStacks, seg.stacks);
    } else {
      current = { start: seg.start, end: seg.end, how: seg.how, maxStacks: seg.stacks };
      applications.push(current);
    }
    indexOf.push(applications.length - 1);
  }
  return { applications, indexOf };
}

const round3 = (v) => Math.round(v * 1000) / 1000;

function layoutBuffSegments(segments, durationMs) {
  const duration = Number(durationMs);
  if (!(duration > 0)) return [];
  const { applications, indexOf } = joinBuffApplications(segments);
  const bars = [];
  (segments || []).forEach((seg, i) => {
    const from = Math.max(0, seg.start);
    const to = Math.min(duration, seg.end);
    if (to <= from) return;
    bars.push({ left: round3((from / duration) * 100), width: round3(((to - from) / duration) * 100), stacks: seg.stacks, how: seg.how,
      segment: seg, application: applications[indexOf[i]] });
  });
  return bars;
}

function formatBuffUptime(upMs, durationMs) {
  const duration = Number(durationMs);
  if (!(duration > 0)) return '-';
  const up = Math.max(0, Number(upMs) || 0);
  const pct = Math.min(100, (up / duration) * 100);
  if (up > 0 && pct < 1) return '<1%';
  return `${Math.floor(pct + 0.5)}%`;
}

function formatBuffTime(ms, tenths) {
  const n = Number(ms) || 0;
  const sign = n < 0 ? '-' : '';
  const t = Math.floor(Math.abs(n) / 100);
  const minutes = Math.floor(t / 600);
  const seconds = String(Math.floor((t % 600) / 10)).padStart(2, '0');
  return `${sign}${minutes}:${seconds}${tenths ? `.${t % 10}` : ''}`;
}

function buffAxisTicks(durationMs, maxTicks = 8) {
  const duration = Number(durationMs);
  if (!(duration > 0)) return [];
  const stepSec = [5, 10, 15, 30, 60, 120, 300, 600].find((s) => duration / (s * 1000) <= maxTicks) || 600;
  const ticks = [];
  for (let ms = 0; ms <= duration; ms += stepSec * 1000) ticks.push({ ms, pct: (ms / duration) * 100 });
  return ticks;
}

function unionBuffSegments(lists) {
  const pieces = [];
  for (const list of lists || []) for (const seg of list || []) if (seg.end > seg.start) pieces.push(seg);
  if (!pieces.length) return [];
  const cuts = [...new Set(pieces.flatMap((p) => [p.start, p.end]))].sort((a, b) => a - b);
  const out = [];
  for (let i = 0; i + 1 < cuts.length; i++) {
    const a = cuts[i];
    const b = cuts[i + 1];
    const on = pieces.filter((p) => p.start <= a && p.end >= b);
    if (!on.length) continue;
    const stacks = Math.max(...on.map((p) => p.stacks));
    let how = 0;
    if (!on.some((p) => p.end > b)) {
      const ending = on.filter((p) => p.end === b);
      how = ending.length ? ending[ending.length - 1].how : 0;
    }
    const prev = out[out.length - 1];
    if (prev && prev.end === a && prev.how === 0 && prev.stacks === stacks) {
      prev.end = b;
      prev.how = how;
    } else {
      out.push({ start: a, end: b, stacks, how });
    }
  }
  return out;
}

function firstBuffStart(track) {
  const segs = track && (track._segments || parseBuffSegments(track.segs));
  return segs && segs.length ? segs[0].start : Infinity;
}

function mergeSameNameTracks(tracks, nameOf, durationMs) {
  const groups = new Map();
  for (const track of tracks || []) {
    const key = JSON.stringify([nameOf(track), track.by, track.on, Boolean(track.summon)]);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(track);
  }
  const duration = Number(durationMs);
  const out = [];
  for (const members of groups.values()) {
    if (members.length === 1) {
      out.push(members[0]);
      continue;
    }
    const lead = members.reduce((best, tr) => ((Number(tr.up) || 0) > (Number(best.up) || 0) ? tr : best), members[0]);
    const segments = unionBuffSegments(members.map((tr) => tr._segments || parseBuffSegments(tr.segs)));
    const up = segments.reduce((sum, s) => {
      const from = Math.max(0, s.start);
      const to = duration > 0 ? Math.min(duration, s.end) : s.end;
      return sum + Math.max(0, to - from);
    }, 0);
    out.push({ ...lead, _segments: segments, up });
  }
  return out;
}

function buffOrder(sort) {
  const upOf = (tr) => Number(tr.up) || 0;
  return sort === 'first'
    ? (a, b) => (firstBuffStart(a) - firstBuffStart(b)) || (upOf(b) - upOf(a)) || (a.id - b.id)
    : (a, b) => (upOf(b) - upOf(a)) || (firstBuffStart(a) - firstBuffStart(b)) || (a.id - b.id);
}

function selectBuffRows(tracks, { targetId, playerId, actorIds, caster, hidePassives, sort } = {}) {
  const ids = new Set((actorIds || []).map(Number));
  const pass = (tr) => {
    if (caster === 'party') return ids.has(Number(tr.by));
    if (caster === 'self') return playerId != null && Number(tr.by) === Number(playerId);
    return true;
  };
  const order = buffOrder(sort);
  const list = (tracks || []).filter((tr) => tr && typeof tr === 'object' && pass(tr));
  const rows = { player: [], passives: [], target: [] };
  if (playerId != null && Number(playerId) !== Number(targetId)) {
    const mine = list.filter((tr) => Number(tr.on) === Number(playerId));
    rows.player = mine.filter((tr) => !tr.passive).sort(order);
    if (!hidePassives) rows.passives = mine.filter((tr) => tr.passive).sort((a, b) => a.id - b.id);
  }
  rows.target = list.filter((tr) => Number(tr.on) === Number(targetId) && !tr.passive).sort(order);
  return rows;
}

function readBuffOptions() {
  const options = { caster: 'all', hidePassives: true, sort: 'uptime' };
  try {
    const stored = JSON.parse(window.localStorage.getItem(BUFF_OPTIONS_KEY));
    if (stored && typeof stored === 'object') {
      if (['all', 'party', 'self'].includes(stored.caster)) options.caster = stored.caster;
      if (typeof stored.hidePassives === 'boolean') options.hidePassives = stored.hidePassives;
      if (['uptime', 'first'].includes(stored.sort)) options.sort = stored.sort;
    }
  } catch (err) {
    // unreadable: the defaults
  }
  return options;
}

function createBuffTimeline({ root, describeActor } = {}) {
  if (!root) return null;
  const toolbar = root.querySelector('.buffToolbar');
  const body = root.querySelector('.buffBody');
  const tooltip = root.querySelector('.buffTooltip');
  if (tooltip) document.body.appendChild(tooltip);
  const options = readBuffOptions();
  let data = null;
  let names = null;
  let namesLanguage = null;
  let namesLoading = false;
  let iconTable = null;
  let iconsLoading = false;
  const iconCache = new Map();
  let usedKeys = new Set();
  let barInfo = [];

  const i18n = () => window.i18n || {};
  const t = (key, fallback) => (typeof i18n().t === 'function' ? i18n().t(key, fallback) : fallback);
  const fill = (key, fallback, vars) => {
    let text = t(key, fallback);
    for (const [k, v] of Object.entries(vars)) text = text.replace(`{${k}}`, v);
    return text;
  };
  const language = () => (typeof i18n().getLanguage === 'function' ? i18n().getLanguage() : 'en');
  const make = (tag, cls, text) => {
    const el = document.createElement(tag);
    if (cls) el.className = cls;
    if (text != null) el.textContent = text;
    return el;
  };
  const skillName = (code) => (Number(code) > 0 && typeof i18n().getSkillName === 'function' ? i18n().getSkillName(code, '') : '');

  function familyName(code) {
    const c = Number(code);
    if (!(c > 0)) return '';
    const hundred = Math.floor(c / 100);
    for (let d = 1; d <= 99; d++) {
      for (const n of [c - d, c + d]) {
        if (n > 0 && Math.floor(n / 100) === hundred) {
          const name = skillName(n);
          if (name) return name;
        }
      }
    }
    const thousand = Math.floor(c / 1000) * 1000;
    for (let n = thousand; n < thousand + 1000; n += 10) {
      const name = skillName(n);
      if (name) return name;
    }
    return '';
  }

  function buffName(track) {
    if (names && !names.native && track.skill) {
      const own = skillName(track.skill);
      if (own) return own;
    }
    const listed = names && names.names ? names.names[String(track.id)] : '';
    if (typeof listed === 'string' && listed.trim()) return listed;
    return skillName(track.skill) || familyName(track.skill) || `#${track.id}`;
  }

  function casterInfo(id) {
    const n = Number(id);
    if (!n) return { name: t('details.buffs.unknownCaster', 'Unknown') };
    if (data && n === Number(data.targetId)) return { name: data.targetName || `#${n}`, isTarget: true };
    const actor = typeof describeActor === 'function' ? describeActor(n) : null;
    return actor ? { name: actor.name, job: actor.job, color: actor.color } : { name: `#${n}` };
  }

  function barColor(caster, by) {
    if (caster.isTarget) return 'var(--buff-hostile)';
    if (caster.color) return caster.color;
    return data && data.playerId != null && Number(by) === Number(data.playerId) ? 'var(--buff-self)' : 'var(--buff-other)';
  }

  function classLabel(job) {
    if (!job) return '';
    const key = BUFF_CLASS_KEYS[job];
    return key ? t(`classes.${key}`, BUFF_CLASS_FALLBACK[key]) : job;
  }

  function createIcon(file, skill) {
    const icons = window.skillIcons;
    const list = icons && icons.getAbnormalIconCandidates ? icons.getAbnormalIconCandidates(file, skill) : [];
    if (!list.length) return make('span', 'buffIcon buffIconDot');
    const img = make('img', 'buffIcon');
    img.alt = '';
    img.loading = 'lazy';
    img.referrerPolicy = 'no-referrer';
    img.addEventListener('error', () => icons.handleImgError(img));
    icons.applyIconToImage(img, { code: 0, candidates: list });
    return img;
  }

  function iconFor(track) {
    const file = iconTable ? iconTable[String(track.id)] || '' : '';
    const key = `${file}:${Number(track.skill) || 0}:${iconTable ? 1 : 0}`;
    if (usedKeys.has(key)) return createIcon(file, track.skill);
    usedKeys.add(key);
    if (!iconCache.has(key)) {
      if (iconCache.size > BUFF_ICON_CACHE_MAX) iconCache.clear();
      iconCache.set(key, createIcon(file, track.skill));
    }
    return iconCache.get(key);
  }

  function loadNames() {
    if (namesLoading || namesLanguage === language()) return;
    const lang = language();
    namesLoading = true;
    const load = typeof i18n().loadAbnormalNames === 'function' ? Promise.resolve(i18n().loadAbnormalNames()) : Promise.resolve(null);
    load.then((n) => (n && typeof n === 'object' ? { names: n.names || {}, native: n.native !== false } : { names: {}, native: true }),
      () => ({ names: {}, native: true }))
      .then((n) => {
        names = n;
        namesLanguage = lang;
        namesLoading = false;
        render();
      });
  }

  function loadIcons() {
    if (iconTable || iconsLoading) return;
    iconsLoading = true;
    const keep = (json) => {
      const table = {};
      const list = json && json.abnormals && typeof json.abnormals === 'object' ? json.abnormals : {};
      for (const [id, entry] of Object.entries(list)) if (entry && typeof entry.icon === 'string' && entry.icon) table[id] = entry.icon;
      return table;
    };
    fetch('./data/abnormals.json')
      .then((r) => (r.ok ? r.json() : Promise.reject(new Error(`status ${r.status}`))))
      .catch(() => {
        const bridge = window.javaBridge;
        const text = bridge && typeof bridge.readResource === 'function' ? bridge.readResource('/data/abnormals.json') : null;
        return typeof text === 'string' ? JSON.parse(text) : {};
      })
      .then(keep, () => ({}))
      .then((table) => {
        iconTable = table;
        render();
      });
  }

  function syncChips() {
    if (!toolbar) return;
    for (const chip of toolbar.querySelectorAll('[data-buff-caster]')) chip.classList.toggle('isActive', chip.dataset.buffCaster === options.caster);
    for (const chip of toolbar.querySelectorAll('[data-buff-sort]')) chip.classList.toggle('isActive', chip.dataset.buffSort === options.sort);
    const passives = toolbar.querySelector('.buffPassivesBtn');
    if (passives) {
      passives.classList.toggle('isActive', !options.hidePassives);
      passives.setAttribute('aria-pressed', options.hidePassives ? 'false' : 'true');
    }
  }

  const note = (key, fallback) => body.appendChild(make('div', 'buffNote', t(key, fallback)));
  const hideTooltip = () => { if (tooltip) tooltip.hidden = true; };

  function appendRow(parent, track, duration, index) {
    const caster = casterInfo(track.by);
    const color = barColor(caster, track.by);
    const row = make('div', 'buffRow');
    row.dataset.row = String(index);
    const label = make('div', 'buffLabel');
    label.appendChild(iconFor(track));
    const name = make('span', 'buffName', buffName(track));
    name.style.color = color;
    label.appendChild(name);
    if (track.summon) label.appendChild(make('span', 'buffTag', t('details.buffs.summonTag', 'Summon')));
    const lane = make('div', 'buffLane');
    const bars = layoutBuffSegments(track._segments || parseBuffSegments(track.segs), duration);
    const maxStacks = Math.max(1, ...bars.map((b) => b.stacks));
    for (const bar of bars) {
      const el = make('div', 'buffBar');
      el.dataset.bar = String(barInfo.length);
      barInfo.push({ bar, track, caster });
      Object.assign(el.style, { left: `${bar.left}%`, width: `${bar.width}%`, background: color,
        opacity: String(maxStacks > 1 ? 0.45 + (0.55 * bar.stacks) / maxStacks : 0.85) });
      if (bar.stacks > 1 && bar.width >= 2.5) el.appendChild(make('span', 'buffStacks', String(bar.stacks)));
      lane.appendChild(el);
    }
    row.append(label, lane, make('div', 'buffUptime', formatBuffUptime(track.up, duration)));
    parent.appendChild(row);
  }

  function appendGroup(title, tracks, duration, start) {
    const group = make('div', 'buffGroup');
    const header = make('div', 'buffGroupHeader');
    header.append(make('span', 'buffGroupTitle', title), make('span', 'buffGroupCount', String(tracks.length)));
    group.appendChild(header);
    tracks.forEach((tr, i) => appendRow(group, tr, duration, start + i));
    body.appendChild(group);
    return group;
  }

  function render() {
    if (!body) return;
    hideTooltip();
    body.replaceChildren();
    usedKeys = new Set();
    barInfo = [];
    syncChips();
    if (!data) return;
    if (data.older) {
      note('details.buffs.older', 'No buff data for this fight (recorded by an older version).');
      return;
    }
    if (data.loading && !Array.isArray(data.tracks)) {
      note('details.buffs.loading', 'Loading...');
      return;
    }
    loadNames();
    loadIcons();
    const duration = Number(data.durationMs) || 0;
    const tracks = Array.isArray(data.tracks) ? data.tracks : [];
    if (!tracks.length || !(duration > 0)) {
      note('details.buffs.none', 'No buffs or debuffs were seen in this fight.');
      return;
    }
    const chosen = selectBuffRows(tracks, { ...data, ...options });
    const order = buffOrder(options.sort);
    const merge = (list) => {
      const merged = mergeSameNameTracks(list, buffName, duration);
      return merged.length < list.length ? merged.sort(order) : merged;
    };
    const player = merge(chosen.player);
    const target = merge(chosen.target);

    const axis = make('div', 'buffRow buffAxis');
    const axisLane = make('div', 'buffAxisLane');
    for (const tick of buffAxisTicks(duration)) {
      const label = make('span', '', formatBuffTime(tick.ms));
      label.style.left = `${tick.pct}%`;
      axisLane.appendChild(label);
    }
    axis.append(make('div', ''), axisLane, make('div', 'buffUptime', t('details.buffs.uptime', 'Up')));
    body.appendChild(axis);

    if (data.playerId == null) {
      note('details.buffs.selectPlayer', 'Select a player above to see their buffs.');
    } else {
      const group = appendGroup(casterInfo(data.playerId).name, player, duration, 0);
      if (!player.length) group.appendChild(make('div', 'buffNote', t('details.buffs.noneShown', 'None with these filters.')));
      if (!options.hidePassives && chosen.passives.length) {
        const line = make('div', 'buffPassives');
        line.append(make('span', 'buffPassivesLabel', t('details.buffs.passives', 'Passives')), document.createTextNode(chosen.passives.map(buffName).join(', ')));
        group.appendChild(line);
      }
    }
    const targetGroup = appendGroup(t('details.buffs.onTarget', 'Debuffs on target'), target, duration, player.length);
    if (!target.length) targetGroup.appendChild(make('div', 'buffNote', t('details.buffs.noneShown', 'None with these filters.')));
  }

  function showTooltip(info, event) {
    if (!tooltip) return;
    const { bar, track, caster } = info;
    const app = bar.application || bar.segment;
    const lines = [make('div', 'buffTooltipTitle', buffName(track))];
    const cls = classLabel(caster.job);
    const who = cls ? `${caster.name} (${cls})` : caster.name;
    lines.push(make('div', '', fill('details.buffs.castBy', 'Cast by {name}', { name: who })));
    lines.push(make('div', '', `${formatBuffTime(app.start, true)} – ${formatBuffTime(app.end, true)} (${((app.end - app.start) / 1000).toFixed(1)} s)`));
    if (app.start < 0) lines.push(make('div', 'buffTooltipSub', t('details.buffs.beforePull', 'On before the fight began')));
    if (bar.stacks > 1 || (app.maxStacks || 0) > 1) lines.push(make('div', '', fill('details.buffs.stacks', 'Stacks: {n}', { n: String(bar.stacks) })));
    const key = buffEndKey(app.how);
    const reason = t(`details.buffs.end.${key}`, BUFF_END_FALLBACK[key]);
    lines.push(make('div', 'buffTooltipSub', fill('details.buffs.ended', '{reason}', { reason })));
    tooltip.replaceChildren(...lines);
    tooltip.hidden = false;
    placeTooltip(event);
  }

  function placeTooltip(event) {
    if (!tooltip || tooltip.hidden) return;
    const w = tooltip.offsetWidth;
    const h = tooltip.offsetHeight;
    let x = event.clientX + 12;
    let y = event.clientY + 12;
    if (x + w > window.innerWidth - 4) x = Math.max(4, event.clientX - 12 - w);
    if (y + h > window.innerHeight - 4) y = Math.max(4, event.clientY - 12 - h);
    tooltip.style.left = `${x}px`;
    tooltip.style.top = `${y}px`;
  }

  if (body) {
    body.addEventListener('mouseover', (event) => {
      const el = event.target && event.target.closest ? event.target.closest('.buffBar') : null;
      const info = el ? barInfo[Number(el.dataset.bar)] : null;
      if (info) showTooltip(info, event);
      else hideTooltip();
    });
    body.addEventListener('mousemove', placeTooltip);
    body.addEventListener('mouseleave', hideTooltip);
  }

  if (toolbar) {
    toolbar.addEventListener('click', (event) => {
      const chip = event.target && event.target.closest ? event.target.closest('.buffChip') : null;
      if (!chip) return;
      if (chip.dataset.buffCaster) options.caster = chip.dataset.buffCaster;
      else if (chip.dataset.buffSort) options.sort = chip.dataset.buffSort;
      else if (chip.classList.contains('buffPassivesBtn')) options.hidePassives = !options.hidePassives;
      else return;
      try {
        window.localStorage.setItem(BUFF_OPTIONS_KEY, JSON.stringify({ caster: options.caster, hidePassives: options.hidePassives, sort: options.sort }));
      } catch (err) {
        // not remembered
      }
      render();
    });
  }

  if (typeof i18n().onChange === 'function') {
    i18n().onChange(() => {
      names = null;
      namesLanguage = null;
      render();
    });
  }
  syncChips();

  return {
    setData(next) {
      data = next || null;
      render();
    },
    render,
    clear() {
      data = null;
      render();
    },
  };
}

window.createBuffTimeline = createBuffTimeline;
