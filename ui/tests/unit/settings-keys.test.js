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

test('hotkey texts: modifiers in a fixed order, letters, digits, function and keypad keys, named keys, else the code', (t) => table(t, [
  [0, 0, '—'], [4, 0, 'Shift'], [2, 82, 'Ctrl+R'], [3, 72, 'Ctrl+Alt+H'], [15, 79, 'Ctrl+Alt+Shift+Win+O'], [0, 65, 'A'], [0, 90, 'Z'],
  [0, 48, '0'], [0, 57, '9'], [0, 112, 'F1'], [0, 123, 'F12'], [0, 96, 'Num0'], [0, 105, 'Num9'], [0, 8, 'Backspace'], [0, 27, 'Esc'],
  [0, 36, 'Home'], [0, 46, 'Delete'], [0, 106, 'Num*'], [0, 111, 'Num/'], [0, 186, ';'], [0, 220, '\\'], [0, 222, "'"], [0, 64, 'Key64'],
  [0, 91, 'Key91'], [0, 124, 'Key124'], [16, 0, '—'],
], (mods, vk, text) => assert.equal(page.formatBinding(mods, vk), text)));

const dictionaryLanguages = Object.keys(JSON.parse(fs.readFileSync(new URL('../../i18n/ui/settings.json', import.meta.url), 'utf8')));

test('the settings window offers what the settings accept', () => {
  const values = (key) => page.SETTING_CHOICES[key].values;
  assert.deepEqual(page.LANGUAGE_CHOICES.map(([code]) => code).sort(), [...dictionaryLanguages].sort());
  assert.equal(new Set(page.LANGUAGE_CHOICES.map(([, name]) => name.trim()).filter(Boolean)).size, dictionaryLanguages.length);
  assert.deepEqual(page.START_MODE_CHOICES.map(([mode]) => mode).sort(), [...values('dpsMeter.defaultMeterMode')].sort());
  assert.equal(new Set(page.START_MODE_CHOICES.map(([, label]) => label).filter((label) => /^[A-Z]+$/.test(label))).size, 4);
  assert.deepEqual(Object.keys(page.TRAIN_MODE_LABELS).sort(), [...values('dpsMeter.trainSelectionMode')].sort());
  assert.ok(Object.values(page.TRAIN_MODE_LABELS).every((label) => label.trim()));
  // Each window length's labels say the length it is.
  assert.deepEqual(page.ALL_TARGETS_WINDOW_CHOICES.map(([ms]) => ms), values('dpsMeter.allTargetsWindowMs'));
  for (const [ms, short, long] of page.ALL_TARGETS_WINDOW_CHOICES) {
    const [, n, unit] = short.match(/^(\d+)(s|m)$/);
    assert.equal(Number(n) * (unit === 'm' ? 60000 : 1000), Number(ms), short);
    assert.match(long, new RegExp(`^${n} ${unit === 'm' ? 'minute' : 'second'}s?$`), long);
  }
});

test('the settings window\'s switches, layouts and hotkeys: their controls, stored keys and texts', () => {
  const markup = fs.readFileSync(new URL('../../partials/settingsPanel.html', import.meta.url), 'utf8');
  const facade = fs.readFileSync(new URL('../../src/js/hostBridge/30-facade.js', import.meta.url), 'utf8');
  const texts = JSON.parse(fs.readFileSync(new URL('../../i18n/ui/settings.json', import.meta.url), 'utf8'));
  const stored = new Set(Object.values(storageKeys()));
  const inMarkup = (selector) => new RegExp(`class="([^"]* )?${selector.slice(1)}[" ]`).test(markup);
  for (const [selector, key, on, apply] of page.SETTINGS_SWITCHES) {
    assert.ok(inMarkup(selector), selector);
    assert.ok(stored.has(key), key);
    assert.equal(typeof on, 'boolean', key);
    assert.ok(apply === null || typeof apply === 'function', key);
  }
  for (const [layout, key, english] of page.METER_LAYOUTS) {
    assert.match(layout, /^beta/);
    const path = key.split('.').slice(1);
    for (const lang of dictionaryLanguages) assert.equal(typeof path.reduce((o, k) => o && o[k], texts[lang]), 'string', `${lang} ${key}`);
    assert.equal(path.reduce((o, k) => o && o[k], texts.en), english);
  }
  // The host's side of each hotkey: read with the same fallback, stored under the same key.
  for (const { button, key, get, set, fallback, action } of Object.values(page.KEYBINDS)) {
    assert.ok(inMarkup(button), button);
    assert.ok(stored.has(key), key);
    assert.ok(facade.includes(`${get}: () => javaBridge.getSetting('${key}') || '${fallback}'`), get);
    assert.ok(facade.includes(`${set}(mods, vk) { storeHotkey('${key}', mods, vk); }`), set);
    assert.ok(action.trim(), key);
  }
});
