import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';
import { pauseClock, push } from './support/meterPage.js';
import { bossFight, players } from './support/snapshots.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const fight = bossFight({ maxHp: 5000000, hpLeft: 3000000, battleTime: 60000,
  map: players([[1201, { amount: 1200000 }], [1202, { amount: 800000 }]]) });

async function openOverlay() {
  // The skill summary never answers: the card stays at "Loading...", which is all these tests need.
  const win = await browser.openWindow('main', {
    viewport: { width: 420, height: 400 }, settings: { 'dpsMeter.language': 'en' }, answers: { get_skill_details: { pending: true } },
  });
  await win.started();
  await pauseClock(win);
  await push(win, fight);
  return win;
}

const cardShown = (win) => win.page.evaluate(() => document.querySelector('.hoverDetailsTooltip').classList.contains('isVisible'));
const rowCentre = (win) => win.page.evaluate(() => {
  const r = document.querySelector('.list .item').getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
});

describe('the hover card follows the pointer, not the page', () => {
  test('no card for a row that came under a pointer that has not moved', async () => {
    const win = await openOverlay();
    const at = await rowCentre(win);
    // What the engine sends when a row comes under a resting pointer (its layout changed, or the
    // window was placed under the pointer): hover events without any movement.
    await win.page.evaluate((p) => {
      const item = document.querySelector('.list .item');
      for (const type of ['mouseover', 'mouseenter', 'mousemove']) {
        item.dispatchEvent(new MouseEvent(type, { bubbles: type !== 'mouseenter', clientX: p.x, clientY: p.y }));
      }
    }, at);
    await win.clock.runFor(50);
    assert.equal(await cardShown(win), false, 'nothing shows before the pointer moves');
    await win.page.mouse.move(at.x, at.y);
    await win.page.mouse.move(at.x + 3, at.y);
    await win.clock.runFor(50);
    assert.equal(await cardShown(win), true, 'a real movement over the row shows it');
    await win.close();
  });

  const away = [
    ['a tool window takes the focus', (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
    ['the pointer leaves the window for a window laid over it', (page) => page.evaluate(() => {
      document.documentElement.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: null }));
    })],
  ];
  for (const [name, leave] of away) {
    test(`the card goes when ${name}`, async () => {
      const win = await openOverlay();
      const at = await rowCentre(win);
      await win.page.mouse.move(at.x, at.y);
      await win.page.mouse.move(at.x + 3, at.y);
      await win.clock.runFor(50);
      assert.equal(await cardShown(win), true);
      await leave(win.page);
      await win.clock.runFor(50);
      assert.equal(await cardShown(win), false);
      await win.close();
    });
  }
});

// The card's skills are kept per row for one snapshot: hovering again asks nothing, a new snapshot asks again.
test('the card asks for a row\'s skills once per snapshot', async () => {
  const skills = { targetId: 0, maxHp: 0, totalTargetDamage: 0, battleTime: 1, startTime: 0, pingHistory: [], healSkills: [],
    skills: [{ actorId: 1201, code: 11010000, isDot: false, time: 1, dmg: 5, minDmg: 5, maxDmg: 5, crit: 0, hitTimestamps: [1], specs: [] }] };
  const win = await browser.openWindow('main', {
    viewport: { width: 420, height: 400 }, settings: { 'dpsMeter.language': 'en' }, answers: { get_skill_details: skills },
    // The card's skill icon comes from the image server, which a test has no network for.
    allowErrors: [/ERR_NAME_NOT_RESOLVED/],
  });
  await win.started();
  await pauseClock(win);
  await push(win, fight);
  const at = await rowCentre(win);
  const hover = async () => {
    await win.page.mouse.move(at.x, at.y);
    await win.page.mouse.move(at.x + 3, at.y);
    await win.clock.runFor(50);
    assert.equal(await cardShown(win), true);
    await win.page.evaluate(() => document.documentElement.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: null })));
    await win.clock.runFor(50);
  };
  const asked = async () => (await win.invokes('get_skill_details')).length;
  await hover();
  const first = await asked();
  assert.ok(first >= 1, 'the first hover asks');
  await hover();
  assert.equal(await asked(), first, 'the same snapshot: the kept skills are shown');
  await push(win, bossFight({ maxHp: 5000000, hpLeft: 2500000, battleTime: 61000,
    map: players([[1201, { amount: 1300000 }], [1202, { amount: 900000 }]]) }));
  await hover();
  assert.ok(await asked() > first, 'a new snapshot asks again');
  await win.close();
});
