import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startBrowser } from './support/harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

// What a window holds for a key: its settings cache (through the bridge) and local storage.
const held = (win, keys) => win.page.evaluate((ks) => Object.fromEntries(ks.map((k) => [k,
  { cache: window.javaBridge.getSetting(k), local: localStorage.getItem(k) }])), keys);

test('a setting-changed push is applied in the window and not written back', async () => {
  const win = await browser.openWindow('main', { settings: { 'dpsMeter.theme': 'velmor' } });
  await win.started();
  // A window re-applies the option through its own setter, as the settings code does.
  await win.page.evaluate(() => {
    window.__applied = [];
    window._dpsApp.applyRemoteSettingChange = function (key, value) {
      window.__applied.push([key, value]);
      this._applyingRemoteSetting = true;
      try {
        this.safeSetSetting(key, value);
      } finally {
        this._applyingRemoteSetting = false;
      }
    };
  });
  const before = (await win.invokes()).length;
  const pushes = [
    { payload: { key: 'dpsMeter.theme', value: 'aion2' }, applied: ['dpsMeter.theme', 'aion2'] },
    { payload: { key: 'dpsMeter.showPing', value: false }, applied: ['dpsMeter.showPing', 'false'] },
    { payload: { key: 7, value: 'x' }, applied: null },
    { payload: null, applied: null },
  ];
  for (const p of pushes) await win.emit('setting-changed', p.payload);
  assert.deepEqual(await win.page.evaluate(() => window.__applied), pushes.filter((p) => p.applied).map((p) => p.applied));
  assert.deepEqual(await held(win, ['dpsMeter.theme', 'dpsMeter.showPing']), {
    'dpsMeter.theme': { cache: 'aion2', local: 'aion2' },
    'dpsMeter.showPing': { cache: 'false', local: 'false' },
  });
  // The status poll may tick meanwhile on a slow machine; nothing of the settings goes back.
  const sentBack = (await win.invokes()).slice(before).filter((c) => !['get_aion2_window_title', 'get_capture_status'].includes(c.cmd));
  assert.deepEqual(sentBack, [], 'nothing was sent back');
  await win.close();
});

test('a local change is sent once and comes back as an event that is not sent again', async () => {
  const win = await browser.openWindow('main');
  await win.started();
  await win.page.evaluate(() => {
    window.__applied = [];
    window._dpsApp.applyRemoteSettingChange = (k, v) => window.__applied.push([k, v]);
    window._dpsApp.safeSetSetting('dpsMeter.language', 'en');
  });
  await win.waitFor(() => window.__applied.length === 1);
  // The overlay also writes its start-up values: only the language's road counts here.
  const sent = (await win.invokes()).filter((c) => ['update_settings', 'set_language'].includes(c.cmd)
    && (c.cmd === 'set_language' || c.args.key === 'dpsMeter.language'));
  assert.deepEqual(sent, [
    { cmd: 'update_settings', args: { key: 'dpsMeter.language', value: 'en' } },
    { cmd: 'set_language', args: { language: 'en' } },
  ]);
  await win.close();
});

test('keys changed while the store is being read keep their newer values', async () => {
  const win = await browser.openWindow('main', { answers: { get_settings: { deferred: true } } });
  await win.started();
  await win.page.evaluate(() => window.javaBridge.setSetting('dpsMeter.playerLimit', 8));
  await win.emit('setting-changed', { key: 'dpsMeter.theme', value: 'aion2' });
  await win.settle('get_settings', { value: { 'dpsMeter.playerLimit': '6', 'dpsMeter.theme': 'velmor', 'dpsMeter.language': 'en' } });
  await win.page.evaluate(() => window.qxSettingsReady);
  assert.deepEqual(await held(win, ['dpsMeter.playerLimit', 'dpsMeter.theme', 'dpsMeter.language']), {
    'dpsMeter.playerLimit': { cache: '8', local: '8' },
    'dpsMeter.theme': { cache: 'aion2', local: 'aion2' },
    'dpsMeter.language': { cache: 'en', local: 'en' },
  });
  await win.close();
});

test('clearing all settings while a read is in flight drops the read', async () => {
  const win = await browser.openWindow('main', {
    answers: { get_settings: { deferred: true } }, storage: { 'dpsMeter.theme': 'aion2' },
  });
  await win.started();
  await win.page.evaluate(() => window.javaBridge.clearAllSettings());
  await win.settle('get_settings', { value: { 'dpsMeter.theme': 'velmor' } });
  assert.equal(await win.page.evaluate(() => window.qxSettingsReady), false);
  assert.deepEqual(await held(win, ['dpsMeter.theme']), { 'dpsMeter.theme': { cache: null, local: null } });
  assert.equal((await win.invokes('clear_settings')).length, 1);
  await win.close();
});

test('a kept settings window re-reads the store and the status when shown again, and not while hidden', async () => {
  const win = await browser.openWindow('settings', {
    startup: { reusesSettings: true },
    settings: { 'dpsMeter.a': '1', 'dpsMeter.b': '2' },
    storage: { 'page.only': 'x' },
  });
  await win.started();
  assert.deepEqual(await held(win, ['dpsMeter.b']), { 'dpsMeter.b': { cache: '2', local: '2' } });
  const polls = async () => (await win.invokes('get_capture_status')).length;

  // Two hides without a show pause the form once; no status poll runs while hidden.
  await win.page.evaluate(() => {
    window.dispatchEvent(new Event('settings-hidden'));
    window.dispatchEvent(new Event('settings-hidden'));
  });
  const hiddenPolls = await polls();
  await win.clock.runFor(9000);
  assert.equal(await polls(), hiddenPolls);

  await win.page.evaluate(() => { delete window.__fakeHost.store['dpsMeter.b']; });
  await win.emit('settings-shown');
  await win.waitFor(() => window.__fakeHost.calls.filter((c) => c.cmd === 'get_settings').length === 2);
  await win.page.evaluate(() => window.qxSettingsReady);
  assert.deepEqual(await held(win, ['dpsMeter.a', 'dpsMeter.b', 'page.only']), {
    'dpsMeter.a': { cache: '1', local: '1' },
    'dpsMeter.b': { cache: null, local: null },
    'page.only': { cache: 'x', local: 'x' },
  });
  await win.clock.runFor(3000);
  assert.ok(await polls() > hiddenPolls, 'the status is read again');
  await win.close();
});

test('a window that starts before the store answers reads what the last window left', async () => {
  const first = await browser.openWindow('main');
  await first.started();
  await first.page.evaluate(() => window.javaBridge.setSetting('dpsMeter.theme', 'aion2'));
  const second = await browser.openWindow('details', { keepStorage: true, answers: { get_settings: { deferred: true } } });
  await second.started();
  assert.deepEqual(await held(second, ['dpsMeter.theme']), { 'dpsMeter.theme': { cache: 'aion2', local: 'aion2' } });
  await second.close();
  await first.close();
});
