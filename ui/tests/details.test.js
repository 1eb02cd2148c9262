// The details view's data road: icons, the model builder, the surfaces and their requests, loading,
// combining targets and refresh, the hover card, and the top half of the view.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  BOSS, FIGHT_START, IMAGE_SERVER, bossContext, bossDetails, bossFightBuffs, bossRecord, bossSnapshot, installDetailsBackend,
  startBrowserWithImages, skillEntry, targetSummary, actorSummary, PLAYERS,
} from './support/detailsFixtures.js';
import { snapshot } from './support/snapshots.js';

let browser;
let images;
before(async () => {
  browser = await startBrowserWithImages();
  ({ images } = browser);
});
after(async () => { await browser.close(); });

const EN = { 'dpsMeter.language': 'en' };
const skillCalls = async (win) => (await win.invokes('get_skill_details')).length;

async function openLiveDetails(extra = {}) {
  const details = extra.details || { [BOSS.entity]: bossDetails() };
  const win = await browser.openWindow('details', {
    viewport: { width: 1280, height: 800 },
    settings: EN,
    ...extra.window,
    answers: { get_details_context: extra.context || bossContext(), get_fight_buffs: bossFightBuffs(), ...(extra.answers || {}) },
    initScript: [installDetailsBackend, { details }],
  });
  await win.started();
  // Only the test moves the page's time from here on.
  await win.clock.pauseAt(await win.page.evaluate(() => Date.now() + 1500));
  await win.emit('dps-update', bossSnapshot());
  // The first open has no context yet; the first refresh loads per target.
  await win.clock.runFor(2000);
  await win.waitFor(() => document.querySelector('.detailsPartyBar'));
  return win;
}

// A fight start as the title writes it in English, in the page's (and this process's) local time.
function localStamp(ms) {
  const d = new Date(ms);
  const pad = (v) => String(v).padStart(2, '0');
  const h = d.getHours();
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} @ ${h % 12 || 12}:${pad(d.getMinutes())} ${h < 12 ? 'AM' : 'PM'}`;
}

const tileTexts = (win) => win.page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.detailsStats .stat')]
  .filter((s) => s.style.display !== 'none').map((s) => [s.querySelector('.label').textContent, s.querySelector('.value').textContent])));

test('icon candidates follow the code rules, a missing icon is never asked for again, and fetched icons go to the disk cache', async () => {
  images.missing.add('ICON_RA_SKILL_026.png');
  after(() => images.missing.clear());
  const win = await browser.openWindow('main', { settings: EN, allowErrors: [/status of 404/] });
  await win.started();
  const url = (file) => `${IMAGE_SERVER}/${file}.png`;
  const cases = [
    [{ code: 11000001 }, ['swords']],
    [{ code: 11000000 }, [url('ICON_CO_SKILL_001'), 'wand']],
    [{ code: 1000 }, ['swords']],
    [{ code: 16990000 }, ['swords']],
    [{ code: 3000001 }, [url('Icon_Item_Usable_Godstone_WP_r_001')]],
    [{ code: 30000171 }, [url('Icon_Item_Usable_Godstone_WP_r_011')]],
    [{ code: 11010000 }, [url('ICON_GL_SKILL_001'), 'wand']],
    [{ code: 20000000 }, ['wand']],
    [{ code: 20340000, job: '치유성' }, [url('ICON_CL_SKILL_034'), 'wand']],
    [{ code: '' }, ['swords']],
    [{ code: 5, candidates: ['a.png', 'b.png'] }, ['a.png', 'b.png']],
  ];
  const got = await win.page.evaluate((list) => {
    const names = Object.fromEntries(Object.entries(skillIcons.images).map(([k, v]) => [v, k]));
    return list.map(([skill]) => skillIcons.getIconCandidates(skill).map((s) => names[s] || s));
  }, cases);
  cases.forEach(([skill, expected], i) => assert.deepEqual(got[i], expected, JSON.stringify(skill)));

  const abnormal = await win.page.evaluate(() => {
    const names = Object.fromEntries(Object.entries(skillIcons.images).map(([k, v]) => [v, k]));
    const show = (list) => list.map((s) => names[s] || s);
    return [show(skillIcons.getAbnormalIconCandidates('ICON_CL_SKILL_040_Buff', 17010000)),
      show(skillIcons.getAbnormalIconCandidates('Bad/Name.x', 0))];
  });
  assert.deepEqual(abnormal, [[url('ICON_CL_SKILL_040_Buff'), url('ICON_CL_SKILL_040'), url('ICON_CL_SKILL_001'), 'dot'], ['dot']]);

  // The Ranger skill's algorithmic icon is missing on the server: the element falls back to the wand.
  const settle = async (code) => {
    await win.page.evaluate((c) => {
      const img = document.createElement('img');
      img.className = 'probe';
      document.body.appendChild(img);
      img.addEventListener('error', () => skillIcons.handleImgError(img));
      skillIcons.applyIconToImage(img, { code: c });
    }, code);
    await win.waitFor(() => {
      const img = [...document.querySelectorAll('img.probe')].at(-1);
      const waiting = img.dataset.iconIndex === '0' && img.dataset.iconCandidates.includes('https:');
      return img.src.startsWith('blob:') || (img.getAttribute('src') === skillIcons.images.wand && !waiting);
    });
    return win.page.evaluate(() => ([...document.querySelectorAll('img.probe')].at(-1).src.startsWith('blob:') ? 'blob' : 'wand'));
  };
  const shown = [await settle(14260000), await settle(14260000), await settle(11010000),
    await win.page.evaluate(() => skillIcons.getIconCandidates({ code: 14260000 }).length)];
  await win.clock.runFor(10);
  assert.deepEqual(shown, ['wand', 'wand', 'blob', 1]);
  assert.equal(images.requested.filter((f) => f === 'ICON_RA_SKILL_026.png').length, 1);
  assert.ok((await win.invokes('read_cached_icon')).some((c) => c.args.key === 'ICON_GL_SKILL_001.png'));
  const writes = await win.invokes('write_cached_icon');
  assert.deepEqual(writes.map((c) => c.args.key), ['ICON_GL_SKILL_001.png']);
  assert.match(writes[0].args.data, /^iVBORw0KGgo/);
  await win.close();
});

test('the model builder reads the back end\'s rows as the view needs them', async () => {
  const win = await browser.openWindow('main', { settings: EN });
  await win.started();
  const row = (code, dmg, extra = {}) => ({ actorId: 1, code, name: `S${code}`, time: 2, dmg, crit: 1, job: '검성', ...extra });
  const cases = [
    ['separated thousands', { skills: [row(1, '1,234')], battleTime: 1000 }, {}, (m) => [m.skills[0].dmg, m.totalDmg], [1234, 1234]],
    ['missed only', { skills: [row(1, 0, { miss: 2, time: 3 }), row(2, 10)], battleTime: 1000 }, {},
      (m) => [m.skills.length, m.totalHits, m.totalDmg], [2, 5, 10]],
    ['damage over time', { skills: [row(1234, 100, { time: 4, crit: 0 }), row(1234, 50, { isDot: true, time: 9, crit: 9 })], battleTime: 1000 }, {},
      (m) => [m.skills[1].code, m.skills[1].name, m.totalHits, m.totalCritPct], ['1234-dot', 'S1234 - DOT', 4, 0]],
    ['summary of seven', { skills: [5, 9, 9, 1, 7, 3, 8].map((d, i) => row(i + 1, d)) }, { summaryOnly: true },
      (m) => m.skills.map((s) => s.code), ['2', '3', '7', '5', '1']],
    ['trimmed to five', { skills: [1, 2, 3, 4, 5, 6, 7, 8, 9].map((d) => row(d, d * 10)), battleTime: 0 }, { maxSkills: 5 },
      (m) => [m.totalDmg, m.perActorStats[0].totalDmg, m.skills.length], [450, 350, 5]],
    ['long fight', { skills: [row(1, 5)], battleTime: 3725000 }, {}, (m) => [m.combatTime, m.battleTimeMs], ['62:05', 3725000]],
    ['older record names', { skills: [row(1, 5, { smite: 3, powershard: 2 })] }, {}, (m) => [m.skills[0].regeneration, m.skills[0].perfectBlock], [3, 2]],
    ['no heals', { skills: [row(1, 5)], battleTime: 0 }, {}, (m) => [m.totalHeal, m.healSkillCount, m.healPerSecText], [0, 0, '-']],
    ['no base total', { skills: [row(1, 5)] }, {}, (m) => Number.isNaN(m.contributionPct), true],
    ['player filter', { skills: [row(1, 5), row(2, 7, { actorId: 2 })], totalTargetDamage: 24 }, { attackerIds: [2] },
      (m) => [m.totalDmg, m.skills.length, Math.round(m.contributionPct)], [7, 1, 29]],
  ];
  for (const [name, answer, options, pick, expected] of cases) {
    // Stands for a saved fight: the builder reads it whatever the target.
    const model = await win.page.evaluate(async ([a, o]) => {
      window._historyDetailsOverride = a;
      try {
        return await dpsApp.getDetails({ id: null }, { targetId: 99, ...o });
      } finally {
        window._historyDetailsOverride = null;
      }
    }, [answer, options]);
    assert.deepEqual(pick(model), expected, name);
  }
  await win.close();
});

test('a row click asks the back end for the details window; unreachable, the panel opens pinned in the overlay', async () => {
  const win = await browser.openWindow('main', { settings: { ...EN, 'dpsMeter.trainSelectionMode': 'all' } });
  await win.started();
  const cases = [
    [{ lastTargetMode: 'bossTargets', lastTargetId: 40001, lastTargetName: 'Ancient Guardian' }, { id: '1002', name: 'Borislav', job: '수호성' },
      { kind: 'row', row: { id: 1002, name: 'Borislav', job: '수호성', isIdentifying: false }, defaultTargetAll: false, defaultTargetId: 40001 }],
    [{ lastTargetMode: 'trainTargets', lastTargetId: 0, lastTargetName: 'Train' }, { id: '7', name: 'Ann', isIdentifying: true },
      { kind: 'row', row: { id: 7, name: 'Ann', job: '', isIdentifying: true }, defaultTargetAll: true, defaultTargetId: null }],
    [{ lastTargetMode: 'lastHitByMe', lastTargetId: 0, lastTargetName: '' }, { id: 'x', name: 'Bo' },
      { kind: 'row', row: { id: null, name: 'Bo', job: '', isIdentifying: false }, defaultTargetAll: true, defaultTargetId: null }],
    [{ lastTargetMode: 'allTargets', lastTargetId: 0, lastTargetName: 'All Targets' }, { id: 3 },
      { kind: 'row', row: { id: 3, name: '', job: '', isIdentifying: false }, defaultTargetAll: true, defaultTargetId: null }],
  ];
  for (const [meter, row, payload] of cases) {
    await win.page.evaluate(([m, r]) => { Object.assign(dpsApp, m); dpsApp.onClickUserRow(r); }, [meter, row]);
    const sent = await win.invokes('request_details_view');
    assert.deepEqual(sent.at(-1).args, { payload }, meter.lastTargetMode);
  }
  assert.equal(await win.page.evaluate(() => document.querySelector('.detailsPanel').classList.contains('open')), false);

  await win.setAnswer('request_details_view', { reject: 'window could not be created' });
  await win.page.evaluate(() => { Object.assign(dpsApp, { lastTargetMode: 'bossTargets', lastTargetId: 40001 }); dpsApp.onClickUserRow({ id: '1002', name: 'Borislav' }); });
  await win.waitFor(() => document.querySelector('.detailsPanel.open'));
  assert.equal(await win.page.evaluate(() => dpsApp.pinnedDetailsRowId), 1002);

  // The monitor picker's labels and a display unplugged since it was chosen.
  const labels = await win.page.evaluate(() => [dpsApp.monitorLabel({ index: 4, width: 2560, height: 1440, side: 'right' }, 1),
    dpsApp.monitorLabel({ index: 0, width: 1919.6, height: 1080, isPrimary: true, side: null })]);
  assert.deepEqual(labels, ['2 — 2560×1440 (right)', '1 — 1920×1080 (primary)']);
  await win.page.evaluate(() => dpsApp.applyDetailsMonitor('3', { persist: true }));
  assert.equal((await win.store())['dpsMeter.detailsMonitor'], 'off');
  await win.close();
});

test('a request delivered by the parked slot and again as the event is applied once', async () => {
  const request = { kind: 'row', seq: 7, row: { id: 1002, name: 'Borislav', job: '수호성', isIdentifying: false }, defaultTargetAll: false, defaultTargetId: BOSS.entity };
  const win = await openLiveDetails({ answers: { take_pending_details_request: request } });
  await win.waitFor(() => document.querySelector('.detailsPartyBar.isSelected .detailsPartyBarName')?.textContent === 'Borislav');
  await win.page.evaluate(() => {
    window.__opens = 0;
    const ui = dpsApp.detailsUI;
    const open = ui.open;
    ui.open = (...args) => { window.__opens++; return open(...args); };
  });
  await win.emit('details-request', request);
  await win.emit('details-request', { ...request, seq: 6 });
  assert.equal(await win.page.evaluate(() => window.__opens), 0);
  await win.emit('details-request', { ...request, seq: 8, row: { id: 1003, name: 'Chiyo', job: '궁성' } });
  assert.equal(await win.page.evaluate(() => window.__opens), 1);
  await win.clock.runFor(20);
  await win.waitFor(() => document.querySelector('.detailsPartyBar.isSelected .detailsPartyBarName')?.textContent === 'Chiyo');
  await win.close();
});

test('timer ticks during one slow load ask for exactly one further load', async () => {
  const win = await openLiveDetails();
  await win.page.evaluate(() => window.__gate.hold('get_skill_details'));
  const before = await skillCalls(win);
  await win.clock.runFor(2000);
  assert.equal(await skillCalls(win), before + 1);
  await win.clock.runFor(10000);
  assert.equal(await skillCalls(win), before + 1);
  await win.page.evaluate(() => window.__gate.release('get_skill_details'));
  await win.waitFor((n) => window.__fakeHost.calls.filter((c) => c.cmd === 'get_skill_details').length >= n, before + 2);
  await win.page.evaluate(async () => { for (let i = 0; i < 50; i++) await Promise.resolve(); });
  assert.equal(await skillCalls(win), before + 2);
  await win.close();
});

test('targets combined on one axis: later targets\' hits move by their start, the battle time is the sum', async () => {
  const T = FIGHT_START;
  const part = (targetId, startTime, battleTime, perHit) => ({
    targetId, maxHp: 0, totalTargetDamage: perHit * 10, battleTime, startTime, pingHistory: [], healSkills: [],
    skills: [skillEntry({ actorId: 1001, code: 11010000, name: 'Gladiator Strike', hits: 10, perHit, job: '검성', toMs: battleTime })],
  });
  const a = part(50001, T, 60000, 60000);
  const b = part(50002, T + 10000, 30000, 39999.9);
  b.skills[0].dmg = 399999;
  b.totalTargetDamage = 399999;
  const context = {
    currentTargetId: 0,
    targets: [targetSummary(a, { name: 'Wolf' }), targetSummary(b, { name: 'Bat' })],
    actors: [actorSummary(PLAYERS[0])],
  };
  const win = await openLiveDetails({ context, details: { 50001: a, 50002: b } });
  await win.waitFor(() => document.querySelector('.detailsStats .value')?.textContent !== '-');
  const tiles = await tileTexts(win);
  assert.equal(tiles['Combat Time'], '01:30');
  assert.equal(tiles['Total Damage'], '1000.00k');
  assert.equal(tiles.Contribution, '100.0%');

  const combined = await win.page.evaluate(([x, y]) => buildCombinedDetails([
    { startTime: x, battleTimeMs: 60000, skills: [{ dmg: 5, time: 2, hitTimestamps: [0, 59000] }] },
    { startTime: y, battleTimeMs: 30000, skills: [{ dmg: 7, time: 1, hitTimestamps: [0, 30000] }] },
  ], 24), [T, T + 10000]);
  assert.deepEqual(combined.skills.map((s) => s.hitTimestamps), [[0, 59000], [10000, 40000]]);
  assert.deepEqual([combined.battleTimeMs, combined.combatTime, combined.axisMs, Math.round(combined.contributionPct)], [90000, '01:30', 60000, 50]);
  await win.close();
});

// Two targets of one stretch of play, all targets shown: the second starts 40 s after the first and ends
// last; Annelise's DoT ticks on the second. The party bars' per-second figure is over the longest target.
test('several targets combined: totals, casts and rates without DoT ticks, the axis to the last end, bars and title', async () => {
  const T = FIGHT_START;
  const target = (targetId, startTime, battleTime, skills) => ({
    targetId, maxHp: 0, battleTime, startTime, pingHistory: [], healSkills: [], skills,
    totalTargetDamage: skills.reduce((sum, k) => sum + k.dmg, 0),
  });
  const strike = (hits, perHit, critShare, toMs) => skillEntry({ actorId: 1001, code: 11010000, name: 'Gladiator Strike', hits, perHit, critShare, job: '검성', toMs });
  const wolf = target(50001, T, 60000, [strike(10, 30000, 0.5, 60000),
    skillEntry({ actorId: 1003, code: 14010000, name: 'Ranger Arrow', hits: 10, perHit: 30000, job: '궁성', toMs: 60000 })]);
  const bat = target(50002, T + 40000, 30000, [strike(10, 20000, 0, 30000),
    skillEntry({ actorId: 1001, code: 11010000, name: 'Gladiator Strike', hits: 20, perHit: 5000, isDot: true, critShare: 0.5, job: '검성', toMs: 30000 })]);
  const context = {
    currentTargetId: 0,
    targets: [targetSummary(wolf, { name: 'Wolf', lastDamageTime: T + 65000 }), targetSummary(bat, { name: 'Bat' })],
    // A nickname that is only the id reads as "#" and the id.
    actors: [actorSummary(PLAYERS[0]), actorSummary({ ...PLAYERS[2], nickname: '1003' })],
  };
  const win = await openLiveDetails({ context, details: { 50001: wolf, 50002: bat } });
  await win.waitFor(() => document.querySelector('.fightTimelineAxisLane span.isEnd')?.textContent === '1:10');
  const tiles = await tileTexts(win);
  assert.deepEqual([tiles['Total Damage'], tiles.Contribution, tiles['Combat Time'], tiles.Casts, tiles['Crit Rate']],
    ['900.00k', '100.0%', '01:30', '30', '16.7%']);
  const bars = await win.page.evaluate(() => [...document.querySelectorAll('.detailsPartyBar')].map((b) => [...b.querySelectorAll(
    '.detailsPartyBarName, .detailsPartyBarDps, .detailsPartyBarDmg, .detailsPartyBarPct')].map((e) => e.textContent).join(' ')));
  assert.deepEqual(bars, ['All', 'Annelise 10.00k/s 600.00k 66.7%', '#1003 5.00k/s 300.00k 33.3%']);
  // The title's target is the first listed one; its start is its last damage less its battle time.
  const title = await win.page.evaluate(() => document.querySelector('.detailsFightTitle').textContent);
  assert.equal(title, `Fight vs Wolf Krao Cave Normal - ${localStamp(T + 5000)}`);
  // The DoT keeps a cast lane of its own.
  assert.deepEqual(await win.page.evaluate(() => [...document.querySelectorAll('.timelineLegend .legendItem')].map((e) => e.textContent)),
    ['Gladiator Strike', 'Ranger Arrow', 'Gladiator Strike - DOT']);

  // The combination itself, for what the view does not show.
  const combined = await win.page.evaluate(() => buildCombinedDetails([
    { startTime: 0, battleTimeMs: 1000, maxHp: 50, skills: [{ dmg: 4, time: 2, regen: 1, multiHitHits: 1, multiHitDamage: 3, hitTimestamps: [5] }],
      perActorStats: [{ actorId: 7, job: '', totalDmg: 4, totalHits: 2 }, { actorId: 8, job: '궁성', totalDmg: 1, totalHits: 1 }] },
    { startTime: 0, battleTimeMs: 2000, maxHp: 90, skills: [{ dmg: 6, time: 9, isDot: true, regen: 2, multiHitHits: 1, hitTimestamps: [6] }],
      perActorStats: [{ actorId: 7, job: '검성', totalDmg: 6, totalHits: 9 }] },
  ], 0));
  assert.deepEqual([combined.totalDmg, combined.totalHits, combined.totalRegen, combined.multiHitDamage, combined.multiHitPct, combined.maxHp,
    combined.contributionPct, combined.axisMs, combined.skills.map((k) => k.hitTimestamps[0])], [10, 2, 3, 3, 100, 90, 0, 2000, [5, 6]]);
  assert.deepEqual(combined.perActorStats, [{ actorId: 7, job: '검성', totalDmg: 10, totalHits: 11, totalTimes: 0 }, { actorId: 8, job: '궁성', totalDmg: 1, totalHits: 1, totalTimes: 0 }]);
  await win.close();
});

// One player under two entity ids (a new id after a zone change), differing in case and a trailing blank.
// Selecting the first selects both from the next refresh on: the loads are the targets either of them hit,
// for both ids; the all-players companion loads every target; the tiles split into theirs and everyone's now.
test('a selected player widened by name: the loads of the targets they hit and the all-players companion', async () => {
  const T = FIGHT_START;
  const target = (targetId, startTime, skills) => ({
    targetId, maxHp: 0, battleTime: 30000, startTime, pingHistory: [], healSkills: [], skills,
    totalTargetDamage: skills.reduce((sum, k) => sum + k.dmg, 0),
  });
  const hit = (actorId, perHit) => skillEntry({ actorId, code: 11010000, name: 'Gladiator Strike', hits: 10, perHit, job: '검성', toMs: 30000 });
  const wolf = target(50001, T, [hit(1001, 10000), hit(1003, 5000)]);
  const bat = target(50002, T + 40000, [hit(42, 20000)]);
  const rat = target(50003, T + 80000, [hit(1003, 1000)]);
  const context = {
    currentTargetId: 0,
    targets: [targetSummary(wolf, { name: 'Wolf' }), targetSummary(bat, { name: 'Bat' }), targetSummary(rat, { name: 'Rat' })],
    actors: [actorSummary(PLAYERS[0]), actorSummary({ ...PLAYERS[0], actorId: 42, nickname: 'annelise ' }), actorSummary(PLAYERS[2])],
  };
  const win = await openLiveDetails({ context, details: { 50001: wolf, 50002: bat, 50003: rat } });
  await win.page.click('.detailsPartyBar[data-actor-id="1001"]');
  await win.waitFor(() => document.querySelector('.detailsStats .value span'));
  // Meanwhile Chiyo hits the rat again: everyone's figures follow at the refresh.
  await win.page.evaluate((row) => window.__gate.details['50003'].skills.push(row), hit(1003, 10000));
  const before = await skillCalls(win);
  await win.clock.runFor(2000);
  await win.waitFor(() => document.querySelector('.detailsStats .value span')?.textContent === '300.00k');
  const loads = (await win.invokes('get_skill_details')).slice(before).map((c) => `${c.args.targetId}:${JSON.stringify(c.args.actorIds)}`);
  assert.deepEqual(loads.sort(), ['50001:[1001,42]', '50001:null', '50002:[1001,42]', '50002:null', '50003:null']);
  const total = await win.page.evaluate(() => document.querySelector('.detailsStats .value').textContent);
  assert.equal(total, '300.00k / 460.00k');
  await win.close();
});

test('compact, count and percent figures', async () => {
  const win = await browser.openWindow('main', { settings: EN });
  await win.started();
  const cases = [[999999, '1000.00k'], [999994, '999.99k'], [-1500, '-1.50k'], [302930, '302.93k'], [1250000, '1.25m'], [999, '999'],
    [12.5, '13'], ['x', '-'], [null, '-']];
  const got = await win.page.evaluate((list) => list.map(([v]) => formatDetailsCompact(v)), cases);
  assert.deepEqual(got, cases.map(([, text]) => text));
  // A count below 1,000 is the nearest integer (999.5 reads 1000); from 1,000 on it is grouped.
  const counts = [[12345, '12,345'], [1000, '1,000'], [-1000, '-1,000'], [999.5, '1000'], [999.4, '999'], [0, '0'], ['x', '-']];
  assert.deepEqual(await win.page.evaluate((list) => list.map(([v]) => formatDetailsCount(v)), counts), counts.map(([, t]) => t));
  assert.equal(await win.page.evaluate(() => formatDetailsPercent(12.345)), '12.3%');
  await win.close();
});

test('the fight title\'s start: hours 0 and 12 on a 12-hour clock, the marks of each language', async () => {
  const win = await browser.openWindow('main', { settings: EN });
  await win.started();
  const cases = [
    ['en', [0, 5], '2026-01-02 @ 12:05 AM'], ['en', [12, 5], '2026-01-02 @ 12:05 PM'], ['en', [11, 59], '2026-01-02 @ 11:59 AM'],
    ['de', [13, 7], '2026-01-02 @ 1:07 PM'], ['ko', [0, 5], '2026-01-02 @ 오전 12:05'], ['ko', [12, 0], '2026-01-02 @ 오후 12:00'],
    ['zh-Hans', [12, 30], '2026-01-02 @ 下午 12:30'], ['zh-Hant', [9, 1], '2026-01-02 @ 上午 9:01'], ['en', null, ''],
  ];
  const titles = await win.page.evaluate(async (list) => {
    const out = [];
    const own = i18n.getLanguage;
    for (const [lang, clock] of list) {
      i18n.getLanguage = () => lang;
      const startTimeMs = clock ? new Date(2026, 0, 2, clock[0], clock[1]).getTime() : 0;
      await dpsApp.detailsUI.openHistoryFight({ id: 'f', bossName: 'Boss', targetId: 5, startTimeMs, durationMs: 1000, totalDamage: 1,
        actors: [], details: { skills: [], battleTime: 1000 } });
      out.push(document.querySelector('.detailsFightTitle').textContent);
    }
    i18n.getLanguage = own;
    dpsApp.detailsUI.close();
    return out;
  }, cases);
  assert.deepEqual(titles, cases.map(([, , when]) => (when ? `Fight vs Boss - ${when}` : 'Fight vs Boss')));
  await win.close();
});

test('a player\'s bar selects them: tiles split into the player\'s value and everyone\'s; names stay text', async () => {
  const context = bossContext();
  context.actors[2].nickname = '<img src=x>Chiyo';
  const win = await openLiveDetails({ context });
  const names = await win.page.evaluate(() => [...document.querySelectorAll('.detailsPartyBarName')].map((n) => n.textContent));
  assert.deepEqual(names, ['All', 'Annelise', '<img src=x>Chiyo', 'Borislav', 'Dmitri']);
  assert.equal(await win.page.evaluate(() => document.querySelectorAll('.detailsPartyList img:not(.detailsPartyBarIcon)').length), 0);
  await win.page.click('.detailsPartyBar[data-actor-id="1001"]');
  await win.waitFor(() => document.querySelector('.detailsStats .value span'));
  const total = await win.page.evaluate(() => [...document.querySelector('.detailsStats .value').children].map((s) => [s.textContent, s.style.color]));
  assert.deepEqual(total, [['864.60k', 'rgb(79, 209, 197)'], [' / ', ''], ['2.13m', '']]);
  // Another click on the selected bar returns to everyone.
  await win.page.click('.detailsPartyBar[data-actor-id="1001"]');
  await win.waitFor(() => document.querySelector('.detailsPartyBar.isSelected').textContent === 'All');
  await win.close();
});

test('after a reload the live window shows the empty fight, never titled after the player whose row opened it', async () => {
  const win = await openLiveDetails();
  const title = () => win.page.evaluate(() => document.querySelector('.detailsFightTitle').textContent);
  await win.emit('details-request', { kind: 'live', row: { id: '1001', name: 'Annelise', job: '검성' }, seq: 7 });
  await win.waitFor(() => document.querySelector('.detailsFightTitle .fightTitleBossName'));
  assert.match(await title(), new RegExp(`^Fight vs ${BOSS.name}`));
  await win.setAnswer('get_details_context', { currentTargetId: 0, targets: [], actors: [] });
  await win.emit('combat-reset', null);
  await win.emit('dps-update', snapshot());
  // The context the view reads lags one request behind: two refreshes.
  await win.clock.runFor(4000);
  await win.clock.runFor(100);
  assert.equal(await title(), '');
  await win.close();
});

test('"Back to History" closes a fight window only once the history window could be shown', async () => {
  for (const [answer, closes] of [[{ reject: 'no history window' }, 0], [null, 1]]) {
    const record = bossRecord();
    const win = await browser.openWindow('details', {
      label: `details-${record.id}`,
      viewport: { width: 1280, height: 800 },
      settings: EN,
      answers: { take_pending_details_request: { kind: 'fight', fightId: record.id, seq: 3 }, load_fight: record, request_details_view: answer },
    });
    await win.started();
    await win.waitFor(() => document.querySelector('.detailsFightTitle .fightTitleBossName'));
    assert.equal(await win.page.evaluate(() => document.body.classList.contains('isFightWindow')), true);
    await win.page.click('.detailsBackBtn');
    await win.waitFor(() => window.__fakeHost.calls.some((c) => c.cmd === 'request_details_view'));
    await win.page.evaluate(async () => { for (let i = 0; i < 50; i++) await Promise.resolve(); });
    assert.deepEqual((await win.invokes('request_details_view')).map((c) => c.args.payload), [{ kind: 'history' }]);
    assert.equal((await win.invokes('close_tool_window')).length, closes, JSON.stringify(answer));
    await win.close();
  }
});

test('the hover card shows loading, then the five strongest skills, with names as text', async () => {
  const win = await browser.openWindow('main', {
    settings: EN,
    viewport: { width: 500, height: 400 },
    initScript: [installDetailsBackend, { details: { [BOSS.entity]: bossDetails() }, hold: ['get_skill_details'] }],
  });
  await win.started();
  await win.emit('dps-update', bossSnapshot());
  const row = { id: '1001', name: '<b>Annelise</b>', job: '검성', dps: 9101, totalDamage: 864600 };
  await win.page.evaluate((r) => {
    const item = document.createElement('div');
    item.className = 'item';
    item.setAttribute('data-row-id', r.id);
    document.querySelector('.list').appendChild(item);
    dpsApp.onHoverUserRow(r, { clientX: 40, clientY: 30 });
  }, row);
  const card = () => win.page.evaluate(() => document.querySelector('.hoverDetailsTooltip').innerText);
  assert.match(await card(), /Loading\.\.\./);
  await win.page.evaluate(() => window.__gate.release('get_skill_details'));
  await win.waitFor(() => document.querySelectorAll('.hoverDetailsTooltipSkill:not(.muted)').length === 4);
  const text = await card();
  assert.match(text, /<b>Annelise<\/b>/);
  assert.match(text, /DPS: 9,101\/s/);
  assert.match(text, /Total Damage: 864,600/);
  assert.deepEqual(await win.page.evaluate(() => [...document.querySelectorAll('.hoverDetailsTooltipSkill .skillName')].map((n) => n.textContent)),
    ['Gladiator Strike', 'Sweeping Blade', 'Basic Attack', 'Theo: Zikel\'s Vestige']);
  const summary = (await win.invokes('get_skill_details')).at(-1).args;
  assert.deepEqual(summary, { targetId: BOSS.entity, actorIds: [1001], summaryOnly: true });
  await win.close();
});

test('a saved boss fight in its own window: title, party, tiles and table (screenshot kept)', async () => {
  const record = bossRecord();
  const win = await browser.openWindow('details', {
    label: `details-${record.id}`,
    viewport: { width: 1400, height: 860 },
    settings: EN,
    answers: { take_pending_details_request: { kind: 'fight', fightId: record.id, seq: 1 }, load_fight: record },
  });
  await win.started();
  await win.waitFor(() => document.querySelectorAll('.skills .skillRow').length > 5);
  const title = await win.page.evaluate(() => document.querySelector('.detailsFightTitle').textContent);
  assert.match(title, /^Fight vs Ancient Guardian Krao Cave .* - 2026-01-02 @ \d{1,2}:30 (AM|PM)$/);
  const tiles = await tileTexts(win);
  assert.deepEqual([tiles['Total Damage'], tiles['Combat Time'], tiles.Contribution], ['2.13m', '01:35', '100.0%']);
  // No refresh timer for a saved fight: time passing asks the back end for nothing.
  const asked = (await win.invokes()).length;
  await win.clock.runFor(6000);
  const later = (await win.invokes()).slice(asked).map((c) => c.cmd).filter((c) => c.startsWith('get_skill') || c === 'get_details_context');
  assert.deepEqual(later, []);
  await win.page.evaluate(() => document.fonts.ready);
  await win.screenshot('details-boss-fight');
  await win.close();
});
