// The details view's layout at its sizes, its splitter, its settings menu and the live view's buffs
// (apart from detailsTimeline.test.js, so that each file ends well inside the suite's limit on two cores).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BOSS, FIGHT_START, bossContext, bossRecord, installDetailsBackend, openSavedFight, startBrowserWithImages } from './support/detailsFixtures.js';

let browser;
before(async () => { browser = await startBrowserWithImages(); });
after(async () => { await browser.close(); });

const EN = { 'dpsMeter.language': 'en' };
const openFight = (record, options) => openSavedFight(browser, record, options);

// Where the table's header cells, the first row's cells and the stat tiles stand against their boxes.
const tableLayout = (win) => win.page.evaluate(() => {
  const shown = (el) => getComputedStyle(el).display !== 'none';
  const skills = document.querySelector('.skills');
  const box = skills.getBoundingClientRect();
  const row = skills.querySelector('.skillRow');
  const cells = (parent) => [...parent.querySelectorAll(':scope > .cell')].filter(shown).map((c) => {
    const r = c.getBoundingClientRect();
    return { key: c.classList[c.classList.length - 1].replace('isSorted', 'dmg'), left: r.left, right: r.right };
  });
  const sidebar = document.querySelector('.detailsStatsRow');
  const side = sidebar.getBoundingClientRect();
  return {
    box: { left: box.left, right: box.right }, scrolls: skills.scrollWidth > skills.clientWidth,
    header: cells(document.querySelector('.skillHeader')), row: cells(row),
    sidebarScrolls: sidebar.scrollHeight > sidebar.clientHeight,
    tiles: [...document.querySelectorAll('.detailsStats .stat')].filter((s) => s.style.display !== 'none')
      .map((s) => ({ label: s.querySelector('.label').textContent, cut: s.getBoundingClientRect().bottom > side.bottom + 0.5 })),
  };
});

const FRESH_COLUMNS = ['name', 'hit', 'dmg', 'dmgpct', 'mhit', 'mdmg', 'crit', 'parry', 'perfect', 'double', 'back', 'frontal',
  'mindmg', 'avgdmg', 'maxdmg'];

test('at the fight window\'s default size a fresh profile sees every column and every tile whole', async () => {
  for (const viewport of [{ width: 1180, height: 760 }, { width: 1280, height: 760 }, { width: 1280, height: 800 }]) {
    const win = await openFight(bossRecord(), { viewport });
    const got = await tableLayout(win);
    const size = `${viewport.width}x${viewport.height}`;
    assert.deepEqual(got.header.map((c) => c.key), FRESH_COLUMNS, size);
    assert.equal(got.scrolls, false, `${size}: the table scrolls sideways`);
    for (const c of [...got.header, ...got.row]) {
      assert.ok(c.left >= got.box.left - 0.5 && c.right <= got.box.right + 0.5, `${size}: ${c.key} ${c.left}..${c.right} outside ${JSON.stringify(got.box)}`);
    }
    assert.equal(got.tiles.length, 11, size);
    assert.deepEqual(got.tiles.filter((tile) => tile.cut).map((tile) => tile.label), [], `${size}: tiles cut at the sidebar's bottom`);
    assert.equal(got.sidebarScrolls, false, size);
    if (viewport.width === 1180) await win.screenshot('details-default-size');
    await win.close();
  }
});

test('a table wider than its panel scrolls sideways and its header scrolls with the rows', async () => {
  const win = await openFight(bossRecord(), { viewport: { width: 1180, height: 760 },
    settings: { ...EN, 'dpsMeter.detailsFontSize': '20', 'dpsMeter.detailsHiddenColumns': '[]', 'dpsMeter.detailsSeenColumns': '["block","perfectblock","ironwall","regeneration","miss","resist","regen"]' } });
  assert.equal((await tableLayout(win)).scrolls, true);
  for (const offset of [160, 10000, 0]) {
    // The page's clock stands still, so the scroll event is sent at once rather than left to the next frame.
    const scrolled = await win.page.evaluate((x) => {
      const skills = document.querySelector('.skills');
      skills.scrollLeft = x;
      skills.dispatchEvent(new Event('scroll'));
      return skills.scrollLeft;
    }, offset);
    assert.ok(offset === 0 ? scrolled === 0 : scrolled > 100, `rows scrolled to ${scrolled}`);
    const got = await tableLayout(win);
    assert.equal(got.header.length, 22);
    assert.deepEqual(got.header.map((c) => c.key), got.row.map((c) => c.key));
    got.header.forEach((c, i) => {
      assert.ok(Math.abs(c.left - got.row[i].left) < 1 && Math.abs(c.right - got.row[i].right) < 1,
        `scrolled ${offset}: header ${c.key} at ${c.left}..${c.right}, its rows at ${got.row[i].left}..${got.row[i].right}`);
    });
  }
  await win.close();
});

test('heal mode: a fight without heals says so; one whose heals carry no times was recorded before they did', async () => {
  const note = (win) => win.page.evaluate(() => {
    const el = document.querySelector('.ftlHealNote');
    return getComputedStyle(el).display === 'none' ? null : el.textContent;
  });
  const noHeals = bossRecord();
  noHeals.details = { ...noHeals.details, healSkills: [] };
  const untimed = bossRecord();
  untimed.details = { ...untimed.details, healSkills: untimed.details.healSkills.map((h) => ({ ...h, hitTimestamps: [] })) };
  for (const [record, text] of [[noHeals, 'No heals in this fight.'], [untimed, 'No heal timing for this fight (recorded by an older version).'],
    [bossRecord(), null]]) {
    const win = await openFight(record);
    assert.equal(await note(win), null, 'damage mode shows no heal note');
    await win.page.click('.detailsModeBtn[data-mode="heal"]');
    assert.equal(await note(win), text);
    await win.close();
  }
  // The note follows the language like the rest of the page.
  const win = await openFight(noHeals, { settings: { 'dpsMeter.language': 'ru' } });
  await win.page.click('.detailsModeBtn[data-mode="heal"]');
  assert.equal(await note(win), 'В этом бою не было лечения.');
  await win.close();
});

test('below 1000 px the sections stack and the splitter goes; at 1000 px the grid stands', async () => {
  for (const [width, display, splitter] of [[999, 'flex', 'none'], [1000, 'grid', 'block']]) {
    const win = await openFight(bossRecord(), { viewport: { width, height: 760 } });
    const got = await win.page.evaluate(() => [getComputedStyle(document.querySelector('.detailsBody')).display,
      getComputedStyle(document.querySelector('.detailsSplitter')).display,
      getComputedStyle(document.querySelector('.fightTimeline')).getPropertyValue('--ftl-gutter').trim()]);
    assert.deepEqual(got, [display, splitter, width < 1000 ? '150px' : '300px'], `width ${width}`);
    await win.close();
  }
});

test('the splitter keeps the top share between 0.2 and 0.8 and remembers it', async () => {
  const win = await openFight(bossRecord(), { viewport: { width: 1200, height: 800 } });
  const box = await win.page.locator('.detailsSplitter').boundingBox();
  await win.page.mouse.move(box.x + box.width / 2, box.y + 4);
  await win.page.mouse.down();
  await win.page.mouse.move(box.x + box.width / 2, 0, { steps: 3 });
  await win.page.mouse.up();
  assert.equal(await win.page.getAttribute('.detailsSplitter', 'data-split'), '0.2');
  await win.page.evaluate(() => { document.querySelector('.detailsSplitter').dataset.split = '0.78'; });
  await win.page.focus('.detailsSplitter');
  await win.page.keyboard.press('ArrowDown');
  assert.equal(await win.page.getAttribute('.detailsSplitter', 'data-split'), '0.8');
  assert.equal(await win.page.evaluate(() => localStorage.getItem('dpsMeter.detailsSplit')), '0.8');
  await win.close();
});

test('the settings menu: new columns start hidden, stored choices hold, icon sizes and the screenshot folder', async () => {
  const hidden = (win) => win.page.evaluate(() => [...document.querySelector('.detailsPanel').classList]
    .filter((c) => c.startsWith('hide-col-')).map((c) => c.slice(9)));
  const NEW = ['block', 'perfectblock', 'ironwall', 'regeneration', 'miss', 'resist', 'regen'];
  let win = await openFight(bossRecord());
  assert.deepEqual(await hidden(win), NEW);
  // Switching a new column on once keeps the choice, even when it is switched off again.
  await win.page.evaluate(() => document.querySelector('.detailsColumnToggle[data-column="miss"]').click());
  await win.page.evaluate(() => document.querySelector('.detailsColumnToggle[data-column="miss"]').click());
  await win.page.evaluate(() => document.querySelector('.detailsColumnToggle[data-column="block"]').click());
  let store = await win.store();
  assert.deepEqual(JSON.parse(store['dpsMeter.detailsSeenColumns']), ['miss', 'block']);
  assert.ok(!JSON.parse(store['dpsMeter.detailsHiddenColumns']).includes('block'));
  const sizes = await win.page.evaluate(() => [36, 20, 56, 99].map((s) => {
    dpsApp.setDetailsIconSize(s);
    return getComputedStyle(document.documentElement).getPropertyValue('--tooltip-skill-icon-size').trim();
  }));
  assert.deepEqual(sizes, ['20px', '16px', '28px', '28px']);
  await win.page.evaluate(() => document.querySelector('.detailsSaveScreenshotCheckbox').click());
  store = await win.store();
  assert.equal(store['dpsMeter.detailsScreenshotFolder'], '/home/user/Pictures/Velmor');
  assert.equal(await win.page.evaluate(() => document.querySelector('.detailsSettingsFolder').classList.contains('isHidden')), false);
  // The folder dialog cancelled (null): the folder stays.
  await win.page.evaluate(() => document.querySelector('.detailsSettingsFolderBtn').click());
  await win.waitFor(() => window.__fakeHost.calls.some((c) => c.cmd === 'choose_screenshot_folder'));
  assert.equal(await win.page.evaluate(() => document.querySelector('.detailsSettingsFolderPath').textContent), '/home/user/Pictures/Velmor');
  // The menu opens on the gear and closes on a click elsewhere.
  await win.page.click('.detailsSettingsBtn');
  assert.equal(await win.page.evaluate(() => document.querySelector('.detailsSettingsMenu').classList.contains('isOpen')), true);
  await win.page.mouse.click(200, 600);
  assert.equal(await win.page.evaluate(() => document.querySelector('.detailsSettingsMenu').classList.contains('isOpen')), false);
  await win.close();

  win = await openFight(bossRecord(), { settings: { ...EN, 'dpsMeter.detailsHiddenColumns': '[5,"","crit"]', 'dpsMeter.detailsSeenColumns': JSON.stringify(NEW) } });
  assert.deepEqual(await hidden(win), ['crit']);
  await win.close();
});

test('the live view asks for the target\'s buffs once per draw and shows them', async () => {
  const context = bossContext();
  const win = await browser.openWindow('details', {
    viewport: { width: 1280, height: 800 },
    settings: EN,
    answers: { get_details_context: context, get_fight_buffs: { pending: true } },
    initScript: [installDetailsBackend, { details: { [BOSS.entity]: bossRecord().details } }],
  });
  await win.started();
  await win.clock.runFor(2000);
  await win.waitFor(() => document.querySelector('.buffNote')?.textContent === 'Loading...');
  await win.clock.runFor(4000);
  // The first request never answered: no second one beside it.
  assert.deepEqual((await win.invokes('get_fight_buffs')).map((c) => c.args), [{ targetId: BOSS.entity }]);
  await win.close();
});

// All targets: the meter's mode names no single target, yet the fight's buffs are the main target's.
test('live details of all targets show the buffs on the target that took the most damage', async () => {
  const boss = bossContext();
  const mob = { ...boss.targets[0], targetId: 777, targetName: 'Imp', totalDamage: 900, actorDamage: { 1001: 900 } };
  const cases = [
    // context's current target, targets listed, the request, the target asked for
    [0, [mob, boss.targets[0]], { defaultTargetAll: true }, BOSS.entity],
    [0, [boss.targets[0], mob], { defaultTargetAll: true }, BOSS.entity],
    [BOSS.entity, [mob, boss.targets[0]], { defaultTargetAll: true }, BOSS.entity],
    [0, [mob, boss.targets[0]], { defaultTargetAll: false, defaultTargetId: 777 }, 777],
  ];
  for (const [current, targets, request, asked] of cases) {
    const win = await browser.openWindow('details', {
      viewport: { width: 1280, height: 800 },
      settings: EN,
      answers: {
        get_details_context: { ...boss, currentTargetId: current, targets },
        get_fight_buffs: { targetId: asked, startTimeMs: FIGHT_START, durationMs: 95000, buffs: [] },
        take_pending_details_request: { kind: 'row', seq: 1, row: { id: 1001, name: 'Annelise', job: '검성', isIdentifying: false }, defaultTargetId: null, ...request },
      },
      initScript: [installDetailsBackend, { details: { [BOSS.entity]: bossRecord().details, 777: bossRecord().details } }],
    });
    await win.started();
    await win.clock.runFor(2000);
    await win.waitFor(() => window.__fakeHost.calls.some((c) => c.cmd === 'get_fight_buffs'));
    assert.deepEqual((await win.invokes('get_fight_buffs')).map((c) => c.args.targetId).slice(0, 1), [asked],
      JSON.stringify([current, targets.map((t) => t.targetId), request]));
    await win.close();
  }
});
