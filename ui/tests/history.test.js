// The history view: the list in its window and in the overlay, sections, paging, filters, delete,
// opening fights, the share preview and what the offline build leaves out.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { START_TIME, startBrowser } from './support/harness.js';
import { DIST } from './support/server.js';
import { HOUR, NOON, NO_CAPTURE, fightList, fightSummary, sharePreview } from './support/historyFixtures.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const EN = { 'dpsMeter.language': 'en' };
const WIDE = { width: 1100, height: 760 };

// The history window over a list of fights, shown once the window's own first read has landed.
async function openHistory(fights, options = {}) {
  const win = await browser.openWindow('history', {
    viewport: WIDE,
    settings: EN,
    ...options,
    answers: { get_fight_history: fights, ...(options.answers || {}) },
  });
  await win.started();
  await win.clock.runFor(40);
  return win;
}

const rowIds = (win) => win.page.evaluate(() => [...document.querySelectorAll('.historyList .historyRow')].map((r) => r.dataset.fightId));
const groups = (win) => win.page.evaluate(() => [...document.querySelectorAll('.historyGroup')].map((g) => [
  g.querySelector('.historyGroupName').textContent, g.querySelector('.historyGroupCount').textContent,
  g.querySelectorAll('.historyRow').length]));
const noteOf = (win) => win.page.evaluate(() => {
  const n = document.querySelector('.historyPreviewNote');
  return n ? { text: n.textContent, error: n.classList.contains('isError'), shown: !n.hidden } : null;
});
const click = (win, selector) => win.page.click(selector);
const PREVIEW = '.historyPreviewBtn:not(.historyUploadBtn)';
// Settles every waiting call of a command answered {deferred: true}.
const settleAll = (win, cmd, outcome) => win.page.evaluate(([c, o]) => {
  for (;;) {
    try {
      window.__fakeHost.settle(c, o);
    } catch (err) {
      return;
    }
  }
}, [cmd, outcome]);
const emptyShown = (win) => win.page.evaluate(() => {
  const e = document.querySelector('.historyEmpty');
  return !e.hidden && getComputedStyle(e).display !== 'none' ? e.textContent : null;
});

test('the history window shows its list, reports ready, re-reads the fresh list and closes itself', async () => {
  const win = await openHistory([], { answers: { get_fight_history: { deferred: true } } });
  assert.equal(await emptyShown(win), 'No boss fights recorded yet.');
  assert.deepEqual((await win.invokes('tool_window_ready')).map((c) => c.args), [{ label: 'history' }]);
  // The window's own first read lands: the list is opened again with it.
  await settleAll(win, 'get_fight_history', { value: [fightSummary({ id: 'late' })] });
  await win.clock.runFor(10);
  await click(win, '.historyViewBtn[data-view="list"]');
  assert.deepEqual(await rowIds(win), ['late']);
  assert.equal(await emptyShown(win), null);
  // Something closed the list: it is back within a second, as it was.
  await win.page.evaluate(() => window._dpsApp.historyUI.close());
  await win.clock.runFor(1000);
  assert.deepEqual(await rowIds(win), ['late']);
  await win.page.keyboard.press('Escape');
  await click(win, '.historyClose');
  assert.equal((await win.invokes('close_tool_window')).length, 2);
  await win.close();
});

test('the flat list builds 30 rows and the rest once scrolled near its bottom', async () => {
  const fights = fightList(31);
  const win = await openHistory(fights, { storage: { historyViewMode: 'list' } });
  assert.equal((await rowIds(win)).length, 30);
  await win.screenshot('history-list');
  // The window scrolls the body; a scroll that stops short of the last 80 px builds nothing.
  const scrollTo = (fromBottom) => win.page.evaluate((gap) => {
    const body = document.querySelector('.historyBody');
    body.scrollTop = body.scrollHeight - body.clientHeight - gap;
    body.dispatchEvent(new Event('scroll'));
  }, fromBottom);
  await scrollTo(200);
  assert.equal((await rowIds(win)).length, 30);
  await scrollTo(60);
  assert.deepEqual(await rowIds(win), fights.map((f) => f.id));
  await win.close();
});

test('sections by dungeon and by boss: titles, counts, order, rows built when first opened', async () => {
  // Two instances of one dungeon and difficulty; the served dictionary of this build names none such.
  const dictionary = JSON.parse(fs.readFileSync(path.join(DIST, 'i18n/dungeons/en.json'), 'utf8'));
  const route = (r) => r.fulfill({ contentType: 'application/json',
    body: JSON.stringify({ ...dictionary, 700011: { name: 'Sky Hall', difficulty: 'hard' }, 700021: { name: 'Sky Hall', difficulty: 'hard' } }) });
  await browser.context.route('**/i18n/dungeons/en.json', route);
  const fights = [
    fightSummary({ id: 'a', boss: 'Wind Lord', start: NOON, dungeonId: 700011 }),
    fightSummary({ id: 'b', boss: '', targetId: 777, start: NOON - HOUR, dungeonId: 0 }),
    fightSummary({ id: 'c', boss: 'Wind Lord', start: NOON - 2 * HOUR, dungeonId: 700021, isTrain: true }),
    fightSummary({ id: 'd', boss: 'Stone Giant', start: NOON - 3 * HOUR, dungeonId: 600001 }),
    // A dungeon the table lacks: named by its boss, as the overlay names it.
    fightSummary({ id: 'e', boss: 'Ancient Guardian', start: NOON - 4 * HOUR, dungeonId: 610011 }),
    fightSummary({ id: 'f', boss: '', targetId: 778, start: NOON - 5 * HOUR, dungeonId: 610012 }),
  ];
  const win = await openHistory(fights);
  await browser.context.unroute('**/i18n/dungeons/en.json', route);
  assert.deepEqual(await groups(win), [['Sky Hall (Hard)', '2 fights', 0], ['Open world', '1 fight', 0], ['Krao Cave (Normal)', '1 fight', 0],
    ['Ancient Guardian', '1 fight', 0], ['Boss #778', '1 fight', 0]]);
  await click(win, '.historyGroupHeader');
  assert.deepEqual(await rowIds(win), ['a', 'c']);
  const rowText = (id) => win.page.evaluate((i) => {
    const row = document.querySelector(`.historyRow[data-fight-id="${i}"]`);
    return [row.querySelector('.historyRowName').textContent, [...row.querySelector('.historyRowMeta').children].map((s) => s.textContent),
      row.className, [...row.querySelectorAll('.historyIconWrap')].map((w) => w.dataset.tip)];
  }, id);
  assert.deepEqual(await rowText('c'),
    ['Wind LordHardTraining', ['2026-01-01 10:00', '01:35', '12.35m'], 'historyRow historyRowChild', ['Gladiator', 'Cleric']]);
  await win.screenshot('history-dungeons');

  // By boss: a fight without a name is titled by its target, rows lead with their start.
  await click(win, '.historyViewBtn[data-view="grouped"]');
  assert.deepEqual(await groups(win), [['Wind Lord', '2 fights', 0], ['Boss #777', '1 fight', 0], ['Stone Giant', '1 fight', 0],
    ['Ancient Guardian', '1 fight', 0], ['Boss #778', '1 fight', 0]]);
  await click(win, '.historyGroupHeader');
  assert.deepEqual((await rowText('a')).slice(0, 2), ['2026-01-01 12:00Hard', ['01:35', '12.35m']]);

  // Training fights hidden: the choice is stored and outlives the page.
  await click(win, '.historyTrainToggle');
  assert.deepEqual(await groups(win), [['Wind Lord', '1 fight', 1], ['Boss #777', '1 fight', 0], ['Stone Giant', '1 fight', 0],
    ['Ancient Guardian', '1 fight', 0], ['Boss #778', '1 fight', 0]]);
  await win.close();
  const again = await openHistory([fights[2]], { keepStorage: true });
  assert.equal(await emptyShown(again), 'No boss fights recorded yet.');
  assert.deepEqual(await again.page.evaluate(() => [document.querySelector('.historyTrainToggle').title,
    document.querySelector('.historyViewBtn.active').dataset.view]), ['Show Training Battles', 'grouped']);
  await again.close();
});

test('filters: boss, class from the fights\' classes only, date; closing clears them but keeps the view', async () => {
  const fights = [
    fightSummary({ id: 'a', boss: 'Wind Lord', jobs: ['검성'], memberJobs: ['검성', '궁성'] }),
    fightSummary({ id: 'b', boss: 'Stone Giant', jobs: ['궁성'], start: NOON - 30 * HOUR }),
    fightSummary({ id: 'c', boss: 'Wind Lord', jobs: ['치유성', '궁성'], start: NOON - 31 * HOUR }),
  ];
  const win = await openHistory(fights, { storage: { historyViewMode: 'list' } });
  const options = (sel) => win.page.evaluate((s) => [...document.querySelectorAll(`${s} option`)].map((o) => o.textContent), sel);
  assert.deepEqual(await options('.historyFilterBoss'), ['Boss name...', 'Stone Giant', 'Wind Lord']);
  assert.deepEqual(await options('.historyFilterDate'), ['Date (YYYY-MM-DD)...', '2026-01-01', '2025-12-31']);
  assert.deepEqual(await win.page.evaluate(() => [...document.querySelectorAll('.historyClassOption')].map((o) => o.textContent)),
    ['Player class...', 'Cleric', 'Gladiator', 'Ranger']);

  const cases = [
    ['boss', async () => win.page.selectOption('.historyFilterBoss', 'Wind Lord'), ['a', 'c']],
    ['date', async () => win.page.selectOption('.historyFilterDate', '2025-12-31'), ['c']],
    ['class from jobs, not members', async () => {
      await win.page.selectOption('.historyFilterBoss', '');
      await win.page.selectOption('.historyFilterDate', '');
      await click(win, '.historyClassDropdownTrigger');
      await click(win, '.historyClassOption[data-job="궁성"]');
    }, ['b', 'c']],
  ];
  for (const [name, act, expected] of cases) {
    await act();
    assert.deepEqual(await rowIds(win), expected, name);
  }
  assert.deepEqual(await win.page.evaluate(() => [document.querySelector('.historyClassDropdownLabel').textContent,
    document.querySelector('.historyFilterPlayer').classList.contains('open')]), ['Ranger', false]);
  await win.screenshot('history-class-filter');

  await win.page.evaluate(() => { window._dpsApp.historyUI.close(); window._dpsApp.historyUI.open(); });
  assert.deepEqual(await rowIds(win), ['a', 'b', 'c']);
  assert.deepEqual(await win.page.evaluate(() => [document.querySelector('.historyFilterBoss').value,
    document.querySelector('.historyClassDropdownLabel').textContent, document.querySelector('.historyViewBtn.active').dataset.view]),
  ['', 'Player class...', 'list']);
  await win.close();
});

test('delete waits for the back end: a refusal keeps the row and says why, success removes it and its section', async () => {
  const fights = [fightSummary({ id: 'a', boss: 'Wind Lord' }), fightSummary({ id: 'b', boss: 'Stone Giant', start: NOON - HOUR })];
  const win = await openHistory(fights, { answers: { delete_fight: { deferred: true } } });
  await click(win, '.historyViewBtn[data-view="grouped"]');
  await click(win, '.historyDeleteToggle');
  const headers = await win.page.$$('.historyGroupHeader');
  for (const h of headers) await h.click();

  await click(win, '.historyRow[data-fight-id="a"] .historyDeleteBtn');
  assert.deepEqual((await win.invokes('delete_fight')).map((c) => c.args), [{ id: 'a' }]);
  assert.deepEqual(await rowIds(win), ['a', 'b'], 'the row stays while the back end works');
  await win.settle('delete_fight', { reject: 'Delete error: Permission denied (os error 13)' });
  await win.clock.runFor(1);
  assert.deepEqual(await rowIds(win), ['a', 'b']);
  assert.deepEqual(await noteOf(win), { text: 'Delete error: Permission denied (os error 13)', error: true, shown: true });
  await win.screenshot('history-delete-failed');

  await click(win, '.historyRow[data-fight-id="a"] .historyDeleteBtn');
  await win.settle('delete_fight', { value: null });
  await win.clock.runFor(1);
  assert.deepEqual(await groups(win), [['Stone Giant', '1 fight', 1]]);
  assert.equal((await win.invokes('load_fight')).length, 0, 'the delete click opened no fight');
  await win.close();
});

test('deleting in the flat list: the next page skips no fight, the last row gone shows the empty text', async () => {
  const fights = fightList(33);
  const win = await openHistory(fights, { storage: { historyViewMode: 'list' } });
  await click(win, '.historyDeleteToggle');
  // Clicked in place: a pointer click would scroll the list to the row and build the next page.
  for (const id of ['f02', 'f30']) {
    await win.page.evaluate((sel) => document.querySelector(sel).click(), `.historyRow[data-fight-id="${id}"] .historyDeleteBtn`);
    await win.clock.runFor(1);
  }
  assert.equal((await rowIds(win)).length, 28);
  await win.page.evaluate(() => {
    const body = document.querySelector('.historyBody');
    body.scrollTop = body.scrollHeight;
    body.dispatchEvent(new Event('scroll'));
  });
  assert.deepEqual(await rowIds(win), fights.map((f) => f.id).filter((id) => id !== 'f02' && id !== 'f30'));
  await win.close();

  const one = await openHistory([fightSummary({ id: 'only' })], { storage: { historyViewMode: 'list' } });
  await click(one, '.historyDeleteToggle');
  await click(one, '.historyRow[data-fight-id="only"] .historyDeleteBtn');
  await one.clock.runFor(1);
  assert.deepEqual([await rowIds(one), await emptyShown(one)], [[], 'No boss fights recorded yet.']);
  await one.close();
});

// The list is drawn at start-up and again, 1.5 s later, when it is opened anew.
test('the Live badge: a live fight active within the last minute, without actions; it goes at the next draw after that', async () => {
  const redraw = START_TIME + 40 + 1500;
  const live = (id, endedBefore, isLive = true) => ({ ...fightSummary({ id, start: redraw - endedBefore - 95000 }), isLive });
  const win = await openHistory([live('fresh', 59999), live('expiring', 60000), live('saved', 1000, false)], { storage: { historyViewMode: 'list' } });
  const rows = () => win.page.evaluate(() => [...document.querySelectorAll('.historyRow')].map((r) => [r.dataset.fightId,
    Boolean(r.querySelector('.historyLiveBadge')), r.querySelectorAll('.historyRowActions button').length > 0]));
  assert.deepEqual(await rows(), [['fresh', true, false], ['expiring', true, false], ['saved', false, true]]);
  await win.clock.runFor(1500);
  assert.equal(await win.page.evaluate(() => Date.now()), redraw);
  await win.page.evaluate(() => { window._dpsApp.historyUI.close(); window._dpsApp.historyUI.open(); });
  assert.deepEqual(await rows(), [['fresh', true, false], ['expiring', false, true], ['saved', false, true]]);
  await win.close();
});

test('a picked fight opens in a window of its own; a record that cannot be loaded opens nothing', async () => {
  const win = await openHistory([fightSummary({ id: 'good' }), fightSummary({ id: 'gone', start: NOON - HOUR })],
    { storage: { historyViewMode: 'list' } });
  await win.setAnswer('load_fight', { id: 'good', bossName: 'Ancient Guardian', targetId: 40001 });
  await click(win, '.historyRow[data-fight-id="good"] .historyRowInfo');
  await win.clock.runFor(1);
  await win.setAnswer('load_fight', { reject: 'Read error: No such file or directory (os error 2)' });
  await click(win, '.historyRow[data-fight-id="gone"]');
  await win.clock.runFor(1);
  assert.deepEqual((await win.invokes('load_fight')).map((c) => c.args.id), ['good', 'gone']);
  assert.deepEqual((await win.invokes('request_details_view')).map((c) => c.args.payload), [{ kind: 'fight', fightId: 'good' }]);
  assert.deepEqual(await rowIds(win), ['good', 'gone']);
  await win.close();
});

test('the share preview writes locally and opens its folder; a refusal shows the back end\'s text as an error', async () => {
  const win = await openHistory([fightSummary({ id: 'f01' }), fightSummary({ id: 'f02', start: NOON - HOUR })], {
    storage: { historyViewMode: 'list' },
    answers: { preview_share: { deferred: true } },
  });
  await click(win, `.historyRow[data-fight-id="f01"] ${PREVIEW}`);
  assert.deepEqual(await noteOf(win), { text: 'Building the preview…', error: false, shown: true });
  assert.equal(await win.page.evaluate((sel) => document.querySelector(sel).disabled, PREVIEW), true);
  await win.settle('preview_share', { value: sharePreview({ sliceBytes: 300, sliceCompressedBytes: 2600 }) });
  await win.clock.runFor(1);
  assert.deepEqual(await noteOf(win), {
    text: 'Wrote 1 KB (3 KB compressed — what an upload would send). Kept 240 of 812 packets, blinded 4 names. '
      + 'Nothing was uploaded. Saved to /home/user/.local/share/velmor/share-preview',
    error: false,
    shown: true,
  });
  assert.deepEqual((await win.invokes('preview_share')).map((c) => c.args), [{ fightId: 'f01' }]);
  assert.deepEqual((await win.invokes('open_url')).map((c) => c.args.url), ['/home/user/.local/share/velmor/share-preview']);
  await win.screenshot('history-preview');

  await click(win, `.historyRow[data-fight-id="f02"] ${PREVIEW}`);
  await win.settle('preview_share', { reject: NO_CAPTURE });
  await win.clock.runFor(1);
  assert.deepEqual(await noteOf(win), { text: NO_CAPTURE, error: true, shown: true });
  assert.equal(await win.page.evaluate((sel) => document.querySelector(`.historyRow[data-fight-id="f02"] ${sel}`).disabled, PREVIEW), false);
  await win.screenshot('history-preview-failed');
  await win.close();
});

test('in the overlay the list opens in place when no history window can be had', async () => {
  const fights = fightList(3);
  const win = await browser.openWindow('main', {
    settings: EN,
    viewport: { width: 1200, height: 600 },
    answers: { get_fight_history: fights, request_details_view: { reject: 'window error: no display' } },
  });
  await win.started();
  await win.clock.runFor(20);
  await click(win, '.historyBtn');
  await win.clock.runFor(20);
  assert.equal(await win.page.evaluate(() => document.querySelector('.historyPanel').classList.contains('open')), true);
  assert.deepEqual(await groups(win), [['Open world', '3 fights', 0]]);
  await click(win, '.historyGroupHeader');
  await win.screenshot('history-overlay');
  await win.close();
});

test('offline build: upload buttons made before the flags arrive disappear, the settings lose their online parts', async () => {
  const win = await openHistory([fightSummary({ id: 'boss' }), fightSummary({ id: 'dummy', isTrain: true, start: NOON - HOUR })], {
    storage: { historyViewMode: 'list' },
    answers: { build_features: { deferred: true } },
  });
  const uploads = () => win.page.evaluate(() => [...document.querySelectorAll('.historyUploadBtn')]
    .map((b) => [b.closest('.historyRow').dataset.fightId, getComputedStyle(b).display !== 'none']));
  assert.deepEqual(await uploads(), [['boss', true]], 'an online build would offer uploads of boss fights only');
  await win.settle('build_features', { value: { online: false } });
  await win.clock.runFor(1);
  assert.deepEqual(await uploads(), [['boss', false]]);
  await win.page.evaluate(() => { window._dpsApp.historyUI.close(); window._dpsApp.historyUI.open(); });
  assert.deepEqual(await uploads(), []);
  await win.close();

  // The overlay never shows a promotion card.
  const overlay = await browser.openWindow('main', { settings: EN });
  await overlay.started();
  await overlay.clock.runFor(5000);
  assert.deepEqual(await overlay.page.evaluate(() => [...document.querySelectorAll('.discordPromo')]
    .map((c) => [c.id, getComputedStyle(c).display])), [['discordPromo', 'none'], ['accountPromo', 'none']]);
  await overlay.close();

  // The settings window: none of the online tabs, sections or rows shows; with an online answer they would.
  const hidden = ['.settingsNavItem[data-section="account"]', '.settingsNavItem[data-section="streaming"]',
    '#settingsSection-account', '#settingsSection-streaming', '.settingsPanel .sendLogsRow'];
  const shown = async (online) => {
    const settings = await browser.openWindow('settings', { settings: EN, answers: { build_features: { online } } });
    await settings.started();
    await settings.clock.runFor(10);
    const result = await settings.page.evaluate((selectors) => {
      // Stand-ins where the settings markup has none of them yet: the rule is what is tested.
      const panel = document.querySelector('.settingsPanel');
      const probe = (sel) => {
        const m = /^\.settingsNavItem\[data-section="(\w+)"\]$/.exec(sel) || [];
        const el = document.createElement(m[1] ? 'button' : 'div');
        if (m[1]) { el.className = 'settingsNavItem'; el.dataset.section = m[1]; }
        else if (sel.startsWith('#')) { el.id = sel.slice(1); el.className = 'settingsSection'; }
        else el.className = 'sendLogsRow';
        el.textContent = sel;
        panel.appendChild(el);
      };
      for (const sel of selectors) if (!document.querySelector(sel)) probe(sel);
      // As though each section's own tab were open.
      for (const section of document.querySelectorAll('.settingsSection[hidden]')) section.hidden = false;
      return selectors.filter((sel) => [...document.querySelectorAll(sel)].some((el) => getComputedStyle(el).display !== 'none'));
    }, hidden);
    await settings.close();
    return result;
  };
  assert.deepEqual(await shown(false), []);
  assert.deepEqual(await shown(true), hidden);
});

// What comes while the list is open is drawn into it at once; while it is closed, nothing is drawn.
test('while the list is open: a language switch relabels it and keeps its filter, a fight uploaded elsewhere gains its link', async () => {
  const win = await openHistory([fightSummary({ id: 'a', boss: 'Ancient Guardian' }), fightSummary({ id: 'b', boss: 'Frost Queen', start: NOON - HOUR })],
    { storage: { historyViewMode: 'list' }, answers: { build_features: { online: true } } });
  await win.clock.runFor(10);
  await win.page.selectOption('.historyFilterBoss', 'Frost Queen');
  assert.deepEqual(await rowIds(win), ['b']);
  const labels = () => win.page.evaluate(() => [...document.querySelectorAll('.historyRow [aria-label]')].map((b) => b.getAttribute('aria-label')));
  assert.ok((await labels()).includes('Delete'));
  await win.page.evaluate(() => i18n.setLanguage('de', { persist: false }));
  await win.clock.runFor(10);
  assert.deepEqual(await rowIds(win), ['b'], 'the boss filter is kept');
  assert.ok((await labels()).includes('Löschen'), 'the rows are drawn again in German');
  const uploadIcon = () => win.page.evaluate(() => {
    const b = document.querySelector('.historyRow[data-fight-id="b"] .historyUploadBtn');
    return b ? b.innerHTML.includes('external-link') : null;
  });
  assert.equal(await uploadIcon(), false);
  await win.emit('fight-uploaded', { fightId: 'b', url: 'https://example.invalid/f/b' });
  await win.clock.runFor(10);
  assert.equal(await uploadIcon(), true, 'the row offers its link without reopening the list');

  // Closed, the list is left as it is: nothing draws into a panel nobody sees.
  await win.page.evaluate(() => window._dpsApp.historyUI.close());
  const before = await win.page.evaluate(() => document.querySelector('.historyList').innerHTML);
  await win.emit('fight-uploaded', { fightId: 'a', url: 'https://example.invalid/f/a' });
  await win.page.evaluate(() => i18n.setLanguage('en', { persist: false }));
  await win.clock.runFor(10);
  assert.equal(await win.page.evaluate(() => document.querySelector('.historyList').innerHTML), before);
  await win.close();
});

test('history formats: dates, durations and damage', async () => {
  const win = await browser.openWindow('main', { settings: EN });
  await win.started();
  const got = await win.page.evaluate(() => ({
    dates: [new Date(2026, 2, 7, 21, 5, 9).getTime(), Number.NaN, undefined, 'x'].map(formatHistoryDateTime),
    durations: [0, -5, Number.NaN, 59999, 60000, 3725000].map(formatHistoryDuration),
    damage: [12345678, 1000000, 999999, 45600, 1000, 999.5, 0, Number.NaN, '5'].map(formatHistoryDamage),
  }));
  assert.deepEqual(got, {
    dates: ['2026-03-07 21:05', '-', '-', '-'],
    durations: ['00:00', '00:00', '00:00', '00:59', '01:00', '62:05'],
    damage: ['12.35m', '1.00m', '1000.0k', '45.6k', '1.0k', '1000', '0', '-', '-'],
  });
  await win.close();
});
