// Screenshots from the page: what the page asks capture_screenshot for, the notes and the flashes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startBrowser } from './support/harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const EN = { 'dpsMeter.language': 'en' };
const FOLDER = '/home/user/Pictures/Velmor';

const captures = async (win) => (await win.invokes('capture_screenshot')).map((c) => c.args);
const flashing = (win) => win.page.evaluate(() => ['.meter', '.detailsPanel']
  .filter((sel) => document.querySelector(sel).classList.contains('flash')));
const rectOf = (win, selector) => win.page.evaluate((sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}, selector);
const noteOf = (win) => win.page.evaluate(() => {
  const n = document.querySelector('.detailsScreenshotNote');
  return [n.textContent, n.classList.contains('isVisible'), document.querySelector('.detailsScreenshotBtn').title];
});

test('the boss icon copies the meter to the clipboard and flashes it once the capture has worked', async () => {
  const win = await browser.openWindow('main', { settings: EN, answers: { capture_screenshot: { deferred: true } } });
  await win.started();
  const meter = await rectOf(win, '.meter');
  await win.page.click('.bossIcon');
  assert.deepEqual(await captures(win), [{
    x: meter.left, y: meter.top, width: meter.right - meter.left, height: meter.bottom - meter.top, scale: 1,
    includeMeter: false, saveFile: false, folder: null, filename: null,
  }]);
  assert.deepEqual(await flashing(win), [], 'no flash in the picture');
  const meterNote = () => win.page.evaluate(() => {
    const n = document.querySelector('.meterNote');
    return n.hidden ? null : n.textContent;
  });
  assert.equal(await meterNote(), null, 'no note in the picture');
  await win.settle('capture_screenshot', { value: { clipboard: true, file: null } });
  await win.clock.runFor(1);
  assert.deepEqual(await flashing(win), ['.meter']);
  assert.equal(await meterNote(), 'Screenshot copied to the clipboard');
  await win.clock.runFor(1000);
  assert.deepEqual(await flashing(win), []);
  await win.clock.runFor(1000);
  assert.equal(await meterNote(), null, 'the note goes after 2 s');
  // A failed copy does not flash, and says it failed.
  await win.page.click('.bossIcon');
  await win.settle('capture_screenshot', { reject: 'capture failed: no display' });
  await win.clock.runFor(1);
  assert.deepEqual(await flashing(win), []);
  assert.equal(await meterNote(), 'Screenshot failed');
  await win.close();
});

test('the meter and the details panel flash with the one 1 s glow', async () => {
  const win = await browser.openWindow('main', { settings: EN });
  await win.started();
  const got = await win.page.evaluate(() => {
    const frames = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
      .filter((rule) => rule instanceof CSSKeyframesRule && rule.name === 'detailsFlash')
      .map((rule) => [...rule.cssRules].map((frame) => frame.keyText));
    const runs = ['.meter', '.detailsPanel'].map((sel) => {
      const el = document.querySelector(sel);
      el.classList.add('flash');
      const cs = getComputedStyle(el);
      const run = [sel, cs.animationName, cs.animationDuration, cs.animationTimingFunction, cs.animationIterationCount];
      el.classList.remove('flash');
      return run;
    });
    return { frames, runs };
  });
  // One definition: a second one of the same name would retime every flash.
  assert.deepEqual(got.frames, [['0%', '35%', '100%']]);
  assert.deepEqual(got.runs, [
    ['.meter', 'detailsFlash', '1s', 'ease-out', '1'],
    ['.detailsPanel', 'detailsFlash', '1s', 'ease-out', '1'],
  ]);
  await win.close();
});

test('a details window sends only its panel, cut at the window\'s edges, and lets the back end add the meter', async () => {
  const saved = `${FOLDER}/AION2_DPS_20260102_030405.png`;
  const win = await browser.openWindow('details', {
    viewport: { width: 1000, height: 700 },
    settings: { ...EN, 'dpsMeter.detailsIncludeMeterScreenshot': 'true', 'dpsMeter.detailsSaveScreenshotToFolder': 'true' },
    answers: { capture_screenshot: { clipboard: true, file: saved } },
  });
  await win.started();
  // The panel overhangs the window by 10 px on the right and at the bottom.
  await win.page.evaluate(() => {
    document.querySelector('.detailsPanel').getBoundingClientRect = () => new DOMRect(20, 0, innerWidth - 10, innerHeight + 10);
  });
  await win.page.click('.detailsScreenshotBtn');
  await win.clock.runFor(1);
  const [args] = await captures(win);
  assert.match(args.filename, /^AION2_DPS_\d{8}_\d{6}\.png$/);
  assert.deepEqual({ ...args, filename: '' }, {
    x: 20, y: 0, width: 980, height: 700, scale: 1, includeMeter: true, saveFile: true, folder: FOLDER, filename: '',
  });
  assert.deepEqual(await noteOf(win), ['Saved to clipboard + file', true, `Captured Screenshot: ${saved}`]);
  assert.deepEqual(await flashing(win), ['.detailsPanel']);

  // A second capture 1.5 s later keeps the note until 2 s after it.
  await win.clock.runFor(1500);
  await win.page.click('.detailsScreenshotBtn');
  await win.clock.runFor(1900);
  assert.equal((await noteOf(win))[1], true);
  await win.clock.runFor(150);
  assert.deepEqual((await noteOf(win)).slice(0, 2), ['', false]);

  // A closed panel and no meter to include: nothing to capture.
  await win.page.evaluate(() => { document.querySelector('.detailsPanel').classList.remove('open'); window._dpsApp.captureDetailsScreenshot(); });
  await win.clock.runFor(1);
  assert.equal((await captures(win)).length, 2);
  await win.close();
});

test('in the overlay the details capture is the union of panel and meter; the note names each outcome', async () => {
  const win = await browser.openWindow('main', {
    viewport: { width: 1400, height: 700 },
    settings: { ...EN, 'dpsMeter.detailsIncludeMeterScreenshot': 'true' },
  });
  await win.started();
  await win.page.evaluate(() => document.querySelector('.detailsPanel').classList.add('open'));
  const [panel, meter] = [await rectOf(win, '.detailsPanel'), await rectOf(win, '.meter')];
  const cases = [
    ['clipboard only', false, { clipboard: true, file: null }, 'Saved to clipboard', ['.meter', '.detailsPanel']],
    ['file failed', true, { clipboard: true, file: null }, 'Saved to clipboard (file failed)', ['.meter', '.detailsPanel']],
    ['file only', true, { clipboard: false, file: '/tmp/x.png' }, 'Saved to file', ['.meter', '.detailsPanel']],
    ['nothing', false, { reject: 'capture failed' }, 'Screenshot failed', []],
  ];
  for (const [name, save, answer, note, flashed] of cases) {
    await win.clock.runFor(1000);
    await win.setAnswer('capture_screenshot', answer);
    await win.page.evaluate((s) => { window._dpsApp.saveScreenshotToFolder = s; }, save);
    await win.page.evaluate(() => window._dpsApp.captureDetailsScreenshot());
    assert.equal((await noteOf(win))[0], note, name);
    assert.deepEqual(await flashing(win), flashed, name);
  }
  const first = (await captures(win))[0];
  const left = Math.max(0, Math.min(panel.left, meter.left));
  const top = Math.max(0, Math.min(panel.top, meter.top));
  assert.deepEqual(first, {
    x: left, y: top,
    width: Math.min(1400, Math.max(panel.right, meter.right)) - left, height: Math.min(700, Math.max(panel.bottom, meter.bottom)) - top,
    scale: 1, includeMeter: false, saveFile: false, folder: null, filename: null,
  });
  assert.deepEqual(await win.page.evaluate(() => [2, 11].map((m) => window._dpsApp.buildScreenshotFilename(new Date(2026, m, 7, 21, 5, 9)))),
    ['AION2_DPS_20260307_210509.png', 'AION2_DPS_20261207_210509.png']);
  await win.close();
});
