// Loading the details of a selection: at most four requests at a time, loads of an older selection
// dropped, failures after a selection change, refreshes asked for during a load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './load.js';

const page = loadPage(['details/00-formats.js', 'details/10-model.js', 'details/30-loading.js']);

// A details view stand-in: each getDetails call waits until the test answers it.
function harness({ targets = [], selectedTargetId = null, selectedAttackerIds = null } = {}) {
  const calls = [];
  const seen = { rendered: [], cleared: 0, logged: [] };
  const state = {
    running: 0, queue: [], openSeq: 0, activeLoad: null, renderedKey: null, lastDetails: null, lastUnfilteredDetails: null,
    detailsContext: { fight: 1 }, selectedTargetId, selectedAttackerIds, currentRow: { id: 7, name: 'Me' }, lastRow: { id: 7 },
    historyRecord: null,
  };
  const view = {
    state,
    getDetails: (row, options) => new Promise((resolve, reject) => calls.push({ row, options, resolve, reject })),
    isOpen: () => true,
    rowIdOf: (row) => (row ? row.id : null),
    targetById: (id) => targets.find((tg) => tg.targetId === id) || null,
    listedTargets: () => targets,
    actorDamageOf: (tg, actor) => (tg.damage && tg.damage[actor]) || 0,
    render(details, row) { seen.rendered.push(details); state.lastDetails = details; state.lastRow = row; },
    clearValues() { seen.cleared += 1; },
    log(text) { seen.logged.push(text); },
    takeContext() {}, syncSelectedAttackersFromLabel() {}, setTitleFacts() {}, renderFightTitle() {},
  };
  Object.assign(view, page.createDetailsLoading(view));
  return { view, state, calls, seen };
}
const settle = () => new Promise((resolve) => setImmediate(resolve));
const model = (totalDmg) => ({ totalDmg, battleTimeMs: 1000, skills: [{ dmg: totalDmg, time: 1 }], perActorStats: [] });
const targetsOf = (n) => Array.from({ length: n }, (_, i) => ({ targetId: i + 1, totalDamage: 100 }));

test('all targets: four requests at a time, the next as one answers, one combined view', async () => {
  const { view, calls, seen } = harness({ targets: targetsOf(6) });
  const done = view.refreshDetailsView();
  await settle();
  assert.equal(calls.length, 4);
  assert.deepEqual(calls.map((c) => c.options.targetId), [1, 2, 3, 4]);
  calls[0].resolve(model(10));
  await settle();
  assert.equal(calls.length, 5);
  for (const c of calls.slice(1)) c.resolve(model(10));
  await settle();
  assert.equal(calls.length, 6);
  calls[5].resolve(model(10));
  await done;
  assert.equal(seen.rendered.length, 1);
  assert.equal(seen.rendered[0].totalDmg, 60);
  assert.equal(seen.rendered[0].contributionPct, 10);
});

test('one target: its share of the target\'s total', async () => {
  const { view, calls, seen } = harness({ targets: targetsOf(1) });
  const done = view.refreshDetailsView();
  await settle();
  calls[0].resolve(model(25));
  await done;
  assert.equal(seen.rendered[0].contributionPct, 25);
});

test('a selection changed while loads are in flight: the older answers are dropped, its queued requests never sent', async () => {
  const { view, state, calls, seen } = harness({ targets: targetsOf(6) });
  const first = view.refreshDetailsView();
  await settle();
  assert.equal(calls.length, 4);
  state.selectedTargetId = 6;
  const second = view.refreshDetailsView();
  for (const c of calls.slice(0, 4)) c.resolve(model(1));
  await first;
  await settle();
  assert.deepEqual(calls.slice(4).map((c) => c.options.targetId), [6], 'targets 5 and 6 of the old selection were not asked for');
  calls[4].resolve(model(99));
  await second;
  assert.deepEqual(seen.rendered.map((d) => d.totalDmg), [99]);
  assert.equal(state.renderedKey, JSON.stringify([7, 6, null]));
  assert.deepEqual(seen.logged, []);
});

// Target 1 selected and its load started, then target 2 and its load: both in flight.
async function switchedWhileLoading() {
  const h = harness({ targets: targetsOf(2), selectedTargetId: 1 });
  const first = h.view.refreshDetailsView();
  await settle();
  h.state.selectedTargetId = 2;
  const second = h.view.refreshDetailsView();
  await settle();
  return { ...h, first, second };
}

test('an answer of the older selection that comes last is not shown', async () => {
  const { calls, seen, first, second } = await switchedWhileLoading();
  calls[1].resolve(model(2));
  await second;
  calls[0].resolve(model(1));
  await first;
  assert.deepEqual(seen.rendered.map((d) => d.totalDmg), [2]);
});

test('a failed load after a selection change clears the figures of the old selection', async () => {
  const { view, state, calls, seen } = harness({ targets: targetsOf(2), selectedTargetId: 1 });
  const first = view.refreshDetailsView();
  await settle();
  calls[0].resolve(model(1));
  await first;
  state.selectedTargetId = 2;
  const second = view.refreshDetailsView();
  await settle();
  calls[1].reject(new Error('gone'));
  await second;
  assert.equal(seen.cleared, 1);
  assert.equal(state.lastDetails, null);
  assert.equal(state.renderedKey, null);
  assert.deepEqual(seen.logged, ['Details load failed: gone']);
});

test('a failed refresh of the same selection keeps its figures', async () => {
  const { view, state, calls, seen } = harness({ targets: targetsOf(2), selectedTargetId: 1 });
  const first = view.refreshDetailsView();
  await settle();
  calls[0].resolve(model(1));
  await first;
  const again = view.refresh();
  await settle();
  calls[1].reject('timeout');
  await again;
  assert.equal(seen.cleared, 0);
  assert.equal(state.lastDetails.totalDmg, 1);
  assert.deepEqual(seen.logged, ['Details load failed: timeout']);
});

test('a failure of an older selection\'s load says nothing and clears nothing', async () => {
  const { calls, seen, first, second } = await switchedWhileLoading();
  calls[0].reject(new Error('late'));
  await first;
  calls[1].resolve(model(2));
  await second;
  assert.deepEqual([seen.cleared, seen.logged, seen.rendered.map((d) => d.totalDmg)], [0, [], [2]]);
});

test('refreshes asked for during a load run once after it', async () => {
  const { view, calls, seen } = harness({ targets: targetsOf(1), selectedTargetId: 1 });
  const first = view.refresh();
  assert.equal(view.refresh(), first);
  assert.equal(view.refresh(), first);
  await settle();
  assert.equal(calls.length, 1);
  calls[0].resolve(model(1));
  await first;
  await settle();
  assert.equal(calls.length, 2, 'one more load, not two');
  calls[1].resolve(model(2));
  await settle();
  await settle();
  assert.deepEqual(seen.rendered.map((d) => d.totalDmg), [1, 2]);
  assert.equal(calls.length, 2);
});

test('players selected: each target they hit, with the all-players companion', async () => {
  const targets = [{ targetId: 1, totalDamage: 100, damage: { 5: 10 } }, { targetId: 2, totalDamage: 100 }];
  const { view, state, calls, seen } = harness({ targets, selectedAttackerIds: [5] });
  const done = view.refreshDetailsView();
  await settle();
  assert.deepEqual(calls.map((c) => [c.options.targetId, c.options.attackerIds]), [[1, null], [2, null], [1, [5]]]);
  assert.equal(calls[2].options.showSkillIcons, false);
  calls[0].resolve(model(100));
  calls[1].resolve(model(100));
  calls[2].resolve(model(10));
  await done;
  assert.equal(seen.rendered[0].totalDmg, 10);
  assert.equal(seen.rendered[0].contributionPct, 10);
  assert.equal(state.lastUnfilteredDetails.totalDmg, 200);
});
