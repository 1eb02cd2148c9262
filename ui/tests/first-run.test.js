// What a player meets on a first run: the header in every language and mode.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';
import { openEnglishOverlay, push, text } from './support/meterPage.js';
import { bossFight, players, snapshot } from './support/snapshots.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const LANGUAGES = ['en', 'de', 'es', 'fr', 'ja', 'ko', 'pt', 'ru', 'zh-Hant', 'zh-Hans'];
const dictionary = (group) => JSON.parse(fs.readFileSync(path.join(HERE, '..', 'i18n', 'ui', `${group}.json`), 'utf8'));
const npcs = (language) => JSON.parse(fs.readFileSync(path.join(HERE, '..', 'i18n', 'npcs', `${language}.json`), 'utf8'));
const TARGET = dictionary('target');

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const openMain = (options) => openEnglishOverlay(browser, options);

const rows = players([[1, { amount: 500 }], [2, { amount: 400 }]]);
// The back end names the modes in English; the page names them in the player's language.
const HEADERS = [
  ['all targets', snapshot({ targetMode: 'allTargets', targetName: 'All Targets', battleTime: 900, map: rows }), (l) => TARGET[l].all],
  ['training, you known', snapshot({ targetMode: 'trainTargets', targetName: 'Train', battleTime: 900, map: rows, localPlayerId: 1 }),
    (l) => TARGET[l].train],
  ['training, you not known', snapshot({ targetMode: 'trainTargets', targetName: 'Train', battleTime: 900, map: rows }),
    (l) => TARGET[l].identifying],
  ['boss mode between bosses', snapshot({ targetMode: 'bossTargets', battleTime: 900, map: rows }), (l) => TARGET[l].boss],
  ['a boss of the NPC table', bossFight({ id: 70, name: 'Ancient Guardian', mobCode: 2400001, map: rows }),
    (l) => npcs(l)['2400001'].name],
];

describe('the header follows a change of language, whatever the mode', () => {
  for (const [label, snap, want] of HEADERS) {
    test(label, async () => {
      const win = await openMain(snap.localPlayerId ? { storage: { 'dpsMeter.userName': 'P1' } } : {});
      await push(win, snap);
      assert.equal(await text(win, '.bossName'), want('en'));
      for (const language of LANGUAGES) {
        await win.page.evaluate((l) => i18n.setLanguage(l, { persist: false }), language);
        // The same snapshot again, as a fight that has ended keeps sending it.
        await push(win, snap);
        assert.equal(await text(win, '.bossName'), want(language), language);
      }
      await win.close();
    });
  }
});

const METER = dictionary('meter');
const hint = (win) => win.page.evaluate(() => {
  const el = document.querySelector('.meterEmptyHint');
  return el.hidden || getComputedStyle(el).display === 'none' ? null : el.textContent;
});

describe('an empty meter says why', () => {
  test('the mode\'s targets, rows, a replay that held nothing, the language', async () => {
    const win = await openMain();
    const en = METER.en.emptyHint;
    assert.equal(await hint(win), en.boss, 'the default mode before any snapshot');
    await push(win, snapshot({ targetMode: 'bossTargets' }));
    assert.equal(await hint(win), en.boss, 'boss mode, no boss');
    // The mode button's cycle from boss mode, each mode's hint at once.
    const modes = [];
    for (const _ of [1, 2, 3, 4]) {
      await win.page.click('.targetModeBtn');
      modes.push([await text(win, '.targetModeBtn'), await hint(win)]);
    }
    assert.deepEqual(modes, [['TRAIN', en.train], ['ALL', en.all], ['TARGET', en.target], ['BOSS', en.boss]]);
    await win.screenshot('empty-meter-boss');

    const cases = [
      // event or snapshot, the hint after it
      [['replay-finished', { packets: 0 }], en.replayEmpty],
      [['replay-finished', { packets: 812 }], en.boss],
      [['replay-finished', { packets: 0 }], en.replayEmpty],
      [['dps-update', bossFight({ map: rows })], null],
      [['dps-update', snapshot({ targetMode: 'bossTargets' })], null], // the fight's rows stay on screen
      [['combat-reset', null], en.replayEmpty],
      [['replay-finished', { packets: 3 }], en.boss],
    ];
    for (const [[event, payload], want] of cases) {
      await win.emit(event, payload);
      await win.clock.runFor(150);
      assert.equal(await hint(win), want, `${event} ${JSON.stringify(payload)}`);
    }
    await win.page.evaluate(() => i18n.setLanguage('ru', { persist: false }));
    await win.clock.runFor(150);
    assert.equal(await hint(win), METER.ru.emptyHint.boss);
    await win.close();
  });

  test('every language has each hint', () => {
    for (const language of LANGUAGES) {
      assert.deepEqual(Object.keys(METER[language].emptyHint), ['boss', 'train', 'target', 'all', 'replayEmpty'], language);
    }
  });
});

const lockSign = (win) => win.page.evaluate(() => {
  const sign = document.querySelector('.lockSign');
  const style = getComputedStyle(sign);
  const box = sign.getBoundingClientRect();
  return { shown: style.display !== 'none' && box.width > 0, pointer: style.pointerEvents,
    button: getComputedStyle(document.querySelector('.lockBtn')).display !== 'none' };
});

describe('the lock shows a sign when its button is hidden', () => {
  const cases = [
    // stored showLockBtn, lock state, sign shown, button shown
    [undefined, false, false, false],
    [undefined, true, true, false],
    ['true', true, false, true],
    ['true', false, false, true],
  ];
  for (const [showLockBtn, locked, sign, button] of cases) {
    test(`lock button setting ${showLockBtn}, ${locked ? 'locked' : 'unlocked'}`, async () => {
      const settings = showLockBtn ? { 'dpsMeter.showLockBtn': showLockBtn } : {};
      const win = await openMain({ settings, answers: { overlay_lock_supported: true } });
      await win.clock.runFor(100);
      // The back end's lock hotkey.
      await win.emit('overlay-lock-changed', locked);
      await win.clock.runFor(50);
      assert.deepEqual(await lockSign(win), { shown: sign, pointer: 'none', button });
      if (sign) await win.screenshot('lock-sign');
      await win.emit('overlay-lock-changed', false);
      assert.equal((await lockSign(win)).shown, false, 'unlocked: no sign');
      await win.close();
    });
  }
});

describe('a mode without targets of its own shows no rows of another mode', () => {
  const rowCount = (win) => win.page.evaluate(() => [...document.querySelectorAll('.list .item')]
    .filter((item) => item.style.display !== 'none').length);
  const boss = bossFight({ map: players([[1, { amount: 500 }], [2, { amount: 400 }]]), localPlayerId: 1 });
  const cases = [
    // the player known by name, the next snapshot, rows shown, the hint
    ['training without a dummy', '', snapshot({ targetMode: 'trainTargets', targetName: 'Train' }), 0, 'train'],
    ['training without a dummy, you known', 'P1', snapshot({ targetMode: 'trainTargets', targetName: 'Train', localPlayerId: 1 }), 0, 'train'],
    ['all targets, nothing in the window', '', snapshot({ targetMode: 'allTargets', targetName: 'All Targets' }), 0, 'all'],
    // The same mode keeps the fight's rows through an empty snapshot.
    ['boss mode after the boss', '', snapshot({ targetMode: 'bossTargets' }), 2, null],
    ['training with a dummy', '', snapshot({ targetMode: 'trainTargets', targetName: 'Train', map: players([[1, { amount: 50 }]]) }), 1, null],
  ];
  for (const [label, name, next, count, hintKey] of cases) {
    test(label, async () => {
      const win = await openMain(name ? { storage: { 'dpsMeter.userName': name } } : {});
      await push(win, boss);
      assert.equal(await rowCount(win), 2);
      // The player picks the mode; the back end's snapshots follow it.
      await win.page.evaluate((mode) => dpsApp.setTargetSelection(mode, { syncBackend: true }), next.targetMode);
      await push(win, next);
      await push(win, next);
      assert.equal(await rowCount(win), count);
      assert.equal(await hint(win), hintKey ? METER.en.emptyHint[hintKey] : null);
      await win.close();
    });
  }
});

describe('the settings window\'s side bar holds its labels whole in every language', () => {
  for (const language of LANGUAGES) {
    test(language, async () => {
      const win = await browser.openWindow('settings', { viewport: { width: 760, height: 820 }, settings: { 'dpsMeter.language': language } });
      await win.started();
      await win.clock.runFor(100);
      const cut = await win.page.evaluate(() => [...document.querySelectorAll('.settingsNavItem')]
        .filter((item) => getComputedStyle(item).display !== 'none')
        .map((item) => {
          const label = item.querySelector('span');
          const box = item.getBoundingClientRect();
          const text = label.getBoundingClientRect();
          return { text: label.textContent, inside: text.right <= box.right - 4 && item.scrollWidth <= item.clientWidth };
        })
        .filter((item) => !item.inside)
        .map((item) => item.text));
      assert.deepEqual(cut, []);
      if (language === 'ru') await win.screenshot('settings-nav-ru');
      await win.close();
    });
  }
});

describe('a hotkey another program holds is said on the overlay', () => {
  const SETTINGS = dictionary('settings');
  const hotkeyHint = (win) => win.page.evaluate(() => {
    const el = document.querySelector('.meterHotkeyHint');
    return el.hidden || getComputedStyle(el).display === 'none' ? null : el.innerText;
  });
  const line = (language, keys, action) => METER[language].hotkeyHeld.replace('{keys}', keys)
    .replace('{action}', SETTINGS[language].keybind[action])
    .replace('{place}', `${SETTINGS[language].title} → ${SETTINGS[language].keybinds}`);
  const toggle = { label: 'Ctrl+Alt+H', settingKey: 'dpsMeter.toggleWindowHotkey' };
  const lock = { label: 'Ctrl+Alt+O', settingKey: 'dpsMeter.lockHotkey' };

  test('from the start-up diagnostics, in every language, until the grab works again', async () => {
    const win = await openMain({ answers: { debug_status: { unavailableHotkeys: [toggle] } } });
    await win.clock.runFor(100);
    assert.equal(await hotkeyHint(win), line('en', 'Ctrl+Alt+H', 'toggle'));
    await win.screenshot('hotkey-held-hint');
    for (const language of LANGUAGES) {
      await win.page.evaluate((l) => i18n.setLanguage(l, { persist: false }), language);
      assert.equal(await hotkeyHint(win), line(language, 'Ctrl+Alt+H', 'toggle'), language);
    }
    await win.page.evaluate(() => i18n.setLanguage('en', { persist: false }));
    const cases = [
      // what the back end says is refused now, the overlay's lines
      [[toggle, lock], [line('en', 'Ctrl+Alt+H', 'toggle'), line('en', 'Ctrl+Alt+O', 'lock')].join('\n')],
      [[lock], line('en', 'Ctrl+Alt+O', 'lock')],
      [[], null],
    ];
    for (const [refused, want] of cases) {
      await win.emit('hotkeys-changed', refused);
      assert.equal(await hotkeyHint(win), want, JSON.stringify(refused));
    }
    await win.close();
  });

  test('a refusal of a binding the player has changed since is not said', async () => {
    const win = await openMain({ settings: { 'dpsMeter.lockHotkey': 'Ctrl+Alt+K' } });
    await win.emit('hotkeys-changed', [lock]);
    assert.equal(await hotkeyHint(win), null);
    await win.emit('hotkeys-changed', [{ label: 'Ctrl+Alt+K', settingKey: 'dpsMeter.lockHotkey' }]);
    assert.equal(await hotkeyHint(win), line('en', 'Ctrl+Alt+K', 'lock'));
    await win.close();
  });

  test('every language has the line', () => {
    for (const language of LANGUAGES) {
      assert.match(METER[language].hotkeyHeld, /^(?=.*\{keys\})(?=.*\{action\})(?=.*\{place\})/s, language);
    }
  });
});
