import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

describe('the view comes from the view script, else the query, else the window label', () => {
  const cases = [
    { name: 'query settings without a view script', options: { view: null, label: 'main', query: '?view=settings' }, view: 'settings' },
    { name: 'query overlay', options: { view: null, label: 'main', query: '?view=overlay' }, view: 'main' },
    { name: 'label of a saved-fight window alone', options: { view: null, label: 'details-123' }, view: 'main' },
    { name: 'label history alone', options: { view: null, label: 'history' }, view: 'history' },
    { name: 'view script beats the query', options: { view: 'details', query: '?view=history' }, view: 'details' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const win = await browser.openWindow('main', c.options);
      await win.started();
      assert.equal(await win.page.evaluate(() => window.QX_VIEW), c.view);
      await win.close();
    });
  }
});

test('combat data caches follow pushes, resets and the local player binding', async () => {
  const win = await browser.openWindow('main', { answers: { get_dps_snapshot: { map: {}, targetId: 9 } } });
  await win.started();
  const data = () => win.page.evaluate(() => dpsData.getDpsData());
  assert.equal(await data(), null);
  await win.emit('dps-update', { map: {}, targetId: 5 });
  assert.equal(await data(), '{"map":{},"targetId":5}');
  await win.page.evaluate(() => { dpsApp.lastJson = 'x'; javaBridge.resetDps(); });
  assert.equal(await data(), null);
  assert.equal(await win.page.evaluate(() => dpsApp.lastJson), null);
  await win.emit('dps-update', { targetId: 6 });
  await win.emit('combat-reset');
  assert.equal(await data(), null);
  await win.emit('ping-update', 42);
  assert.equal(await win.page.evaluate(() => javaBridge.getPingMs()), 42);

  const before = (await win.invokes()).length;
  await win.page.evaluate(() => {
    dpsApp.USER_NAME = 'Lumi';
    javaBridge.bindLocalActorId(0);
    javaBridge.bindLocalActorId(-3);
    javaBridge.bindLocalActorId(77, true);
  });
  await win.waitFor(() => window.dpsData.getDpsData() !== null);
  const sent = (await win.invokes()).slice(before).map(({ cmd, args }) => [cmd, args]);
  assert.deepEqual(sent, [
    ['bind_local_actor_id', { actorId: 0, manual: false }],
    ['bind_local_actor_id', { actorId: 77, manual: true }],
    ['bind_local_nickname', { actorId: 77, nickname: 'Lumi' }],
    ['get_dps_snapshot', {}],
  ]);
  assert.equal(await data(), '{"map":{},"targetId":9}');
  assert.deepEqual(await win.page.evaluate(() => [window._boundLocalActorId, window._boundLocalNickname]), [77, '77:Lumi']);
  await win.close();
});

test('the skill breakdown of an actor over several targets', async () => {
  const win = await browser.openWindow('main');
  await win.started();
  const answer = (targetId, startTime, minDmg, hits) => ({
    targetId, maxHp: 100, totalTargetDamage: 50, battleTime: 1, startTime, pingHistory: [{ tsMs: 1, pingMs: 2 }],
    skills: [{ actorId: 1, code: 11010000, isDot: false, time: 1, dmg: 50, minDmg, maxDmg: 50, crit: 1,
      hitTimestamps: hits, specs: [targetId === 5, false, false, false, targetId === 7] }],
    healSkills: [],
  });
  const got = await win.page.evaluate(async ([a5, a7]) => {
    window.__fakeHost.setAnswer('get_skill_details', a5);
    const calls = [];
    const realInvoke = window.__QX_HOST__.invoke;
    window.__QX_HOST__.invoke = (cmd, args) => {
      if (cmd !== 'get_skill_details') return realInvoke(cmd, args);
      calls.push(args);
      return Promise.resolve(args.targetId === 5 ? a5 : a7);
    };
    await window.__fakeHost.emit('dps-update', { targetMode: 'allTargets', battleTime: 900, detailTargetIds: [5, 5, 0, 7], map: {} });
    const merged = await dpsData.getBattleDetail(1, { summaryOnly: true });
    window.__QX_HOST__.invoke = realInvoke;
    return { calls, merged };
  }, [answer(5, 1000, 0, [10]), answer(7, 1500, 40, [20])]);
  assert.deepEqual(got.calls.map((c) => [c.targetId, c.actorIds, c.summaryOnly]), [[5, [1], true], [7, [1], true]]);
  const m = got.merged;
  assert.deepEqual([m.targetId, m.maxHp, m.startTime, m.battleTime, m.totalTargetDamage, m.pingHistory],
    [0, 0, 1000, 900, 100, []]);
  assert.equal(m.skills.length, 1);
  const s = m.skills[0];
  assert.deepEqual([s.time, s.dmg, s.crit, s.minDmg, s.maxDmg, s.hitTimestamps, s.specs],
    [2, 100, 2, 40, 50, [10, 520], [true, false, false, false, true]]);
  await win.close();
});

// Rows are merged across targets by actor, skill and DoT flag: the DoT of a skill stays a row of its own.
test('the breakdown over several targets keeps a DoT apart from its direct row and each actor apart', async () => {
  const win = await browser.openWindow('main');
  await win.started();
  const row = (actorId, isDot, time, dmg, crit, stamp) => ({ actorId, code: 12340000, isDot, time, dmg, crit, minDmg: dmg / time, maxDmg: dmg / time,
    hitTimestamps: [stamp] });
  const answers = {
    5: { startTime: 1000, totalTargetDamage: 70, skills: [row(1, false, 2, 40, 1, 0), row(1, true, 3, 30, 0, 100)], healSkills: [] },
    7: { startTime: 3000, totalTargetDamage: 36, skills: [row(1, true, 1, 6, 0, 0), row(1, false, 1, 20, 1, 50), row(2, false, 1, 10, 0, 0)],
      healSkills: [{ actorId: 2, code: 17050000, isDot: true, time: 4, dmg: 80 }] },
  };
  const merged = await win.page.evaluate(async (byTarget) => {
    const realInvoke = window.__QX_HOST__.invoke;
    window.__QX_HOST__.invoke = (cmd, args) => (cmd === 'get_skill_details' ? Promise.resolve(byTarget[args.targetId]) : realInvoke(cmd, args));
    await window.__fakeHost.emit('dps-update', { targetMode: 'allTargets', battleTime: 9000, detailTargetIds: [5, 7], map: {} });
    try {
      return JSON.parse(await dpsData.getBattleDetail(null));
    } finally {
      window.__QX_HOST__.invoke = realInvoke;
    }
  }, answers);
  const view = (s) => [s.actorId, s.isDot, s.time, s.dmg, s.crit, s.minDmg, s.maxDmg, s.hitTimestamps];
  assert.deepEqual(merged.skills.map(view), [
    [1, false, 3, 60, 2, 20, 20, [0, 2050]],
    [1, true, 4, 36, 0, 6, 10, [100, 2000]],
    [2, false, 1, 10, 0, 10, 10, [2000]],
  ]);
  assert.deepEqual([merged.totalTargetDamage, merged.battleTime, merged.startTime, merged.healSkills.length], [106, 9000, 1000, 1]);
  await win.close();
});

test('a breakdown without a target logs its reason once', async () => {
  const win = await browser.openWindow('main');
  await win.started();
  const results = await win.page.evaluate(() => Promise.all([dpsData.getBattleDetail(1), dpsData.getBattleDetail(1)]));
  assert.deepEqual(results, [null, null]);
  assert.deepEqual((await win.invokes('log_from_ui')).map((c) => c.args.message),
    ['Skill details: no selected target (mode=unknown, rows=0)']);
  await win.close();
});

// Each facade call as the page's scripts make it, and the command with the exact
// arguments the back end's handlers take (a wrong shape is refused there, silently
// for fire-and-forget calls).
test('facade calls reach the back end in the shapes its commands take', async () => {
  const win = await browser.openWindow('main');
  await win.started();
  const cases = [
    ["javaBridge.openDetailsWindow('x')", [['open_details_window', { monitorIndex: 0 }]]],
    ["javaBridge.openDetailsWindow('2')", [['open_details_window', { monitorIndex: 2 }]]],
    ['javaBridge.openDetailsWindow()', [['open_details_window', { monitorIndex: 0 }]]],
    ["javaBridge.setCharacterName('Lumi')", [['set_character_name', { name: 'Lumi', manual: false }]]],
    ["javaBridge.setCharacterName('Lumi', 1)", [['set_character_name', { name: 'Lumi', manual: true }]]],
    ["javaBridge.setTargetSelection('trainTargets')", [['set_target_mode', { mode: 'trainTargets' }]]],
    ['javaBridge.setManualDevice(null)', [['set_manual_device', { device: '' }]]],
    ["javaBridge.setManualDevice('lo')", [['set_manual_device', { device: 'lo' }]]],
    ["javaBridge.bindLocalNickname(5, '')", []],
    ["javaBridge.bindLocalNickname(0, 'Lumi')", []],
    ["javaBridge.bindLocalNickname(5, 'Lumi')", [['bind_local_nickname', { actorId: 5, nickname: 'Lumi' }]]],
    ["javaBridge.setSaveRawPackets('yes')", [['set_packet_logging', { enabled: true }]]],
    ['javaBridge.setDebugLoggingEnabled(0)', [['set_debug_logging', { enabled: false }]]],
    ['javaBridge.setAutoHideMeter(false)', [['update_settings', { key: 'dpsMeter.autoHideMeter', value: 'false' }]]],
    ['javaBridge.setOverlayLocked(1)', [['set_overlay_locked', { locked: true }]]],
    ['javaBridge.logToDebug(42)', [['log_from_ui', { message: '42' }]]],
    ["javaBridge.streamOverlayConfigure(1, '8080')", [['stream_overlay_configure', { enabled: true, port: 8080 }]]],
  ];
  for (const [call, expected] of cases) {
    const before = (await win.invokes()).length;
    await win.page.evaluate((code) => { Promise.resolve(eval(code)).catch(() => {}); }, call);
    const sent = (await win.invokes()).slice(before).map(({ cmd, args }) => [cmd, args]);
    assert.deepEqual(sent, expected, call);
  }
  await win.close();
});

test('hotkey labels, screenshots and the device list', async () => {
  const win = await browser.openWindow('main', { answers: { capture_screenshot: { reject: 'no display' } } });
  await win.started();
  const got = await win.page.evaluate(async () => ({
    labels: [[7, 0x52], [3, 0x26], [10, 0x41], [6, 0x70], [1, 0x2E], [2, 97], [2, 0x7C], [2, 96]].map(([m, vk]) => javaBridge._buildHotkeyLabel(m, vk)),
    shot: await javaBridge.captureScreenshot({ x: 1, y: 2, width: 3, height: 4 }),
    devices: javaBridge.getAvailableDevices(),
    defaults: [javaBridge.getCurrentHotKey(), javaBridge.getCurrentToggleWindowHotKey(), javaBridge.getCurrentLockHotKey()],
  }));
  // Keys the back end has no name for (Num1, F13, Num0) get no label rather than one naming another key.
  assert.deepEqual(got.labels, ['Ctrl+Alt+Shift+R', 'Ctrl+Alt+Up', 'Ctrl+Win+A', 'Ctrl+Shift+F1', 'Alt+Delete', '', '', '']);
  assert.deepEqual(got.shot, { clipboard: false, file: null });
  assert.equal(got.devices, '["lo","eth0"]');
  // With nothing stored each row shows the binding the back end really uses.
  assert.deepEqual(got.defaults, ['Ctrl+Alt+R', 'Ctrl+Alt+H', 'Ctrl+Alt+O']);
  const [shot] = await win.invokes('capture_screenshot');
  assert.deepEqual(shot.args, { x: 1, y: 2, width: 3, height: 4, scale: 1, includeMeter: false, saveFile: false, folder: null, filename: null });
  await win.close();
});

describe('capture unavailable: a notice in the overlay that says what keeps capture off and blocks nothing', () => {
  const EN = {
    library: 'Packet capture is unavailable: libpcap is not installed. Install it (sudo apt install libpcap0.8), then '
      + 'start the meter again.',
    group: 'Packet capture is unavailable: you are not in the group quorrix-capture. Join it (sudo adduser $USER '
      + 'quorrix-capture), then log out and in again.',
    helper: 'Packet capture is unavailable: the capture helper meter-capture is not beside the meter. Build its target '
      + 'meter-capture, or install the package.',
    capability: 'Packet capture is unavailable: the capture helper lacks the capability cap_net_raw. Reinstall the '
      + 'package, or give it to the helper (sudo setcap cap_net_raw=ep meter-capture).',
    unknown: 'Packet capture is unavailable here; the log says why. The README tells more (section "Live capture and '
      + 'the group").',
  };
  const RU_GROUP = 'Захват пакетов недоступен: вы не состоите в группе quorrix-capture. Вступите в неё (sudo adduser '
    + '$USER quorrix-capture), затем выйдите из системы и войдите снова.';
  const notice = (win) => win.page.evaluate(() => {
    const n = document.querySelector('.captureNotice');
    return { shown: n.checkVisibility(), text: n.querySelector('.captureNoticeText').textContent,
      meterHeight: document.querySelector('.meter').offsetHeight };
  });

  test('each cause the back end names gets its own text; none, or one it does not know, the log\'s', async () => {
    const win = await browser.openWindow('main', { viewport: { width: 420, height: 420 } });
    await win.started();
    const dialogs = [];
    win.page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
    const before = await notice(win);
    assert.equal(before.shown, false);
    const cases = [
      ['library', EN.library], ['group', EN.group], ['helper', EN.helper], ['capability', EN.capability],
      [undefined, EN.unknown], [null, EN.unknown], ['toString', EN.unknown], ['firewall', EN.unknown], [3, EN.unknown],
    ];
    for (const [cause, text] of cases) {
      await win.emit('npcap-missing', cause);
      const shown = await notice(win);
      assert.deepEqual([shown.shown, shown.text], [true, text], `cause ${JSON.stringify(cause)}`);
      assert.ok(shown.meterHeight > before.meterHeight, 'the overlay grows to hold the notice');
      if (cause === 'group') await win.screenshot('capture-notice-group-en');
      // The overlay goes on taking clicks while the notice is up.
      if (cause === 'library') {
        await win.page.click('.metricToggleBtn');
        assert.equal(await win.page.evaluate(() => localStorage.getItem('dpsMeter.displayMode')), 'totalDamage');
      }
      await win.page.click('.captureNoticeClose');
      const closed = await notice(win);
      assert.deepEqual([closed.shown, closed.meterHeight], [false, before.meterHeight]);
    }
    assert.deepEqual(dialogs, [], 'no modal dialog');
    const opened = (await win.calls()).filter((c) => c.host === 'openUrl' || c.cmd === 'open_url');
    assert.deepEqual(opened, [], 'no download page');
    await win.close();
  });

  test('a change of language says the same cause in the new language', async () => {
    const win = await browser.openWindow('main', { settings: { 'dpsMeter.language': 'en' }, storage: { 'dpsMeter.language': 'en' } });
    await win.started();
    await win.emit('npcap-missing', 'group');
    assert.equal((await notice(win)).text, EN.group);
    await win.page.evaluate(() => i18n.setLanguage('ru'));
    await win.waitFor(() => document.documentElement.lang === 'ru');
    assert.equal((await notice(win)).text, RU_GROUP);
    await win.close();
  });

  // Each of the page's languages has each cause's text, and the page shows it;
  // what a player types or looks for is the same in every language.
  const TYPED = {
    library: ['libpcap', 'sudo apt install libpcap0.8'],
    group: ['sudo adduser $USER quorrix-capture'],
    helper: ['meter-capture'],
    capability: ['cap_net_raw', 'sudo setcap cap_net_raw=ep meter-capture'],
    unavailable: ['README', 'Live capture and the group'],
  };
  const dictionary = JSON.parse(readFileSync(new URL('../i18n/ui/npcapPrompt.json', import.meta.url), 'utf8'));
  for (const language of ['en', 'de', 'es', 'fr', 'ja', 'ko', 'pt', 'ru', 'zh-Hant', 'zh-Hans']) {
    test(language, async () => {
      const texts = dictionary[language];
      for (const [key, words] of Object.entries(TYPED)) {
        assert.ok(typeof texts[key] === 'string' && texts[key] !== '', `${language}: ${key}`);
        if (language !== 'en') assert.notEqual(texts[key], dictionary.en[key], `${language}: ${key} is translated`);
        for (const word of words) assert.ok(texts[key].includes(word), `${language}: ${key} says ${word}`);
      }
      const stored = { 'dpsMeter.language': language };
      const win = await browser.openWindow('main', { settings: stored, storage: stored, viewport: { width: 420, height: 420 } });
      await win.started();
      for (const cause of ['group', 'helper', 'library', 'capability', null]) {
        await win.emit('npcap-missing', cause);
        assert.deepEqual(await notice(win).then((n) => [n.shown, n.text]), [true, texts[cause || 'unavailable']],
          `${language}: ${cause}`);
      }
      await win.emit('npcap-missing', 'group');
      if (language === 'ru' || language === 'ja') await win.screenshot(`capture-notice-group-${language}`);
      await win.close();
    });
  }
});

test('a tool window shows its panel and collects uncaught errors in a bar', async () => {
  const win = await browser.openWindow('details', { allowErrors: [/boom/] });
  await win.started();
  await win.page.evaluate(() => queueMicrotask(() => { throw new Error('boom'); }));
  const bar = await win.page.locator('.toolWindowError').textContent();
  assert.match(bar, /^Uncaught Error: boom\n {4}at .*:\d+:\d+\n$/);
  await win.close();
});

test('synchronous getters answer from caches that their calls refresh', async () => {
  const win = await browser.openWindow('main', {
    answers: {
      get_available_devices: { deferred: true },
      is_capture_suspended: true,
      get_details_context: { currentTargetId: 3, targets: [], actors: [] },
      read_cached_icon: 'aWNvbg==',
      get_fight_history: [{ id: 'f1' }],
    },
  });
  await win.started();
  const first = await win.page.evaluate(() => ({
    devices: [javaBridge.getAvailableDevices(), javaBridge.getAvailableDevices()],
    context: dpsData.getDetailsContext(),
    icon: [javaBridge.readCachedIcon(''), javaBridge.readCachedIcon('k')],
    suspended: javaBridge.isCaptureSuspended(),
    version: dpsData.getVersion(),
    folder: javaBridge.getDefaultScreenshotFolder(),
  }));
  assert.deepEqual(first, {
    devices: ['[]', '[]'], context: null, icon: [null, null], suspended: true, version: '1.0.0', folder: '/home/user/Pictures/Velmor',
  });
  assert.equal((await win.invokes('get_available_devices')).length, 1, 'one request shared');
  await win.settle('get_available_devices', { value: ['wlan0'] });
  await win.waitFor(() => window._cachedDevices !== null);
  const later = await win.page.evaluate(() => ({
    devices: javaBridge.getAvailableDevices(),
    context: dpsData.getDetailsContext(),
    icon: javaBridge.readCachedIcon('k'),
    history: javaBridge.getFightHistory(),
  }));
  assert.deepEqual(later, {
    devices: '["wlan0"]', context: '{"currentTargetId":3,"targets":[],"actors":[]}', icon: 'aWNvbg==', history: '[{"id":"f1"}]',
  });
  await win.close();
});
