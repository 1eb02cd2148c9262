import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';
import { pauseClock, push } from './support/meterPage.js';
import { bossFight, players } from './support/snapshots.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

// Six players of a boss fight: one supporter, one share below 5 % and one below 3 %.
const sixPlayers = bossFight({
  name: 'Gatekeeper Pinopi',
  maxHp: 12000000,
  hpLeft: 4300000,
  battleTime: 95000,
  map: players([
    [1101, { job: '검성', amount: 2610000, nickname: 'Aldren', combatPower: 889545 }],
    [1102, { job: '마도성', amount: 2040000, nickname: '王小明' }],
    [1103, { job: '궁성', amount: 1480000, nickname: 'Lumi', combatPower: 742100 }],
    [1104, { job: '치유성', amount: 950000, nickname: '김하늘', isSupporter: true }],
    [1105, { job: '수호성', amount: 300000, nickname: 'Thornwall' }],
    [1106, { job: '호법성', amount: 160000, nickname: 'Brightsong of the Very Long Name' }],
  ].map(([id, f]) => [id, { battleTime: 95000, ...f }])),
});

// A backdrop for the screenshots only: the overlay is transparent over the game.
const BACKDROP = 'linear-gradient(160deg, #6d7f8f, #3f4f3a 55%, #2a2f26)';

async function openOverlay(theme) {
  const win = await browser.openWindow('main', {
    viewport: { width: 420, height: 330 },
    settings: { 'dpsMeter.language': 'en' },
    answers: { get_aion2_window_title: 'AION2 | Lumi' },
  });
  await win.started();
  await pauseClock(win);
  await win.page.evaluate((t) => {
    if (t) document.documentElement.dataset.theme = t;
    else delete document.documentElement.dataset.theme;
  }, theme);
  return win;
}

describe('the overlay under each theme', () => {
  for (const theme of ['velmor', 'aion2', null]) {
    test(`six players, ${theme || 'base'} palette`, async () => {
      const win = await openOverlay(theme);
      await win.emit('ping-update', 42);
      await push(win, sixPlayers);
      await win.clock.runFor(1000);
      await win.screenshot(`overlay-six-players-${theme || 'base'}`, { backdrop: BACKDROP });
      await win.close();
    });
  }
});

// Resolves a CSS value in the page the way the browser computes it for one property.
const resolve = (win, property, value) => win.page.evaluate(([p, v]) => {
  const probe = document.createElement('div');
  probe.style.setProperty(p, v);
  document.querySelector('.meter').appendChild(probe);
  const out = getComputedStyle(probe).getPropertyValue(p);
  probe.remove();
  return out;
}, [property, value]);

describe('theme values and row colours', () => {
  const themes = [
    { theme: null, tokens: { '--row-fill': '#5fbf87', '--isUser-fill': '#6aa6ff', '--warning-fill': '#f2b94f', '--error-fill': '#e06b6b', '--hud-bg': '9, 13, 24', '--rounded': '10px' } },
    { theme: 'velmor', tokens: { '--row-fill': '#4caec7', '--isUser-fill': '#6ed9e8', '--warning-fill': '#e7c47b', '--error-fill': '#e97c83', '--hud-bg': '7, 16, 28', '--rounded': '12px' } },
    { theme: 'aion2', tokens: { '--row-fill': '#5a47b0', '--isUser-fill': '#4fb6ff', '--warning-fill': '#f2b45a', '--error-fill': '#e85b7f', '--hud-bg': '9, 13, 24', '--rounded': '10px' } },
  ];
  for (const { theme, tokens } of themes) {
    test(`${theme || 'base'}: tokens, a small share's bar, the local row, CJK names`, async () => {
      const win = await openOverlay(theme);
      await push(win, sixPlayers);
      await win.page.evaluate(() => { dpsApp.localPlayerId = 1105; dpsApp.USER_NAME = 'Thornwall'; });
      await push(win, { ...sixPlayers, battleTime: 96000, localPlayerId: 1105 });
      const got = await win.page.evaluate((names) => {
        const root = getComputedStyle(document.documentElement);
        const row = (id) => document.querySelector(`.item[data-row-id="${id}"]`);
        const style = (el, pseudo) => getComputedStyle(el, pseudo);
        const small = row(1106);
        const mine = row(1105);
        return {
          tokens: Object.fromEntries(names.map((n) => [n, root.getPropertyValue(n).trim()])),
          small: { classes: [...small.classList].filter((c) => ['warning', 'error'].includes(c)), bar: style(small).getPropertyValue('--bar').trim(),
            body: style(small.querySelector('.fill')).backgroundImage, edge: style(small.querySelector('.fill'), '::after').backgroundColor },
          mine: { classes: [...mine.classList].filter((c) => ['isUser', 'warning', 'error'].includes(c)).sort(), bar: style(mine).getPropertyValue('--bar').trim(),
            marker: style(mine, '::before').backgroundColor, markerWidth: style(mine, '::before').width },
          hangul: style(row(1104).querySelector('.name')),
          chinese: style(row(1102).querySelector('.name')),
        };
      }, Object.keys(tokens));
      assert.deepEqual(got.tokens, tokens);
      const error = tokens['--error-fill'];
      assert.deepEqual([got.small.classes, got.small.bar], [['error'], error], 'a share below 3 % takes the error colour');
      assert.equal(got.small.edge, await resolve(win, 'background-color', `color-mix(in srgb, ${error} 35%, white)`), 'leading edge');
      const themedBody = await resolve(win, 'background-image',
        `linear-gradient(90deg, color-mix(in srgb, ${error} 30%, transparent), color-mix(in srgb, ${error} 62%, transparent))`);
      if (theme === 'velmor') {
        assert.equal(got.small.body, await resolve(win, 'background-image', 'linear-gradient(90deg, #26708f0a, #3da0b59e)'), 'velmor keeps its teal body');
      } else {
        assert.equal(got.small.body, themedBody, 'the whole bar takes the colour');
      }
      assert.deepEqual([got.mine.classes, got.mine.bar], [['isUser', 'warning'], tokens['--warning-fill']], 'a share below 5 % beats the user colour');
      assert.deepEqual([got.mine.marker, got.mine.markerWidth], [await resolve(win, 'background-color', tokens['--isUser-fill']), '2px'], 'the left marker stays');
      const identStack = await resolve(win, 'font-family', 'var(--hud-ident)');
      const cjkStack = await resolve(win, 'font-family', 'var(--cjk-font-stack)');
      assert.deepEqual([got.hangul.fontFamily, got.hangul.fontSize], [identStack, '14.5px'], 'Hangul keeps the name stack');
      assert.deepEqual([got.chinese.fontFamily, got.chinese.fontSize, got.chinese.letterSpacing], [cjkStack, '14px', 'normal'], 'Chinese takes the CJK stack');
      await win.close();
    });
  }

  test('window opacity 0, reduced motion and the slim layout', async () => {
    const win = await openOverlay('aion2');
    await push(win, sixPlayers);
    await win.page.emulateMedia({ reducedMotion: 'reduce' });
    const got = await win.page.evaluate(() => {
      document.documentElement.style.setProperty('--window-opacity', '0');
      const meter = document.querySelector('.meter');
      const cs = getComputedStyle(meter);
      const fill = getComputedStyle(document.querySelector('.fill'));
      const hp = getComputedStyle(document.querySelector('.bossHpFill'));
      const before = { bg: cs.backgroundColor, border: cs.borderTopColor, shadow: cs.boxShadow, fill: fill.transitionDuration, hp: hp.transitionDuration };
      meter.classList.add('slim');
      const rows = [...document.querySelectorAll('.list .item')].slice(0, 2).map((r) => r.getBoundingClientRect());
      const slimGap = rows[1].top - rows[0].bottom;
      document.documentElement.style.setProperty('--meter-bar-gap', '0px');
      const rows0 = [...document.querySelectorAll('.list .item')].slice(0, 2).map((r) => r.getBoundingClientRect());
      return { ...before, rowHeight: rows[0].height, slimGap, zeroGap: rows0[1].top - rows0[0].bottom };
    });
    assert.equal(got.bg, 'rgba(9, 13, 24, 0)');
    assert.equal(got.border, 'rgba(255, 255, 255, 0)');
    assert.match(got.shadow, /rgba\(0, 0, 0, 0\)/);
    assert.deepEqual([got.fill, got.hp], ['0s', '0s'], 'bars jump under reduced motion');
    assert.deepEqual([got.rowHeight, got.slimGap, got.zeroGap], [22, 2, 0]);
    await win.close();
  });
});

// Two players at 10k/s with 1.86m in all, while the game is not running: the long status text.
const footerFight = (battleTime) => bossFight({
  name: 'Gatekeeper Pinopi', maxHp: 5000000, hpLeft: 3140000, battleTime,
  map: players([[1201, { amount: 1116000, dps: 6000 }], [1202, { amount: 744000, dps: 4000 }]]),
});

// Each figure of the footer: 'whole', 'hidden' (moved out of sight whole) or 'cut'.
const footerFigures = (win) => win.page.evaluate(() => {
  const meter = document.querySelector('.meter').getBoundingClientRect();
  const line = document.querySelector('.battleTime').getBoundingClientRect();
  const figure = (selector, clip) => {
    const el = document.querySelector(selector);
    const box = el.getBoundingClientRect();
    if (!box.width || box.top >= clip.bottom || box.right <= clip.left || box.left >= clip.right) return 'hidden';
    const inside = box.left >= clip.left && box.right <= clip.right && box.left >= meter.left && box.right <= meter.right;
    return inside && el.scrollWidth <= el.clientWidth ? 'whole' : 'cut';
  };
  const status = document.querySelector('.analysisStatus');
  return {
    total: figure('.meterTotalBar', meter),
    totalText: [...document.querySelector('.meterTotalBar').children].map((el) => el.textContent).join(' '),
    ping: figure('.pingDisplay', meter),
    timer: figure('.battleTime .tick', line),
    status: status.textContent,
    statusGivesWay: status.scrollWidth > status.clientWidth && getComputedStyle(status).textOverflow === 'ellipsis',
  };
});

describe('a narrow footer keeps its figures and the status text whole, the time line on a line of its own', () => {
  const cases = [
    // name, slim layout, ping known, fighting
    { name: 'after a fight, no ping', slim: false, ping: false, fighting: false },
    { name: 'after a fight, with ping', slim: false, ping: true, fighting: false },
    { name: 'fighting, with ping', slim: false, ping: true, fighting: true },
    { name: 'slim, after a fight, with ping', slim: true, ping: true, fighting: false },
  ];
  for (const c of cases) {
    test(`at the overlay's minimum width: ${c.name}`, async () => {
      const win = await browser.openWindow('main', {
        viewport: { width: 420, height: 220 },
        settings: { 'dpsMeter.language': 'en', 'dpsMeter.slimMode': String(c.slim) },
      });
      await win.started();
      await pauseClock(win);
      if (c.ping) await win.emit('ping-update', 42);
      await push(win, footerFight(186000));
      if (c.fighting) await push(win, footerFight(186500));
      else await win.clock.runFor(5000);
      await win.page.evaluate(() => { document.querySelector('.meter').style.width = '300px'; });
      await win.clock.runFor(200);
      assert.deepEqual(await footerFigures(win), {
        total: 'whole', totalText: '10k/s / 1.86m', ping: c.ping ? 'whole' : 'hidden', timer: 'whole',
        status: 'AION2 not running', statusGivesWay: false,
      });
      await win.screenshot(`overlay-narrow-footer-${c.name.replace(/\W+/g, '-')}`, { backdrop: BACKDROP });
      await win.close();
    });
  }
});
