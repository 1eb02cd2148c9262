import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startBrowser } from './support/harness.js';
import { bossContext, bossDetails, bossFightBuffs, bossSnapshot, installDetailsBackend, routeImageServer, BOSS } from './support/detailsFixtures.js';
let browser;
before(async () => { browser = await startBrowser(); await routeImageServer(browser.context); });
after(async () => { await browser.close(); });
test('smoke', async () => {
  const win = await browser.openWindow('details', {
    viewport: { width: 1280, height: 800 },
    settings: { 'dpsMeter.language': 'en' },
    answers: { get_details_context: bossContext(), get_fight_buffs: bossFightBuffs() },
    initScript: [installDetailsBackend, { details: { [BOSS.entity]: bossDetails() } }],
  });
  await win.started();
  await win.emit('dps-update', bossSnapshot());
  await win.clock.runFor(2100);
  await win.clock.runFor(100);
  await win.screenshot('smoke');
  console.log(await win.page.evaluate(() => document.querySelector('.detailsStats').textContent));
  console.log(JSON.stringify((await win.invokes()).map(c=>c.cmd)));
  await win.close();
});
