import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';
import { DEFAULT_ANSWERS } from './support/fakeHost.js';
import { push } from './support/meterPage.js';
import { bossFight, players } from './support/snapshots.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

// The overlay and the settings window on one back end, as the program runs them.
// The overlay starts without waiting for the store: like a profile that ran before, its local
// storage mirrors the store.
async function openPair(settings = {}) {
  const store = { 'dpsMeter.language': 'en', ...settings };
  const host = browser.sharedHost({ settings: store });
  const overlay = await browser.openWindow('main', { host, storage: store, viewport: { width: 1100, height: 600 } });
  await overlay.started();
  const form = await browser.openWindow('settings', { host, keepStorage: true, viewport: { width: 760, height: 820 } });
  await form.started();
  await host.idle();
  return { host, overlay, form, close: async () => { await form.close(); await overlay.close(); } };
}

const rootProp = (win, name) => win.page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
const text = (win, sel) => win.page.evaluate((s) => document.querySelector(s).textContent, sel);
const value = (win, sel) => win.page.evaluate((s) => document.querySelector(s).value, sel);
const checked = (win, sel) => win.page.evaluate((s) => document.querySelector(s).checked, sel);
const sent = async (win, cmd, key) => (await win.invokes(cmd)).filter((c) => !key || c.args.key === key).map((c) => c.args);

describe('stored values are read by their rules in both windows', () => {
  const scenarios = [
    {
      name: 'out-of-range values',
      settings: {
        'dpsMeter.allTargetsWindowMs': '45000', 'dpsMeter.barGap': '7.6', 'dpsMeter.playerLimit': '0',
        'dpsMeter.bossNameSize': '12.3', 'dpsMeter.meterFillOpacity': '5', 'dpsMeter.migration.opacityReset1': 'done',
        'dpsMeter.theme': 'asmodian', 'dpsMeter.manualDevice': 'eth0',
      },
      expect: {
        overlay: { '--meter-bar-gap': '8px', '--boss-name-size': '12.5px', '--meter-fill-opacity': '0.1', theme: 'velmor', playerLimit: 6 },
        form: { allTargets: '2 minutes', barGap: '8', playerLimit: '6', autoHide: false, autoDetect: false },
        store: { 'dpsMeter.allTargetsWindowMs': '120000', 'dpsMeter.mainPlayerNamesBold': 'true' },
      },
    },
    {
      name: 'the other ends of the ranges',
      settings: {
        'dpsMeter.barGap': '-3', 'dpsMeter.playerLimit': '15', 'dpsMeter.bossNameSize': '30', 'dpsMeter.autoHideMeter': 'true',
        'dpsMeter.theme': 'aion2', 'dpsMeter.allTargetsWindowMs': '300000',
      },
      expect: {
        overlay: { '--meter-bar-gap': '0px', '--boss-name-size': '20px', '--meter-fill-opacity': '0.8', theme: 'aion2', playerLimit: 15 },
        form: { allTargets: '5 minutes', barGap: '0', playerLimit: '15', autoHide: true, autoDetect: true },
        store: { 'dpsMeter.allTargetsWindowMs': '300000', 'dpsMeter.meterFillOpacity': '80' },
      },
    },
    {
      name: 'a fresh profile in slim layout',
      settings: { 'dpsMeter.barGap': '', 'dpsMeter.playerLimit': 'many', 'dpsMeter.slimMode': 'true' },
      expect: {
        overlay: { '--meter-bar-gap': '', '--boss-name-size': '15px', '--meter-fill-opacity': '0.8', theme: 'velmor', playerLimit: 6 },
        // Auto-hide starts unticked: the back end hides the overlay only for a stored "true".
        form: { allTargets: '2 minutes', barGap: '2', playerLimit: '6', autoHide: false, autoDetect: true },
        store: { 'dpsMeter.allTargetsWindowMs': '120000', 'dpsMeter.autoHideMeter': undefined },
      },
    },
  ];
  for (const s of scenarios) {
    test(s.name, async () => {
      const { host, overlay, form, close } = await openPair(s.settings);
      const got = {
        overlay: {
          '--meter-bar-gap': await rootProp(overlay, '--meter-bar-gap'),
          '--boss-name-size': await rootProp(overlay, '--boss-name-size'),
          '--meter-fill-opacity': await rootProp(overlay, '--meter-fill-opacity'),
          theme: await overlay.page.evaluate(() => document.documentElement.dataset.theme),
          playerLimit: await overlay.page.evaluate(() => window._dpsApp.playerLimit),
        },
        form: {
          allTargets: await text(form, '.allTargetsWindowDropdownBtn .settingsDropdownText'),
          barGap: await value(form, '.barGapInput'),
          playerLimit: await text(form, '.playerLimitDropdownBtn .settingsDropdownText'),
          autoHide: await checked(form, '.autoHideMeterCheckbox'),
          autoDetect: await checked(form, '.autoDetectDeviceCheckbox'),
        },
        store: Object.fromEntries(Object.keys(s.expect.store).map((k) => [k, host.store[k]])),
      };
      assert.deepEqual(got, s.expect);
      await close();
    });
  }
});

describe('each switch reads a stored value by its own default', () => {
  // On unless "false", and off unless "true": the form in the settings window and
  // the flags the overlay draws by.
  const ON_UNLESS_FALSE = ['showPing', 'showTtk', 'showTotalDps', 'roundDps', 'showDpsSuffix', 'showSupporterColors'];
  const OFF_UNLESS_TRUE = ['pinMeToTop', 'showSuspendBtn'];
  const OVERLAY_FLAGS = ['showPing', 'showTtk', 'showTotalDps', 'roundDps', 'showDpsSuffix'];
  const cases = [
    { stored: undefined, on: true, off: false },
    { stored: 'false', on: false, off: false },
    { stored: 'true', on: true, off: true },
    { stored: '1', on: true, off: false },
  ];
  for (const c of cases) {
    test(`stored ${JSON.stringify(c.stored)}`, async () => {
      const settings = {};
      if (c.stored !== undefined) for (const name of [...ON_UNLESS_FALSE, ...OFF_UNLESS_TRUE]) settings[`dpsMeter.${name}`] = c.stored;
      const { overlay, form, close } = await openPair(settings);
      const boxes = {};
      for (const name of [...ON_UNLESS_FALSE, ...OFF_UNLESS_TRUE]) boxes[name] = await checked(form, `.${name}Checkbox`);
      const flags = await overlay.page.evaluate((names) => Object.fromEntries(names.map((n) => [n, window._dpsApp[n]])), OVERLAY_FLAGS);
      assert.deepEqual(boxes, Object.fromEntries([...ON_UNLESS_FALSE.map((n) => [n, c.on]), ...OFF_UNLESS_TRUE.map((n) => [n, c.off])]));
      assert.deepEqual(flags, Object.fromEntries(OVERLAY_FLAGS.map((n) => [n, c.on])));
      // A supporter's row wears the supporter colours exactly when the switch reads on.
      await push(overlay, bossFight({ hpLeft: 500000, map: players([[1, { amount: 5000, isSupporter: true }]]) }));
      assert.deepEqual(await overlay.page.evaluate(() => [...document.querySelectorAll('.list .item')].map((i) => i.classList.contains('isSupporterRow'))),
        [c.on]);
      await close();
    });
  }
});

test('a slider dragged in the settings window moves the overlay live and nothing is written back', async () => {
  const { host, overlay, form, close } = await openPair();
  const overlayWrites = (await overlay.invokes('update_settings')).length;
  const formWrites = (await form.invokes('update_settings')).length;
  // A drag: the slider keeps the focus while its values stream out and their echoes come back late.
  await form.page.evaluate(() => {
    for (const sel of ['.meterOpacityInput', '.bossNameSizeInput']) {
      const input = document.querySelector(sel);
      input.focus();
      for (const v of sel === '.meterOpacityInput' ? ['70', '60', '55'] : ['16', '17.5']) {
        input.value = v;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
    }
  });
  await host.idle();
  assert.deepEqual({
    fill: await rootProp(overlay, '--meter-fill-opacity'),
    title: await rootProp(overlay, '--boss-name-size'),
    overlaySlider: await value(overlay, '.meterOpacityInput'),
    formSlider: [await value(form, '.meterOpacityInput'), await text(form, '.meterOpacityValue')],
    formTitle: [await value(form, '.bossNameSizeInput'), await text(form, '.bossNameSizeValue')],
  }, { fill: '0.55', title: '17.5px', overlaySlider: '55', formSlider: ['55', '55%'], formTitle: ['17.5', '17.5px'] });
  const writes = (await form.invokes('update_settings')).slice(formWrites).map((c) => `${c.args.key}=${c.args.value}`);
  assert.deepEqual(writes, ['dpsMeter.meterFillOpacity=70', 'dpsMeter.meterFillOpacity=60', 'dpsMeter.meterFillOpacity=55',
    'dpsMeter.bossNameSize=16', 'dpsMeter.bossNameSize=17.5']);
  assert.equal((await overlay.invokes('update_settings')).length, overlayWrites, 'the overlay writes nothing back');
  assert.equal(host.store['dpsMeter.meterFillOpacity'], '55');
  await close();
});

test('switches changed in the settings window act in every window once', async () => {
  const { host, overlay, form, close } = await openPair({ 'dpsMeter.showSuspendBtn': 'true' });
  assert.equal(await overlay.page.evaluate(() => document.querySelector('.suspendBtn').style.display), '');
  const before = { overlay: (await overlay.invokes()).length, form: (await form.invokes()).length };
  await form.page.click('#settingsTab-meter');
  await form.page.click('.showSuspendBtnCheckbox');
  await form.page.click('.defaultMeterModeDropdownBtn');
  await form.page.click('.defaultMeterModeDropdownMenu [data-value="allTargets"]');
  await host.idle();
  const since = async (win, n) => (await win.invokes()).slice(n)
    .filter((c) => !['get_aion2_window_title', 'get_capture_status', 'get_dps_snapshot'].includes(c.cmd)).map((c) => [c.cmd, c.args]);
  // Hiding the pause button resumes capture everywhere; the starting mode is sent by its sender only.
  assert.deepEqual(await since(form, before.form), [
    ['update_settings', { key: 'dpsMeter.showSuspendBtn', value: 'false' }],
    ['suspend_capture', { suspended: false }],
    ['update_settings', { key: 'dpsMeter.defaultMeterMode', value: 'allTargets' }],
    ['set_target_mode', { mode: 'allTargets' }],
  ]);
  assert.deepEqual(await since(overlay, before.overlay), [['suspend_capture', { suspended: false }]]);
  assert.deepEqual(await overlay.page.evaluate(() => [document.querySelector('.suspendBtn').style.display,
    document.querySelector('.targetModeBtn').textContent]), ['none', 'ALL']);
  await close();
});

test('packet logging carries debug logging with it, on and off', async () => {
  const { host, form, close } = await openPair({ 'dpsMeter.debugLoggingEnabled': 'true' });
  await form.page.click('#settingsTab-advanced');
  const debugState = () => form.page.evaluate(() => {
    const box = document.querySelector('.debugLoggingCheckbox');
    return { checked: box.checked, disabled: box.disabled, locked: box.closest('.settingsToggle').classList.contains('isLocked') };
  });
  await form.page.click('.saveRawPacketsCheckbox');
  assert.deepEqual(await debugState(), { checked: true, disabled: true, locked: true });
  await form.screenshot('settings-advanced-packet-logging');
  await form.page.click('.saveRawPacketsCheckbox');
  await host.idle();
  assert.deepEqual(await debugState(), { checked: false, disabled: false, locked: false });
  assert.deepEqual(await sent(form, 'set_packet_logging'), [{ enabled: true }, { enabled: false }]);
  assert.deepEqual(await sent(form, 'set_debug_logging'), [{ enabled: true }, { enabled: false }]);
  assert.equal(host.store['dpsMeter.debugLoggingEnabled'], 'false');
  await close();
});

describe('recording a hotkey', () => {
  const presses = [
    { keys: ['Control+Shift+F5'], shown: 'Ctrl+Shift+F5', stored: 'Ctrl+Shift+F5' },
    { keys: ['Meta+Alt+KeyK'], shown: 'Alt+Win+K', stored: 'Alt+Win+K' },
    { keys: ['Control+Alt+PageUp'], shown: 'Ctrl+Alt+PgUp', stored: 'Ctrl+Alt+PageUp' },
    // Keys the back end would read as another key, or not at all, are refused.
    { keys: ['Control+Numpad1'], shown: "This key can't be a hotkey", stored: undefined },
    { keys: ['Control+Numpad0'], shown: "This key can't be a hotkey", stored: undefined },
    { keys: [{ key: 'F13', code: 'F13', keyCode: 124, ctrlKey: true }], shown: "This key can't be a hotkey", stored: undefined },
    { keys: ['Control+BracketLeft'], shown: "This key can't be a hotkey", stored: undefined },
    { keys: ['KeyL'], shown: 'Need 1+ modifier', stored: undefined },
    { keys: ['KeyL', 'Control+KeyL'], shown: 'Ctrl+L', stored: 'Ctrl+L' },
    // A letter is bound by the key code its layout gives: on AZERTY the key where QWERTY has ";" types M.
    { keys: [{ name: 'Control+Shift+M on AZERTY (Semicolon)', key: 'm', code: 'Semicolon', keyCode: 77, ctrlKey: true, shiftKey: true }],
      shown: 'Ctrl+Shift+M', stored: 'Ctrl+Shift+M' },
  ];
  for (const p of presses) {
    test(p.keys.map((k) => (typeof k === 'string' ? k : k.name || `Control+${k.key}`)).join(' then '), async () => {
      const win = await browser.openWindow('settings', { settings: { 'dpsMeter.language': 'en' } });
      await win.started();
      await win.page.click('#settingsTab-keybinds');
      assert.equal(await text(win, '.reloadKeybindBtn'), 'Ctrl+Alt+R', 'a fresh profile shows the binding that works');
      await win.page.click('.reloadKeybindBtn');
      assert.equal(await text(win, '.reloadKeybindBtn'), 'Press keys...');
      for (const k of p.keys) {
        // Keys the test keyboard lacks are sent as the event a real keyboard gives.
        if (typeof k === 'string') await win.page.keyboard.press(k);
        else await win.page.evaluate((init) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init })), k);
      }
      assert.equal(await text(win, '.reloadKeybindBtn'), p.shown);
      assert.equal((await win.store())['dpsMeter.hotkey'], p.stored);
      if (!p.stored) {
        await win.clock.runFor(1300);
        assert.equal(await text(win, '.reloadKeybindBtn'), 'Press keys...', 'recording goes on');
        await win.page.keyboard.press('Escape');
        assert.equal(await text(win, '.reloadKeybindBtn'), 'Ctrl+Alt+R');
      }
      await win.close();
    });
  }

  test('held modifiers, cancelling by a second click and the stored label after a refresh', async () => {
    const win = await browser.openWindow('settings', { settings: { 'dpsMeter.language': 'en', 'dpsMeter.toggleWindowHotkey': 'ctrl+alt+x' } });
    await win.started();
    await win.page.click('#settingsTab-keybinds');
    assert.equal(await text(win, '.toggleKeybindBtn'), 'ctrl+alt+x');
    await win.page.click('.toggleKeybindBtn');
    await win.page.keyboard.down('Control');
    await win.page.keyboard.down('Alt');
    assert.equal(await text(win, '.toggleKeybindBtn'), 'Ctrl+Alt+...');
    await win.page.keyboard.up('Alt');
    await win.page.keyboard.up('Control');
    await win.screenshot('settings-keybinds-recording');
    await win.page.click('.toggleKeybindBtn');
    assert.deepEqual(await win.page.evaluate(() => [document.querySelector('.toggleKeybindBtn').textContent,
      document.querySelectorAll('.keybindBtn.recording').length]), ['ctrl+alt+x', 0]);
    await win.close();
  });
});

describe('a hotkey another program holds', () => {
  // The back end's diagnostics name the hotkeys the desktop refused at start.
  const held = (...rows) => ({ debug_status: { ...DEFAULT_ANSWERS.debug_status, unavailableHotkeys: rows } });
  const toggleHeld = held({ label: 'Ctrl+Alt+Up', settingKey: 'dpsMeter.toggleWindowHotkey' });
  const notes = (win) => win.page.evaluate(() => [...document.querySelectorAll('.keybindBtn')].map((button) => {
    const note = button.closest('.settingsRow').querySelector('.keybindUnavailable');
    const box = note.getBoundingClientRect();
    const shown = getComputedStyle(note).display !== 'none' && box.width > 0 && box.height > 0;
    return [button.dataset.keybind, shown ? note.textContent : null, button.classList.contains('isUnavailable')];
  }));
  const cases = [
    {
      name: 'the default show/hide binding, nothing stored',
      settings: {}, answers: toggleHeld,
      expect: [['reload', null, false], ['toggle', 'Ctrl+Alt+Up is taken by another program, so it does nothing. Pick another.', true], ['lock', null, false]],
    },
    {
      name: 'a stored label that names the same combination in other letters',
      settings: { 'dpsMeter.toggleWindowHotkey': 'ctrl + alt + up' }, answers: toggleHeld,
      expect: [['reload', null, false], ['toggle', 'Ctrl+Alt+Up is taken by another program, so it does nothing. Pick another.', true], ['lock', null, false]],
    },
    {
      name: 'a label stored since the start names another combination',
      settings: { 'dpsMeter.toggleWindowHotkey': 'Ctrl+Shift+F5' }, answers: toggleHeld,
      expect: [['reload', null, false], ['toggle', null, false], ['lock', null, false]],
    },
    {
      name: 'two held, in Russian',
      settings: { 'dpsMeter.language': 'ru' },
      answers: held({ label: 'Ctrl+Alt+R', settingKey: 'dpsMeter.hotkey' }, { label: 'Ctrl+Alt+L', settingKey: 'dpsMeter.lockHotkey' }),
      expect: [['reload', 'Ctrl+Alt+R уже занято другой программой и не работает. Выберите другое сочетание.', true], ['toggle', null, false],
        ['lock', 'Ctrl+Alt+L уже занято другой программой и не работает. Выберите другое сочетание.', true]],
    },
    { name: 'none held', settings: {}, answers: {}, expect: [['reload', null, false], ['toggle', null, false], ['lock', null, false]] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const win = await browser.openWindow('settings', {
        settings: { 'dpsMeter.language': 'en', ...c.settings }, answers: c.answers, viewport: { width: 760, height: 820 },
      });
      await win.started();
      await win.page.click('#settingsTab-keybinds');
      assert.deepEqual(await notes(win), c.expect);
      if (c.expect.some(([, note]) => note)) await win.screenshot(`settings-keybinds-held-${c.expect.findIndex(([, n]) => n)}`);
      await win.close();
    });
  }

  test('picking another combination clears the row at once', async () => {
    const win = await browser.openWindow('settings', { settings: { 'dpsMeter.language': 'en' }, answers: toggleHeld });
    await win.started();
    await win.page.click('#settingsTab-keybinds');
    await win.page.click('.toggleKeybindBtn');
    await win.page.keyboard.press('Control+Shift+KeyH');
    assert.equal((await win.store())['dpsMeter.toggleWindowHotkey'], 'Ctrl+Shift+H');
    assert.deepEqual(await notes(win), [['reload', null, false], ['toggle', null, false], ['lock', null, false]]);
    await win.close();
  });

  // The back end takes a changed binding at once and tells the pages what it could not take.
  test('a combination refused when it is taken is said in its row, and cleared when it works again', async () => {
    const win = await browser.openWindow('settings', { settings: { 'dpsMeter.language': 'en' } });
    await win.started();
    await win.page.click('#settingsTab-keybinds');
    await win.page.click('.lockKeybindBtn');
    await win.page.keyboard.press('Control+Shift+KeyJ');
    assert.equal((await win.store())['dpsMeter.lockHotkey'], 'Ctrl+Shift+J');
    await win.emit('hotkeys-changed', [{ label: 'Ctrl+Shift+J', settingKey: 'dpsMeter.lockHotkey' }]);
    assert.deepEqual(await notes(win), [['reload', null, false], ['toggle', null, false],
      ['lock', 'Ctrl+Shift+J is taken by another program, so it does nothing. Pick another.', true]]);
    await win.emit('hotkeys-changed', []);
    assert.deepEqual(await notes(win), [['reload', null, false], ['toggle', null, false], ['lock', null, false]]);
    await win.close();
  });
});

test('a name typed and the window closed at once still reaches the overlay', async () => {
  const { host, overlay, form, close } = await openPair();
  await form.page.fill('.characterNameInput', '  Lumi ');
  await form.page.keyboard.press('Escape');
  await host.idle();
  assert.deepEqual(await sent(form, 'set_character_name'), [{ name: 'Lumi', manual: true }]);
  assert.equal(host.store['dpsMeter.userName'], 'Lumi');
  assert.equal(await overlay.page.evaluate(() => window._dpsApp.USER_NAME), 'Lumi');
  assert.deepEqual(await sent(overlay, 'set_character_name'), [], 'the overlay takes the name without sending it again');
  await close();
});

test('the settings window looks right in each tab', async () => {
  const { form, close } = await openPair({ 'dpsMeter.theme': 'aion2' });
  for (const tab of ['connection', 'meter', 'appearance']) {
    await form.page.click(`#settingsTab-${tab}`);
    assert.deepEqual(await form.page.evaluate((t) => [...document.querySelectorAll('.settingsSection')]
      .filter((s) => !s.hidden).map((s) => s.dataset.section), tab), [tab]);
    await form.screenshot(`settings-window-${tab}`);
  }
  // The offline build shows five tabs.
  const shownTabs = await form.page.evaluate(() => [...document.querySelectorAll('.settingsNavItem')]
    .filter((t) => getComputedStyle(t).display !== 'none').map((t) => t.id));
  assert.equal(shownTabs.length, 5);
  // Keys on the focused tab move among the shown ones: End, Home, arrows wrapping around.
  const last = shownTabs.length - 1;
  for (const [key, index] of [['End', last], ['ArrowDown', 0], ['ArrowUp', last], ['Home', 0], ['ArrowRight', 1]]) {
    await form.page.keyboard.press(key);
    const [focused, shown] = await form.page.evaluate(() => [document.activeElement.id,
      [...document.querySelectorAll('.settingsSection')].filter((s) => !s.hidden).map((s) => `settingsTab-${s.dataset.section}`)]);
    assert.deepEqual([focused, shown], [shownTabs[index], [shownTabs[index]]], key);
  }
  await close();
});

// The details-monitor hint as the user sees it: its text, and whether the style sheet lets it show.
const monitorHint = (win) => win.page.evaluate(() => {
  const hint = document.querySelector('.detailsMonitorHint');
  const box = hint.getBoundingClientRect();
  return { text: hint.textContent, display: getComputedStyle(hint).display, shown: box.width > 0 && box.height > 0 };
});

describe('the details-monitor hint shows whenever it has something to say', () => {
  const primary = { index: 0, name: 'HDMI-1', width: 1920, height: 1080, scaleFactor: 1, isPrimary: true };
  const second = { index: 1, name: 'DP-1', width: 2560, height: 1440, scaleFactor: 1, isPrimary: false, side: 'right' };
  const cases = [
    { name: 'a single display', monitors: [primary], pick: null, text: 'Only one display detected — connect a second screen to use this.' },
    { name: 'a display unplugged after the list was read', monitors: [primary, second], later: [primary], pick: '1',
      text: 'That display is not connected.' },
    { name: 'the back end refusing to open the window there', monitors: [primary, second], pick: '1',
      refuse: 'could not place the details window', text: 'could not place the details window' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const answers = { list_monitors: c.monitors };
      if (c.refuse) answers.open_details_window = { reject: c.refuse };
      const win = await browser.openWindow('settings', { settings: { 'dpsMeter.language': 'en' }, answers, viewport: { width: 760, height: 820 } });
      await win.started();
      await win.page.click('#settingsTab-meter');
      await win.clock.runFor(100);
      if (c.pick) {
        assert.deepEqual(await monitorHint(win), { text: '', display: 'none', shown: false }, 'no hint while two displays are there');
        if (c.later) await win.setAnswer('list_monitors', c.later);
        await win.page.click('.detailsMonitorDropdownBtn');
        await win.page.click(`.detailsMonitorDropdownMenu .settingsDropdownItem[data-value="${c.pick}"]`);
        await win.clock.runFor(100);
      }
      const got = await monitorHint(win);
      assert.equal(got.text, c.text);
      assert.notEqual(got.display, 'none', 'the style sheet does not hide a hint with a text');
      assert.ok(got.shown, 'the hint takes room on the screen');
      await win.screenshot(`settings-monitor-hint-${c.name.replace(/\W+/g, '-')}`);
      await win.close();
    });
  }
});
