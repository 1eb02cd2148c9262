// Helpers of the meter tests: push a snapshot and read back what the overlay shows.

// Pushes the snapshot, lets the 100 ms poll pick it up and the drawing frame run.
export async function push(win, snap) {
  await win.emit('dps-update', snap);
  await win.clock.runFor(150);
}

// The rows on screen, in display order.
export function shownRows(win) {
  return win.page.evaluate(() => [...document.querySelectorAll('.list .item')]
    .filter((item) => item.style.display !== 'none')
    .map((item) => {
      const img = item.querySelector('.classIconImg');
      const power = item.querySelector('.combatPower');
      return {
        id: item.dataset.rowId,
        rank: item.querySelector('.rank').textContent,
        name: item.querySelector('.name').textContent,
        metric: item.querySelector('.dps p').textContent,
        share: item.querySelector('.dpsContribution').textContent,
        width: item.querySelector('.fill').style.width,
        classes: ['isUser', 'warning', 'error', 'isRankOne', 'isIdentifying'].filter((c) => item.classList.contains(c)),
        cjk: item.querySelector('.name').classList.contains('isCjk'),
        icon: img.getAttribute('src'),
        iconVisible: img.style.visibility !== 'hidden',
        power: power.style.display === 'none' ? null : power.textContent,
      };
    }));
}

export const text = (win, selector) => win.page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return el ? el.textContent : null;
}, selector);

// Stops the page's clock where it is: from here only runFor moves time, so
// timer states do not drift with the test's own pace.
export async function pauseClock(win) {
  for (let attempt = 1; ; attempt++) {
    const now = await win.page.evaluate(() => Date.now());
    try {
      await win.clock.pauseAt(now + 200 * attempt);
      return;
    } catch (err) {
      // The page's time ran past the mark before the call arrived: aim further ahead.
      if (attempt >= 10 || !/to the past/.test(String(err))) throw err;
    }
  }
}

// An English overlay, started, its clock stopped.
export async function openEnglishOverlay(browser, options = {}) {
  const win = await browser.openWindow('main', { ...options, settings: { 'dpsMeter.language': 'en', ...(options.settings || {}) } });
  await win.started();
  await pauseClock(win);
  return win;
}
