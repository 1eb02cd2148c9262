import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startBrowser } from './support/harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const TITLES = [
  ['AION2 | Name', 'Name'],
  ['AION2 - Name', 'Name'],
  ['Aion2: Lumi', 'Lumi'],
  ['AION2 Lumi', 'Lumi'],
  ['AION2 lumi', 'lumi'],
  ['AION2 l Name', 'Name'],
  ['AION2 L Name', 'Name'],
  ['AION2 |l Name', 'Name'],
  ['  aion2 -: Lara  ', 'Lara'],
  ['AION2', ''],
  ['aion2    ', ''],
  ['Game AION2 Name', ''],
];

test('the character name is taken from the game window title', async () => {
  const win = await browser.openWindow('main');
  await win.started();
  const got = await win.page.evaluate((titles) => titles.map(([t]) => dpsApp.parseCharacterNameFromWindowTitle(t)), TITLES);
  assert.deepEqual(got, TITLES.map(([, name]) => name));
  await win.close();
});

test('the pushed title names the character once per changed title', async () => {
  const win = await browser.openWindow('main');
  await win.started();
  await win.page.evaluate(() => {
    window.__resets = [];
    dpsApp.refreshDamageData = (opts) => window.__resets.push(opts.reason);
  });
  const step = async (title) => {
    await win.emit('game-window-changed', title);
    await win.emit('game-window-changed', title);
    return win.page.evaluate(() => ({ name: dpsApp.USER_NAME, running: dpsApp.aionRunning, resets: window.__resets.slice() }));
  };
  assert.deepEqual(await step('AION2 Lumi'), { name: 'Lumi', running: true, resets: [] });
  // A switch resets the fight, and the name setter resets it once more for the new name.
  const switched = ['character switch', 'local name update'];
  assert.deepEqual(await step('AION2 | Bora'), { name: 'Bora', running: true, resets: switched });
  assert.deepEqual(await step('Something else'), { name: 'Bora', running: true, resets: switched });
  assert.deepEqual(await step(null), { name: 'Bora', running: false, resets: switched });
  await win.close();
});

test("the game's own record of the character beats the title", async () => {
  const status = (characterName) => ({ locked: true, port: 7777, device: 'eth0', ip: 'eth0', localPlayerId: 42,
    characterName, characterNameFromGame: true });
  for (const [record, name, stored] of [['Kaede', 'Kaede', 'Kaede'], ['', '', null]]) {
    const win = await browser.openWindow('main', {
      answers: { get_aion2_window_title: 'AION2 Lumi', get_capture_status: status(record) },
    });
    await win.started();
    await win.clock.runFor(3000);
    const got = await win.page.evaluate(() => ({ name: dpsApp.USER_NAME, stored: localStorage.getItem('dpsMeter.userName') }));
    assert.deepEqual(got, { name, stored }, `record ${JSON.stringify(record)}`);
    await win.close();
  }
});

test('helpers of the application object', async () => {
  const win = await browser.openWindow('main');
  await win.started();
  const got = await win.page.evaluate(() => ({
    times: [59999, 125000, 125 * 60000, 0, -5, 'x'].map((ms) => dpsApp.formatBattleTime(ms)),
    parsed: ['{"a":1}', '[1]', '5', 'null', 'nope', 7].map((raw) => JSON.stringify(dpsApp.safeParseJSON(raw, 'fb'))),
    single: new DpsApp() === dpsApp && DpsApp.createInstance() === dpsApp,
    autoDetect: (() => {
      const out = [];
      for (const [auto, manual] of [[null, null], [null, 'eth0'], ['true', 'eth0'], ['false', null]]) {
        localStorage.removeItem('dpsMeter.autoDetectDevice');
        localStorage.removeItem('dpsMeter.manualDevice');
        if (auto) localStorage.setItem('dpsMeter.autoDetectDevice', auto);
        if (manual) localStorage.setItem('dpsMeter.manualDevice', manual);
        out.push(dpsApp.readAutoDetectDevice());
      }
      return out;
    })(),
  }));
  assert.deepEqual(got, {
    times: ['00:59', '02:05', '125:00', '00:00', '00:00', '00:00'],
    parsed: ['{"a":1}', '[1]', '"fb"', '"fb"', '"fb"', '"fb"'],
    single: true,
    autoDetect: [true, false, true, false],
  });
  // A second start does nothing.
  const before = (await win.invokes()).length;
  await win.page.evaluate(() => startApp());
  assert.equal((await win.invokes()).length, before);
  await win.close();
});

test('without the bridge the page starts after about ten seconds with the neutral title', async () => {
  const win = await browser.openWindow('main', {
    abort: ['/src/js/hostBridge.js'], allowErrors: [/Failed to load resource/],
  });
  await win.clock.runFor(9000);
  assert.equal(await win.page.evaluate(() => document.documentElement.dataset.qxStarted), undefined);
  await win.clock.runFor(1200);
  await win.started();
  assert.deepEqual(await win.page.evaluate(() => ({
    title: document.querySelector('.bossName').textContent, rows: document.querySelector('.list').children.length,
  })), { title: 'Velmor', rows: 0 });
  await win.close();
});
