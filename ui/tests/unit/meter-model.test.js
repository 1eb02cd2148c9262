// The overlay's logic: rows read from a snapshot, the target label, the boss bar, time to kill,
// and the status line's texts (the lost packets among them).
import fs from 'node:fs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, table, fakeElement } from './load.js';

const page = loadPage(['core/00-settingChoices.js', 'core/10-app.js', 'core/20-meter.js', 'core/30-status.js', 'core/40-target.js']);

// English texts, with the dungeon and NPC tables of a small game.
const NPCS = { 100: 'Tahabata', 200: 'Kromede' };
// Every text key the overlay's logic asks for, checked against the dictionaries at the end.
const asked = new Set();
const i18nStub = (texts = {}) => ({
  t: (key, fallback) => {
    asked.add(key);
    return key in texts ? texts[key] : fallback;
  },
  getNpcName: (code, fallback) => NPCS[code] ?? fallback,
  getNpcLevel: (code) => (code === 100 ? '2' : ''),
  getDungeonLabel: (id) => (id === 5 ? 'Fire Temple (Hard)' : ''),
});

function app(fields = {}) {
  const a = Object.create(page.DpsApp.prototype);
  for (const init of page.DpsApp.defaultInitializers) init.call(a);
  return Object.assign(a, {
    dpsFormatter: new Intl.NumberFormat('en-US'), i18n: i18nStub(), USER_NAME: '', localPlayerId: null,
    showSupporterColors: true, logDebug() {},
  }, fields);
}
const identified = { USER_NAME: 'Me', localPlayerId: 7 };

test('rows of a snapshot map', () => {
  const rows = app({ USER_NAME: 'Me' }).buildRowsFromMapObject({
    0: { dps: 1, nickname: 'zero' }, '-5': { dps: 1 }, 11: { dps: 12.9, amount: 99.9, nickname: 'Me', job: 'Ranger',
      damageContribution: 12.25, combatPower: 3000.7, isSupporter: true },
    12: 500, 13: { dps: 'fast', nickname: 'Bad' }, 14: { dps: 7, nickname: '14' }, abc: { dps: 3, nickname: 'Pet', job: 7, damageContribution: '12' },
  }, 14);
  assert.deepEqual(rows.map((r) => [r.id, r.name, r.job, r.dps, r.totalDamage, r.damageContribution, r.combatPower, r.isUser, r.isIdentifying,
    r.isSupporter]), [
    ['11', 'Me', 'Ranger', 12, 99, 12.3, 3000, true, false, true],
    ['12', '12', '', 500, 0, NaN, 0, false, true, false],
    ['14', '14', '', 7, 0, NaN, 0, true, true, false],
    ['abc', 'Pet', '', 3, 0, NaN, 0, false, false, false],
  ]);
  assert.equal(app({ showSupporterColors: false }).buildRowsFromMapObject({ 1: { dps: 1, isSupporter: true } })[0].isSupporter, false);
  assert.deepEqual(app().buildRowsFromMapObject(null), []);
});

test('rows of one name: the one with a class and a name, else the larger id', (t) => table(t, [
  [{ 5: { dps: 1, nickname: 'A' }, 6: { dps: 2, nickname: 'A', job: 'Cleric' } }, '6'],
  [{ 6: { dps: 2, nickname: 'A', job: 'Cleric' }, 5: { dps: 1, nickname: 'A' } }, '6'],
  [{ 9: { dps: 1, nickname: 'A', job: 'Cleric' }, 8: { dps: 2, nickname: 'A', job: 'Cleric' } }, '9'],
  [{ 8: { dps: 1, nickname: 'A' }, 9: { dps: 2, nickname: 'A' } }, '9'],
  [{ x: { dps: 1, nickname: 'A' }, 3: { dps: 2, nickname: 'A' } }, '3'],
  [{ 5: { dps: 1, nickname: 'A', job: 'Cleric' }, 6: { dps: 2, nickname: 'A' } }, '5'],
  [{ 5: { dps: 1, nickname: 'A', job: 'Cleric' }, A: { dps: 2, job: 'Cleric' } }, '5'],
], (map, id) => {
  const rows = app().buildRowsFromMapObject(map);
  assert.equal(rows.length, 1);
  assert.equal(rows[0].id, id);
}));

const SNAPSHOT_DEFAULTS = { targetName: '', targetMode: '', battleTimeMs: null, targetId: 0, localPlayerId: null, targetMaxHp: 0,
  targetTotalDamage: 0, targetCurrentHp: -1, targetIsBoss: false, dungeonId: 0, targetMobCode: 0 };

test('a snapshot payload: wrong types read as their defaults', (t) => table(t, [
  ['not json', SNAPSHOT_DEFAULTS], ['null', SNAPSHOT_DEFAULTS], ['5', SNAPSHOT_DEFAULTS],
  [JSON.stringify({ targetName: 'Boss', targetMode: 'bossTargets', battleTime: 59500, targetId: 100, localPlayerId: 7,
    targetMaxHp: 1e6, targetTotalDamage: 1.5, targetCurrentHp: 0, targetIsBoss: true, dungeonId: 5.9, targetMobCode: 200.2 }),
  { targetName: 'Boss', targetMode: 'bossTargets', battleTimeMs: 59500, targetId: 100, localPlayerId: 7, targetMaxHp: 1e6,
    targetTotalDamage: 1.5, targetCurrentHp: 0, targetIsBoss: true, dungeonId: 5, targetMobCode: 200 }],
  [JSON.stringify({ targetName: 5, targetMode: null, battleTime: '1', targetId: '100', targetIsBoss: 'yes', map: [1] }), SNAPSHOT_DEFAULTS],
], (raw, expected) => {
  const { rows, ...snap } = app().buildRowsFromPayload(raw);
  assert.deepEqual(rows, []);
  assert.deepEqual(snap, expected);
}));

test('a snapshot\'s rows only from a map of actors', (t) => table(t, [
  [{ 5: { dps: 10, nickname: 'A' } }, ['5']], [[5, 7], []], ['text', []], [null, []],
], (map, ids) => assert.deepEqual(app().buildRowsFromPayload(JSON.stringify({ map })).rows.map((r) => r.id), ids)));

test('you are identified with a name and a positive id', (t) => table(t, [
  ['Me', 7, true], ['', 7, false], ['  ', 7, false], ['Me', 0, false], ['Me', -1, false], ['Me', null, false], ['Me', '7', false],
], (USER_NAME, localPlayerId, identifiedNow) => assert.equal(app({ USER_NAME, localPlayerId }).isLocalUserIdentified(), identifiedNow)));

test('the meter\'s glue: a method present is called with its arguments, one missing is nothing; six rows before any setting', () => {
  const a = app({ twice: (n) => n * 2 });
  assert.equal(a._call('twice', 21), 42);
  assert.equal(a._call('missing', 1), undefined);
  assert.equal(app().playerLimit, 6);
});

test('row list changes are told by count, ids and names', (t) => table(t, [
  [[{ id: 1, name: 'a' }], null, ['initial meter render']],
  [[{ id: 1, name: 'a' }], [{ id: 1, name: 'a' }], []],
  [[{ id: 1, name: 'b' }], [{ id: 1, name: 'a' }], ['row names changed']],
  [[{ id: 2, name: 'a' }], [{ id: 1, name: 'a' }], ['row ids changed']],
  [[{ id: 1, name: 'a' }, { id: 2, name: 'b' }], [{ id: 1, name: 'a' }], ['row count 1 -> 2', 'row ids changed']],
  [[{ id: 2, name: 'b' }, { id: 1, name: 'a' }], [{ id: 1, name: 'a' }, { id: 2, name: 'b' }], []],
  [[{ id: 1, name: 'a' }, { id: 23, name: 'b' }], [{ id: 12, name: 'a' }, { id: 3, name: 'b' }], ['row ids changed']],
  [[{ id: 1, name: 'a' }, { id: 2, name: 'bc' }], [{ id: 1, name: 'ab' }, { id: 2, name: 'c' }], ['row names changed']],
], (next, previous, reasons) => {
  const a = app();
  assert.deepEqual(a.describeRowsChange(a.getRowsSummary(next), previous && a.getRowsSummary(previous)), reasons);
}));

test('player limit and meter opacity settings read', (t) => table(t, [
  ['limit', '8', 8], ['limit', '3.7', 3], ['limit', '0', 6], ['limit', -1, 6], ['limit', 'x', 6], ['limit', 1, 1],
  ['opacity', null, 100], ['opacity', '', 100], ['opacity', 'x', 100], ['opacity', '5', 10], ['opacity', 150, 100],
  ['opacity', 55.5, 56], ['opacity', 0, 10],
], (what, value, read) => {
  const a = app();
  assert.equal(what === 'limit' ? a._readLimit(value) : a.normalizeMeterOpacity(value), read);
}));

test('a local id remembered for a name lasts two minutes', (t) => {
  let now = 1000000;
  t.mock.method(Date, 'now', () => now);
  const a = app({ _recentLocalIdByName: new Map() });
  a.rememberLocalIdForName(' Me ', 42);
  a.rememberLocalIdForName('', 43);
  a.rememberLocalIdForName('Other', 0);
  now += 120000;
  assert.equal(a.getRecentLocalIdForName('me'), 42);
  assert.equal(a.getRecentLocalIdForName(' Me '), 42);
  assert.equal(a.getRecentLocalIdForName('other'), null);
  now += 1;
  assert.equal(a.getRecentLocalIdForName('ME'), null);
  now -= 1;
  assert.equal(a.getRecentLocalIdForName('me'), null, 'forgotten once expired');
});

test('target label', (t) => table(t, [
  [identified, { targetId: 100, targetName: 'x', targetMode: 'bossTargets' }, 'Tahabata · 2'],
  [identified, { targetId: '100', targetName: 'x', targetMode: 'lastHitByMe' }, 'Tahabata · 2'],
  [identified, { targetId: 100, targetName: 'x', targetMode: 'bossTargets', targetMobCode: 200 }, 'Kromede'],
  [identified, { targetId: 100, targetName: 'Sent', targetMode: 'bossTargets', targetMobCode: 300 }, 'Sent'],
  [identified, { targetId: 55, targetName: '', targetMode: 'bossTargets' }, 'Mob #55'],
  [identified, { targetId: 0, targetName: '', targetMode: 'bossTargets' }, 'Boss Targets'],
  [identified, { targetId: 0, targetName: '', targetMode: 'lastHitByMe' }, 'Velmor'],
  [{}, { targetId: 0, targetName: '', targetMode: 'lastHitByMe' }, 'Identifying you...'],
  [identified, { targetId: 0, targetName: ' Named ', targetMode: 'lastHitByMe' }, 'Named'],
  [identified, { targetId: 100, targetName: 'x', targetMode: 'allTargets' }, 'All Targets'],
  [identified, { targetId: 100, targetName: 'x', targetMode: 'trainTargets' }, 'Training Scarecrow'],
  [{}, { targetId: 100, targetName: 'x', targetMode: 'trainTargets' }, 'Identifying you...'],
  [{}, { targetId: 100, targetName: 'x', targetMode: 'trainTargets', dungeonId: 5 }, 'Fire Temple (Hard)'],
  [identified, { targetId: 100, targetMode: 'bossTargets', dungeonId: 5 }, 'Tahabata · 2'],
  [identified, { targetId: 55, targetMode: 'bossTargets', dungeonId: 5 }, 'Fire Temple (Hard)'],
  [identified, { targetId: 0, targetMode: 'bossTargets', dungeonId: 5 }, 'Fire Temple (Hard)'],
  [identified, { targetId: 100, targetMode: 'allTargets', dungeonId: 5 }, 'Fire Temple (Hard)'],
  [identified, { targetId: 0, targetMode: 'bossTargets', dungeonId: 6 }, 'Boss Targets'],
  [identified, { targetId: 0, targetName: '', targetMode: '' }, 'Velmor'],
  [identified, undefined, 'Velmor'],
  [{}, { targetId: 100, targetName: 'x', targetMode: 'bossTargets' }, 'Tahabata · 2'],
  [identified, { targetId: 0, targetName: 'Sent', targetMode: 'bossTargets' }, 'Sent'],
  [{}, { targetId: 0, targetName: '', targetMode: '' }, 'Velmor'],
  [identified, { targetId: 100, targetName: '', targetMode: 'lastHitByMe' }, 'Tahabata · 2'],
  [{ ...identified, i18n: null }, { targetId: 100, targetName: 'x', targetMode: 'bossTargets' }, 'x'],
], (who, snap, label) => assert.equal(app(who).getTargetLabel(snap), label)));

function bossBar({ split = true, ...fields } = {}) {
  const pct = fakeElement();
  const amt = fakeElement();
  const bar = fakeElement(split ? { '.bossHpPct': pct, '.bossHpAmt': amt } : {});
  const fill = fakeElement();
  const text = fakeElement();
  const a = app({ elBossHpBar: bar, elBossHpFill: fill, elBossHpText: text, ...fields });
  return { a, bar, fill, pct, amt, text };
}

test('boss bar: width, colour band and texts of the remaining HP', (t) => table(t, [
  [1000, 0, 125, '12.5%', ['isLow'], '13%', '125 / 1k'],
  [1000, 0, 250, '25.0%', ['isLow'], '25%', '250 / 1k'],
  [1000, 0, 251, '25.1%', ['isMid'], '25%', '251 / 1k'],
  [1000, 0, 500, '50.0%', ['isMid'], '50%', '500 / 1k'],
  [1000, 0, 501, '50.1%', [], '50%', '501 / 1k'],
  [1000, 0, 1005, '100.0%', [], '100%', '1k / 1k'],
  [1000, 0, 0, '0.0%', ['isLow'], '0%', '0 / 1k'],
  [1000, 875, -1, '12.5%', ['isLow'], '13%', '125 / 1k'],
  [1000, 875, undefined, '12.5%', ['isLow'], '13%', '125 / 1k'],
  [1000, 1500, -1, '0.0%', ['isLow'], '0%', '0 / 1k'],
  [1000, -50, -1, '100.0%', [], '100%', '1k / 1k'],
  [1000, 'x', -1, '100.0%', [], '100%', '1k / 1k'],
  [1e6, 0, 125000, '12.5%', ['isLow'], '13%', '125k / 1m'],
  [1e6, 0, 999999, '100.0%', [], '100%', '1000k / 1m'],
], (max, damage, current, width, classes, pctText, amtText) => {
  const { a, bar, fill, pct, amt } = bossBar();
  bar.style.display = 'none';
  a.updateBossHpBar(max, damage, current);
  assert.equal(bar.style.display, '');
  assert.equal(fill.style.width, width);
  assert.deepEqual(bar.classes, classes);
  assert.equal(pct.textContent, pctText);
  assert.equal(amt.textContent, amtText);
}));

test('boss bar without a boss: hidden, or kept as a placeholder while the footer is held', (t) => table(t, [
  [0, false, 'none', []], [-5, false, 'none', []], [NaN, false, 'none', []], ['1000', false, 'none', []],
  [undefined, false, 'none', []], [0, true, '', ['isPlaceholder']],
], (max, held, display, classes) => {
  const { a, bar } = bossBar({ _footerHeld: held });
  a.updateBossHpBar(max, 0, 10);
  assert.equal(bar.style.display, display);
  assert.deepEqual(bar.classes, classes);
  if (!held) return;
  a.updateBossHpBar(1000, 0, 500);
  assert.deepEqual(bar.classes, ['isMid'], 'a boss again drops the placeholder');
}));

test('boss bar in one text when the bar has no separate fields', () => {
  const { a, text } = bossBar({ split: false });
  a.updateBossHpBar(1e6, 0, 125000);
  assert.equal(text.textContent, '125k · 13%');
});

test('time to kill is asked only for a boss with HP and a fight time', (t) => table(t, [
  ['shown', {}, [true, 9, 61000, 1000, 875, -1], [9, 61000, 125, 1000], 42],
  ['by its HP', {}, [true, 9, 61000, 1000, 0, 300], [9, 61000, 300, 1000], 42],
  ['turned off', { showTtk: false }, [true, 9, 61000, 1000, 0, 300], null, null],
  ['no boss', {}, [false, 9, 61000, 1000, 0, 300], null, null],
  ['no HP', {}, [true, 9, 61000, 0, 0, 300], null, null],
  ['no fight time', {}, [true, 9, null, 1000, 0, 300], null, null],
  ['fight time as text', {}, [true, 9, '61000', 1000, 0, 300], null, null],
], (_, fields, args, asked, shown) => {
  const calls = [];
  const timer = { setTtk(v) { this.value = v; } };
  const a = app({ battleTime: timer, ttk: { update: (...u) => { calls.push(u); return 42; } }, ...fields });
  a.updateTtk(...args);
  assert.deepEqual(calls, asked ? [asked] : []);
  assert.equal(timer.value, shown);
}));

test('the label of a snapshot with rows but no target keeps the last target\'s', () => {
  const label = fakeElement();
  const a = app({ ...identified, elBossName: label, fitBossName() {}, updateBossHpBar() {}, updateTtk() {} });
  const snap = (fields) => ({ targetId: 0, targetName: '', targetMode: 'bossTargets', ...fields });
  a.showTargetInfo(snap({ targetId: 100, targetName: 'x' }), [{}]);
  assert.equal(label.textContent, 'Tahabata · 2');
  a.showTargetInfo(snap({}), [{}]);
  assert.equal(label.textContent, 'Tahabata · 2');
  a.showTargetInfo(snap({}), []);
  assert.equal(label.textContent, 'Boss Targets');
  a.showTargetInfo(snap({ targetId: 100, targetName: 'x' }), [{}]);
  a.showTargetInfo(snap({ targetMode: 'allTargets' }), [{}]);
  assert.equal(label.textContent, 'All Targets');
  assert.deepEqual(label.classes, ['isAllTargets']);
  a.showTargetInfo(snap({}), [{}]);
  assert.equal(label.textContent, 'Boss Targets', 'another mode forgets the last target');
});

test('a target by its id alone, by its name alone; a blank name is none', (t) => table(t, [
  [{ targetId: 100 }, 'Tahabata · 2'], [{ targetName: 'Sent' }, 'Sent'],
], (target, shown) => {
  const label = fakeElement();
  const a = app({ ...identified, elBossName: label, fitBossName() {}, updateBossHpBar() {}, updateTtk() {} });
  const snap = (fields) => ({ targetId: 0, targetName: '', targetMode: 'bossTargets', ...fields });
  a.showTargetInfo(snap(target), [{}]);
  a.showTargetInfo(snap({}), [{}]);
  assert.equal(label.textContent, shown);
  a.showTargetInfo(snap({ targetName: ' ' }), [{}]);
  assert.equal(label.textContent, shown);
}));

test('the fight timer\'s text while no damage comes in', (t) => table(t, [
  [{ _captureSuspended: true, aionRunning: false }, '', 'App suspended'],
  [{ aionRunning: false, isDetectingPort: true }, '', 'AION2 not running'],
  [{ aionRunning: true, isDetectingPort: true }, 'state-idle', 'Detecting AION2 connection...'],
  [{ aionRunning: true }, 'state-idle', 'Idle'],
  [{ aionRunning: true }, 'state-ended', 'Monitoring data...'],
  [{ aionRunning: true }, '', 'Monitoring data...'],
  [{ aionRunning: true }, null, 'Monitoring data...'],
], (fields, state, text) => {
  assert.equal(app({ ...fields, battleTime: state === null ? null : { getState: () => state } }).getAnalysisStatusText(), text);
}));

test('a window without the status line or the connection fields: nothing written, nothing thrown', () => {
  const a = app({ aionRunning: false, elBattleTime: null, analysisStatusEl: fakeElement() });
  a.updateConnectionStatusUi();
  globalThis.document = { querySelector: () => null, activeElement: null };
  globalThis.window.javaBridge = { getConnectionInfo: () => JSON.stringify({ port: 27015 }) };
  app({ aionRunning: true }).refreshConnectionInfo({ skipSettingsRefresh: true });
  delete globalThis.window.javaBridge;
});

function statusLine(fields) {
  const line = fakeElement();
  const analysis = fakeElement();
  return { a: app({ elBattleTime: line, analysisStatusEl: analysis, targetSelection: 'bossTargets', ...fields }), line, analysis };
}

test('status line notices by what the meter waits for', (t) => table(t, [
  [{ aionRunning: false }, 'AION2 not running', ['isNotice', 'isVisible', 'state-idle']],
  [{ aionRunning: true, isDetectingPort: true, _battleTimeVisible: true }, 'Detecting AION2 connection...', ['isVisible', 'state-idle']],
  [{ aionRunning: true, _waitingForBoss: true }, 'Waiting for a boss', ['isNotice', 'isVisible', 'state-idle']],
  [{ aionRunning: true, _waitingForBoss: true, targetSelection: 'allTargets' }, '', []],
  [{ aionRunning: true, _waitingForBoss: true, _captureSuspended: true }, '', []],
  [{ aionRunning: true }, '', []],
], (fields, text, classes) => {
  const { a, line, analysis } = statusLine(fields);
  analysis.style.display = 'none';
  a.updateConnectionStatusUi();
  assert.equal(analysis.textContent, text);
  assert.deepEqual(line.classes, classes);
  if (text) assert.equal(analysis.style.display, '', 'the notice shown');
}));

test('a notice cleared gives the line back to the timer', (t) => table(t, [
  [false, false, 'Monitoring data...', []], [true, false, 'App suspended', []], [false, true, 'Monitoring data...', ['isVisible']],
], (suspended, timing, text, classes) => {
  const { a, line, analysis } = statusLine({ aionRunning: false, _battleTimeVisible: timing });
  a.updateConnectionStatusUi();
  Object.assign(a, { aionRunning: true, _captureSuspended: suspended });
  a.updateConnectionStatusUi();
  assert.equal(analysis.textContent, text);
  assert.deepEqual(line.classes, classes);
  assert.equal(analysis.style.display, '');
}));

function connection(status, fields = {}, texts = {}) {
  const ip = fakeElement();
  const port = fakeElement();
  const elements = { '.lockedIp': ip, '.lockedPort': port };
  globalThis.document = { querySelector: (sel) => elements[sel] || null, activeElement: null };
  globalThis.window.javaBridge = { getConnectionInfo: () => (status === null ? null : JSON.stringify(status)) };
  const a = app({ aionRunning: true, readAutoDetectDevice: () => false, i18n: i18nStub(texts), ...fields });
  a.refreshConnectionInfo({ skipSettingsRefresh: true });
  return { a, ip, port };
}

test('locked port with the packets lost since the lock', (t) => table(t, [
  [{ port: 27015, droppedPackets: 0 }, '27015', false],
  [{ port: 27015 }, '27015', false],
  [{ port: 27015, droppedPackets: 1 }, '27015 · 1 packets lost', true],
  [{ port: 27015, droppedPackets: 12.7 }, '27015 · 12 packets lost', true],
  [{ port: 27015, droppedPackets: 1000000 }, '27015 · 1000000 packets lost', true],
  [{ port: 27015, droppedPackets: 0.5 }, '27015', false],
  [{ port: 27015, droppedPackets: -3 }, '27015', false],
  [{ port: 27015, droppedPackets: '5' }, '27015', false],
  [{ port: 27015, droppedPackets: null }, '27015', false],
  [{ droppedPackets: 5 }, 'Detecting AION2 connection...', false],
  [{ port: '27015', droppedPackets: 5 }, 'Detecting AION2 connection...', false],
], (status, text, marked) => {
  const { port } = connection(status);
  assert.equal(port.textContent, text);
  assert.deepEqual(port.classes, marked ? ['hasLostPackets'] : []);
}));

test('lost packets in the page\'s language; the port field when the game is not running', () => {
  assert.equal(connection({ port: 27015, droppedPackets: 3 }, {}, { 'connection.lost': '{count} Pakete verloren' }).port.textContent,
    '27015 · 3 Pakete verloren');
  const idle = connection({ droppedPackets: 3 }, { aionRunning: false });
  assert.equal(idle.port.textContent, 'Auto');
  assert.equal(idle.a.isDetectingPort, false);
  const none = connection(null);
  assert.deepEqual([none.ip.textContent, none.port.textContent, none.a.isDetectingPort], ['-', '-', true]);
});

test('connection address: the device, loopback by name, else the address', (t) => table(t, [
  [{ device: 'eth0', ip: '10.0.0.2' }, 'eth0'], [{ device: ' ', ip: '10.0.0.2' }, '10.0.0.2'], [{ ip: '127.0.0.1' }, 'Local Loopback'],
  [{ ip: '::1' }, 'Local Loopback'], [{}, '-'], [{ ip: 5 }, '-'],
], (status, text) => assert.equal(connection(status).ip.textContent, text)));

test('the local id from the connection only when it is one', (t) => table(t, [
  [{ localPlayerId: 42 }, 42], [{ localPlayerId: 42.9 }, 42], [{ localPlayerId: 0 }, 7], [{ localPlayerId: '42' }, 7], [{}, 7],
], (status, id) => assert.equal(connection(status, { localPlayerId: 7 }).a.localPlayerId, id)));

test('ping colour bands', (t) => table(t, [
  [0, '0ms', 'ping-good'], [99, '99ms', 'ping-good'], [100, '100ms', 'ping-warn'], [199, '199ms', 'ping-warn'],
  [200, '200ms', 'ping-high'], [224, '224ms', 'ping-high'], [225, '225ms', 'ping-bad'], [5000, '5000ms', 'ping-bad'],
], (ms, text, band) => {
  const pingText = fakeElement();
  const el = fakeElement({ '.pingText': pingText });
  const a = app({ pingDisplayEl: el });
  a.updatePing(50);
  a.updatePing(ms);
  assert.equal(pingText.textContent, text);
  assert.deepEqual(el.classes, ['isVisible', band].sort());
}));

test('ping: one colour band at a time as it moves', () => {
  const pingText = fakeElement();
  const el = fakeElement({ '.pingText': pingText });
  const a = app({ pingDisplayEl: el });
  for (const [ms, band] of [[150, 'ping-warn'], [50, 'ping-good'], [210, 'ping-high'], [150, 'ping-warn'], [300, 'ping-bad'], [210, 'ping-high'],
    [300, 'ping-bad'], [50, 'ping-good']]) {
    a.updatePing(ms);
    assert.deepEqual(el.classes, ['isVisible', band].sort(), `${ms} ms`);
  }
});

test('ping hidden when off or unknown', (t) => table(t, [
  [true, -1], [true, NaN], [false, 50],
], (shown, ms) => {
  const el = fakeElement({ '.pingText': fakeElement() });
  el.classList.add('isVisible');
  const a = app({ pingDisplayEl: el, showPing: shown });
  a.updatePing(ms);
  assert.equal(el.classList.contains('isVisible'), false);
}));

test('the total bar sums the rows shown, from two rows on', (t) => table(t, [
  [[{ dps: 1500, totalDamage: 1e6 }], 'none', '', ''],
  [[{ dps: 1500, totalDamage: 1e6 }, { dps: 'x', totalDamage: 250000 }], '', '2k/s', '1.25m'],
  [[{ dps: 400, totalDamage: 1 }, { dps: 100, totalDamage: 2 }, { dps: 0, totalDamage: 0 }], '', '1k/s', '3'],
], (rows, display, dps, dmg) => {
  const bar = fakeElement();
  const dpsEl = fakeElement();
  const dmgEl = fakeElement();
  app({ meterTotalBarEl: bar, meterTotalDpsEl: dpsEl, meterTotalDmgEl: dmgEl }).updateMeterTotalBar(rows);
  assert.deepEqual([bar.style.display, dpsEl.textContent, dmgEl.textContent], [display, dps, dmg]);
}));

// Keys that no dictionary holds, so that their English fallback shows in every language.
const ENGLISH_ONLY = new Set(['details.mode.dmg', 'details.mode.heal', 'details.screenshot.failed', 'details.stats.damageReceived',
  'details.stats.empty', 'details.stats.healSkills', 'details.stats.healTicks', 'details.stats.hotTicks', 'details.stats.hps',
  'details.stats.partyHeal', 'details.stats.regen', 'details.stats.totalHealing', 'settings.theme.options.velmor']);

test('every text the overlay asked for above is in every language\'s dictionary', () => {
  const missing = [];
  for (const key of asked) {
    const [file, ...path] = key.split('.');
    const dictionary = JSON.parse(fs.readFileSync(new URL(`../../i18n/ui/${file}.json`, import.meta.url), 'utf8'));
    for (const [lang, texts] of Object.entries(dictionary)) {
      if (typeof path.reduce((o, k) => o && o[k], texts) !== 'string' && !ENGLISH_ONLY.has(key)) missing.push(`${lang} ${key}`);
    }
  }
  assert.ok(asked.size > 10);
  assert.deepEqual(missing, []);
});
