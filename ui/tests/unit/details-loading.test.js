// Loading the details of a selection: at most four requests at a time, loads of an older selection
// dropped, failures after a selection change, refreshes asked for during a load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, table } from './load.js';

const page = loadPage(['details/00-formats.js', 'details/10-model.js', 'details/30-loading.js']);

// A details view stand-in: each getDetails call waits until the test answers it.
function harness({ targets = [], selectedTargetId = null, selectedAttackerIds = null, open = true } = {}) {
  const calls = [];
  const seen = { rendered: [], cleared: 0, logged: [], contexts: [] };
  const state = {
    running: 0, queue: [], openSeq: 0, activeLoad: null, renderedKey: null, lastDetails: null, lastUnfilteredDetails: null,
    detailsContext: { fight: 1 }, selectedTargetId, selectedAttackerIds, currentRow: { id: 7, name: 'Me' }, lastRow: { id: 7 },
    historyRecord: null,
  };
  const view = {
    state,
    getDetails: (row, options) => new Promise((resolve, reject) => calls.push({ row, options, resolve, reject })),
    isOpen: () => open,
    rowIdOf: (row) => (row ? row.id : null),
    targetById: (id) => targets.find((tg) => tg.targetId === id) || null,
    listedTargets: () => targets,
    actorDamageOf: (tg, actor) => (tg.damage && tg.damage[actor]) || 0,
    render(details, row) { seen.rendered.push(details); state.lastDetails = details; state.lastRow = row; },
    clearValues() { seen.cleared += 1; },
    log(text) { seen.logged.push(text); },
    takeContext(options) { seen.contexts.push(options); }, syncSelectedAttackersFromLabel() {}, setTitleFacts() {}, renderFightTitle() {},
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

test('one target of all: its own model whole, with its share of the target\'s total', (t) => table(t, [
  [100, 100], ['400', 25], [0, 0], [undefined, 0], [-100, 0],
], async (total, pct) => {
  const { view, calls, seen } = harness({ targets: [{ targetId: 1, totalDamage: total }] });
  const done = view.refreshDetailsView();
  await settle();
  calls[0].resolve({ ...model(100), totalHeal: 40, healTicks: 3 });
  await done;
  assert.equal(seen.rendered[0].contributionPct, pct);
  assert.deepEqual([seen.rendered[0].totalHeal, seen.rendered[0].healTicks], [40, 3]);
}));

test('a failed request of a load: its requests still queued are never sent, the view cleared once', async () => {
  const { view, calls, seen } = harness({ targets: targetsOf(6) });
  const done = view.refreshDetailsView();
  await settle();
  calls[0].reject(new Error('gone'));
  await done;
  for (const c of calls.slice(1)) c.resolve(model(1));
  await settle();
  await settle();
  assert.equal(calls.length, 4, 'targets 5 and 6 not asked for');
  assert.deepEqual([seen.rendered.length, seen.cleared, seen.logged], [0, 1, ['Details load failed: gone']]);
});

test('no fight context: one request of the view\'s own choice, drawn', async () => {
  const { view, state, calls, seen } = harness({ targets: targetsOf(2), selectedAttackerIds: [5] });
  state.detailsContext = null;
  const done = view.refreshDetailsView();
  await settle();
  assert.deepEqual(calls.map((c) => c.options), [undefined]);
  calls[0].resolve(model(3));
  await done;
  assert.deepEqual(seen.rendered.map((d) => d.totalDmg), [3]);
});

const ask = (targetId, attackerIds, totalTargetDamage, showSkillIcons = !attackerIds) => ({ targetId, attackerIds, totalTargetDamage, showSkillIcons });

test('players selected: the requests of each selection, the all-players companion among them', (t) => table(t, [
  ['one target', [{ targetId: 1, totalDamage: 100 }], 1, [5], [ask(1, null, 100), ask(1, [5], 100)]],
  ['one target of two', [{ targetId: 1, totalDamage: 100 }, { targetId: 2, totalDamage: 50 }], 2, [5], [ask(2, null, 50), ask(2, [5], 50)]],
  ['no target listed', [], null, [5], [ask(null, null, null), ask(null, [5], null)]],
  ['targets hit by any of them', [{ targetId: 1, totalDamage: 10, damage: { 5: 1 } }, { targetId: 2, totalDamage: 20, damage: { 6: 1 } },
    { targetId: 3, totalDamage: 30 }], null, [5, 6], [ask(1, null, 10), ask(2, null, 20), ask(3, null, 30), ask(1, [5, 6], 10), ask(2, [5, 6], 20)]],
  ['a player who hit none of them', [{ targetId: 1, totalDamage: 10 }], null, [5], [ask(1, null, 10), ask(null, [5], null)]],
], async (_, targets, selectedTargetId, selectedAttackerIds, asked) => {
  const { view, calls, seen } = harness({ targets, selectedTargetId, selectedAttackerIds });
  const done = view.refreshDetailsView();
  let answered = 0;
  for (let round = 0; round < 5; round++) {
    await settle();
    for (; answered < calls.length; answered++) calls[answered].resolve(model(calls[answered].options.attackerIds ? 1 : 10));
  }
  await done;
  assert.deepEqual(calls.map((c) => c.options), asked);
  assert.equal(seen.rendered.length, 1);
}));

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

test('an answer of the older selection that comes last is not shown, and a failed refresh after it keeps what is', async () => {
  const { view, state, calls, seen, first, second } = await switchedWhileLoading();
  calls[1].resolve(model(2));
  await second;
  calls[0].resolve(model(1));
  await first;
  assert.deepEqual(seen.rendered.map((d) => d.totalDmg), [2]);
  const again = view.refresh();
  await settle();
  calls[2].reject(new Error('timeout'));
  await again;
  assert.deepEqual([seen.cleared, state.lastDetails.totalDmg], [0, 2]);
});

test('the older selection\'s load ending first: a refresh asked for then waits for the newer one', async () => {
  const { view, calls, first, second } = await switchedWhileLoading();
  calls[0].resolve(model(1));
  await first;
  assert.equal(view.refresh(), second);
  await settle();
  assert.equal(calls.length, 2);
});

test('answers that come after the window closed are not shown', async () => {
  const { view, state, calls, seen } = harness({ targets: targetsOf(2), selectedTargetId: 1 });
  state.openSeq = 1; // opened
  const opening = view.refreshDetailsView(1);
  await settle();
  state.selectedTargetId = 2;
  const changed = view.refreshDetailsView();
  await settle();
  state.openSeq++; // closed
  state.activeLoad = null;
  calls[0].resolve(model(1));
  calls[1].resolve(model(2));
  await Promise.all([opening, changed]);
  assert.deepEqual(seen.rendered, []);
});

test('no live refresh while the window is closed or shows a fight of the history', (t) => table(t, [
  [false, null], [true, { id: 'fight-1' }], [false, { id: 'fight-1' }],
], async (open, historyRecord) => {
  const { view, state, calls, seen } = harness({ targets: targetsOf(1), selectedTargetId: 1, open });
  state.historyRecord = historyRecord;
  await view.refresh();
  await settle();
  assert.deepEqual([calls.length, seen.contexts.length], [0, 0]);
}));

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
  const { view, state, calls, seen } = harness({ targets: targetsOf(1), selectedTargetId: 1 });
  const first = view.refresh();
  // A refresh is of the same selection: the loads keyed on its number (the buffs) go on.
  assert.equal(state.openSeq, 0);
  assert.deepEqual(seen.contexts, [{ clearWhenMissing: false }], 'a refresh without a context in hand keeps the view');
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
