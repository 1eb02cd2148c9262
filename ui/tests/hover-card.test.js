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
