// Keys on the settings tabs; the settings' stored keys, fixed choices and replayed controls.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, table, fakeElement } from './load.js';

const page = loadPage(['core/00-settingChoices.js', 'core/10-app.js', 'core/60-settings.js']);

test('settings tab keys: arrows step and wrap, Home and End go to the ends, other keys do nothing', (t) => table(t, [
  ['ArrowDown', 0, 5, 1], ['ArrowRight', 3, 5, 4], ['ArrowDown', 4, 5, 0], ['ArrowUp', 2, 5, 1], ['ArrowLeft', 0, 5, 4],
  ['Home', 3, 5, 0], ['Home', 0, 5, 0], ['End', 1, 5, 4], ['End', 4, 5, 4], ['ArrowDown', 0, 1, 0], ['End', 0, 1, 0],
  ['Enter', 2, 5, -1], ['Tab', 2, 5, -1], ['a', 0, 5, -1], ['PageDown', 0, 5, -1],
], (key, index, count, to) => assert.equal(page.settingsTabKeyTarget(key, index, count), to)));

test('settings with a fixed list of values: each listed one kept as text, anything else the fallback', (t) => table(t, [
  ...['bossTargets', 'lastHitByMe', 'allTargets', 'trainTargets'].map((v) => ['dpsMeter.defaultMeterMode', v, v]),
  ['dpsMeter.defaultMeterMode', 'bosstargets', 'bossTargets'], ['dpsMeter.defaultMeterMode', null, 'bossTargets'],
  ...[30000, 60000, 120000, 180000, 300000].map((v) => ['dpsMeter.allTargetsWindowMs', v, String(v)]),
  ['dpsMeter.allTargetsWindowMs', '45000', '120000'], ['dpsMeter.allTargetsWindowMs', undefined, '120000'],
  ['dpsMeter.trainSelectionMode', 'all', 'all'], ['dpsMeter.trainSelectionMode', 'highestDamage', 'highestDamage'],
  ['dpsMeter.trainSelectionMode', '', 'all'], ['dpsMeter.trainSelectionMode', 'best', 'all'],
  ['dpsMeter.theme', 'dark', 'dark'], ['dpsMeter.playerLimit', 8, 8],
], (key, value, chosen) => assert.equal(page.pickSettingChoice(key, value), chosen)));

const scripts = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
  const full = path.join(dir, e.name);
  return e.isDirectory() ? scripts(full) : (e.name.endsWith('.js') ? [fs.readFileSync(full, 'utf8')] : []);
});
const SRC = fileURLToPath(new URL('../../src/js', import.meta.url));
// The keys the meter keeps, as its constructor makes them.
const storageKeys = () => {
  globalThis.document = { documentElement: fakeElement(), body: null };
  try {
    return page.DpsApp.createInstance().storageKeys;
  } finally {
    delete globalThis.document;
  }
};

test('resetting the settings clears every setting a script of the page names', () => {
  const cleared = new Set(Object.values(storageKeys()));
  const named = new Set(scripts(SRC).flatMap((text) => [...text.matchAll(/'(dpsMeter\.[A-Za-z0-9.]+)'/g)].map((m) => m[1])));
  assert.ok(named.size > 40);
  assert.deepEqual([...named].filter((key) => !cleared.has(key)), []);
});

test('the settings replayed when another window changes them: stored settings, each with its control in the settings window', () => {
  const markup = fs.readFileSync(new URL('../../partials/settingsPanel.html', import.meta.url), 'utf8');
  const stored = new Set(Object.values(storageKeys()));
  for (const [key, selector] of Object.entries(page.REMOTE_APPLIED_SETTING_CONTROLS)) {
    assert.ok(stored.has(key), key);
    assert.match(selector, /^\.[A-Za-z]+$/, key);
    assert.match(markup, new RegExp(`class="([^"]* )?${selector.slice(1)}[" ]`), selector);
  }
});
