import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';
import { pauseClock, push } from './support/meterPage.js';
import { LOCKED_CAPTURE, bossFight, players } from './support/snapshots.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

// A backdrop for the screenshots only: the overlay is transparent over the game.
const BACKDROP = 'linear-gradient(160deg, #6d7f8f, #3f4f3a 55%, #2a2f26)';
const RUNNING = { get_aion2_window_title: 'AION2 | Lumi', get_capture_status: LOCKED_CAPTURE };

// A boss fight of n players at a few tens of thousands each (the party's totals run to
// "200k/s / 25.2m", the widest figures a footer of eight carries), the boss going down at a
// pace that puts the estimate at some 160 s past the fight's time.
const fight = (n, battleTime) => bossFight({
  name: 'Gatekeeper Pinopi', maxHp: 60000000, hpLeft: Math.round((60000000 * 160000) / (battleTime + 160000)), battleTime,
  map: players(Array.from({ length: n }, (_, i) => {
    const dps = 31000 - i * 1500;
    return [1201 + i, { amount: Math.round((dps * battleTime) / 1000), dps, battleTime }];
  })),
});

// Where each shown element of the footer lies and whether it is cut; in page pixels.
const footerLayout = (win) => win.page.evaluate(() => {
  const box = (el) => {
    if (!el || !el.getClientRects().length) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? { left: r.left, right: r.right, top: r.top, bottom: r.bottom } : null;
  };
  const q = (s) => document.querySelector(s);
  const cut = (el) => el.scrollWidth > el.clientWidth;
  return {
    footer: box(q('.meterFooter')),
    line: box(q('.battleTime')),
    tick: box(q('.battleTime .tick')),
    ttk: box(q('.battleTime .ttk')),
    status: box(q('.analysisStatus')),
    statusText: q('.analysisStatus').textContent,
    statusCut: cut(q('.analysisStatus')),
    totals: box(q('.meterTotalBar')),
    totalsCut: cut(q('.meterTotalBar')),
    buttons: box(q('.footerBtns')),
    ping: box(q('.pingDisplay')),
    fighting: q('.battleTime').classList.contains('state-fighting'),
  };
});

// The overlay at the footer's default width, in English, its clock paused.
async function openOverlay(answers) {
  const win = await browser.openWindow('main', {
    viewport: { width: 420, height: 480 }, settings: { 'dpsMeter.language': 'en' }, answers,
  });
  await win.started();
  await pauseClock(win);
  return win;
}

const inside = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5
  && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

// Each element the case should show is drawn whole, inside the footer, clear of the others.
function assertWhole(got, { players: n, ping, status, estimate }, where) {
  const want = { tick: true, ttk: estimate, status: Boolean(status), totals: n >= 2, buttons: true, ping };
  const shown = {};
  for (const [name, expected] of Object.entries(want)) {
    assert.equal(Boolean(got[name]), expected, `${where}: ${name} ${expected ? 'shown' : 'not shown'}`);
    if (!got[name]) continue;
    shown[name] = got[name];
    assert.ok(inside(got[name], got.footer), `${where}: ${name} inside the footer ${JSON.stringify([got[name], got.footer])}`);
    if (['tick', 'ttk', 'status'].includes(name)) {
      assert.ok(inside(got[name], got.line), `${where}: ${name} not clipped by its line ${JSON.stringify([got[name], got.line])}`);
    }
  }
  if (status) assert.deepEqual([got.statusText, got.statusCut], [status, false], `${where}: the status text whole`);
  if (want.totals) assert.equal(got.totalsCut, false, `${where}: the totals whole`);
  const names = Object.keys(shown);
  for (let i = 0; i < names.length; i++) {
    for (let j = i + 1; j < names.length; j++) {
      assert.ok(!overlap(shown[names[i]], shown[names[j]]), `${where}: ${names[i]} clear of ${names[j]}`);
    }
  }
}

// Each status text of the timer's line, and how a fight comes to show it. `wait` is how long
// the fight stands before the footer is read (0: read while it is fighting).
const STATUSES = [
  { name: 'fighting, the game and its connection found', answers: RUNNING, status: null, wait: 0 },
  { name: 'Monitoring data... between pulls', answers: RUNNING, status: 'Monitoring data...', wait: 3200 },
  { name: 'Idle', answers: RUNNING, status: 'Idle', wait: 60200 },
  { name: 'App suspended', answers: { ...RUNNING, is_capture_suspended: true }, status: 'App suspended', wait: 3200 },
  { name: 'AION2 not running, during a replayed fight', answers: {}, status: 'AION2 not running', wait: 0 },
  { name: 'Detecting AION2 connection..., during a fight', answers: { get_aion2_window_title: 'AION2 | Lumi' },
    status: 'Detecting AION2 connection...', wait: 0 },
  { name: 'Waiting for a boss, after a fight', answers: RUNNING, status: 'Waiting for a boss', wait: 3200, noBoss: true },
];
const MODES = ['dps', 'totalDamage', 'both'];

describe('the footer at the default width shows each figure whole', () => {
  for (const c of STATUSES) {
    test(c.name, async () => {
      const win = await openOverlay(c.answers);
      // Lets the status poll read the title and the capture status.
      await win.clock.runFor(3100);
      await win.page.evaluate(() => dpsApp.refreshConnectionInfo());
      let battleTime = 95000;
      for (let n = 1; n <= 8; n++) {
        for (const ping of [false, true]) {
          for (const mode of MODES) {
            await win.emit('ping-update', ping ? 142 : -1);
            battleTime += 1000;
            // Twice: a fight that stood for a while keeps its rows until the timer runs again.
            await push(win, fight(n, battleTime));
            await push(win, fight(n, battleTime + 500));
            if (c.noBoss) await push(win, { ...fight(0, 0), targetId: 0, targetName: '', targetMaxHp: 0, targetIsBoss: false });
            await win.page.evaluate((m) => { dpsApp.setDisplayMode(m); dpsApp.renderCurrentRows(); }, mode);
            // A long stand jumps the clock and then runs its last half second, so the
            // 100 ms polls of a whole minute are not each run.
            if (c.wait > 1000) await win.clock.fastForward(c.wait - 500);
            await win.clock.runFor(c.wait > 1000 ? 500 : 50);
            const where = `${n} players, ping ${ping ? 'shown' : 'off'}, ${mode}`;
            assertWhole(await footerLayout(win), { players: n, ping, status: c.status, estimate: c.wait === 0 }, where);
            if (n === 8 && ping && mode === 'both') {
              await win.screenshot(`overlay-footer-${c.name.replace(/\W+/g, '-').replace(/-$/, '')}`, { backdrop: BACKDROP });
            }
          }
        }
      }
      await win.close();
    });
  }
});

describe('the target button stays under the pointer that clicks it', () => {
  test('BOSS → TRAIN → ALL at one place while the boss bar hides', async () => {
    const win = await openOverlay(RUNNING);
    await push(win, fight(4, 96000));
    // The button's text, its top, and whether the place first clicked still lies on it.
    let at = null;
    const button = () => win.page.evaluate((p) => {
      const r = document.querySelector('.targetModeBtn').getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const under = p ? p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom : true;
      return { text: document.querySelector('.targetModeBtn').textContent, x, y, top: r.top, under };
    }, at);
    const barShown = () => win.page.evaluate(() => getComputedStyle(document.querySelector('.bossHpBar')).display !== 'none');
    const start = await button();
    at = { x: start.x, y: start.y };
    assert.deepEqual([start.text, await barShown()], ['BOSS', true]);
    // The back end answers the new mode with a snapshot of no single target: no boss bar. The same
    // players still hit (a mode without targets of its own shows no rows of another).
    const noTarget = (mode) => ({ ...fight(4, 96000), targetMode: mode, targetId: 0, targetName: '', targetMaxHp: 0, targetIsBoss: false });
    await win.page.mouse.move(start.x, start.y);
    await win.page.mouse.click(start.x, start.y);
    await push(win, noTarget('trainTargets'));
    const second = await button();
    assert.deepEqual([second.text, second.top, second.under], ['TRAIN', start.top, true], 'the button did not move');
    await win.page.mouse.click(start.x, start.y);
    await push(win, noTarget('allTargets'));
    const third = await button();
    assert.deepEqual([third.text, third.top, third.under], ['ALL', start.top, true], 'the second click at the same place hit it');
    await win.screenshot('overlay-footer-held', { backdrop: BACKDROP });
    // Once the pointer leaves the footer, the meter takes its own size again.
    await win.page.mouse.move(start.x, 20);
    await win.clock.runFor(50);
    const after = await button();
    assert.deepEqual([after.text, after.top < start.top, await barShown()], ['ALL', true, false], 'the room of the bar is given back');
    await win.close();
  });
});

describe('redraws of an unchanged fight write nothing', () => {
  // The 100 ms redraw and the 500 ms snapshot go on while nothing changes; a write of the
  // same class or style still wakes the footer's observers and the window's size check.
  const cases = [
    { name: 'the game running', answers: RUNNING },
    { name: 'the "not running" notice', answers: {} },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const win = await openOverlay(c.answers);
      const snap = fight(4, 96000);
      await push(win, snap);
      // Past the timer's last state change (idle after a minute without new damage).
      for (let t = 0; t < 62000; t += 500) {
        await win.emit('dps-update', snap);
        await win.clock.runFor(500);
      }
      await win.page.evaluate(() => {
        window.__writes = [];
        new MutationObserver((records) => window.__writes.push(...records.map((r) => `${r.type} ${r.attributeName || ''} on ${r.target.className || r.target.nodeName}`)))
          .observe(document.documentElement, { subtree: true, attributes: true, childList: true, characterData: true });
      });
      for (let t = 0; t < 3000; t += 500) {
        await win.emit('dps-update', snap);
        await win.clock.runFor(500);
      }
      assert.deepEqual(await win.page.evaluate(() => window.__writes), []);
      await win.close();
    });
  }
});
