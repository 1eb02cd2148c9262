// Number, time and rate formats of the meter, the details view, the fight timer and the buff timeline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, table } from './load.js';

const page = loadPage(['details/00-formats.js', 'details/60-timeline.js', 'details/62-chart.js', 'battleTime.js',
  'buffTimeline.js', 'core/00-settingChoices.js', 'core/10-app.js', 'core/30-status.js']);

test('details compact numbers: the unit by size, two decimals, half away from zero below a thousand', (t) => table(t, [
  [0, '0'], [999, '999'], [999.4, '999'], [999.5, '1000'], [1000, '1.00k'], [1005, '1.00k'], [1006, '1.01k'],
  [302930, '302.93k'], [999999, '1000.00k'], [1e6, '1.00m'], [1234567, '1.23m'], [1e9, '1000.00m'],
  [-1500, '-1.50k'], [-1e6, '-1.00m'], [-0.4, '0'], ['2500', '2.50k'],
  [null, '-'], [undefined, '-'], ['', '-'], [true, '-'], ['abc', '-'], [NaN, '-'], [Infinity, '-'],
], (value, text) => assert.equal(page.formatDetailsCompact(value), text)));

test('details counts: digits below a thousand, grouped from a thousand on', (t) => table(t, [
  [0, '0'], [999, '999'], [1000, '1,000'], [1234567, '1,234,567'], [-1000, '-1,000'], [12.5, '13'], [1234.5, '1,235'], ['7', '7'],
  [null, '-'], ['', '-'], [false, '-'],
], (value, text) => assert.equal(page.formatDetailsCount(value), text)));

test('details percentages: one decimal', (t) => table(t, [
  [12.5, '12.5%'], [12.25, '12.3%'], [0, '0.0%'], [100, '100.0%'], [-5, '-5.0%'], ['33.333', '33.3%'], [null, '-'], ['x', '-'],
], (value, text) => assert.equal(page.formatDetailsPercent(value), text)));

test('details time: minutes and seconds, the second not yet full is not counted', (t) => table(t, [
  [59500, '00:59'], [59999, '00:59'], [60000, '01:00'], [999, '00:00'], [1000, '00:01'], [0, '00:00'], [-5000, '00:00'],
  [3600000, '60:00'], [6000000, '100:00'], ['61000', '01:01'], [NaN, '00:00'], [null, '00:00'],
], (ms, text) => assert.equal(page.formatDetailsTime(ms), text)));

test('class colours: one colour a class, the same for its English and Korean names, no two classes alike', () => {
  const classes = [['Spiritmaster', '정령성'], ['Ranger', '궁성'], ['Assassin', '살성'], ['Templar', '수호성'], ['Sorcerer', '마도성'],
    ['Chanter', '호법성'], ['Cleric', '치유성'], ['Gladiator', '검성'], ['Brawler', '권성', 'Fighter']];
  const colours = classes.map((names) => {
    const [colour, ...others] = names.map((name) => page.getDetailsJobColor(name));
    assert.match(colour, /^#[0-9A-F]{6}$/, names[0]);
    assert.deepEqual(others, others.map(() => colour), names.join(' '));
    return colour;
  });
  assert.equal(new Set(colours).size, classes.length);
});

test('class colours: by English or Korean name, trimmed; nothing for unknown names or inherited keys', (t) => table(t, [
  ['Ranger', '#41D98A'], ['궁성', '#41D98A'], [' Brawler ', '#E85D5D'], ['Fighter', '#E85D5D'], ['ranger', ''],
  ['toString', ''], ['', ''], [null, ''], [7, ''],
], (job, colour) => assert.equal(page.getDetailsJobColor(job), colour)));

test('chart rates: K from a thousand (whole from ten thousand), M from a million, .0 dropped', (t) => table(t, [
  [0, '0'], [999.4, '999'], [1000, '1K'], [1500, '1.5K'], [9940, '9.9K'], [9960, '10K'], [10000, '10K'], [15500, '16K'],
  [1e6, '1M'], [2.5e6, '2.5M'], [12.34e6, '12.3M'], [null, '0'], ['x', '0'],
], (value, text) => assert.equal(page.formatChartRate(value), text)));

test('fight axis step by the fight length', (t) => table(t, [
  [0, 5], [40, 5], [40.001, 10], [50, 10], [120, 10], [121, 30], [300, 30], [301, 60], [600, 60], [601, 120], [7200, 120],
], (seconds, step) => assert.equal(page.ftlStepSec(seconds), step)));

test('fight axis labels round to the second', (t) => table(t, [
  [0, '0:00'], [59.4, '0:59'], [59.5, '1:00'], [61, '1:01'], [3600, '60:00'], [-3, '0:00'], [null, '0:00'], ['x', '0:00'],
], (seconds, text) => assert.equal(page.ftlTimeLabel(seconds), text)));

test('fight axis ticks: every step short of 0.4 step before the end, then the end', (t) => table(t, [
  [50000, ['0:00', '0:10', '0:20', '0:30', '0:40', '0:50']],
  [44000, ['0:00', '0:10', '0:20', '0:30', '0:44']],
  [44001, ['0:00', '0:10', '0:20', '0:30', '0:40', '0:44']],
  [40000, ['0:00', '0:05', '0:10', '0:15', '0:20', '0:25', '0:30', '0:35', '0:40']],
  [1000, ['0:01']],
  [150000, ['0:00', '0:30', '1:00', '1:30', '2:00', '2:30']],
  [0, []], [-1, []], [null, []],
], (length, labels) => {
  const ticks = page.ftlAxisTicks(length);
  assert.deepEqual(ticks.map((tk) => tk.label), labels);
  if (!ticks.length) return;
  assert.equal(ticks.at(-1).end, true);
  assert.equal(ticks.at(-1).pct, 100);
  assert.ok(ticks.slice(0, -1).every((tk) => tk.end === false && tk.pct === (tk.ms / length) * 100));
}));

test('chart smoothing window: a tenth of the fight, within 5 to 15 seconds', (t) => table(t, [
  [0, 5000], [49999, 5000], [60000, 6000], [150000, 15000], [1e6, 15000],
], (ms, windowMs) => assert.equal(page.smoothingWindowMs(ms), windowMs)));

test('fight clock: minutes unpadded, whole seconds', (t) => table(t, [
  [0, '0:00'], [999, '0:00'], [59500, '0:59'], [60000, '1:00'], [3599999, '59:59'], [3600000, '60:00'],
  [-1, '0:00'], [NaN, '0:00'], ['x', '0:00'], [null, '0:00'], ['61000', '1:01'],
], (ms, text) => assert.equal(page.formatFightClock(ms), text)));

test('buff times: tenths on request, the sign kept', (t) => table(t, [
  [0, false, '0:00'], [0, true, '0:00.0'], [59950, true, '0:59.9'], [60000, false, '1:00'], [99, true, '0:00.0'],
  [-1500, false, '-0:01'], [-1500, true, '-0:01.5'], [754300, true, '12:34.3'], ['x', false, '0:00'],
], (ms, tenths, text) => assert.equal(page.formatBuffTime(ms, tenths), text)));

test('buff uptime: whole percent, <1% for a short one, capped at 100', (t) => table(t, [
  [0, 1000, '0%'], [5, 1000, '<1%'], [10, 1000, '1%'], [125, 1000, '13%'], [124, 1000, '12%'], [1000, 1000, '100%'],
  [2000, 1000, '100%'], [-5, 1000, '0%'], [null, 1000, '0%'], [100, 0, '-'], [100, -1, '-'], [100, 'x', '-'],
], (up, duration, text) => assert.equal(page.formatBuffUptime(up, duration), text)));

test('buff axis ticks: the smallest step that keeps at most eight steps, from 0 to the end', (t) => table(t, [
  [40000, 5000, 9], [40001, 10000, 5], [50000, 10000, 6], [80000, 10000, 9], [80001, 15000, 6],
  [3600000, 600000, 7], [1e7, 600000, 17], [0, 0, 0], [-5, 0, 0],
], (duration, step, count) => {
  const ticks = page.buffAxisTicks(duration);
  assert.equal(ticks.length, count);
  if (!count) return;
  assert.deepEqual(ticks[0], { ms: 0, pct: 0 });
  assert.equal(ticks[1].ms, step);
  assert.equal(ticks.at(-1).pct, (ticks.at(-1).ms / duration) * 100);
}));

// The meter's own figures: abbreviated damage and rounded DPS.
function meterApp(fields = {}) {
  const app = Object.create(page.DpsApp.prototype);
  for (const init of page.DpsApp.defaultInitializers) init.call(app);
  return Object.assign(app, { dpsFormatter: new Intl.NumberFormat('en-US'), displayMode: 'dps' }, fields);
}

test('meter abbreviations: the largest unit not above the value, up to two decimals', (t) => table(t, [
  [0, '0'], [999, '999'], [12.5, '12.5'], [1000, '1k'], [1500, '1.5k'], [1005, '1k'], [1006, '1.01k'], [999999, '1000k'], [1e6, '1m'],
  [1234567, '1.23m'], [1e9, '1b'], [1e12, '1t'], [1e15, '1000t'], [-1500, '-1.5k'], [-999, '-999'],
  [NaN, '-'], ['1000', '-'], [null, '-'], [Infinity, '-'],
], (value, text) => assert.equal(meterApp().formatAbbreviatedNumber(value), text)));

test('meter DPS: thousands rounded half up, else the rounded figure', (t) => table(t, [
  [true, 0, '0'], [true, 499, '499'], [true, 499.5, '500'], [true, 500, '1k'], [true, 1499, '1k'], [true, 1500, '2k'],
  [true, 1234567, '1,235k'], [true, -600, '-600'], [false, 1234.5, '1,235'], [false, 999, '999'], [true, NaN, '-'],
  [true, '5', '-'],
], (round, value, text) => assert.equal(meterApp({ roundDps: round }).formatDpsThousands(value), text)));

test('meter row figures by display mode', (t) => table(t, [
  ['dps', true, { dps: 1500, totalDamage: 1e6 }, 1500, '2k/s'],
  ['dps', false, { dps: 1500, totalDamage: 1e6 }, 1500, '2k'],
  ['totalDamage', true, { dps: 1500, totalDamage: 1e6 }, 1e6, '1m'],
  ['both', true, { dps: 1500, totalDamage: 1234567 }, 1234567, '1.23m (2k/s)'],
  ['dps', true, null, 0, '0/s'],
  ['totalDamage', true, { dps: 'x', totalDamage: NaN }, 0, '0'],
], (mode, suffix, row, value, text) => {
  assert.deepEqual(meterApp({ displayMode: mode, showDpsSuffix: suffix }).getMetricForRow(row), { value, text });
}));
