// The fight timer's states and the boss's time to kill.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, table, fakeElement } from './load.js';

const page = loadPage(['ttk.js', 'battleTime.js']);

test('time to kill: nothing without a boss, a living boss, or before five seconds', (t) => table(t, [
  ['no max', 5000, 500, 0], ['negative max', 5000, 500, -1], ['max missing', 5000, 500, undefined],
  ['dead', 5000, 0, 1000], ['remaining unknown', 5000, -1, 1000], ['time missing', NaN, 500, 1000],
  ['4.999 s', 4999, 500, 1000], ['nothing dealt', 5000, 1000, 1000],
], (_, time, remaining, max) => assert.equal(page.createTtkEstimator().update(1, time, remaining, max), undefined)));

test('time to kill at five seconds: the average rate so far, whatever the target id', (t) => table(t, [
  [7, 5000, 500, 1000, 10000], [7, 5000, 999, 1000, 5000 + 999 * 5000], [7, '6000', '300', '1200', 6000 + 300 / (900 / 6000)],
  [undefined, 5000, 500, 1000, 10000], [null, 5000, 500, 1000, 10000], [0, 5000, 500, 1000, 10000],
], (id, time, remaining, max, total) => assert.equal(page.createTtkEstimator().update(id, time, remaining, max), total)));

test('time to kill is kept up to 99 minutes', (t) => table(t, [
  // One HP in five seconds: the end at 5 s + (max - 1) * 5 s.
  [1188, 5940000], [1189, undefined],
], (max, total) => assert.equal(page.createTtkEstimator().update(1, 5000, max - 1, max), total)));

// The rate moves toward the one seen by 1 - e^(-dt / tau): 30 s when it rises, 10 s when it falls.
const blend = (rate, seen, dt, tau) => rate + (1 - Math.exp(-dt / tau)) * (seen - rate);

test('time to kill over a series of snapshots (boss of 100,000 HP unless said)', (t) => table(t, [
  ['the window half full: its own rate', [[5000, 99500], [15000, 99000]], 15000 + 99000 / blend(0.1, 0.05, 10000, 10000)],
  ['the window under half full: the average', [[5000, 99500], [14999, 99000]], 14999 + 99000 / blend(0.1, 1000 / 14999, 9999, 10000)],
  ['a faster rate, slowly', [[5000, 99500], [15000, 98000]], 15000 + 98000 / blend(0.1, 0.15, 10000, 30000)],
  ['HP standing still: the rate falls', [[5000, 99500], [15000, 99500]], 15000 + 99500 / blend(0.1, 0, 10000, 10000)],
  ['a heal starts the window over', [[5000, 99500], [10000, 99000], [15000, 99800]],
    15000 + 99800 / blend(0.1, 200 / 15000, 5000, 10000)],
  ['after a heal the window starts at the heal', [[5000, 99500], [10000, 99000], [15000, 99800], [25000, 99000]],
    25000 + 99000 / blend(blend(0.1, 200 / 15000, 5000, 10000), 0.08, 10000, 30000)],
  ['the same time twice: the later HP', [[5000, 99500], [5000, 99400]], 5000 + 99400 / 0.1],
  ['the same time twice, then the window', [[5000, 99500], [5000, 99400], [15000, 99000]],
    15000 + 99000 / blend(0.1, 0.04, 10000, 10000)],
  ['the window keeps one sample at its start', [[5000, 99500], [10000, 99000], [30000, 98000]],
    30000 + 98000 / blend(0.1, 0.05, 20000, 10000)],
  ['HP over the maximum at first: the window\'s rate', [[0, 101300], [10000, 101000]], 10000 + 101000 / 0.03],
  ['HP down to the maximum: the window\'s rate', [[0, 1300], [10000, 1000]], 10000 + 1000 / 0.03, 1000],
  ['nothing dealt, then a hit: the average', [[0, 1000], [10000, 1000], [20000, 900]], 20000 + 900 / 0.005, 1000],
  ['the first estimate from the fight\'s average, not the window\'s', [[0, 99000], [10000, 98000]], 10000 + 98000 / 0.2],
  ['over the maximum after a heal: the rate stands', [[5000, 900], [6000, 1100]], 6000 + 1100 / 0.02, 1000],
  ['no maximum: never an estimate', [[5000, 500], [15000, 400]], undefined, 0],
], (_, series, total, max = 100000) => {
  const ttk = page.createTtkEstimator();
  let last;
  for (const [time, hp] of series) last = ttk.update(1, time, hp, max);
  if (total === undefined) assert.equal(last, undefined);
  else assert.ok(Math.abs(last - total) < 1e-6 * total, `${last} vs ${total}`);
}));

test('time to kill: a faster rate is taken in slowly, a slower one quickly', () => {
  const run = (lateDamage) => {
    const ttk = page.createTtkEstimator();
    // 100 HP a second for ten seconds, then a ten-second stretch at the late rate.
    ttk.update(1, 5000, 99500, 100000);
    ttk.update(1, 10000, 99000, 100000);
    const total = ttk.update(1, 20000, 99000 - lateDamage, 100000);
    return (100000 - 1000 - lateDamage) / (total - 20000); // the rate the estimate stands on, HP per ms
  };
  const steady = run(1000);
  assert.ok(Math.abs(steady - 0.1) < 1e-9, `steady ${steady}`);
  const faster = run(3000); // 0.2 HP/ms seen over the window
  const slower = run(0); // 0.05 HP/ms seen
  assert.ok(faster > 0.1 && faster - 0.1 < 0.2 - faster, `a burst moves less than half way (${faster})`);
  assert.ok(slower < 0.1 && 0.1 - slower > slower - 0.05, `a lull moves more than half way (${slower})`);
});

test('time to kill starts over on another target, on time running back and after a heal', () => {
  const fresh = page.createTtkEstimator().update(2, 10000, 5000, 10000);
  const cases = {
    'another target': (ttk) => { ttk.update(1, 8000, 100, 10000); return ttk.update(2, 10000, 5000, 10000); },
    'a dead target between': (ttk) => {
      ttk.update(2, 8000, 100, 10000);
      ttk.update(3, 9000, 0, 10000);
      return ttk.update(2, 10000, 5000, 10000);
    },
    'time ran back': (ttk) => { ttk.update(2, 30000, 100, 10000); return ttk.update(2, 10000, 5000, 10000); },
    'reset': (ttk) => { ttk.update(2, 8000, 100, 10000); ttk.reset(2); return ttk.update(2, 10000, 5000, 10000); },
  };
  for (const [name, run] of Object.entries(cases)) assert.equal(run(page.createTtkEstimator()), fresh, name);
  const healed = page.createTtkEstimator();
  healed.update(2, 6000, 4000, 10000);
  // The boss healed to 5000: the window's drop from 4000 no longer counts, the fight's average does.
  assert.equal(healed.update(2, 16000, 5000, 10000) > 16000, true);
});

function timer(options = {}) {
  const parts = { '.tick': fakeElement(), '.ttk': fakeElement(), '.status': fakeElement(), '.analysisStatus': fakeElement() };
  const root = fakeElement(parts);
  const ui = page.createBattleTimeUI({ rootEl: root, tickSelector: '.tick', ttkSelector: '.ttk', statusSelector: '.status',
    analysisSelector: '.analysisStatus', ...options });
  return { ui, root, tick: parts['.tick'], ttk: parts['.ttk'], status: parts['.status'], analysis: parts['.analysisStatus'] };
}

test('fight timer states by how long the fight time has stood', (t) => table(t, [
  [0, 'state-fighting', '1:01', false], [2999, 'state-fighting', '1:04', false], [3000, 'state-grace', '1:01', true],
  [4999, 'state-grace', '1:01', true], [29999, 'state-grace', '1:01', true], [30000, 'state-ended', '1:01', true],
  [59999, 'state-ended', '1:01', true], [60000, 'state-idle', '1:01', true],
], (stood, state, text, analysing) => {
  const { ui, root, tick, status, analysis } = timer({ getAnalysisText: () => 'resting' });
  ui.update(1000, 61500);
  ui.render(1000 + stood);
  assert.equal(ui.getState(), state);
  assert.equal(tick.textContent, text);
  assert.deepEqual(root.classes, [state]);
  assert.equal(status.dataset.state, state);
  assert.equal(analysis.style.display, analysing ? '' : 'none');
  if (analysing) assert.equal(analysis.textContent, 'resting');
  assert.equal(ui.isEnded(), state === 'state-ended');
}));

test('fight timer: the page clock runs on for five seconds at most while fighting', () => {
  const { ui, tick } = timer({ graceArmMs: 8000 });
  ui.update(0, 0);
  ui.render(4999);
  assert.equal(tick.textContent, '0:04');
  ui.render(5000);
  assert.equal(tick.textContent, '0:04', 'five seconds on is past the run');
  ui.render(6500);
  assert.equal(tick.textContent, '0:04', 'past five seconds the text stands');
  assert.equal(ui.getState(), 'state-fighting');
});

test('fight timer: once the fight time stands, the tick goes back from the page clock to the fight\'s own time', () => {
  const { ui, tick } = timer();
  ui.update(1000, 61500);
  ui.render(3999);
  assert.equal(tick.textContent, '1:04');
  ui.render(4000);
  assert.equal(tick.textContent, '1:01');
});

test('fight timer: one state class at a time, through a fight, its rest and the next fight', () => {
  const { ui, root, status } = timer();
  assert.equal(ui.getState(), '', 'no state before the first fight time');
  ui.update(0, 1000);
  for (const [now, state] of [[2999, 'state-fighting'], [3000, 'state-grace'], [30000, 'state-ended'], [60000, 'state-idle']]) {
    ui.render(now);
    assert.deepEqual(root.classes, [state], `at ${now} ms`);
    assert.equal(status.dataset.state, state);
  }
  ui.update(60001, 2000);
  assert.deepEqual(root.classes, ['state-fighting']);
  ui.render(90001);
  ui.update(90002, 3000);
  assert.deepEqual(root.classes, ['state-fighting'], 'from ended straight to fighting');
});

test('fight timer without its tick, time to kill, status or analysis parts: the states still kept', () => {
  const root = fakeElement();
  const ui = page.createBattleTimeUI({ rootEl: root, getAnalysisText: () => 'resting' });
  ui.update(0, 1000);
  ui.render(3000);
  assert.deepEqual(root.classes, ['state-grace']);
  ui.setAnalysisTextProvider(() => 'still resting');
  ui.setTtk(90000);
  assert.equal(ui.getCombatTimeText(), '0:01');
  ui.reset();
  assert.deepEqual(root.classes, []);
});

test('fight timer: a new fight time starts fighting again; a missing one changes nothing', () => {
  const { ui, tick } = timer();
  ui.update(0, 1000);
  ui.render(40000);
  assert.equal(ui.getState(), 'state-ended');
  for (const missing of [null, undefined, NaN, 'x']) ui.update(40000, missing);
  assert.equal(ui.getState(), 'state-ended');
  ui.update(40000, 1000);
  assert.equal(ui.getState(), 'state-ended', 'the same time again is no news');
  ui.update(40001, 2000);
  assert.equal(ui.getState(), 'state-fighting');
  assert.equal(tick.textContent, '0:02');
  assert.equal(ui.getCombatTimeText(), '0:02');
});

test('fight timer: time to kill shown after a slash, only for a positive time', (t) => table(t, [
  [61000, '/1:01'], [0, ''], [-5, ''], [null, ''], [undefined, ''], [NaN, ''], [Infinity, ''], ['90000', '/1:30'],
], (ms, text) => {
  const { ui, ttk } = timer();
  ui.setTtk(ms);
  assert.equal(ttk.textContent, text);
}));

test('fight timer: reset, hiding and the analysis text provider', () => {
  const { ui, root, tick, ttk, analysis } = timer();
  ui.update(0, 75000);
  ui.setTtk(90000);
  ui.render(3000);
  assert.equal(analysis.textContent, 'Analysing data...');
  let text = 'first';
  ui.setAnalysisTextProvider(() => text);
  assert.equal(analysis.textContent, 'first');
  text = 'second';
  ui.render(3001);
  assert.equal(analysis.textContent, 'first', 'the text is read on a change of state');
  ui.setVisible(true);
  assert.deepEqual(root.classes, ['isVisible', 'state-grace']);
  ui.setVisible(false);
  assert.deepEqual(root.classes, []);
  assert.equal(ui.getState(), '');
  ui.reset();
  assert.equal(tick.textContent, '0:00');
  assert.equal(ttk.textContent, '');
  assert.equal(ui.getCombatTimeText(), '0:00');
  ui.render(100000);
  assert.equal(ui.getState(), '', 'no fight after a reset, no state');
  assert.equal(page.createBattleTimeUI({}), null);
});
