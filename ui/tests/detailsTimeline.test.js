// The details view's table, buff timeline and fight timeline (its layout and menu: detailsLayout.test.js).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  BOSS, FIGHT_START, PLAYERS, actorSummary, bossRecord, installDetailsBackend, openSavedFight, startBrowserWithImages, skillEntry, targetSummary,
} from './support/detailsFixtures.js';

let browser;
before(async () => { browser = await startBrowserWithImages(); });
after(async () => { await browser.close(); });

const EN = { 'dpsMeter.language': 'en' };

const openFight = (record, options) => openSavedFight(browser, record, options);

function recordWith(skills, { durationMs = 60000 } = {}) {
  const record = bossRecord();
  record.durationMs = durationMs;
  record.details = { ...record.details, battleTime: durationMs, skills, totalTargetDamage: skills.reduce((s, k) => s + k.dmg, 0) };
  record.totalDamage = record.details.totalTargetDamage;
  return record;
}

const rowCells = (win, name) => win.page.evaluate((n) => {
  const row = [...document.querySelectorAll('.skills .skillRow')].find((r) => r.querySelector('.skillNameText').textContent === n);
  return row && Object.fromEntries([...row.querySelectorAll('.cell')].map((c) => [c.classList[c.classList.length - 1], c.textContent]));
}, name);

test('a skill with a DoT shows one folded row; opened, the direct figures and the DoT sub-row', async () => {
  const direct = skillEntry({ actorId: 1001, code: 11010000, name: 'Gladiator Strike', hits: 10, perHit: 500, job: '검성',
    extra: { minDmg: 2147483647, maxDmg: 900 } });
  const dot = skillEntry({ actorId: 1001, code: 11010000, name: 'Gladiator Strike - DOT', hits: 4, perHit: 250, isDot: true, job: '검성',
    extra: { minDmg: 200, maxDmg: 300 } });
  const lone = skillEntry({ actorId: 1002, code: 12340000, name: 'Shield Bash - DOT', hits: 3, perHit: 100, isDot: true, job: '수호성' });
  const win = await openFight(recordWith([direct, dot, lone]));
  let cells = await rowCells(win, 'Gladiator Strike');
  assert.deepEqual([cells.hit, cells.dmg, cells.avgdmg, cells.mindmg, cells.maxdmg], ['10', '6.00k', '429', '200', '900']);
  // A DoT whose skill never hit directly is a row of its own.
  assert.ok(await rowCells(win, 'Shield Bash - DOT'));
  await win.page.evaluate(() => [...document.querySelectorAll('.skills .skillRow.hasDotChild')][0].click());
  cells = await rowCells(win, 'Gladiator Strike');
  assert.deepEqual([cells.hit, cells.dmg, cells.avgdmg, cells.mindmg], ['10', '5.00k', '500', '0']);
  const sub = await rowCells(win, '• Gladiator Strike - DOT');
  assert.deepEqual([sub.hit, sub.dmg, sub.dmgpct], ['4', '1.00k', '15.9%']);
  await win.close();
});

// A 40-second fight of two players: Annelise hits three times early, Chiyo twice in the middle. Both use
// Gladiator Strike and Sweeping Blade; of each pair one row has no minimum (2147483647 or 0).
function twoPlayerFight() {
  const hit = (actorId, job, code, name, dmg, times, minDmg, maxDmg) => ({ ...skillEntry({ actorId, code, name, hits: Math.max(1, times.length),
    perHit: dmg, job, extra: { minDmg, maxDmg } }), dmg, hitTimestamps: times });
  const record = recordWith([
    hit(1001, '검성', 11010000, 'Gladiator Strike', 6000, [1000, 2000, 3000], 2147483647, 2500),
    hit(1003, '궁성', 11010000, 'Gladiator Strike', 5000, [20000, 24000], 300, 2700),
    hit(1001, '검성', 11020000, 'Sweeping Blade', 250, [], 250, 250),
    hit(1003, '궁성', 11020000, 'Sweeping Blade', 400, [], 0, 400),
  ], { durationMs: 40000 });
  record.details.pingHistory = [];
  // One effect under two ids (neither in the dictionary, both named by the skill that applies it) on the boss:
  // on before the pull until 8 s, and from 30 s until past the fight's end at 40 s.
  record.buffs = [
    { on: BOSS.entity, id: 990101, by: 1003, skill: 14010000, segs: '-5000,5000,1,1;30000,35000,1,1', up: 10000 },
    { on: BOSS.entity, id: 990102, by: 1003, skill: 14010000, segs: '3000,8000,1,1;32000,55000,1,10', up: 13000 },
  ];
  return record;
}

// Records what the DPS chart's canvas is asked to draw (serialised into the page): each stroked path
// with its colour, width and dash, and each text with its place, from the chart's last clearing on.
function recordChartDrawing() {
  const proto = CanvasRenderingContext2D.prototype;
  const drawn = { strokes: [], texts: [] };
  window.__chart = drawn;
  let path = [];
  const ours = (g) => g.canvas && g.canvas.classList && g.canvas.classList.contains('dpsChartCanvas');
  const spy = (name, record) => {
    const original = proto[name];
    proto[name] = function (...args) {
      if (ours(this)) record(this, ...args);
      return original.apply(this, args);
    };
  };
  spy('clearRect', () => { drawn.strokes = []; drawn.texts = []; path = []; });
  spy('beginPath', () => { path = []; });
  spy('moveTo', (g, x, y) => path.push([x, y]));
  spy('lineTo', (g, x, y) => path.push([x, y]));
  spy('stroke', (g) => drawn.strokes.push({ color: g.strokeStyle, width: g.lineWidth, dash: g.getLineDash(), points: path.slice() }));
  spy('fillText', (g, text, x, y) => drawn.texts.push({ text, x, y }));
}

test('a fight of two players: the chart\'s rates and boss share, one table row per skill, one buff row per effect', async () => {
  const win = await openFight(twoPlayerFight(), { initScript: [recordChartDrawing] });
  await win.waitFor(() => (window.__chart.strokes || []).some((s) => s.points.length === 101));
  const got = await win.page.evaluate(() => {
    const style = getComputedStyle(document.querySelector('.fightTimeline'));
    const canvas = document.querySelector('.dpsChartCanvas');
    return { ...window.__chart, gutter: parseFloat(style.getPropertyValue('--ftl-gutter')), right: parseFloat(style.getPropertyValue('--ftl-right')),
      width: parseFloat(canvas.style.width), height: parseFloat(canvas.style.height) };
  });
  // The plot runs from the gutter to the right margin and from 8 px below the top to 4 px above the bottom.
  const plotW = got.width - got.gutter - got.right;
  const plotH = got.height - 12;
  const line = (color) => got.strokes.find((s) => s.color === color && s.points.length === 101);
  const timesOf = (l) => l.points.map(([x]) => Math.round(((x - got.gutter) / plotW) * 40000));
  // The rate scale's top is the largest sample, 1,200 per second.
  const ratesOf = (l) => l.points.map(([, y]) => Math.round((1 - (y - 8) / plotH) * 1200));
  const runs = (list) => list.flatMap(([value, count]) => Array(count).fill(value));
  assert.deepEqual(got.texts.filter((t) => t.x < got.gutter).map((t) => t.text), ['1.2K', '900', '600', '300', '0']);
  // Annelise, 2,000 a hit at 1, 2 and 3 s: a hit counts from its own time until 5 s later (that moment excluded).
  const annelise = line('#4fd1c5');
  assert.deepEqual([annelise.width, annelise.dash], [2, []]);
  assert.deepEqual(timesOf(annelise), Array.from({ length: 101 }, (_, i) => i * 400));
  assert.deepEqual(ratesOf(annelise), runs([[0, 3], [400, 2], [800, 3], [1200, 7], [800, 3], [400, 2], [0, 81]]));
  // Chiyo, 2,500 a hit at 20 and 24 s.
  assert.deepEqual(ratesOf(line('#41d98a')), runs([[0, 50], [500, 10], [1000, 3], [500, 10], [0, 28]]));
  // The boss line: what is left of all the hits, 11,000, after each sample's time.
  const boss = got.strokes.find((s) => s.points.length === 101 && s.dash.join() === '3,4');
  const left = boss.points.map(([, y]) => Math.round((1 - (y - 8) / plotH) * 11000));
  assert.deepEqual([0, 2, 3, 5, 8, 49, 50, 60, 100].map((i) => left[i]), [11000, 11000, 9000, 7000, 5000, 5000, 2500, 0, 0]);

  // The table: the two players' rows of a skill make one row, whose Min is the least real minimum.
  const strike = await rowCells(win, 'Gladiator Strike');
  const blade = await rowCells(win, 'Sweeping Blade');
  assert.deepEqual([strike.hit, strike.dmg, strike.mindmg, strike.maxdmg], ['5', '11.00k', '300', '2.70k']);
  assert.deepEqual([blade.hit, blade.dmg, blade.mindmg, blade.maxdmg], ['2', '650', '250', '400']);
  // The merged row counts only what lies inside the fight: 0 to 8 s and 30 to 40 s, 18 s of 40.
  await win.waitFor(() => document.querySelector('.buffBar'));
  const rows = await win.page.evaluate(() => [...[...document.querySelectorAll('.buffGroup')].at(-1).querySelectorAll('.buffRow')]
    .map((r) => [r.querySelector('.buffName').textContent, r.querySelector('.buffUptime').textContent]));
  assert.deepEqual(rows, [['Ranger Arrow', '45%']]);
  await win.close();
});

test('sorting: equal values put more damage first in both directions; names sort without case', async () => {
  const win = await openFight(bossRecord());
  const order = await win.page.evaluate(() => {
    const rows = [{ name: 'a', time: 10, crit: 5, dmg: 100 }, { name: 'B', time: 20, crit: 10, dmg: 300 }, { name: 'c', time: 10, crit: 1, dmg: 50 }]
      .map((row) => ({ row }));
    const by = (key, dir) => rows.slice().sort((x, y) => compareSkillSort(x, y, key, dir)).map((e) => e.row.name);
    return [by('crit', 'desc'), by('crit', 'asc'), by('name', 'asc'), by('name', 'desc')];
  });
  assert.deepEqual(order, [['B', 'a', 'c'], ['c', 'B', 'a'], ['a', 'B', 'c'], ['c', 'B', 'a']]);
  const names = () => win.page.evaluate(() => [...document.querySelectorAll('.skills .skillRow:not(.isDotChild)')]
    .filter((r) => r.style.display !== 'none').map((r) => r.querySelector('.skillNameText').textContent));
  await win.page.click('.skillHeader [data-sort-key="name"]');
  const ascending = await names();
  assert.deepEqual(ascending, [...ascending].sort((x, y) => x.toLowerCase().localeCompare(y.toLowerCase())));
  assert.equal(await win.page.getAttribute('.skillHeader [data-sort-key="name"]', 'data-sort-dir'), 'asc');
  await win.page.click('.skillHeader [data-sort-key="name"]');
  assert.deepEqual(await names(), [...ascending].reverse());
  await win.close();
});

test('segment texts, layout, uptime, axis steps and merged tracks', async () => {
  const win = await openFight(bossRecord());
  const got = await win.page.evaluate(() => {
    const segs = parseBuffSegments('0,1000,1,0;1000,3000,2,1');
    const joined = joinBuffApplications(segs);
    return {
      segs,
      applications: joined.applications,
      malformed: parseBuffSegments('5,1,1,1;1,2,3;1,x,1,1;'),
      emptyField: parseBuffSegments('0,,1,1'),
      layout: layoutBuffSegments(parseBuffSegments('-2000,4000,1,1'), 10000).map((b) => [b.left, b.width]),
      uptime: [[0, 1000], [5, 1000], [994, 1000], [500, 0]].map(([u, d]) => formatBuffUptime(u, d)),
      times: [formatBuffTime(65432), formatBuffTime(65432, true), formatBuffTime(-1500, true)],
      ticks: [45000, 5400000].map((d) => { const t = buffAxisTicks(d); return [t.length, t[1].ms]; }),
      union: unionBuffSegments([[{ start: 0, end: 10, stacks: 1, how: 1 }], [{ start: 5, end: 15, stacks: 2, how: 3 }]]),
      apart: unionBuffSegments([[{ start: 0, end: 5, stacks: 1, how: 1 }], [{ start: 7, end: 9, stacks: 1, how: 1 }]]).length,
      merged: mergeSameNameTracks([
        { id: 181600101, on: 1, by: 2, up: 300, segs: '0,300,1,1' },
        { id: 181600111, on: 1, by: 2, up: 500, segs: '200,700,1,1' },
        { id: 5, on: 1, by: 3, up: 100, segs: '0,100,1,1' },
      ], (t) => (t.id === 5 ? 'Other' : 'Sprint Mantra'), 1000).map((t) => [t.id, t.up]),
    };
  });
  assert.deepEqual(got.segs.length, 2);
  assert.deepEqual(got.applications, [{ start: 0, end: 3000, how: 1, maxStacks: 2 }]);
  assert.deepEqual([got.malformed, got.emptyField.length], [[], 1]);
  assert.deepEqual(got.layout, [[0, 40]]);
  assert.deepEqual(got.uptime, ['0%', '<1%', '99%', '-']);
  assert.deepEqual(got.times, ['1:05', '1:05.4', '-0:01.5']);
  assert.deepEqual(got.ticks, [[5, 10000], [10, 600000]]);
  assert.deepEqual(got.union, [{ start: 0, end: 5, stacks: 1, how: 0 }, { start: 5, end: 15, stacks: 2, how: 3 }]);
  assert.equal(got.apart, 2);
  assert.deepEqual(got.merged, [[181600111, 700], [5, 100]]);
  await win.close();
});

// Whose buffs a saved fight shows first: the one player with a name of their own, else the top damage
// dealer, wherever the record lists them. A buff that ends as another starts in the same ms stays two.
test('the buffs\' default player and a buff ending as the next one starts', async () => {
  const win = await openFight(bossRecord());
  const record = bossRecord();
  const masked = (p, nickname) => ({ ...actorSummary(p), nickname });
  const cases = [
    ['listed last, most damage', [...record.actors].reverse(), 'Annelise'],
    ['the only own name', [masked(PLAYERS[0], 'An*****'), masked(PLAYERS[1], '#1002'), actorSummary(PLAYERS[2]), masked(PLAYERS[3], '')], 'Chiyo'],
  ];
  for (const [name, actors, want] of cases) {
    await win.page.evaluate((r) => dpsApp.detailsUI.openHistoryFight(r), { ...record, actors });
    await win.waitFor((n) => document.querySelector('.buffGroup .buffGroupTitle')?.textContent === n, want).catch(() => {});
    assert.equal(await win.page.evaluate(() => document.querySelector('.buffGroup .buffGroupTitle').textContent), want, name);
  }
  const got = await win.page.evaluate(() => ({
    applications: joinBuffApplications(parseBuffSegments('0,1000,1,1;1000,2000,2,0;2000,3000,1,1')).applications,
    union: unionBuffSegments([[{ start: 0, end: 5, stacks: 1, how: 1 }], [{ start: 5, end: 9, stacks: 1, how: 2 }]]),
  }));
  assert.deepEqual(got.applications, [{ start: 0, end: 1000, how: 1, maxStacks: 1 }, { start: 1000, end: 3000, how: 1, maxStacks: 2 }]);
  assert.deepEqual(got.union, [{ start: 0, end: 5, stacks: 1, how: 1 }, { start: 5, end: 9, stacks: 1, how: 2 }]);
  await win.close();
});

test('the buff rows of the recorder and the target, and a bar\'s tooltip', async () => {
  const win = await openFight(bossRecord());
  await win.waitFor(() => document.querySelector('.buffBar'));
  const groups = await win.page.evaluate(() => [...document.querySelectorAll('.buffGroup')].map((g) => [
    g.querySelector('.buffGroupTitle').textContent, [...g.querySelectorAll('.buffRow')].map((r) => [r.querySelector('.buffName').textContent,
      r.querySelector('.buffUptime').textContent])]));
  assert.deepEqual(groups, [
    ['Annelise', [['Sprint Mantra', '92%'], ['Mana Drain', '34%'], ['Bleeding', '7%']]],
    ['Debuffs on target', [['Bleeding', '84%'], ['Stun', '9%']]],
  ]);
  const bar = await win.page.evaluate(() => document.querySelector('.buffBar').getAttribute('style'));
  assert.match(bar, /left: 0%; width: 31\.579%/);
  await win.page.hover('.buffBar[data-bar="0"]');
  const tip = await win.page.evaluate(() => [...document.querySelector('.buffTooltip').children].map((l) => l.textContent));
  assert.deepEqual(tip, ['Sprint Mantra', 'Cast by Borislav (Templar)', '-0:03.0 – 1:02.0 (65.0 s)', 'On before the fight began',
    'Stacks: 1', 'Ended: Expired']);
  // The caster filter "Me" keeps only what the recorder cast.
  await win.page.click('[data-buff-caster="self"]');
  assert.deepEqual(await win.page.evaluate(() => [...document.querySelectorAll('.buffRow .buffName')].map((n) => n.textContent)), ['Mana Drain']);
  assert.equal(await win.page.evaluate(() => localStorage.getItem('dpsMeter.buffOptions')), '{"caster":"self","hidePassives":true,"sort":"uptime"}');
  await win.page.click('[data-buff-caster="all"]');
  await win.close();
});

test('the shared axis: grid steps and the end label; several targets span first to last hit', async () => {
  const labels = (win) => win.page.evaluate(() => [...document.querySelectorAll('.fightTimelineAxisLane span')].map((s) => s.textContent));
  for (const [ms, expected] of [[27000, ['0:00', '0:05', '0:10', '0:15', '0:20', '0:27']], [30000, ['0:00', '0:05', '0:10', '0:15', '0:20', '0:25', '0:30']]]) {
    const skill = skillEntry({ actorId: 1001, code: 11010000, name: 'Gladiator Strike', hits: 9, perHit: 500, job: '검성', toMs: ms });
    const win = await openFight(recordWith([skill], { durationMs: ms }));
    await win.waitFor(() => document.querySelector('.fightTimelineAxisLane span'));
    assert.deepEqual(await labels(win), expected);
    // Grid step and smoothing window of a 10:01 and a 0:40 fight.
    assert.deepEqual(await win.page.evaluate(() => [ftlStepSec(601), smoothingWindowMs(601000), ftlStepSec(40), smoothingWindowMs(40000)]),
      [120, 15000, 5, 5000]);
    await win.close();
  }

  // Two targets, the second starting 10 s after the first: the axis runs 0:00 to 1:00, the combat time is 01:30.
  const part = (targetId, startTime, battleTime) => ({
    targetId, maxHp: 0, totalTargetDamage: 5000, battleTime, startTime, pingHistory: [], healSkills: [],
    skills: [skillEntry({ actorId: 1001, code: 11010000, name: 'Gladiator Strike', hits: 10, perHit: 500, job: '검성', toMs: battleTime })],
  });
  const a = part(50001, FIGHT_START, 60000);
  const b = part(50002, FIGHT_START + 10000, 30000);
  const win = await browser.openWindow('details', {
    viewport: { width: 1280, height: 800 },
    settings: EN,
    answers: {
      get_details_context: { currentTargetId: 0, targets: [targetSummary(a), targetSummary(b)], actors: [actorSummary(PLAYERS[0])] },
      get_fight_buffs: null,
    },
    initScript: [installDetailsBackend, { details: { 50001: a, 50002: b } }],
  });
  await win.started();
  await win.clock.runFor(2000);
  await win.waitFor(() => document.querySelector('.fightTimelineAxisLane span.isEnd')?.textContent === '1:00');
  const tile = await win.page.evaluate(() => [...document.querySelectorAll('.detailsStats .stat')].find((s) => s.querySelector('.label').textContent === 'Combat Time').querySelector('.value').textContent);
  assert.equal(tile, '01:30');
  await win.close();
});

test('heal mode: four columns with the heal headers and six tiles', async () => {
  const win = await openFight(bossRecord());
  await win.page.click('.detailsModeBtn[data-mode="heal"]');
  const header = await win.page.evaluate(() => [...document.querySelectorAll('.skillHeader .cell')]
    .filter((c) => getComputedStyle(c).display !== 'none').map((c) => c.textContent));
  assert.deepEqual(header, ['Skill', 'Casts', 'Heal', 'H%']);
  const tiles = await win.page.evaluate(() => [...document.querySelectorAll('.detailsStats .stat')].filter((s) => s.style.display !== 'none')
    .map((s) => [s.querySelector('.label').textContent, s.querySelector('.value').textContent]));
  assert.deepEqual(tiles, [['Total Healing', '178.80k'], ['HPS', '1.88k'], ['Combat Time', '01:35'], ['Heal Ticks', '84'], ['HoT Ticks', '60'], ['Skills', '2']]);
  assert.equal(await win.page.evaluate(() => document.querySelector('.ftlGroupDps .ftlGroupTitle').textContent), 'Healing per second');
  await win.screenshot('details-heal-mode');
  // The heal and its heal over time both read "Healing Light": still two rows, the HoT folded under the heal.
  const shown = () => win.page.evaluate(() => [...document.querySelectorAll('.skills .skillRow:not(.isDotChild)')]
    .filter((r) => r.style.display !== 'none').map((r) => [r.querySelector('.skillNameText').textContent, r.classList.contains('hasDotChild')]));
  assert.deepEqual(await shown(), [['Healing Light', true]]);
  let cells = await rowCells(win, 'Healing Light');
  assert.deepEqual([cells.hit, cells.dmg, cells.dmgpct], ['24', '178.80k', '100.0%']);
  await win.page.evaluate(() => document.querySelector('.skills .skillRow.hasDotChild').click());
  cells = await rowCells(win, 'Healing Light');
  const sub = await rowCells(win, '• Healing Light');
  assert.deepEqual([cells.hit, cells.dmg, sub.hit, sub.dmg, sub.dmgpct], ['24', '124.80k', '60', '54.00k', '30.2%']);
  await win.close();
});
