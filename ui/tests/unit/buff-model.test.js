// The buff timeline's model: segment texts, applications, bars, unions, merged tracks and the rows shown.
import fs from 'node:fs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, table } from './load.js';

const page = loadPage(['buffTimeline.js']);
const seg = (start, end, stacks = 1, how = 1) => ({ start, end, stacks, how });

test('segment texts: start,end,stacks,how; blank fields are 0; bad pieces dropped', (t) => table(t, [
  ['0,1000,1,1', [seg(0, 1000)]],
  ['0,1000,2,0;1000,2500,3,1', [seg(0, 1000, 2, 0), seg(1000, 2500, 3, 1)]],
  [',500,,', [seg(0, 500, 0, 0)]],
  ['5,5,1,1', [seg(5, 5)]],
  ['6,5,1,1', []], ['1,2,3', []], ['1,2,3,4,5', []], ['a,2,3,4', []], ['1,Infinity,1,1', []],
  ['-100,200,1,2;x', [seg(-100, 200, 1, 2)]], ['', []], [null, []], [42, []],
], (text, segments) => assert.deepEqual(page.parseBuffSegments(text), segments)));

// The recorder writes 0 for a stack change, its end reason plus one, 10 for still on and 11 for a new level.
const texts = JSON.parse(fs.readFileSync(new URL('../../i18n/ui/details.json', import.meta.url), 'utf8'));

test('end reasons by the recorder\'s number, each with a text in every language; unknown ones read as removed', (t) => table(t, [
  [0, 'stacks'], [1, 'expired'], [2, 'takenOff'], [3, 'removed'], [4, 'recast'], [5, 'gone'], [6, 'mapLoad'], [7, 'notListed'],
  [8, 'pushedOut'], [9, 'unseen'], [10, 'stillOn'], [11, 'replaced'], [12, 'removed'], [-1, 'removed'], [undefined, 'removed'],
], (how, key) => {
  assert.equal(page.buffEndKey(how), key);
  for (const [language, dictionary] of Object.entries(texts)) assert.ok(dictionary.buffs.end[key], `${language} ${key}`);
}));

test('applications: a segment that ends by a stack change goes on in the next one that starts there', () => {
  const { applications, indexOf } = page.joinBuffApplications([
    seg(0, 1000, 1, 0), seg(1000, 2000, 3, 0), seg(2000, 2500, 2, 1), seg(2500, 3000, 1, 1), seg(3500, 4000, 1, 0), seg(4100, 4200, 5, 2),
  ]);
  assert.deepEqual(applications, [
    { start: 0, end: 2500, how: 1, maxStacks: 3 }, { start: 2500, end: 3000, how: 1, maxStacks: 1 },
    { start: 3500, end: 4000, how: 0, maxStacks: 1 }, { start: 4100, end: 4200, how: 2, maxStacks: 5 },
  ]);
  assert.deepEqual(indexOf, [0, 0, 0, 1, 2, 3]);
  assert.deepEqual(page.joinBuffApplications(null), { applications: [], indexOf: [] });
});

test('bars: placed in percent of the fight, cut to it; a buff from 0 ms starts at the left edge', (t) => table(t, [
  [[seg(0, 1000)], 8000, [[0, 12.5]]],
  [[seg(-500, 1000)], 8000, [[0, 12.5]]],
  [[seg(7000, 9000)], 8000, [[87.5, 12.5]]],
  [[seg(8000, 9000)], 8000, []],
  [[seg(500, 500)], 8000, []],
  [[seg(1, 2)], 3000, [[0.033, 0.033]]],
  [[seg(0, 1000)], 0, []], [[seg(0, 1000)], 'x', []],
], (segments, duration, bars) => {
  const out = page.layoutBuffSegments(segments, duration);
  assert.deepEqual(out.map((b) => [b.left, b.width]), bars);
  for (const bar of out) assert.equal(bar.segment, segments[0]);
}));

test('bars carry their application', () => {
  const segments = [seg(0, 1000, 1, 0), seg(1000, 2000, 2, 1)];
  const bars = page.layoutBuffSegments(segments, 2000);
  assert.equal(bars[0].application, bars[1].application);
  assert.deepEqual(bars[0].application, { start: 0, end: 2000, how: 1, maxStacks: 2 });
});

test('union of tracks: covered time once, the most stacks, the end reason of what ended last', (t) => table(t, [
  ['apart', [[seg(0, 1000, 1, 1)], [seg(2000, 3000, 2, 2)]], [seg(0, 1000, 1, 1), seg(2000, 3000, 2, 2)]],
  ['overlap', [[seg(0, 2000, 1, 1)], [seg(1000, 3000, 2, 2)]], [seg(0, 1000, 1, 0), seg(1000, 3000, 2, 2)]],
  ['apart, the first ended by a stack change', [[seg(0, 1000, 1, 0)], [seg(2000, 3000, 1, 1)]], [seg(0, 1000, 1, 0), seg(2000, 3000, 1, 1)]],
  ['touching, same stacks', [[seg(0, 1000, 1, 0)], [seg(1000, 2000, 1, 3)]], [seg(0, 2000, 1, 3)]],
  ['touching, same stacks, the first ended', [[seg(0, 1000, 1, 1)], [seg(1000, 2000, 1, 3)]], [seg(0, 1000, 1, 1), seg(1000, 2000, 1, 3)]],
  ['inside', [[seg(0, 3000, 1, 1)], [seg(1000, 2000, 1, 2)]], [seg(0, 3000, 1, 1)]],
  ['same end', [[seg(0, 2000, 1, 1)], [seg(1000, 2000, 1, 2)]], [seg(0, 2000, 1, 2)]],
  ['empty pieces dropped', [[seg(5, 5)], null, [seg(0, 10, 1, 1)]], [seg(0, 10, 1, 1)]],
  ['nothing', [], []],
], (_, lists, union) => assert.deepEqual(page.unionBuffSegments(lists), union)));

test('tracks of one name, caster, bearer and summon merge into one; uptime within the fight', () => {
  const tracks = [
    { id: 1, name: 'Ward', by: 7, on: 9, up: 400, segs: '0,1000,1,1' },
    { id: 2, name: 'Ward', by: 7, on: 9, up: 900, segs: '500,1500,1,1;2500,4000,1,1' },
    { id: 3, name: 'Ward', by: 8, on: 9, up: 100, segs: '0,100,1,1' },
    { id: 4, name: 'Ward', by: 7, on: 9, summon: true, up: 10, segs: '0,10,1,1' },
  ];
  const merged = page.mergeSameNameTracks(tracks, (tr) => tr.name, 3000);
  assert.deepEqual(merged.map((tr) => [tr.id, tr.up]), [[2, 2000], [3, 100], [4, 10]]);
  assert.deepEqual(merged[0]._segments, [seg(0, 1500, 1, 1), seg(2500, 4000, 1, 1)]);
  assert.equal(merged[1], tracks[2], 'a track alone comes back as it came');
  assert.equal(merged[2], tracks[3]);
  assert.equal(page.mergeSameNameTracks(tracks.slice(0, 2), (tr) => tr.name, 0)[0].up, 3000, 'no fight length: not cut');
  assert.equal(page.firstBuffStart(merged[0]), 0);
  assert.equal(page.firstBuffStart({ segs: '' }), Infinity);
  assert.equal(page.firstBuffStart({ segs: '300,400,1,1' }), 300);
});

test('merged tracks take the fields of the one up longest, the first of equals', (t) => table(t, [
  [[900, 400], 1], [[400, 900], 2], [[500, 500], 1], [[400, 900, 100], 2], [[undefined, 10], 2], [[10, 'x'], 1], [['x', undefined], 1],
], (ups, lead) => {
  const members = ups.map((up, i) => ({ id: i + 1, name: 'Ward', by: 7, on: 9, up, segs: `${i * 100},${i * 100 + 50},1,1` }));
  const merged = page.mergeSameNameTracks(members, (tr) => tr.name, 1000);
  assert.deepEqual(merged.map((tr) => [tr.id, tr.up]), [[lead, 50 * ups.length]]);
}));

const tracks = [
  { id: 1, by: 10, on: 10, up: 500, segs: '100,600,1,1' },
  { id: 2, by: 11, on: 10, up: 900, segs: '200,1100,1,1' },
  { id: 9, by: 10, on: 10, up: 50, passive: true, segs: '0,50,1,1' },
  { id: 3, by: 10, on: 10, up: 50, passive: true, segs: '0,50,1,1' },
  { id: 4, by: 10, on: 99, up: 300, segs: '0,300,1,1' },
  { id: 5, by: 12, on: 99, up: 300, segs: '50,350,1,1' },
  { id: 6, by: 10, on: 10, up: 500, segs: '50,550,1,1' },
  { id: 7, by: 0, on: 99, up: 100, segs: '0,100,1,1' }, // caster unknown
  null,
];
const ids = (rows) => Object.fromEntries(Object.entries(rows).map(([k, v]) => [k, v.map((tr) => tr.id)]));

test('rows shown: the player\'s, passives and the target\'s, by caster and order', (t) => table(t, [
  [{ playerId: 10, targetId: 99 }, { player: [2, 6, 1], passives: [], target: [4, 5, 7] }],
  [{ playerId: 10, targetId: 99, hidePassives: false }, { player: [2, 6, 1], passives: [3, 9], target: [4, 5, 7] }],
  [{ playerId: 10, targetId: 99, sort: 'first' }, { player: [6, 1, 2], passives: [], target: [4, 7, 5] }],
  [{ playerId: 10, targetId: 99, caster: 'self' }, { player: [6, 1], passives: [], target: [4] }],
  [{ playerId: 10, targetId: 99, caster: 'party', actorIds: ['11', 12] }, { player: [2], passives: [], target: [5] }],
  [{ playerId: null, targetId: 99, caster: 'self' }, { player: [], passives: [], target: [] }],
  [{ playerId: 10, targetId: 10 }, { player: [], passives: [], target: [2, 6, 1] }],
  [{ targetId: '99' }, { player: [], passives: [], target: [4, 5, 7] }],
], (options, rows) => assert.deepEqual(ids(page.selectBuffRows(tracks, { hidePassives: true, ...options })), rows)));

test('stored buff options: known values kept, the rest the defaults', (t) => table(t, [
  [null, { caster: 'all', hidePassives: true, sort: 'uptime' }],
  ['{"caster":"party","hidePassives":false,"sort":"first"}', { caster: 'party', hidePassives: false, sort: 'first' }],
  ['{"caster":"self"}', { caster: 'self', hidePassives: true, sort: 'uptime' }],
  ['{"caster":"boss","hidePassives":"no","sort":"name"}', { caster: 'all', hidePassives: true, sort: 'uptime' }],
  ['not json', { caster: 'all', hidePassives: true, sort: 'uptime' }],
], (stored, options) => {
  globalThis.window.localStorage = { getItem: (key) => (key === 'dpsMeter.buffOptions' ? stored : null) };
  assert.deepEqual(page.readBuffOptions(), options);
}));
