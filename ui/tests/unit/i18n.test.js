// Interface texts: lookup and fallback, templates, the language chosen, loads that overlap;
// game names (skills, NPCs, dungeons); skill icon names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, table } from './load.js';

globalThis.document = {
  baseURI: 'http://page.test/',
  documentElement: { setAttribute(name, value) { this[name] = value; } },
  querySelectorAll: () => [],
};
const page = loadPage(['i18n.js']);

// Dictionary files by path; a file held answers only when let go; the paths asked for, in order.
let files = {};
let fetched = [];
const statusOf = {};
const held = new Map();
globalThis.fetch = async (url) => {
  const rel = new URL(url).pathname.slice(1);
  fetched.push(rel);
  if (held.has(rel)) await held.get(rel).promise;
  const body = files[rel];
  const status = statusOf[rel] ?? (body === undefined ? 404 : 200);
  return {
    ok: status === 200, status,
    arrayBuffer: async () => new TextEncoder().encode(typeof body === 'string' ? body : JSON.stringify(body ?? null)).buffer,
  };
};
function hold(rel) {
  let release;
  const promise = new Promise((resolve) => { release = resolve; });
  held.set(rel, { promise });
  return () => { held.delete(rel); release(); };
}

const EN = { header: { title: 'Meter', count: '{n} of {total}' }, nested: { object: { deep: 'x' } }, empty: '', blank: null };
function dictionaries(extra = {}) {
  fetched = [];
  files = {
    'i18n/ui/en.json': EN, 'i18n/ui/de.json': { header: { title: 'Messgerät' } }, 'i18n/ui/fr.json': { header: { title: 'Compteur' } },
    'i18n/skills/en.json': { 11020000: 'Slash', 30000011: 'Theostone', 12: ' ', 30000001: 'First stone', 30999991: 'Last stone',
      30000016: 'Half a stone', 1201: 'Not a stone', 31000001: 'Past the range' },
    'i18n/npcs/en.json': {
      100: 'Tahabata', 101: { name: 'Kromede', tier: 1, dungeonId: 7 }, 102: { name: 'Kromede', tier: 2, dungeonId: 7, category: 'boss' },
      103: { name: 'Solo', tier: 1, dungeonId: 8 }, 104: { name: ' ' }, 105: '', 106: { name: 'Untiered', dungeonId: 8 },
      107: { name: 'Kromede\'s pet', dungeonId: 7 },
    },
    'i18n/dungeons/en.json': {
      31: { name: 'Fire Temple' }, 32: { name: 'Fire Temple' }, 33: { name: 'Fire Temple', difficulty: 'hard' }, 35: { name: 'Odd' },
      36: { name: 7 }, 52: { name: '' }, 53: { name: 'Ice Temple' },
      ...Object.fromEntries(Array.from({ length: 9 }, (_, i) => [41 + i, { name: 'Tower' }])),
    },
    ...extra,
  };
}
const fresh = async (language = 'en', extra) => {
  dictionaries(extra);
  const i18n = page.createI18n();
  await i18n.setLanguage(language, { persist: false });
  return i18n;
};

test('text lookup: a dotted key to a string, else the fallback', async (t) => {
  const i18n = await fresh();
  await table(t, [
    ['header.title', 'fb', 'Meter'], ['header.missing', 'fb', 'fb'], ['header', 'fb', 'fb'], ['nested.object', 'fb', 'fb'],
    ['header.title.more', 'fb', 'fb'], ['empty', 'fb', ''], ['', 'fb', 'fb'], ['header.title', undefined, 'Meter'],
    ['nope', undefined, ''], ['header.toString', 'fb', 'fb'], ['blank', 'fb', 'fb'], ['blank.more', 'fb', 'fb'],
  ], (key, fallback, text) => assert.equal(i18n.t(key, fallback), text));
});

test('templates: named fields filled, missing ones empty; the fallback filled the same way', async (t) => {
  const i18n = await fresh();
  await table(t, [
    ['header.count', { n: 2, total: 6 }, '', '2 of 6'], ['header.count', { n: 0 }, '', '0 of '], ['header.count', null, '', ' of '],
    ['header.none', { n: 3 }, '{n} left', '3 left'], ['header.none', { n: null }, '{n} left', ' left'],
    ['header.none', {}, 7, 7], ['header.none', {}, undefined, ''],
  ], (key, vars, fallback, text) => assert.equal(i18n.format(key, vars, fallback), text));
});

test('a language without its own dictionary reads English; an unknown one is English', async (t) => {
  await table(t, [
    ['de', 'Messgerät', 'de'], ['ru', 'Meter', 'ru'], ['xx', 'Meter', 'en'], [undefined, 'Meter', 'en'],
  ], async (language, title, chosen) => {
    const i18n = await fresh(language);
    assert.equal(i18n.t('header.title'), title);
    assert.equal(i18n.getLanguage(), chosen);
    assert.equal(document.documentElement.lang, chosen);
  });
  const broken = await fresh('de', { 'i18n/ui/de.json': 'not json' });
  assert.equal(broken.t('header.title'), 'Meter');
});

test('each of the ten languages is kept when chosen', (t) => table(t, page.I18N_LANGUAGES.map((language) => [language]), async (language) => {
  const i18n = await fresh(language);
  assert.equal(i18n.getLanguage(), language);
}));

test('names asked for before any dictionary is read: the fallbacks', () => {
  const i18n = page.createI18n();
  assert.deepEqual([i18n.t('header.title', 'fb'), i18n.getSkillName(11020000, 'fb'), i18n.getNpcName(100, 'fb'), i18n.getNpcLevel(101),
    i18n.getDungeonName(31), i18n.getDungeonLabel(31)], ['fb', 'fb', 'fb', '', '', '']);
});

test('the dictionaries each window reads: the settings its texts, the overlay and history no skill names', (t) => table(t, [
  ['settings', 'de', ['ui/de']],
  ['main', 'ko', ['ui/ko', 'npcs/ko', 'dungeons/ko']],
  ['history', 'de', ['ui/de', 'npcs/de', 'dungeons/en', 'npcs/en']],
  ['main', 'zh-Hant', ['ui/zh-Hant', 'npcs/zh-Hant', 'dungeons/zh-Hant', 'ui/en', 'npcs/en', 'dungeons/en']],
  ['main', 'zh-Hans', ['ui/zh-Hans', 'npcs/zh-Hans', 'dungeons/zh-Hans', 'ui/en', 'npcs/en', 'dungeons/en']],
  [undefined, 'fr', ['ui/fr', 'skills/fr', 'npcs/fr', 'dungeons/en', 'skills/en', 'npcs/en']],
], async (view, language, read) => {
  globalThis.window.QX_VIEW = view;
  try {
    const i18n = await fresh(language, { 'i18n/ui/ko.json': EN, 'i18n/npcs/ko.json': { 1: 'x' }, 'i18n/dungeons/ko.json': { 1: { name: 'x' } } });
    assert.deepEqual(fetched, read.map((name) => `i18n/${name}.json`));
    assert.equal(i18n.getSkillName(1, 'fb'), 'fb');
  } finally {
    delete globalThis.window.QX_VIEW;
  }
}));

test('buff names: the languages that have their own file, the others the English one', (t) => table(t, [
  ['de', true], ['en', true], ['es', true], ['fr', true], ['ja', true], ['ko', true], ['pt', true], ['ru', true],
  ['zh-Hant', false], ['zh-Hans', false],
], async (language, native) => {
  const i18n = await fresh(language);
  files[`i18n/abnormals/${native ? language : 'en'}.json`] = { 5: 'Ward' };
  fetched = [];
  assert.deepEqual(await i18n.loadAbnormalNames(), { names: { 5: 'Ward' }, native });
  assert.deepEqual(fetched, [`i18n/abnormals/${native ? language : 'en'}.json`]);
}));

test('a dictionary read another way: a file:// answer of status 0, else the host\'s copy; no error page', (t) => table(t, [
  ['status 0', { 'i18n/ui/de.json': { header: { title: 'Null' } } }, { 'i18n/ui/de.json': 0 }, null, 'Null'],
  ['not found, the host\'s copy', { 'i18n/ui/de.json': undefined }, {}, JSON.stringify({ header: { title: 'Host' } }), 'Host'],
  ['empty, the host\'s copy', { 'i18n/ui/de.json': {} }, {}, JSON.stringify({ header: { title: 'Host' } }), 'Host'],
  ['the host\'s copy no JSON', { 'i18n/ui/de.json': undefined }, {}, 'not json', 'Meter'],
  ['an error page', { 'i18n/ui/de.json': { header: { title: 'Error' } } }, { 'i18n/ui/de.json': 500 }, null, 'Meter'],
], async (_, extra, statuses, hostCopy, title) => {
  Object.assign(statusOf, statuses);
  globalThis.window.javaBridge = { readResource: (path) => (path === '/i18n/ui/de.json' ? hostCopy : null) };
  try {
    const i18n = await fresh('de', extra);
    assert.equal(i18n.t('header.title'), title);
  } finally {
    delete globalThis.window.javaBridge;
    for (const rel of Object.keys(statuses)) delete statusOf[rel];
  }
}));

test('a language chosen while the first one still loads wins, whichever answers last', async () => {
  dictionaries();
  const i18n = page.createI18n();
  const seen = [];
  i18n.onChange((language) => seen.push(language));
  const release = hold('i18n/ui/de.json');
  const first = i18n.setLanguage('de', { persist: false });
  const second = i18n.setLanguage('fr', { persist: false });
  assert.equal(await second, 'fr');
  release();
  assert.equal(await first, 'fr', 'the held load ends with the language asked last');
  assert.equal(i18n.t('header.title'), 'Compteur');
  assert.deepEqual(seen, ['fr']);
  assert.equal(i18n.getLanguage(), 'fr');
});

test('the same language asked twice while it loads is one load; asked again once loaded, told again', async () => {
  dictionaries();
  const i18n = page.createI18n();
  const seen = [];
  i18n.onChange((language) => seen.push(language));
  const release = hold('i18n/ui/de.json');
  const a = i18n.setLanguage('de', { persist: false });
  assert.equal(i18n.setLanguage('de', { persist: false }), a);
  release();
  await a;
  const reads = fetched.length;
  await i18n.setLanguage('de', { persist: false });
  assert.deepEqual(seen, ['de', 'de']);
  assert.equal(fetched.length, reads, 'nothing read again');
  const stop = i18n.onChange((language) => seen.push(`again ${language}`));
  stop();
  await i18n.setLanguage('fr', { persist: false });
  assert.deepEqual(seen, ['de', 'de', 'fr'], 'a listener taken off hears no more');
});

test('the language stored: with the host and as the local mirror, only when asked to', (t) => table(t, [
  [undefined, [['host', 'dpsMeter.language', 'de'], ['local', 'dpsMeter.language', 'de']]], [false, []],
], async (persist, stored) => {
  dictionaries();
  const writes = [];
  globalThis.window.javaBridge = { setSetting: (key, value) => writes.push(['host', key, value]) };
  globalThis.window.localStorage = { setItem: (key, value) => writes.push(['local', key, value]) };
  try {
    await page.createI18n().setLanguage('de', persist === undefined ? undefined : { persist });
    assert.deepEqual(writes, stored);
  } finally {
    delete globalThis.window.javaBridge;
    delete globalThis.window.localStorage;
  }
}));

test('the language read at start: the host\'s, else the local mirror, else the browser\'s; nothing stored by reading', (t) => table(t, [
  ['host', { getSetting: (key) => (key === 'dpsMeter.language' ? 'fr' : null) }, { getItem: () => 'de' }, 'fr'],
  ['host without settings', {}, { getItem: (key) => (key === 'dpsMeter.language' ? 'de' : null) }, 'de'],
  ['host failing', { getSetting: () => { throw new Error('x'); } }, { getItem: () => 'de' }, 'de'],
  ['host empty', { getSetting: () => null }, { getItem: () => 'de' }, 'de'],
  ['local failing', undefined, { getItem: () => { throw new Error('x'); } }, 'ja'],
], async (_, bridge, local, chosen) => {
  dictionaries();
  const writes = [];
  globalThis.window.javaBridge = bridge && { ...bridge, setSetting: (...a) => writes.push(a) };
  globalThis.window.localStorage = { ...local, setItem: (...a) => writes.push(a) };
  globalThis.window.navigator = { languages: ['ja-JP'] };
  try {
    assert.equal(await page.createI18n().init(), chosen);
    assert.deepEqual(writes, []);
  } finally {
    delete globalThis.window.javaBridge;
    delete globalThis.window.localStorage;
  }
}));

test('the settings window reads the stored language once its settings are in', async () => {
  dictionaries();
  let stored = null;
  globalThis.window.javaBridge = { getSetting: () => stored };
  globalThis.window.QX_VIEW = 'settings';
  globalThis.window.qxSettingsReady = new Promise((resolve) => setTimeout(() => { stored = 'fr'; resolve(); }, 5));
  try {
    assert.equal(await page.createI18n().init(), 'fr');
  } finally {
    delete globalThis.window.javaBridge;
    delete globalThis.window.QX_VIEW;
    delete globalThis.window.qxSettingsReady;
  }
});

test('the language stored by the host, else the browser\'s, else English', async (t) => {
  await table(t, [
    ['fr', ['de-DE'], 'fr'], ['  ', ['de-DE'], 'de'], [null, ['xx', 'ko-KR'], 'ko'], [null, ['C'], 'en'], ['zz', ['de'], 'en'],
  ], async (stored, languages, chosen) => {
    dictionaries({ 'i18n/ui/ko.json': { header: { title: '미터' } } });
    globalThis.window.javaBridge = { getSetting: () => stored };
    globalThis.window.navigator = { languages, language: '' };
    const i18n = page.createI18n();
    assert.equal(await i18n.init(), chosen);
  });
  delete globalThis.window.javaBridge;
});

test('the browser\'s language by its primary subtag, Chinese by script or region', (t) => table(t, [
  [['zh-TW'], 'zh-Hant'], [['zh-Hant-CN'], 'zh-Hant'], [['zh_HK'], 'zh-Hant'], [['zh-CN'], 'zh-Hans'], [['zh'], 'zh-Hans'],
  [['pt_BR.UTF-8'], 'pt'], [['en-US'], 'en'], [['DE'], 'de'], [['C'], null], [['POSIX'], null], [[''], null], [[], null],
  [['xx', 'ja-JP'], 'ja'], [[' de-DE '], 'de'], [['zh-MO'], 'zh-Hant'], [['zh-TW', 'de'], 'de', ['en', 'de']],
], (languages, language, supported = page.I18N_LANGUAGES) => {
  globalThis.window.navigator = { languages, language: undefined };
  assert.equal(page.browserLanguage(supported), language);
}));

test('skill names, a Theostone by its longer code', async (t) => {
  const i18n = await fresh();
  await table(t, [
    [11020000, 'Slash'], ['11020000', 'Slash'], [3000001, 'Theostone'], [3100000, 'fb'], [12, 'fb'], [999, 'fb'],
    [3000000, 'First stone'], [3099999, 'Last stone'], [3000002, 'fb'], [3000001.5, 'fb'], [120, 'fb'],
  ], (code, name) => assert.equal(i18n.getSkillName(code, 'fb'), name));
});

test('NPC names, and a level only where a dungeon has several', async (t) => {
  const i18n = await fresh();
  await table(t, [
    [100, 'Tahabata', '', ''], [101, 'Kromede', '1', ''], [102, 'Kromede', '2', 'boss'], [103, 'Solo', '', ''],
    [104, 'fb', '', ''], [105, 'fb', '', ''], [999, 'fb', '', ''], [106, 'Untiered', '', ''], [107, 'Kromede\'s pet', '', ''],
  ], (id, name, level, category) => {
    assert.equal(i18n.getNpcName(id, 'fb'), name);
    assert.equal(i18n.getNpcLevel(id), level);
    assert.equal(i18n.getNpcCategory(id), category);
  });
});

test('dungeon labels: the difficulty by the last digit, a level where a group has nine', async (t) => {
  const i18n = await fresh('en', { 'i18n/ui/en.json': { ...EN, dungeon: { difficulty: {
    exploration: 'Exploration', normal: 'Normal', hard: 'Hard', level: 'Level {n}' } } } });
  await table(t, [
    [31, 'Fire Temple (Exploration)'], [32, 'Fire Temple (Normal)'], [33, 'Fire Temple (Hard)'], [35, 'Odd'],
    [41, 'Tower (Level 1)'], [49, 'Tower (Level 9)'], [99, ''], [36, ''], [52, ''], [53, 'Ice Temple (Hard)'],
  ], (id, label) => assert.equal(i18n.getDungeonLabel(id), label));
  assert.deepEqual([i18n.getDungeonDifficulty(41), i18n.getDungeonDifficulty(99)], [{ key: 'level', label: 'Level 1' }, null]);
  const untold = await fresh('en');
  assert.equal(untold.getDungeonLabel(31), 'Fire Temple', 'no text for the difficulty: the name alone');
});

test('skill icon names by the skill\'s code and class', async (t) => {
  globalThis.window.javaBridge = { readResource: (p) => (p === '/data/skill_icons.json' ? JSON.stringify({ 1701: 'ICON_TABLE' }) : null) };
  loadPage(['skillIcons.js']);
  const { getIconCandidates, getAbnormalIconCandidates, getTheostoneNameColor, images } = globalThis.window.skillIcons;
  const url = (name) => `https://static.aion2.example/static-aion2-gamedata/resources/${name}.png`;
  await table(t, [
    [{ code: 11020000 }, [url('ICON_GL_SKILL_002'), images.wand]],
    [{ code: '1102' }, [url('ICON_GL_SKILL_002'), images.wand]],
    [{ code: 1102000012 }, [url('ICON_GL_SKILL_002'), images.wand]],
    [{ code: 17010000 }, [url('ICON_TABLE'), images.wand]],
    [{ code: 20350000, job: 'Ranger' }, [url('ICON_RA_SKILL_035'), images.wand]],
    [{ code: 20350000, job: '' }, [images.wand]],
    [{ code: 11000001 }, [images.swords]], [{ code: 11000000 }, [url('ICON_GL_SKILL_000'), images.wand]],
    [{ code: 10001234 }, [images.swords]], [{ code: 16991234 }, [images.swords]],
    [{ code: 30001100 }, [url('Icon_Item_Usable_Godstone_WP_r_00a')]], [{ code: 30000000 }, [images.wand]],
    [{ code: '' }, [images.swords]], [null, [images.swords]], [{ code: 5, candidates: ['a', 'b'] }, ['a', 'b']],
    // A basic attack is a class prefix 11 to 18, four zeros and a last pair other than 00.
    [{ code: 18000001 }, [images.swords]], [{ code: 19000001 }, [url('ICON_GT_SKILL_000'), images.wand]],
    [{ code: 11020001 }, [url('ICON_GL_SKILL_002'), images.wand]], [{ code: 20000001, job: 'Ranger' }, [url('ICON_RA_SKILL_000'), images.wand]],
    // Codes shorter than eight digits are filled with zeros, longer ones cut; a DoT's code carries "-dot".
    [{ code: 300011 }, [url('Icon_Item_Usable_Godstone_WP_r_00a')]], [{ code: 1100000000 }, [url('ICON_GL_SKILL_000'), images.wand]],
    [{ code: '1102-dot' }, [url('ICON_GL_SKILL_002'), images.wand]], [{ code: 20350000, job: ' Ranger ' }, [url('ICON_RA_SKILL_035'), images.wand]],
  ], (skill, list) => assert.deepEqual(getIconCandidates(skill), list));
  // Each class reads the same two letters by its code's prefix as by any of its names.
  await table(t, [
    ['11', 'Gladiator', '검성'], ['12', 'Templar', '수호성'], ['13', 'Assassin', '살성'], ['14', 'Ranger', '궁성'], ['15', 'Sorcerer', '마도성'],
    ['16', 'Spiritmaster', 'Elementalist', '정령성'], ['17', 'Cleric', '치유성'], ['18', 'Chanter', '호법성'], ['19', 'Brawler', 'Fighter', '권성', '拳星'],
  ].map((row) => [row]), ([prefix, ...names]) => {
    const [byPrefix] = getIconCandidates({ code: `${prefix}350000` });
    assert.match(byPrefix, /\/ICON_[A-Z]{2}_SKILL_035\.png$/);
    for (const job of names) assert.equal(getIconCandidates({ code: 20350000, job })[0], byPrefix, job);
  });
  assert.deepEqual(getAbnormalIconCandidates('Shield_buff', 11020000),
    [url('Shield_buff'), url('Shield'), url('ICON_GL_SKILL_002'), images.dot]);
  assert.deepEqual(getAbnormalIconCandidates('bad name', 0), [images.dot]);
  await table(t, [
    ['Shield', 0, [url('Shield'), images.dot]], ['_buff', 0, [url('_buff'), images.dot]],
    ['Ward_buff_up', 0, [url('Ward_buff_up'), images.dot]], [null, 0, [images.dot]], ['Hit', 11000001, [url('Hit'), images.dot]],
  ], (name, code, list) => assert.deepEqual(getAbnormalIconCandidates(name, code), list));
  assert.deepEqual([30002110, 30001110, 30000110, 11020000].map((code) => getTheostoneNameColor({ code })),
    ['#e9a43a', '#3d94d8', '#52b35c', '']);
});
