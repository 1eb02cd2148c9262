import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { BOSS, bossContext, bossDetails, bossFightBuffs, bossSnapshot, installDetailsBackend, startBrowserWithImages } from './support/detailsFixtures.js';
import { fightList } from './support/historyFixtures.js';
import { pauseClock, push, text } from './support/meterPage.js';
import { LOCKED_CAPTURE, bossFight, players } from './support/snapshots.js';

let browser;
// The details window asks an image server for its icons.
before(async () => { browser = await startBrowserWithImages(); });
after(async () => { await browser.close(); });

const RUNNING = { get_aion2_window_title: 'AION2 | Lumi', get_capture_status: LOCKED_CAPTURE };

// A boss fight of six players after `battleTime` ms, as the back end sends it twice a second:
// every figure grows with the time, the top player's a little faster.
const fight = (battleTime) => bossFight({
  name: 'Gatekeeper Pinopi', maxHp: 60000000, hpLeft: 60000000 - battleTime * 150, battleTime,
  map: players(Array.from({ length: 6 }, (_, i) => {
    const dps = 31000 - i * 4000 + (i === 0 ? battleTime / 100 : 0);
    return [1201 + i, { amount: Math.round((dps * battleTime) / 1000), dps, battleTime }];
  })),
});

async function openOverlay() {
  const win = await browser.openWindow('main', {
    viewport: { width: 420, height: 480 }, settings: { 'dpsMeter.language': 'en' }, answers: RUNNING,
  });
  await win.started();
  await pauseClock(win);
  return win;
}

// Records every write to the document from now on, each with the value before and after it,
// so that a write that leaves a text, class or style as it was can be told apart.
const watchWrites = (win) => win.page.evaluate(() => {
  window.__writes = [];
  const name = (n) => (n.nodeType === 1 ? n.className || n.nodeName : `${n.parentElement && n.parentElement.className} text`);
  const observer = new MutationObserver((records) => {
    // The value after a record is the next record's old value of the same node, or the current one.
    const now = (r) => (r.type === 'attributes' ? r.target.getAttribute(r.attributeName) : r.target.data);
    records.forEach((r, i) => {
      if (r.type === 'childList') {
        const text = (nodes) => [...nodes].map((n) => n.textContent).join('');
        window.__writes.push({ what: `children of ${name(r.target)}`, from: text(r.removedNodes), to: text(r.addedNodes) });
        return;
      }
      const later = records.slice(i + 1).find((q) => q.target === r.target && q.type === r.type && q.attributeName === r.attributeName);
      window.__writes.push({ what: `${r.attributeName || 'text'} of ${name(r.target)}`, from: r.oldValue, to: later ? later.oldValue : now(r) });
    });
  });
  observer.observe(document.documentElement, {
    subtree: true, childList: true, attributes: true, characterData: true, attributeOldValue: true, characterDataOldValue: true,
  });
});
const writes = (win) => win.page.evaluate(() => window.__writes);

describe('a fight redraws only what changed', () => {
  test('no write leaves the document as it was, and the timer is written once a second', async () => {
    const win = await openOverlay();
    // A new snapshot every 500 ms, the page's 100 ms redraw between; watched from the third second.
    let t = 20000;
    for (let i = 0; i < 16; i++) {
      if (i === 6) await watchWrites(win);
      await win.emit('dps-update', fight(t));
      await win.clock.runFor(500);
      t += 500;
    }
    const all = await writes(win);
    assert.deepEqual(all.filter((w) => w.from === w.to), [], 'writes that change nothing');
    const tick = all.filter((w) => /tick/.test(w.what));
    assert.equal(tick.length, 5, `the timer's writes: ${JSON.stringify(tick)}`);
    for (const what of ['style of fill', 'style of bossHpFill', 'children of meterTotalDmg', 'children of bossHpAmt']) {
      assert.ok(all.some((w) => w.what === what), `${what} follows the fight`);
    }
    await win.close();
  });
});

describe('an idle overlay does not redraw', () => {
  test('the poll rests once the fight stands, wakes for the timer\'s steps and draws a new snapshot at once', async () => {
    const win = await openOverlay();
    await win.page.evaluate(() => {
      const app = DpsApp.instance;
      const redraw = app.fetchDps.bind(app);
      window.__redraws = 0;
      app.fetchDps = () => { window.__redraws++; return redraw(); };
    });
    const redraws = () => win.page.evaluate(() => window.__redraws);
    const state = () => win.page.evaluate(() => ['state-fighting', 'state-grace', 'state-ended', 'state-idle']
      .filter((c) => document.querySelector('.battleTime').classList.contains(c)).join());
    await win.emit('dps-update', fight(20000));
    await win.clock.runFor(2000);
    assert.ok(await redraws() >= 18, 'every 100 ms while the timer runs');
    assert.equal(await state(), 'state-fighting');
    // Past the timer's first step nothing changes but its later states, each at its own time.
    await win.clock.runFor(1500);
    const resting = await redraws();
    await win.clock.runFor(26000);
    assert.equal(await redraws(), resting, 'no redraw while the fight stands');
    assert.equal(await state(), 'state-grace');
    await win.clock.runFor(1000);
    assert.equal(await state(), 'state-ended');
    await win.clock.runFor(30000);
    assert.equal(await state(), 'state-idle');
    await win.clock.runFor(60000);
    assert.ok(await redraws() <= resting + 3, `redraws in a minute and a half of standing: ${(await redraws()) - resting}`);
    // The next snapshot shows within the poll's 100 ms, and the poll runs on.
    await win.emit('dps-update', fight(21000));
    await win.clock.runFor(100);
    assert.equal(await state(), 'state-fighting');
    assert.equal(await text(win, '.battleTime .tick'), '0:21');
    const woken = await redraws();
    await win.clock.runFor(1000);
    assert.ok(await redraws() >= woken + 9, 'every 100 ms again');
    await win.close();
  });
});

describe('values appear at once', () => {
  // The figures of a snapshot are on screen by the next redraw and its frame, bars included:
  // nothing slides towards them, and no animation runs once they are drawn.
  test('bars and texts of a new snapshot, and no animation left running', async () => {
    const win = await openOverlay();
    await push(win, fight(20000));
    await win.clock.runFor(2000);
    const read = () => win.page.evaluate(() => ({
      bars: [...document.querySelectorAll('.list .item .fill, .bossHpFill')]
        .filter((el) => el.getClientRects().length)
        .map((el) => [el.style.width, `${Math.round((parseFloat(getComputedStyle(el).width) / el.parentElement.clientWidth) * 1000) / 10}%`]),
      running: document.getAnimations().map((a) => `${a.constructor.name} ${a.transitionProperty || a.animationName} on ${a.effect && a.effect.target && a.effect.target.className}`),
      amount: document.querySelector('.bossHpAmt').textContent,
    }));
    const steps = [
      { name: 'the boss at 70 %', snap: { ...fight(30000), targetCurrentHp: 42000000, targetTotalDamage: 18000000 }, amount: '42m / 60m' },
      { name: 'a player far ahead', snap: { ...fight(30000), map: { ...fight(30000).map, 1206: { ...fight(30000).map[1206], dps: 90000, amount: 2700000 } } } },
    ];
    for (const step of steps) {
      await win.emit('dps-update', step.snap);
      await win.clock.runFor(150);
      const got = await read();
      assert.ok(got.bars.length >= 7, step.name);
      for (const [set, shown] of got.bars) {
        assert.ok(Math.abs(parseFloat(set) - parseFloat(shown)) <= 0.5, `${step.name}: a bar set to ${set} shows ${shown}`);
      }
      assert.deepEqual(got.running, [], `${step.name}: animations running`);
      if (step.amount) assert.equal(got.amount, step.amount, step.name);
    }
    await win.close();
  });
});

describe('tool windows left open write nothing while nothing changes', () => {
  // The live details refresh every 2 s and the history's redraws go on for as long as the windows
  // stay open; a fight that stands still gives them nothing to write.
  test('live details of a fight that stands still: only the charts are drawn again', async () => {
    const win = await browser.openWindow('details', {
      viewport: { width: 1280, height: 800 }, settings: { 'dpsMeter.language': 'en' },
      answers: { get_details_context: bossContext(), get_fight_buffs: bossFightBuffs() },
      initScript: [installDetailsBackend, { details: { [BOSS.entity]: bossDetails() } }],
    });
    await win.started();
    await win.clock.pauseAt(await win.page.evaluate(() => Date.now() + 1500));
    await win.emit('dps-update', bossSnapshot());
    await win.clock.runFor(2000);
    await win.waitFor(() => document.querySelector('.detailsPartyBar'));
    await win.clock.runFor(4000);
    await watchWrites(win);
    for (let i = 0; i < 8; i++) {
      await win.emit('dps-update', bossSnapshot());
      await win.clock.runFor(500);
    }
    const all = await writes(win);
    // The canvases are sized afresh for each drawing.
    assert.deepEqual(all.filter((w) => !/^(width|height) of (dpsChartCanvas|timelineCanvas)$/.test(w.what)), []);
    assert.ok(all.length > 0, 'the live refresh ran');
    await win.close();
  });

  test('the history window with the "not running" notice', async () => {
    const win = await browser.openWindow('history', {
      viewport: { width: 1100, height: 760 }, settings: { 'dpsMeter.language': 'en' },
      answers: { get_fight_history: fightList(5) },
    });
    await win.started();
    await win.clock.runFor(2000);
    await watchWrites(win);
    await win.clock.runFor(12000);
    assert.deepEqual(await writes(win), []);
    await win.close();
  });
});
