import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';
import { pauseClock, push, shownRows } from './support/meterPage.js';
import { player, players, snapshot } from './support/snapshots.js';

const threePlayers = JSON.parse(fs.readFileSync(new URL('./fixtures/three-players-mostDamage.json', import.meta.url), 'utf8'));

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

async function openMain(options = {}) {
  const win = await browser.openWindow('main', { settings: { 'dpsMeter.language': 'en', ...(options.settings || {}) }, ...options });
  await win.started();
  await pauseClock(win);
  return win;
}

// Twelve players, the best first; player 9 is the local one.
const twelve = snapshot({
  targetMode: 'allTargets',
  localPlayerId: 9,
  battleTime: 10000,
  map: players(Array.from({ length: 12 }, (_, i) => [i + 1, { amount: (12 - i) * 10000 }])),
});

describe('which rows the meter shows', () => {
  test('limit, pinning, order and ranks', async () => {
    const win = await openMain();
    await push(win, twelve);
    const pick = (rows) => rows.map((r) => `${r.id}:${r.rank}`);
    const steps = [
      { name: 'local player ninth is appended', act: null, want: ['1:1', '2:2', '3:3', '4:4', '5:5', '6:6', '9:9'] },
      { name: 'pinned on top', act: () => dpsApp.setPinMeToTop(true), want: ['9:9', '1:1', '2:2', '3:3', '4:4', '5:5', '6:6'] },
      { name: 'ascending shows the lowest', act: () => document.querySelector('.collapseBtn').click(),
        want: ['9:9', '12:12', '11:11', '10:10', '8:8', '7:7'] },
      { name: 'descending, not pinned, limit 3', act: () => { dpsApp.setPinMeToTop(false); document.querySelector('.collapseBtn').click(); dpsApp.setPlayerLimit('3'); },
        want: ['1:1', '2:2', '3:3', '9:9'] },
      { name: 'limit 0 reads as 6', act: () => dpsApp.setPlayerLimit('0'), want: ['1:1', '2:2', '3:3', '4:4', '5:5', '6:6', '9:9'] },
      { name: 'unreadable limit reads as 6', act: () => dpsApp.setPlayerLimit('many'), want: ['1:1', '2:2', '3:3', '4:4', '5:5', '6:6', '9:9'] },
    ];
    for (const step of steps) {
      if (step.act) {
        await win.page.evaluate(step.act);
        await win.clock.runFor(50);
      }
      assert.deepEqual(pick(await shownRows(win)), step.want, step.name);
    }
    const rows = await shownRows(win);
    assert.deepEqual(rows.find((r) => r.id === '9').classes, ['isUser'], 'the local row is marked');
    assert.equal(rows[0].width, '100%', 'the top figure fills the row');
    assert.deepEqual(await win.page.evaluate(() => [document.querySelector('.collapseBtn svg').classList.contains('lucide-arrow-up-wide-narrow'),
      document.querySelector('.meterTotalDps').textContent, document.querySelector('.meterTotalDmg').textContent]),
    [true, '78k/s', '780k'], 'totals count the players beyond the limit');
    await win.close();
  });

  test('local player within the first six, pinned', async () => {
    const win = await openMain();
    await win.page.evaluate(() => dpsApp.setPinMeToTop(true));
    await push(win, { ...twelve, localPlayerId: 4 });
    assert.deepEqual((await shownRows(win)).map((r) => r.id), ['4', '1', '2', '3', '5', '6']);
    await win.close();
  });

  test('shares, classes, figures and names of the rows', async () => {
    const win = await openMain();
    const cases = [
      // [id, fields, expected name, share, classes]
      [20, { amount: 3000, job: '수호성' }, 'P20', '3.0%', ['warning']],
      [7, { amount: 5000, job: 'Unknown', combatPower: 499 }, 'P7', '5.0%', []],
      [8, { amount: 5000, job: '', combatPower: 500 }, 'P8', '5.0%', []],
      [9, { amount: 87000, nickname: '김철수', combatPower: 889545 }, '김철수', '87.0%', ['isRankOne']],
      [30, { amount: 0, nickname: '王小明' }, '王小明', '0.0%', ['error']],
    ];
    await push(win, snapshot({ targetMode: 'allTargets', map: Object.fromEntries(cases.map(([id, f]) => [String(id), player({ nickname: `P${id}`, ...f })])) }));
    const rows = await shownRows(win);
    assert.deepEqual(rows.map((r) => r.id), ['9', '7', '8', '20', '30'], 'equal figures: the smaller id first');
    for (const [id, fields, name, share, classes] of cases) {
      const row = rows.find((r) => r.id === String(id));
      assert.equal(row.name, name, `name of ${id}`);
      assert.equal(row.share, share, `share of ${id}`);
      assert.deepEqual(row.classes, classes, `classes of ${id}`);
      const hasIcon = Boolean(fields.job ?? '검성') && fields.job !== 'Unknown' && fields.job !== '';
      assert.equal(row.iconVisible, hasIcon, `icon of ${id}`);
      assert.equal(row.icon, hasIcon ? `./assets/${fields.job ?? '검성'}.png` : null, `icon source of ${id}`);
    }
    const byId = Object.fromEntries(rows.map((r) => [r.id, r]));
    assert.deepEqual([byId[7].power, byId[8].power, byId[9].power, byId[20].power], ['499', '1k', '890k', null]);
    assert.deepEqual([byId[9].cjk, byId[30].cjk], [false, true], 'Hangul is not CJK; Chinese characters are');
    assert.deepEqual([byId[7].rank, byId[8].rank], ['2', '3']);
    assert.equal(byId[9].metric, '9k/s');

    await push(win, snapshot({ targetMode: 'allTargets', map: players([[1, { amount: 0 }], [2, { amount: 0 }]]) }));
    assert.deepEqual((await shownRows(win)).map((r) => [r.share, r.classes.includes('error')]), [['0.0%', true], ['0.0%', true]],
      'all rows without damage');
    await win.close();
  });

  test('snapshot rows: merging, unnamed players, entries left out', async () => {
    const win = await openMain();
    await push(win, threePlayers);
    assert.deepEqual((await shownRows(win)).map((r) => [r.name, r.classes.includes('isIdentifying')]),
      [['#1003', true], ['#1001', true], ['#1002', true]], 'a nickname equal to the id counts as none');

    await push(win, snapshot({ targetMode: 'allTargets', map: {
      0: player({ nickname: 'Zero', amount: 100 }),
      5: player({ nickname: 'Twin', job: '', amount: 900 }),
      6: player({ nickname: 'Twin', job: '궁성', amount: 100 }),
      7: player({ nickname: 'Pair', amount: 50 }),
      8: player({ nickname: 'Pair', amount: 40 }),
      9: { ...player({ nickname: 'NoDps', amount: 10 }), dps: null },
    } }));
    const rows = await shownRows(win);
    assert.deepEqual(rows.map((r) => [r.id, r.name, r.share]), [['6', 'Twin', '71.4%'], ['8', 'Pair', '28.6%']],
      'the classed row wins, then the larger id; the loser\'s damage is dropped');
    await win.close();
  });

  test('the same snapshot text again touches no row', async () => {
    const win = await openMain();
    await push(win, twelve);
    await win.page.evaluate(() => {
      window.__mutations = 0;
      new MutationObserver((list) => { window.__mutations += list.length; })
        .observe(document.querySelector('.list'), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    for (let i = 0; i < 3; i++) await push(win, twelve);
    await win.clock.runFor(1000);
    assert.equal(await win.page.evaluate(() => window.__mutations), 0);
    await push(win, { ...twelve, map: { ...twelve.map, 1: player({ nickname: 'P1', amount: 130000 }) } });
    assert.ok(await win.page.evaluate(() => window.__mutations) > 0, 'a changed snapshot is drawn');
    await win.close();
  });

  test('a 33rd player prunes the longest unseen row view', async () => {
    const win = await openMain();
    for (let start = 1; start <= 31; start += 6) {
      const ids = Array.from({ length: 6 }, (_, i) => start + i).filter((id) => id <= 33);
      await push(win, snapshot({ targetMode: 'allTargets', battleTime: start, map: players(ids.map((id) => [id, { amount: 100 }])) }));
    }
    const ids = await win.page.evaluate(() => [...document.querySelectorAll('.list .item')].map((i) => Number(i.dataset.rowId)));
    assert.equal(ids.length, 32);
    assert.ok(!ids.includes(1), 'the first player seen is gone');
    await win.close();
  });
});
