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
