import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const shown = (win) => win.page.evaluate(() => ({
  lang: document.documentElement.lang,
  status: document.querySelector('.analysisStatus').textContent,
  metric: document.querySelector('.metricToggleBtn').textContent,
  ttkTitle: document.querySelector('.ttk').title,
}));
// A fresh overlay without the game: the status line says so.
const EN = { lang: 'en', status: 'AION2 not running', metric: 'DPS',
  ttkTitle: "Estimated length of the whole boss fight, from its remaining HP and the party's damage" };
const RU = { lang: 'ru', status: 'AION2 не запущена', metric: 'DPS',
  ttkTitle: 'Оценка длительности всего боя с боссом по его оставшемуся HP и урону группы' };

// What the browser reports as its languages (a C locale, a desktop's list).
function reportLanguages(tags) {
  Object.defineProperty(Navigator.prototype, 'languages', { get: () => tags, configurable: true });
  Object.defineProperty(Navigator.prototype, 'language', { get: () => tags[0], configurable: true });
}

describe('the stored language, else the browser\'s, decides the shown texts', () => {
  const SHOWN = { en: EN, ru: RU };
  const cases = [
    // stored, browser languages, shown language
    ['en', ['ru-RU'], 'en'],
    ['ru', ['en-US'], 'ru'],
    [undefined, ['C'], 'en'],
    [undefined, ['en-US'], 'en'],
    [undefined, ['ru-RU'], 'ru'],
    [undefined, ['de-DE'], 'de'],
    [undefined, [''], 'en'],
    [undefined, ['zh-TW'], 'zh-Hant'],
    [undefined, ['zh-HK'], 'zh-Hant'],
    [undefined, ['zh-MO'], 'zh-Hant'],
    [undefined, ['zh_TW.UTF-8'], 'zh-Hant'],
    [undefined, ['zh-CN'], 'zh-Hans'],
    [undefined, ['zh'], 'zh-Hans'],
    [undefined, ['x-klingon', 'pt-BR'], 'pt'],
    ['  ', ['ru'], 'ru'],
    ['xx', ['ru-RU'], 'en'],
  ];
  for (const [stored, browserTags, expected] of cases) {
    test(`dpsMeter.language ${JSON.stringify(stored)}, browser ${JSON.stringify(browserTags)}`, async () => {
      const storage = stored === undefined ? {} : { 'dpsMeter.language': stored };
      const win = await browser.openWindow('main', { storage, initScript: [reportLanguages, browserTags] });
      await win.started();
      const got = await shown(win);
      assert.equal(got.lang, expected);
      if (SHOWN[expected]) assert.deepEqual(got, SHOWN[expected]);
      // The guess is not written back: the language is stored only when the user picks one.
      assert.deepEqual(await win.invokes('set_language'), []);
      await win.close();
    });
  }
});

test('a language whose dictionary fails to load shows the English texts', async () => {
  const win = await browser.openWindow('main', {
    storage: { 'dpsMeter.language': 'ru' }, abort: ['/i18n/ui/ru.json'], allowErrors: [/Failed to load resource/],
  });
  await win.started();
  assert.deepEqual(await shown(win), { ...EN, lang: 'ru' });
  await win.close();
});

test('switching between en and ru changes the texts and stores the choice', async () => {
  const win = await browser.openWindow('main', { settings: { 'dpsMeter.language': 'en' }, storage: { 'dpsMeter.language': 'en' } });
  await win.started();
  assert.deepEqual(await shown(win), EN);
  await win.page.evaluate(() => i18n.setLanguage('ru'));
  assert.deepEqual(await shown(win), RU);
  await win.screenshot('language-ru');
  await win.page.evaluate(() => i18n.setLanguage('en'));
  assert.deepEqual(await shown(win), EN);
  const sent = (await win.invokes()).filter((c) => c.cmd === 'set_language').map((c) => c.args.language);
  assert.deepEqual(sent, ['ru', 'en']);
  assert.equal((await win.store())['dpsMeter.language'], 'en');
  await win.close();
});

test('the settings window takes the language from the store over a stale local copy', async () => {
  const win = await browser.openWindow('settings', {
    settings: { 'dpsMeter.language': 'en' }, storage: { 'dpsMeter.language': 'ru' },
  });
  await win.started();
  assert.equal(await win.page.evaluate(() => document.documentElement.lang), 'en');
  // The settings window never loads the large name tables.
  assert.deepEqual(win.requests.filter((p) => p.startsWith('/i18n/')), ['/i18n/ui/en.json']);
  await win.close();
});

describe('each window reads only the name tables it shows', () => {
  // window, the tables it asks for: skill names show in the details window alone
  const cases = [
    ['main', ['dungeons', 'npcs', 'ui']],
    ['history', ['dungeons', 'npcs', 'ui']],
    ['details', ['dungeons', 'npcs', 'skills', 'ui']],
    ['settings', ['ui']],
  ];
  for (const [view, tables] of cases) {
    test(view, async () => {
      const win = await browser.openWindow(view, { storage: { 'dpsMeter.language': 'en' } });
      await win.started();
      const asked = win.requests.filter((p) => p.startsWith('/i18n/') && !p.startsWith('/i18n/abnormals/'));
      assert.deepEqual([...new Set(asked.map((p) => p.split('/')[2]))].sort(), tables, asked.join(' '));
      await win.close();
    });
  }
});

test('look-ups of the name dictionaries', async () => {
  const win = await browser.openWindow('details', { storage: { 'dpsMeter.language': 'en' } });
  await win.started();
  const got = await win.page.evaluate(() => ({
    theostone: i18n.getSkillName(3000017),
    ownName: i18n.getSkillName('11010000'),
    noTheostone: i18n.getSkillName(3100000, 'Skill 3100000'),
    npc: i18n.getNpcName(2400001),
    npcMissing: i18n.getNpcName(1, 'Unknown'),
    levelOfMultiTier: i18n.getNpcLevel(2980049),
    levelOfSingleTier: i18n.getNpcLevel(2400001),
    category: i18n.getNpcCategory(2980040),
    nineIds: i18n.getDungeonLabel(600055),
    byLastDigit: i18n.getDungeonLabel(600092),
    digitFour: i18n.getDungeonLabel(600094),
    statedWins: i18n.getDungeonLabel(600002),
    noDungeon: i18n.getDungeonLabel(699999),
    count: i18n.format('history.fightCount', { n: 3 }),
    dropped: i18n.format('details.buffs.castBy', {}),
    fallbackFilled: i18n.format('no.such.key', { n: 2 }, 'x {n}'),
    group: i18n.t('details', 'fallback'),
  }));
  assert.deepEqual(got, {
    theostone: "Theostone: Zikel's Vestige",
    ownName: 'Gladiator Strike',
    noTheostone: 'Skill 3100000',
    npc: 'Ancient Guardian',
    npcMissing: 'Unknown',
    levelOfMultiTier: 'Level 10',
    levelOfSingleTier: '',
    category: 'Nightmare',
    nineIds: 'Deus Research Base (Level 5)',
    byLastDigit: 'Ferocious Horn Den (Normal)',
    digitFour: 'Ferocious Horn Den',
    statedWins: 'Krao Cave (Exploration)',
    noDungeon: '',
    count: '3 fights',
    dropped: 'Cast by ',
    fallbackFilled: 'x 2',
    group: 'fallback',
  });
  await win.close();
});

test('languages without their own files fall back to English ones', async () => {
  const win = await browser.openWindow('main', { storage: { 'dpsMeter.language': 'en' } });
  await win.started();
  const got = await win.page.evaluate(async () => {
    await i18n.setLanguage('de', { persist: false });
    const de = { dungeon: i18n.getDungeonName(600091), kills: i18n.t('target.all'), npc: i18n.getNpcName(2400001) };
    await i18n.setLanguage('zh-Hans', { persist: false });
    const first = i18n.loadAbnormalNames();
    const again = i18n.loadAbnormalNames();
    const names = await first;
    // Two quick switches: only the later one applies, whichever load ends first.
    const late = Promise.all([i18n.setLanguage('de', { persist: false }), i18n.setLanguage('fr', { persist: false })]);
    await late;
    return { de, sameLoad: first === again || (await again).names === names.names, stun: names.names['104'],
      native: names.native, last: document.documentElement.lang, requested: i18n.getLanguage() };
  });
  assert.deepEqual(got, {
    de: { dungeon: 'Ferocious Horn Den', kills: 'Alle Ziele', npc: 'Ancient Guardian' },
    sameLoad: true, stun: 'Stun', native: false, last: 'fr', requested: 'fr',
  });
  await win.close();
});

test('the markup starts in the page\'s default language, before any script applies one', async () => {
  const win = await browser.openWindow('main', { storage: { 'dpsMeter.language': 'en' } });
  await win.started();
  const got = await win.page.evaluate(async () => {
    const markup = await (await fetch('/index.html', { cache: 'no-store' })).text();
    const doc = new DOMParser().parseFromString(markup, 'text/html');
    return { markupLang: doc.documentElement.lang, defaultLang: createI18n().getLanguage() };
  });
  assert.deepEqual(got, { markupLang: 'en', defaultLang: 'en' });
  await win.close();
});

describe('each language asks only for dictionaries the page carries', () => {
  // language, the dungeon file it reads (the languages without their own read the English one)
  const cases = [['en', 'en'], ['ru', 'en'], ['de', 'en'], ['ko', 'ko'], ['zh-Hans', 'zh-Hans'], ['zh-Hant', 'zh-Hant']];
  for (const [language, dungeons] of cases) {
    test(language, async () => {
      const asked = [];
      const seen = (r) => {
        const path = new URL(r.url()).pathname;
        if (path.startsWith('/i18n/')) asked.push({ path, type: r.headers()['content-type'] });
      };
      browser.context.on('response', seen);
      const win = await browser.openWindow('main', { storage: { 'dpsMeter.language': language } });
      await win.started();
      browser.context.off('response', seen);
      assert.deepEqual(asked.filter((a) => a.path.startsWith('/i18n/dungeons/')).map((a) => a.path), [`/i18n/dungeons/${dungeons}.json`]);
      assert.deepEqual(asked.filter((a) => a.type !== 'application/json'), [], 'no dictionary is answered with the page');
      await win.close();
    });
  }
});
