// The details view's models: targets combined, axis length, tiles, the skill table's rows and order,
// the chart's series and legend, the cast lanes, the target label.
import fs from 'node:fs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, table } from './load.js';

const page = loadPage(['details/00-formats.js', 'details/10-model.js', 'details/40-header.js', 'details/50-table.js',
  'details/60-timeline.js', 'details/62-chart.js', 'details/64-casts.js']);

const part = (fields) => ({ startTime: 0, battleTimeMs: 0, skills: [], perActorStats: [], ...fields });

test('combined targets: hits moved onto one axis from the earliest start, times added up', () => {
  const combined = page.buildCombinedDetails([
    part({ startTime: 5000, battleTimeMs: 10000, maxHp: 800,
      skills: [{ code: 1, dmg: 600, time: 4, crit: 1, back: 2, hitTimestamps: [0, 2000], regen: 5, multiHitCount: 1, multiHitDamage: 50, multiHitHits: 1 }],
      perActorStats: [{ actorId: 7, job: '', totalDmg: 600, totalHits: 4, totalTimes: 2 }] }),
    part({ startTime: 2000, battleTimeMs: 4000, maxHp: 1200,
      skills: [{ code: 2, dmg: 400, time: 4, crit: 1, parry: 2, perfect: 3, double: 4, hitTimestamps: ['100'], multiHitDamage: '25' },
        { code: 3, dmg: 100, time: 8, crit: 8, parry: 8, isDot: true, hitTimestamps: [], multiHitCount: 5 }, { code: 4, dmg: 0, isDot: true }],
      perActorStats: [{ actorId: 7, job: 'Ranger', totalDmg: 500, totalHits: 12, totalTimes: 4 }, { actorId: 9, totalDmg: 1500 }] }),
    part({ perActorStats: [{ actorId: 7, job: 'Cleric', totalDmg: 0 }] }),
    null, 'junk',
  ], 2200);
  assert.equal(combined.startTime, 2000);
  assert.deepEqual(combined.skills.map((s) => s.hitTimestamps), [[3000, 5000], [100], [], []]);
  assert.equal(combined.battleTimeMs, 14000);
  assert.equal(combined.combatTime, '00:14');
  assert.equal(combined.axisMs, 13000, 'the later target ends 3 s + 10 s after the first start');
  assert.equal(combined.totalDmg, 1100);
  assert.equal(combined.totalHits, 8, 'DoT ticks are no hits');
  assert.equal(combined.totalCritPct, 25, 'DoT crits neither');
  assert.equal(combined.totalBackPct, 25);
  assert.equal(combined.multiHitPct, 12.5);
  assert.equal(combined.totalParryPct, 25);
  assert.equal(combined.totalPerfectPct, 37.5);
  assert.equal(combined.totalDoublePct, 50);
  assert.equal(combined.multiHitCount, 6);
  assert.equal(combined.multiHitDamage, 75);
  assert.equal(combined.totalRegen, 5);
  assert.deepEqual([combined.healSkills, combined.pingHistory, combined.totalHeal, combined.healPerSecText], [[], [], 0, '-']);
  assert.equal(combined.maxHp, 1200);
  assert.equal(combined.contributionPct, 50);
  assert.deepEqual(combined.perActorStats, [
    { actorId: 9, job: '', totalDmg: 1500, totalHits: 0, totalTimes: 0 },
    { actorId: 7, job: 'Ranger', totalDmg: 1100, totalHits: 16, totalTimes: 6 },
  ]);
});

test('combined targets: a part without skills or players adds none', () => {
  const combined = page.buildCombinedDetails([{ startTime: 5, battleTimeMs: 1000 }], 0);
  assert.deepEqual([combined.skills, combined.perActorStats, combined.battleTimeMs], [[], [], 1000]);
});

test('combined targets at the edges', (t) => table(t, [
  ['nothing', undefined, 0, { totalDmg: 0, startTime: 0, axisMs: 0, totalCritPct: 0, contributionPct: 0, combatTime: '00:00' }],
  ['no start times: all from zero', [part({ startTime: 0, battleTimeMs: 3000 }), part({ battleTimeMs: 5000 })], 0,
    { startTime: 0, axisMs: 5000, battleTimeMs: 8000 }],
  ['a part without a start sits at the origin', [part({ startTime: 9000, battleTimeMs: 1000 }), part({ startTime: -1, battleTimeMs: 2000 })], 0,
    { startTime: 9000, axisMs: 2000 }],
  ['a start of 0 is no start', [part({ startTime: 9000, battleTimeMs: 1000 }), part({ startTime: 0, battleTimeMs: 2000 })], 0,
    { startTime: 9000, axisMs: 2000 }],
  ['one in eight hits a crit', [part({ skills: [{ dmg: 1, time: 8, crit: 1 }] })], 0, { totalCritPct: 12.5 }],
  ['rates to a tenth', [part({ skills: [{ dmg: 1, time: 3, crit: 1 }] })], 0, { totalCritPct: 33.3 }],
  ['contribution of the target total', [part({ skills: [{ dmg: 125 }] })], '1000', { contributionPct: 12.5 }],
  ['no target total', [part({ skills: [{ dmg: 125 }] })], -5, { contributionPct: 0 }],
], (_, parts, total, expected) => {
  const combined = page.buildCombinedDetails(parts, total);
  for (const [k, v] of Object.entries(expected)) assert.equal(combined[k], v, k);
}));

test('axis length: the combined axis, else the battle time', (t) => table(t, [
  [null, 0], [{}, 0], [{ battleTimeMs: 5000 }, 5000], [{ axisMs: 7000, battleTimeMs: 5000 }, 7000],
  [{ axisMs: 0, battleTimeMs: 5000 }, 5000], [{ axisMs: -1, battleTimeMs: '4000' }, 4000],
], (details, ms) => assert.equal(page.detailsAxisMs(details), ms)));

const model = {
  totalDmg: 1234567, contributionPct: 12.5, combatTime: '00:59', totalHits: 1000, multiHitPct: 0, multiHitDamage: 999,
  totalCritPct: 33.333, totalPerfectPct: null, totalDoublePct: 100, totalParryPct: 0.05, totalRegen: 1000,
  totalHeal: 1e6, healPerSecText: '', healTicks: 12, healHotTicks: 0, healSkillCount: 3,
};

test('stat tiles of a damage and of a heal model', () => {
  const texts = (tiles) => tiles.map(([, label, value]) => [label, value(model)]);
  assert.deepEqual(texts(page.DETAILS_DAMAGE_TILES), [
    ['Total Damage', '1.23m'], ['Contribution', '12.5%'], ['Combat Time', '00:59'], ['Casts', '1,000'],
    ['Multi-Hits', '0.0%'], ['Multi-Hit Damage', '999'], ['Crit Rate', '33.3%'], ['Perfect Rate', '-'],
    ['Double Rate', '100.0%'], ['Parry Rate', '0.1%'], ['Regen', '1.00k'],
  ]);
  assert.deepEqual(texts(page.DETAILS_HEAL_TILES), [
    ['Total Healing', '1.00m'], ['HPS', '-'], ['Combat Time', '00:59'], ['Heal Ticks', '12'], ['HoT Ticks', '0'], ['Skills', '3'],
  ]);
  assert.equal(page.DETAILS_DAMAGE_TILES[2][2]({}), '-');
});

// Regen and the heal tiles other than the combat time have no entry in any language: their English label shows.
const ENGLISH_ONLY = ['details.stats.regen', 'details.stats.totalHealing', 'details.stats.hps', 'details.stats.healTicks',
  'details.stats.hotTicks', 'details.stats.healSkills'];
const dictionary = JSON.parse(fs.readFileSync(new URL('../../i18n/ui/details.json', import.meta.url), 'utf8'));

test('stat tile labels: each found in every language, but for the ones shown in English everywhere', (t) => table(t,
  [...page.DETAILS_DAMAGE_TILES, ...page.DETAILS_HEAL_TILES].map(([key]) => [key]), (key) => {
    const [file, ...path] = key.split('.');
    assert.equal(file, 'details');
    const found = Object.keys(dictionary).filter((lang) => typeof path.reduce((o, k) => o && o[k], dictionary[lang]) === 'string');
    assert.deepEqual(found, ENGLISH_ONLY.includes(key) ? [] : Object.keys(dictionary));
  }));

test('skill rows: each direct row takes the first free DoT of its code; DoTs left over follow', () => {
  const rows = [
    { code: 10, dmg: 100 }, { code: '10-dot', dmg: 5, isDot: true }, { code: 20, dmg: 50 }, { code: '10-dot', dmg: 7, isDot: true },
    null, { code: 10, dmg: 1 }, { code: '30-dot', dmg: 3, isDot: true },
  ];
  const folded = page.foldDotRows(rows);
  assert.deepEqual(folded.map((e) => [e.row.code, e.dot && e.dot.dmg, e.combinedDmg]),
    [[10, 5, 105], [20, null, 50], [10, 7, 8], ['30-dot', null, 3]]);
  assert.deepEqual(page.foldDotRows('x'), []);
});

const row = (fields) => ({ row: { name: 'A', time: 8, dmg: 100, ...fields }, combinedDmg: fields.combinedDmg });

test('skill sort values by column', (t) => table(t, [
  ['name', { name: 'Fire' }, 'fire'], ['name', { name: null }, ''], ['hit', {}, 8], ['dmg', { combinedDmg: 150 }, 150],
  ['dmgpct', {}, 100], ['crit', { crit: 1 }, 0.125], ['crit', { crit: 1, time: 0 }, 0], ['mhit', { multiHitHits: 2 }, 0.25],
  ['block', { shieldBlock: 4 }, 0.5], ['miss', { miss: 3 }, 3], ['mdmg', { multiHitDamage: '40' }, 40],
  ['mindmg', { minDmg: 2147483647 }, 0], ['mindmg', { minDmg: 2147483646 }, 2147483646], ['maxdmg', { maxDmg: 90 }, 90],
  ['avgdmg', { combinedDmg: 120 }, 15], ['avgdmg', { time: 0 }, 0], ['unknown', {}, 0], ['resist', { resist: 4 }, 4],
  ['regen', { regen: '5' }, 5],
], (key, fields, value) => assert.equal(page.getSkillSortValue(row(fields), key), value)));

test('skill order: by the column either way, ties by damage, names by locale', (t) => table(t, [
  ['hit', 'desc', [{ time: 1 }, { time: 3 }, { time: 2 }], [3, 2, 1], 'time'],
  ['hit', 'asc', [{ time: 1 }, { time: 3 }, { time: 2 }], [1, 2, 3], 'time'],
  ['hit', 'asc', [{ time: 1, dmg: 5 }, { time: 1, dmg: 9 }], [9, 5], 'dmg'],
  ['crit', 'asc', [{ crit: 1, dmg: 5 }, { crit: 1, dmg: 9 }, { crit: 1, dmg: 7 }, { crit: 0, dmg: 1 }], [1, 9, 7, 5], 'dmg'],
  ['crit', 'desc', [{ crit: 1, dmg: 5 }, { crit: 1, dmg: 9 }, { crit: 1, dmg: 7 }, { crit: 2, dmg: 1 }], [1, 9, 7, 5], 'dmg'],
  ['name', 'asc', [{ name: 'b' }, { name: 'A' }, { name: 'c' }], ['A', 'b', 'c'], 'name'],
  ['name', 'desc', [{ name: 'b' }, { name: 'A' }, { name: 'c' }], ['c', 'b', 'A'], 'name'],
], (key, dir, fields, order, field) => {
  const list = fields.map((f) => row(f)).sort((a, b) => page.compareSkillSort(a, b, key, dir));
  assert.deepEqual(list.map((e) => e.row[field]), order);
}));

test('chart series: even shares of a row over its hits, players by damage, a rate per second', () => {
  const { players, all, times } = page.chartSeries([
    { actorId: 1, dmg: 100, hitTimestamps: [1000, 3000] }, { actorId: 2, dmg: 900, hitTimestamps: ['2000'] },
    { actorId: 1, dmg: 50, hitTimestamps: [500] }, { actorId: 0, dmg: 999, hitTimestamps: [1] }, { actorId: 3, dmg: 5 },
  ], 50000);
  assert.deepEqual(players.map((p) => [p.id, p.total]), [[2, 900], [1, 150]]);
  assert.deepEqual(all.map((h) => [h.time, h.amount]), [[500, 50], [1000, 50], [2000, 900], [3000, 50]]);
  assert.equal(times.length, 101);
  assert.equal(times[100], 50000);
  // The window of a 50 s fight is 5 s: at 5 s all of player 1's hits count, 150 over 5 s.
  assert.equal(players[1].samples[10], 30);
  assert.equal(players[1].samples[0], 0);
  // At 6.5 s the hit at 2 s is still in; at 7 s it is out.
  assert.equal(players[0].samples[13], 180);
  assert.equal(players[0].samples[14], 0);
  assert.equal(players[1].samples[12], 10, 'at 6 s the window (1 s, 6 s] holds the hit at 3 s only');
});

test('chart series: the boundaries of the smoothing window', () => {
  const at = (hit) => page.chartSeries([{ actorId: 1, dmg: 10, hitTimestamps: [hit] }], 50000).players[0].samples[10];
  assert.equal(at(5000), 2, 'a hit at the sample time counts');
  assert.equal(at(0), 0, 'a hit exactly one window back does not');
  assert.equal(at(1), 2);
  assert.equal(at(5001), 0);
});

test('chart legend: six players named, the rest counted', (t) => table(t, [
  [0, 0, 0], [5, 5, 0], [6, 6, 0], [7, 6, 1], [12, 6, 6],
], (count, shown, more) => {
  const players = Array.from({ length: count }, (_, i) => ({ id: i + 1 }));
  const legend = page.chartLegendPlayers(players);
  assert.deepEqual(legend.shown.map((p) => p.id), players.slice(0, shown).map((p) => p.id));
  assert.equal(legend.more, more);
}));

test('cast lanes: one per skill name and DoT, hits in order, in the table order, fifteen at most', () => {
  const classOf = (id) => (id === 1 ? 'Ranger' : '');
  const lanes = page.castLanes([
    { name: 'Shot', code: 5, actorId: 1, dmg: 10, time: 1, hitTimestamps: [3000, 1000] },
    { name: 'Shot', code: 5, actorId: 2, dmg: 30, time: 1, hitTimestamps: ['2000'] },
    { name: 'Shot', code: '5-dot', isDot: true, actorId: 1, dmg: 35, time: 1, hitTimestamps: [4000] },
    { name: 'Idle', code: 6, dmg: 999, hitTimestamps: [] },
  ], classOf, 'dmg', 'desc');
  assert.deepEqual(lanes.map((l) => [l.name, Boolean(l.isDot), l.dmg, l.times, l.job]),
    [['Shot', false, 40, [1000, 2000, 3000], 'Ranger'], ['Shot', true, 35, [4000], 'Ranger']]);
  const many = Array.from({ length: 20 }, (_, i) => ({ name: `S${i}`, code: i, dmg: i, hitTimestamps: [i] }));
  const first = page.castLanes(many, classOf, 'dmg', 'desc');
  assert.equal(first.length, 15);
  assert.equal(first[0].name, 'S19');
  assert.equal(first[14].name, 'S5');
  assert.deepEqual(page.castLanes(null, classOf, 'dmg', 'desc'), []);
});

const npcTable = { getNpcName: (id, fallback) => (id === 5 ? 'From table' : fallback) };

test('target label: the NPC table, the sent name, else the id; the sent name while no texts are loaded', (t) => table(t, [
  [{ targetId: 5, targetName: 'Sent' }, npcTable, 'From table'], [{ targetId: 6, targetName: ' Sent ' }, npcTable, 'Sent'],
  [{ targetId: 0, targetName: 'Sent' }, npcTable, 'Sent'], [{ targetId: 6, targetName: '' }, npcTable, 'Mob #6'],
  [{ targetId: 6, targetName: 7 }, npcTable, 'Mob #6'], [null, npcTable, ''],
  [{ targetId: 5, targetName: 'Sent' }, undefined, 'Sent'], [{ targetId: 5, targetName: 'Sent' }, {}, 'Sent'],
], (summary, i18n, label) => {
  globalThis.window.i18n = i18n;
  assert.equal(page.getDetailsTargetLabel(summary), label);
}));

test('skill rows of one name merge: counts added, real minimum, largest maximum, specs of any', () => {
  const merged = page.groupSkillRows([
    { name: 'Shot', actorId: 1, job: '', time: 3, dmg: 300, crit: 1, minDmg: 2147483647, maxDmg: 150, specs: [1, 0, 0, 0, 0] },
    { name: 'Shot', actorId: 2, job: 'Ranger', time: '2', dmg: 100, crit: 'x', minDmg: 40, maxDmg: 60, specs: [0, 0, 1, 0, 0] },
    { name: 'Shot', isDot: true, actorId: 1, time: 5, dmg: 10 },
    { name: 'Arrow', actorId: 1, time: 1, dmg: 7, minDmg: 7, maxDmg: 7 },
    { name: 'Shot', actorId: 2, job: 'Cleric', time: 1, dmg: 1, minDmg: 0, maxDmg: 'x' },
  ]);
  assert.deepEqual(merged.map((r) => [r.name, Boolean(r.isDot), r.actorId, r.job, r.time, r.dmg, r.crit, r.minDmg, r.maxDmg, r.specs]), [
    ['Shot', false, undefined, 'Ranger', 6, 401, 1, 40, 150, [true, false, true, false, false]],
    ['Shot', true, 1, undefined, 5, 10, undefined, undefined, undefined, undefined],
    ['Arrow', false, 1, undefined, 1, 7, undefined, 7, 7, undefined],
  ]);
  const counted = Object.fromEntries(['time', 'dmg', 'crit', 'parry', 'back', 'frontal', 'perfect', 'double', 'shieldBlock', 'perfectBlock',
    'ironWall', 'regeneration', 'miss', 'resist', 'regen', 'multiHitCount', 'multiHitDamage', 'multiHitHits'].map((f, i) => [f, i + 1]));
  const [all] = page.groupSkillRows([{ name: 'A', ...counted, maxDmg: 10 }, { name: 'A', ...counted, maxDmg: 20 }]);
  for (const [f, n] of Object.entries(counted)) assert.equal(all[f], 2 * n, f);
  assert.equal(all.maxDmg, 20, 'the later maximum larger');
  const one = page.groupSkillRows([{ name: 'A', actorId: 3, time: 1, dmg: 1 }, { name: 'A', actorId: 3, time: 1, dmg: 1 }]);
  assert.equal(one[0].actorId, 3, 'one actor stays');
});

test('the smaller of two minimums, no minimum read as none', (t) => table(t, [
  [5, 9, 5], [9, 5, 5], [0, 5, 5], [5, 0, 5], [2147483647, 5, 5], [0, 0, 0], [2147483647, 2147483647, 0], [null, 'x', 0],
], (a, b, min) => assert.equal(page.smallerMin(a, b), min)));

test('skill cell texts: a 12.5 % share rounds to 13 %, the damage share to a tenth', () => {
  const row = { time: 8, crit: 1, multiHitHits: 4, back: 0, shieldBlock: 'x', multiHitDamage: 1500, miss: 2, resist: null, regen: 999 };
  assert.deepEqual(page.skillCellTexts({ row, dmg: 125000, hits: 8, minDmg: 0, maxDmg: 1e6 }, 1e6), {
    hit: '8', dmg: '125.00k', dmgpct: '12.5%', mhit: '50%', crit: '13%', parry: '0%', perfect: '0%', double: '0%', back: '0%',
    frontal: '0%', block: '0%', perfectblock: '0%', ironwall: '0%', regeneration: '0%',
    mdmg: '1.50k', miss: '2', resist: '0', regen: '999', mindmg: '0', avgdmg: '15.63k', maxdmg: '1.00m',
  });
  const none = page.skillCellTexts({ row: { time: 0, crit: 3 }, dmg: 0, hits: 0, minDmg: 0, maxDmg: 0 }, 0);
  assert.deepEqual([none.hit, none.dmgpct, none.crit, none.avgdmg], ['0', '0.0%', '0%', '0']);
  assert.equal(page.skillCellTexts({ row: { time: 2.5 }, dmg: 1, hits: 1 }, 8).hit, '3');
  const results = page.skillCellTexts({ row: { time: 100, multiHitHits: 1, crit: 2, parry: 3, perfect: 4, double: 5, back: 6, frontal: 7,
    shieldBlock: 8, perfectBlock: 9, ironWall: 10, regeneration: 11, miss: 12, resist: 13 }, dmg: 0, hits: 100, minDmg: 0, maxDmg: 0 }, 0);
  assert.deepEqual(['mhit', 'crit', 'parry', 'perfect', 'double', 'back', 'frontal', 'block', 'perfectblock', 'ironwall', 'regeneration',
    'miss', 'resist'].map((key) => results[key]), ['1%', '2%', '3%', '4%', '5%', '6%', '7%', '8%', '9%', '10%', '11%', '12', '13']);
});

test('skill table columns: header and tooltip in every language, the English texts as fallbacks, a text in each row', () => {
  const get = (lang, key) => key.split('.').slice(1).reduce((o, k) => o && o[k], dictionary[lang]);
  const cells = page.skillCellTexts({ row: { time: 1 }, dmg: 1, hits: 1, minDmg: 1, maxDmg: 1 }, 1);
  const keys = page.GRID_COL_ORDER.map((col) => col.key);
  assert.deepEqual([...keys].sort(), ['name', ...Object.keys(cells)].sort());
  for (const col of page.GRID_COL_ORDER) {
    for (const lang of Object.keys(dictionary)) {
      assert.equal(typeof get(lang, col.labelKey), 'string', `${lang} ${col.labelKey}`);
      assert.equal(typeof get(lang, col.tipKey), 'string', `${lang} ${col.tipKey}`);
    }
    assert.deepEqual([col.label, col.tip], [get('en', col.labelKey), get('en', col.tipKey)], col.key);
  }
  assert.ok(page.HEAL_COLUMNS.length && page.HEAL_COLUMNS.every((key) => keys.includes(key)), 'the heal table shows known columns');
});
