import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';
import { openEnglishOverlay, push, shownRows, text } from './support/meterPage.js';
import { LOCKED_CAPTURE, bossFight, player, players, snapshot } from './support/snapshots.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const openMain = (options) => openEnglishOverlay(browser, options);

const timerState = (win) => win.page.evaluate(() => ({
  tick: document.querySelector('.battleTime .tick').textContent,
  ttk: document.querySelector('.battleTime .ttk').textContent,
  state: dpsApp.battleTime.getState(),
  visible: document.querySelector('.battleTime').classList.contains('isVisible'),
  status: document.querySelector('.analysisStatus').style.display === 'none' ? null : document.querySelector('.analysisStatus').textContent,
}));

describe('number and time formats', () => {
  test('figures, abbreviations, fight clock and estimator', async () => {
    const win = await openMain();
    const got = await win.page.evaluate(() => {
      const abbr = [999, 1000, 1005, 1234, 1125, 1500, -1500, 12345678, 999995, 2500000000000, 'x', NaN]
        .map((v) => dpsApp.formatAbbreviatedNumber(v));
      const round = [1012326, 554874, 499, 500, 0].map((v) => dpsApp.formatDpsThousands(v));
      dpsApp.roundDps = false;
      const exact = [1012326, 1234.6].map((v) => dpsApp.formatDpsThousands(v));
      dpsApp.roundDps = true;
      const clock = [0, 15999, 170000, 4500000, -5, 'x'].map((v) => formatFightClock(v));
      const ttk = (steps) => {
        const e = createTtkEstimator();
        return steps.map(([id, t, rem, max]) => e.update(id, t, rem, max) ?? null);
      };
      const root = document.createElement('div');
      for (const cls of ['status', 'tick', 'ttk', 'analysisStatus']) root.appendChild(Object.assign(document.createElement('span'), { className: cls }));
      const bt = createBattleTimeUI({ rootEl: root, tickSelector: '.tick', ttkSelector: '.ttk', statusSelector: '.status',
        analysisSelector: '.analysisStatus', graceArmMs: 3000, graceMs: 30000, idleMs: 60000 });
      bt.update(1000, 5000);
      const states = [2999, 3000, 29999, 30000, 59999, 60000].map((d) => { bt.update(1000 + d, 5000); return bt.getState(); });
      const estimates = [5940000, 0, -5, null].map((v) => { bt.setTtk(v); return root.querySelector('.ttk').textContent; });
      return {
        abbr, round, exact, clock, states, estimates,
        halfAfterMinute: ttk([[1, 60000, 500000, 1000000]]),
        early: ttk([[1, 4999, 500000, 1000000]]),
        dead: ttk([[1, 60000, 0, 1000000]]),
        noMax: ttk([[1, 60000, 10, 0]]),
        noLoss: ttk([[1, 60000, 1000000, 1000000]]),
        atCap: ttk([[1, 59400, 990000, 1000000]]),
        overCap: ttk([[1, 59400, 990001, 1000000]]),
        newBoss: ttk([[1, 60000, 500000, 1000000], [2, 60000, 750000, 1000000]]),
        timeBack: ttk([[1, 60000, 500000, 1000000], [1, 30000, 750000, 1000000]]),
      };
    });
    assert.deepEqual(got.abbr, ['999', '1k', '1k', '1.23k', '1.13k', '1.5k', '-1.5k', '12.35m', '1000k', '2.5t', '-', '-']);
    assert.deepEqual(got.round, ['1,012k', '555k', '499', '1k', '0']);
    assert.deepEqual(got.exact, ['1,012,326', '1,235']);
    assert.deepEqual(got.clock, ['0:00', '0:15', '2:50', '75:00', '0:00', '0:00']);
    assert.deepEqual(got.states, ['state-fighting', 'state-grace', 'state-grace', 'state-ended', 'state-ended', 'state-idle']);
    assert.deepEqual(got.estimates, ['/99:00', '', '', '']);
    assert.deepEqual(got.halfAfterMinute, [120000]);
    assert.deepEqual([got.early, got.dead, got.noMax, got.noLoss], [[null], [null], [null], [null]]);
    assert.deepEqual(got.atCap, [5940000], 'exactly 99 minutes is shown');
    assert.deepEqual(got.overCap, [null]);
    assert.deepEqual(got.newBoss, [120000, 240000], 'another boss starts over');
    assert.deepEqual(got.timeBack, [120000, 120000], 'an earlier time starts over');
    await win.close();
  });
});

describe('status line, ping, totals and display mode', () => {
  test('ping classes', async () => {
    const win = await openMain();
    const cases = [[99, 'ping-good'], [100, 'ping-warn'], [199, 'ping-warn'], [200, 'ping-high'], [224, 'ping-high'], [225, 'ping-bad'], [-1, null]];
    for (const [ms, cls] of cases) {
      await win.emit('ping-update', ms);
      const got = await win.page.evaluate(() => {
        const el = document.querySelector('.pingDisplay');
        return { visible: el.classList.contains('isVisible'), classes: [...el.classList].filter((c) => c.startsWith('ping-')), text: el.querySelector('.pingText').textContent };
      });
      if (cls) assert.deepEqual(got, { visible: true, classes: [cls], text: `${ms}ms` }, `ping ${ms}`);
      else assert.equal(got.visible, false, `ping ${ms} hides`);
    }
    await win.close();
  });

  test('status line follows the game, its connection, a pause of capture and the boss wait', async () => {
    const win = await openMain({ settings: { 'dpsMeter.showSuspendBtn': 'true' } });
    // The settings form's connection fields, which tell the overlay that the connection is being detected.
    await win.page.evaluate(() => {
      for (const cls of ['lockedIp', 'lockedPort']) document.body.appendChild(Object.assign(document.createElement('span'), { className: cls }));
    });
    assert.equal((await timerState(win)).status, 'AION2 not running');
    await win.emit('game-window-changed', 'AION2 | Lumi');
    assert.equal((await timerState(win)).status, 'Detecting AION2 connection...');
    assert.equal(await text(win, '.lockedPort'), 'Detecting AION2 connection...');
    await win.emit('capture-status-changed', { locked: true, port: 13328, device: 'eth0', ip: 'eth0', localPlayerId: null, characterName: null, characterNameFromGame: false });
    await win.page.evaluate(() => dpsApp.refreshConnectionInfo());
    await push(win, snapshot());
    assert.equal((await timerState(win)).status, 'Waiting for a boss');
    assert.deepEqual([await text(win, '.lockedIp'), await text(win, '.lockedPort')], ['eth0', '13328']);
    // Packets capture lost since the lock are said beside the port.
    await win.emit('capture-status-changed', { locked: true, port: 13328, device: 'eth0', ip: 'eth0', droppedPackets: 42, localPlayerId: null, characterName: null, characterNameFromGame: false });
    await win.page.evaluate(() => dpsApp.refreshConnectionInfo());
    assert.equal(await text(win, '.lockedPort'), '13328 · 42 packets lost');
    // After a fight the boss is gone: the line waits for the next one, and a pause of capture
    // (the header's button) comes before that wait until capture runs again.
    await push(win, bossFight({ battleTime: 20000, hpLeft: 500000, map: players([[1, { amount: 1000 }]]) }));
    await push(win, snapshot());
    await win.clock.runFor(3100);
    const line = () => win.page.evaluate(() => {
      const el = document.querySelector('.battleTime .analysisStatus');
      const shown = getComputedStyle(el).display !== 'none' && getComputedStyle(document.querySelector('.battleTime')).display !== 'none';
      return shown ? el.textContent : null;
    });
    assert.equal(await line(), 'Waiting for a boss');
    for (const want of ['App suspended', 'Waiting for a boss']) {
      await win.page.evaluate(() => document.querySelector('.suspendBtn').click());
      await win.clock.runFor(500);
      assert.equal(await line(), want);
    }
    await win.page.evaluate(() => document.querySelector('.targetModeBtn').click());
    assert.equal(await line(), 'Monitoring data...', 'leaving boss mode drops the hint at once');
    await win.close();
  });

  test('display modes order, label and store', async () => {
    const win = await openMain();
    await push(win, snapshot({ targetMode: 'allTargets', battleTime: 10000, map: {
      1: player({ nickname: 'Burst', amount: 130000, dps: 13000 }),
      2: player({ nickname: 'Steady', amount: 408000, dps: 12000 }),
    } }));
    const read = async () => ({
      button: await text(win, '.metricToggleBtn'),
      rows: (await shownRows(win)).map((r) => `${r.name} ${r.metric}`),
    });
    assert.deepEqual(await read(), { button: 'DPS', rows: ['Burst 13k/s', 'Steady 12k/s'] });
    const steps = [
      { button: 'DMG', rows: ['Steady 408k', 'Burst 130k'], stored: 'totalDamage' },
      { button: 'BOTH', rows: ['Steady 408k (12k/s)', 'Burst 130k (13k/s)'], stored: 'both' },
      { button: 'DPS', rows: ['Burst 13k/s', 'Steady 12k/s'], stored: 'dps' },
    ];
    for (const step of steps) {
      await win.page.evaluate(() => document.querySelector('.metricToggleBtn').click());
      await win.clock.runFor(50);
      assert.deepEqual(await read(), { button: step.button, rows: step.rows });
      assert.equal(await win.page.evaluate(() => localStorage.getItem('dpsMeter.displayMode')), step.stored);
    }
    assert.deepEqual([await text(win, '.meterTotalDps'), await text(win, '.meterTotalDmg')], ['25k/s', '538k']);
    await push(win, snapshot({ targetMode: 'allTargets', battleTime: 11000, map: players([[1, { amount: 10 }]]) }));
    assert.equal(await win.page.evaluate(() => document.querySelector('.meterTotalBar').style.display), 'none', 'one row hides the totals');
    await win.close();
  });
});

describe('fight timer and time to kill', () => {
  test('timer states, estimate and out-of-combat rows', async () => {
    const win = await openMain({ answers: { get_aion2_window_title: 'AION2 | Lumi', get_capture_status: LOCKED_CAPTURE } });
    const fight = bossFight({ maxHp: 1000000, hpLeft: 500000, battleTime: 60000, map: players([[1, { amount: 500000 }]]) });
    await push(win, fight);
    assert.deepEqual(await timerState(win), { tick: '1:00', ttk: '/2:00', state: 'state-fighting', visible: true, status: null });
    // The same battle time again: the clock runs on for a moment, then stands at the fight's time.
    // The snapshot was taken within 100 ms of the push: each check waits that long past its threshold.
    // In each state other players arrive at the same battle time: while fighting and in grace they
    // replace the rows; ended and idle are out of combat, and the last fight's rows stay.
    const states = [[2700, 'state-fighting', '1:02', 3, ['3']], [3100, 'state-grace', '1:00', 4, ['4']],
      [30100, 'state-ended', '1:00', 5, ['4']], [60100, 'state-idle', '1:00', 6, ['4']]];
    let elapsed = 150;
    for (const [at, state, tick, newcomer, rows] of states) {
      await win.clock.runFor(at - elapsed);
      const got = await timerState(win);
      assert.deepEqual([got.state, got.tick], [state, tick], `after ${at} ms`);
      await push(win, { ...fight, map: players([[newcomer, { amount: 1000 }]]) });
      elapsed = at + 150;
      assert.deepEqual([(await shownRows(win)).map((r) => r.id), (await timerState(win)).state], [rows, state], `a newcomer after ${at} ms`);
    }
    assert.equal((await timerState(win)).status, 'Idle');
    // The next change of the timer lets a new fight in.
    await push(win, { ...fight, battleTime: 61000, map: players([[2, { amount: 1000 }]]) });
    await push(win, { ...fight, battleTime: 62000, map: players([[2, { amount: 1000 }]]) });
    assert.deepEqual((await shownRows(win)).map((r) => r.id), ['2'], 'a new fight replaces them');
    // An empty snapshot keeps the rows and sets the timer to its battle time.
    await push(win, snapshot());
    assert.deepEqual([(await shownRows(win)).length, (await timerState(win)).tick], [1, '0:00']);
    await win.close();
  });

  test('how long the time stands gives the state; the footer in grace: the waiting dot, the status text, no estimate', async () => {
    const win = await openMain({ answers: { get_aion2_window_title: 'AION2 | Lumi', get_capture_status: LOCKED_CAPTURE } });
    const states = await win.page.evaluate(() => {
      const root = document.createElement('div');
      for (const name of ['status', 'tick', 'ttk', 'analysisStatus']) {
        const span = document.createElement('span');
        span.className = name;
        root.appendChild(span);
      }
      const timer = createBattleTimeUI({ rootEl: root, tickSelector: '.tick', ttkSelector: '.ttk', statusSelector: '.status',
        analysisSelector: '.analysisStatus', getAnalysisText: () => 'waiting', graceArmMs: 3000, graceMs: 30000, idleMs: 60000 });
      timer.update(1000, 5000);
      return [2999, 3000, 3999, 29999, 30000, 59999, 60000].map((frozen) => {
        timer.update(1000 + frozen, 5000);
        const status = root.querySelector('.analysisStatus');
        return [frozen, timer.getState(), status.style.display === 'none' ? null : status.textContent, root.querySelector('.tick').textContent];
      });
    });
    assert.deepEqual(states, [[2999, 'state-fighting', null, '0:07'], [3000, 'state-grace', 'waiting', '0:05'], [3999, 'state-grace', 'waiting', '0:05'],
      [29999, 'state-grace', 'waiting', '0:05'], [30000, 'state-ended', 'waiting', '0:05'], [59999, 'state-ended', 'waiting', '0:05'],
      [60000, 'state-idle', 'waiting', '0:05']]);

    await push(win, bossFight({ maxHp: 1000000, hpLeft: 500000, battleTime: 60000, map: players([[1, { amount: 500000 }]]) }));
    const footer = () => win.page.evaluate(() => {
      const q = (sel) => document.querySelector(sel);
      const probe = document.createElement('span');
      probe.style.color = 'var(--indicator-wait)';
      document.body.appendChild(probe);
      const wait = getComputedStyle(probe).color;
      probe.remove();
      return { state: dpsApp.battleTime.getState(), waitDot: getComputedStyle(q('.battleTime .status')).backgroundColor === wait,
        ttkShown: getComputedStyle(q('.battleTime .ttk')).display !== 'none', status: getComputedStyle(q('.analysisStatus')).display === 'none' ? null : q('.analysisStatus').textContent };
    });
    assert.deepEqual(await footer(), { state: 'state-fighting', waitDot: false, ttkShown: true, status: null });
    await win.clock.runFor(3100);
    assert.deepEqual(await footer(), { state: 'state-grace', waitDot: true, ttkShown: false, status: 'Monitoring data...' });
    await win.close();
  });

  test('the estimate takes a faster fall of HP in slowly and a slower one quickly', async () => {
    const win = await openMain({ answers: { get_aion2_window_title: 'AION2 | Lumi', get_capture_status: LOCKED_CAPTURE } });
    const estimate = async (id, battleTime, hpLeft) => {
      await push(win, bossFight({ id, maxHp: 1000000, hpLeft, battleTime, map: players([[1, { amount: 1000000 - hpLeft }]]) }));
      return (await timerState(win)).ttk;
    };
    // 10 s in, 10 % gone: the fight's average, 10 HP per ms, gives 1:40. The next 10 s take 30 per ms:
    // rate 10 + (1 - e^(-10/30)) × 20 = 15.67 per ms, 600,000 left: 0:58 (taken in at 10 s it would be 0:46).
    assert.deepEqual([await estimate(9001, 10000, 900000), await estimate(9001, 20000, 600000)], ['/1:40', '/0:58']);
    // Another boss: 20 per ms at first (0:50), then 5 per ms: rate 20 - (1 - e^(-10/10)) × 15 = 10.52 per ms,
    // 750,000 left: 1:31 (taken in at 30 s it would be 1:07).
    assert.deepEqual([await estimate(9002, 10000, 800000), await estimate(9002, 20000, 750000)], ['/0:50', '/1:31']);
    await win.close();
  });

  // Fights of 1,000,000 HP sampled every 500 ms, as the meter polls, well past the 20 s window. A steady
  // 10 HP per ms reads 1:40 throughout. A slowdown to 2.5 per ms at 30 s is taken in: 2 minutes later the
  // estimate is the new pace's 5:10. A heal of 200,000 at 40 s starts the window afresh: the estimate
  // comes back to the true 2:00 instead of reading the heal as a stop of damage.
  test('over a real fight: a steady pace, a slowdown past the window, a heal; no estimate for a target that is no boss', async () => {
    const win = await openMain({ answers: { get_aion2_window_title: 'AION2 | Lumi', get_capture_status: LOCKED_CAPTURE } });
    const fights = {
      steady: (t) => 1e6 - 10 * t,
      slowdown: (t) => (t <= 30000 ? 1e6 - 10 * t : 700000 - 2.5 * (t - 30000)),
      heal: (t) => (t < 40000 ? 1e6 - 10 * t : 800000 - 10 * (t - 40000)),
    };
    const at = [4500, 5000, 30000, 80000, 110000, 150000];
    const estimates = {};
    for (const [name, hp] of Object.entries(fights)) {
      const samples = Array.from({ length: 300 }, (_, i) => [(i + 1) * 500, Math.max(0, hp((i + 1) * 500))]);
      const got = await win.page.evaluate((list) => {
        const ttk = createTtkEstimator();
        return list.map(([t, left]) => ttk.update(7, t, left, 1e6) ?? null);
      }, samples);
      estimates[name] = Object.fromEntries(at.map((t) => [t, got[t / 500 - 1]]));
    }
    const near = (v, want, within) => v !== null && Math.abs(v - want) <= within;
    assert.deepEqual(Object.values(estimates.steady).map((v) => v && Math.round(v)), [null, 100000, 100000, 100000, null, null],
      'the steady boss dies at 1:40');
    assert.ok(near(estimates.slowdown[150000], 310000, 1000), JSON.stringify(estimates.slowdown));
    assert.ok(estimates.slowdown[80000] > 250000, JSON.stringify(estimates.slowdown));
    assert.ok(near(estimates.heal[80000], 120000, 6000) && near(estimates.heal[110000], 120000, 1000), JSON.stringify(estimates.heal));
    assert.equal(estimates.heal[150000], null, 'a dead boss has no estimate');

    // Through the meter: a target that is no boss, or whose HP is unknown, clears the estimate; the boss's goes on.
    const fight = (fields) => ({ ...bossFight({ maxHp: 1000000, hpLeft: 900000, battleTime: 10000, map: players([[1, { amount: 100000 }]]) }), ...fields });
    const shown = [];
    for (const fields of [{}, { targetIsBoss: false }, { targetMaxHp: 0 }, { battleTime: 20000, targetCurrentHp: 800000, targetTotalDamage: 200000 }]) {
      await push(win, fight(fields));
      shown.push((await timerState(win)).ttk);
    }
    assert.deepEqual(shown, ['/1:40', '', '', '/1:40']);
    await win.close();
  });

  // What the footer shows of the timer: its text when the element is drawn, else null.
  const shownTick = (win) => win.page.evaluate(() => {
    const tick = document.querySelector('.battleTime .tick');
    return tick.getClientRects().length && tick.getBoundingClientRect().width > 0 ? tick.textContent : null;
  });

  test('a finished fight reads its own length, as details and history do; the reload hotkey clears it', async () => {
    // A replay: the game is not running, so the status line tells so during and after the fight.
    const win = await openMain();
    const fight = bossFight({ maxHp: 1000000, hpLeft: 100000, battleTime: 179500, map: players([[1, { amount: 450000 }], [2, { amount: 450000 }]]) });
    await push(win, fight);
    await win.clock.runFor(2700);
    assert.equal(await shownTick(win), '3:02', 'between two hits the clock runs on');
    await win.clock.runFor(1000);
    const details = await win.page.evaluate(() => dpsApp.formatBattleTime(179500));
    assert.deepEqual([await shownTick(win), details], ['2:59', '02:59'], 'once the fight stands it reads the fight\'s own time');
    await win.clock.runFor(60000);
    assert.equal(await shownTick(win), '2:59', 'idle keeps it');
    // The reload hotkey: the back end clears its data, says so, and sends an empty snapshot.
    await win.emit('combat-reset', null);
    await push(win, snapshot());
    await win.clock.runFor(500);
    assert.deepEqual([await shownTick(win), (await timerState(win)).status, (await shownRows(win)).length], [null, 'AION2 not running', 0],
      'the notice stays, the cleared fight\'s time does not');
    // The next fight shows its own time again.
    await push(win, { ...fight, battleTime: 4000 });
    assert.equal(await shownTick(win), '0:04');
    await win.close();
  });
});

describe('target label and boss bar', () => {
  test('boss HP bar', async () => {
    const win = await openMain();
    const cases = [
      [{ maxHp: 1000000, damage: 250000 }, '75%', []],
      [{ maxHp: 1000000, hpLeft: 500000 }, '50%', ['isMid']],
      [{ maxHp: 1000000, hpLeft: 250000 }, '25%', ['isLow']],
      [{ maxHp: 1000000, hpLeft: 0 }, '0%', ['isLow']],
      // The back end's live HP comes first: a dead boss reads 0 whatever damage the meter tracked.
      [{ maxHp: 1000000, hpLeft: 0, damage: 400000 }, '0%', ['isLow']],
      [{ maxHp: 1000000, hpLeft: 1500000, damage: 0 }, '100%', []],
      [{ maxHp: 0 }, null, null],
    ];
    let t = 1000;
    for (const [fields, pct, classes] of cases) {
      await push(win, bossFight({ ...fields, battleTime: (t += 1000), map: players([[1, { amount: 10 }]]) }));
      const got = await win.page.evaluate(() => {
        const bar = document.querySelector('.bossHpBar');
        return bar.style.display === 'none' ? null : {
          pct: bar.querySelector('.bossHpPct').textContent,
          width: bar.querySelector('.bossHpFill').style.width,
          classes: ['isMid', 'isLow'].filter((c) => bar.classList.contains(c)),
          amount: bar.querySelector('.bossHpAmt').textContent,
        };
      });
      if (pct === null) assert.equal(got, null, 'no maximum HP hides the bar');
      else assert.deepEqual([got.pct, got.width, got.classes], [pct, `${parseFloat(pct)}%`, classes], JSON.stringify(fields));
    }
    await win.close();
  });

  test('labels by mode, dungeon and identification', async () => {
    const win = await openMain();
    const label = (fields) => win.page.evaluate((f) => dpsApp.getTargetLabel(f), fields);
    const cases = [
      [{ targetMode: 'bossTargets' }, 'Boss Targets'],
      [{ targetMode: 'lastHitByMe' }, 'Identifying you...'],
      [{ targetMode: 'trainTargets' }, 'Identifying you...'],
      [{ targetMode: 'allTargets' }, 'All Targets'],
      [{ targetMode: 'allTargets', dungeonId: 600093 }, 'Ferocious Horn Den (Hard)'],
      [{ targetMode: 'trainTargets', dungeonId: 600093 }, 'Ferocious Horn Den (Hard)'],
      [{ targetMode: 'lastHitByMe', dungeonId: 600093, targetId: 77, targetMobCode: 2980049 }, 'Gatekeeper Pinopi · Level 10'],
      [{ targetMode: 'lastHitByMe', dungeonId: 600093 }, 'Ferocious Horn Den (Hard)'],
      [{ targetMode: 'bossTargets', targetId: 12345 }, 'Mob #12345'],
      [{ targetMode: 'bossTargets', targetId: 12345, targetName: '  Orc  ' }, 'Orc'],
      [{ targetMode: 'mostDamage', targetName: ' Named ' }, 'Named'],
    ];
    for (const [fields, want] of cases) assert.equal(await label(fields), want, JSON.stringify(fields));
    await win.page.evaluate(() => { dpsApp.USER_NAME = 'Lumi'; dpsApp.localPlayerId = 5; });
    assert.deepEqual([await label({ targetMode: 'lastHitByMe' }), await label({ targetMode: 'trainTargets' })], ['Velmor', 'Training Scarecrow']);

    // The mode button's cycle.
    const cycle = await win.page.evaluate(() => {
      const btn = document.querySelector('.targetModeBtn');
      const seen = [];
      for (let i = 0; i < 5; i++) {
        seen.push([btn.textContent, btn.getAttribute('aria-label')]);
        btn.click();
      }
      return seen;
    });
    assert.deepEqual(cycle, [['BOSS', 'Boss targets mode'], ['TRAIN', 'Train targets mode'], ['ALL', 'All targets mode'],
      ['TARGET', 'Target mode'], ['BOSS', 'Boss targets mode']]);
    assert.deepEqual((await win.invokes('set_target_mode')).slice(-5).map((c) => c.args.mode),
      ['trainTargets', 'allTargets', 'lastHitByMe', 'bossTargets', 'trainTargets']);
    await win.close();
  });

  test('the header keeps the fight title through a zone change; train mode shows only your rows', async () => {
    const win = await openMain();
    const rows = players([[1, { amount: 500 }], [2, { amount: 400 }]]);
    await push(win, bossFight({ name: 'Krao', battleTime: 5000, map: rows }));
    assert.equal(await text(win, '.bossName'), 'Krao');
    await push(win, snapshot({ targetMode: 'bossTargets', battleTime: 0 }));
    assert.equal(await text(win, '.bossName'), 'Krao', 'kept while the rows stay');
    await push(win, snapshot({ targetMode: 'allTargets', battleTime: 100, map: rows }));
    assert.equal(await text(win, '.bossName'), 'All Targets');

    const train = snapshot({ targetMode: 'trainTargets', battleTime: 200, map: rows, detailTargetIds: [3] });
    await push(win, train);
    assert.deepEqual([await text(win, '.bossName'), (await shownRows(win)).length], ['Identifying you...', 2]);
    await win.page.evaluate(() => { dpsApp.USER_NAME = 'P2'; });
    await push(win, { ...train, battleTime: 300 });
    assert.deepEqual([await text(win, '.bossName'), (await shownRows(win)).map((r) => r.name)], ['Training Scarecrow', ['P2']]);
    assert.equal(await win.page.evaluate(() => document.querySelector('.meterTotalBar').style.display), 'none');
    await win.close();
  });

  test('a long boss name shrinks in half-pixel steps to its floor', async () => {
    const win = await openMain();
    const got = await win.page.evaluate(() => {
      const el = document.querySelector('.bossName');
      const base = parseFloat(getComputedStyle(el).fontSize);
      dpsApp.setBossLabel('Gatekeeper Pinopi of the Endless Nightmare Halls, Keeper of Every Gate');
      return { base, size: parseFloat(el.style.fontSize) };
    });
    assert.equal(got.size, Math.ceil(Math.max(7, got.base * 0.72) * 2) / 2, 'stops at the smallest step above the floor');
    await win.close();
  });
});
