// Localization: the interface dictionary of the current language, the game's name
// dictionaries, and the texts of the markup's data-i18n attributes.
const I18N_LANGUAGES = ['en', 'de', 'es', 'fr', 'ja', 'ko', 'pt', 'ru', 'zh-Hant', 'zh-Hans'];
const ABNORMAL_LANGUAGES = ['de', 'en', 'es', 'fr', 'ja', 'ko', 'pt', 'ru'];
// The languages that have their own dungeon names; the others read the English file
// at once rather than asking for a file the page does not carry.
const DUNGEON_LANGUAGES = ['en', 'ko', 'zh-Hans', 'zh-Hant'];
const I18N_ATTRIBUTES = [
  ['data-i18n', null],
  ['data-i18n-tip', 'data-tip'],
  ['data-i18n-title', 'title'],
  ['data-i18n-placeholder', 'placeholder'],
  ['data-i18n-aria-label', 'aria-label'],
];

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const nonBlank = (v) => (typeof v === 'string' && v.trim() !== '' ? v : '');

function parseDictionary(text) {
  try {
    const value = JSON.parse(text);
    return isPlainObject(value) ? value : {};
  } catch (err) {
    return {};
  }
}

function readViaXhr(url) {
  return new Promise((resolve) => {
    try {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', url, true);
      xhr.responseType = 'arraybuffer';
      xhr.onload = () => {
        if (xhr.status && xhr.status !== 200) return resolve({});
        resolve(parseDictionary(new TextDecoder('utf-8').decode(xhr.response)));
      };
      xhr.onerror = () => resolve({});
      xhr.send(null);
    } catch (err) {
      resolve({});
    }
  });
}

// One dictionary file; every failure reads as an empty object.
async function loadJson(relPath) {
  const url = new URL(relPath, document.baseURI).href;
  try {
    const response = await fetch(url, { cache: 'no-store' });
    if (response.ok || response.status === 0) {
      const value = parseDictionary(new TextDecoder('utf-8').decode(await response.arrayBuffer()));
      if (Object.keys(value).length) return value;
    }
  } catch (err) {
    // try the next way
  }
  const viaXhr = await readViaXhr(url);
  if (Object.keys(viaXhr).length) return viaXhr;
  const bridge = window.javaBridge;
  if (bridge && typeof bridge.readResource === 'function') {
    const text = bridge.readResource(`/${relPath.replace(/^\.\//, '').replace(/^\/+/, '')}`);
    if (typeof text === 'string') return parseDictionary(text);
  }
  return {};
}

// The first of the browser's preferred languages that the page has, matched by its
// primary subtag (Chinese by script or region); none for a C or POSIX locale, an
// empty or an unknown tag.
function browserLanguage(supported) {
  const nav = window.navigator || {};
  const tags = [...(Array.isArray(nav.languages) ? nav.languages : []), nav.language];
  for (const tag of tags) {
    const parts = String(tag ?? '').trim().toLowerCase().split(/[-_.@]/);
    let match = null;
    if (parts[0] === 'zh') {
      match = parts.some((p) => ['hant', 'tw', 'hk', 'mo'].includes(p)) ? 'zh-Hant' : 'zh-Hans';
    } else if (parts[0]) {
      match = supported.find((language) => language.toLowerCase() === parts[0]) || null;
    }
    if (match && supported.includes(match)) return match;
  }
  return null;
}

function createI18n({
  defaultLanguage = 'en',
  storageKey = 'dpsMeter.language',
  supportedLanguages = I18N_LANGUAGES,
} = {}) {
  let requested = defaultLanguage;
  let loaded = null;
  let pending = null; // {language, promise}
  let requestCounter = 0;
  let dicts = { ui: {}, skills: {}, npcs: {}, dungeons: {} };
  let multiTierDungeons = null;
  const abnormalLoads = new Map();
  const listeners = new Set();

  const normalize = (language) => (supportedLanguages.includes(language) ? language : defaultLanguage);
  const isSettingsView = () => window.QX_VIEW === 'settings';
  // Only the details window shows skill names (the overlay's hover card gets them from
  // the host), and the skill table is the largest: the others leave it unread.
  const kindsOfView = () => {
    if (isSettingsView()) return ['ui'];
    if (window.QX_VIEW === 'main' || window.QX_VIEW === 'history') return ['ui', 'npcs', 'dungeons'];
    return ['ui', 'skills', 'npcs', 'dungeons'];
  };

  function readStoredLanguage() {
    const bridge = window.javaBridge;
    let value = null;
    try {
      if (bridge && typeof bridge.getSetting === 'function') value = bridge.getSetting(storageKey);
    } catch (err) {
      value = null;
    }
    if (value == null) {
      try {
        value = window.localStorage.getItem(storageKey);
      } catch (err) {
        value = null;
      }
    }
    return value;
  }

  function lookup(key) {
    let node = dicts.ui;
    for (const part of String(key).split('.')) {
      if (!isPlainObject(node) || !(part in node)) return undefined;
      node = node[part];
    }
    return node;
  }

  function t(key, fallback = '') {
    const value = lookup(key);
    return typeof value === 'string' ? value : fallback;
  }

  function fill(template, vars) {
    return template.replace(/\{([A-Za-z0-9_]+)\}/g, (_, name) => {
      const v = vars ? vars[name] : undefined;
      return v === undefined || v === null ? '' : String(v);
    });
  }

  function format(key, vars = null, fallback = '') {
    const template = t(key, '');
    if (template) return fill(template, vars);
    return typeof fallback === 'string' ? fill(fallback, vars) : fallback;
  }

  function applyToDocument() {
    for (const [attr, target] of I18N_ATTRIBUTES) {
      document.querySelectorAll(`[${attr}]`).forEach((el) => {
        const key = el.getAttribute(attr);
        const current = target ? el.getAttribute(target) : el.textContent;
        const text = t(key, current || '');
        if (!text || text === current) return;
        if (target) el.setAttribute(target, text);
        else el.textContent = text;
      });
    }
  }

  function apply(language) {
    document.documentElement.setAttribute('lang', language);
    applyToDocument();
    for (const listener of [...listeners]) {
      try {
        listener(language);
      } catch (err) {
        console.warn('[i18n] language listener failed:', err);
      }
    }
  }

  async function loadKind(kind, language) {
    if (kind === 'dungeons' && !DUNGEON_LANGUAGES.includes(language)) return loadJson('./i18n/dungeons/en.json');
    const dict = await loadJson(`./i18n/${kind}/${language}.json`);
    if (Object.keys(dict).length || language === 'en') return dict;
    return loadJson(`./i18n/${kind}/en.json`);
  }

  function setLanguage(language, { persist = true } = {}) {
    const next = normalize(language);
    requested = next;
    if (persist) {
      const bridge = window.javaBridge;
      try {
        if (bridge && typeof bridge.setSetting === 'function') bridge.setSetting(storageKey, next);
      } catch (err) {
        console.warn('[i18n] storing the language failed:', err);
      }
      try {
        window.localStorage.setItem(storageKey, next);
      } catch (err) {
        // local storage is only a mirror
      }
    }
    if (pending && pending.language === next) return pending.promise;
    const request = ++requestCounter;
    pending = null;
    if (next === loaded) {
      apply(next);
      return Promise.resolve(next);
    }
    const kinds = kindsOfView();
    const promise = Promise.all(kinds.map((kind) => loadKind(kind, next))).then((tables) => {
      if (request !== requestCounter) return requested;
      pending = null;
      const fresh = { ui: {}, skills: {}, npcs: {}, dungeons: {} };
      kinds.forEach((kind, i) => { fresh[kind] = tables[i]; });
      dicts = fresh;
      multiTierDungeons = null;
      loaded = next;
      apply(next);
      return next;
    }, (err) => {
      if (request === requestCounter) pending = null;
      throw err;
    });
    pending = { language: next, promise };
    return promise;
  }

  async function init() {
    if (isSettingsView() && window.qxSettingsReady) {
      try {
        await window.qxSettingsReady;
      } catch (err) {
        // go on with what is stored locally
      }
    }
    // Nothing stored yet: the browser's language when the page has it, else the default.
    const stored = readStoredLanguage();
    const blank = stored == null || String(stored).trim() === '';
    return setLanguage(blank ? browserLanguage(supportedLanguages) || defaultLanguage : stored, { persist: false });
  }

  function getSkillName(code, fallback = '') {
    const own = nonBlank(dicts.skills[String(code)]);
    if (own) return own;
    const n = Number(code);
    if (Number.isInteger(n) && n >= 3000000 && n <= 3099999) {
      const theostone = nonBlank(dicts.skills[String(n * 10 + 1)]);
      if (theostone) return theostone;
    }
    return fallback;
  }

  function npcEntry(id) {
    return dicts.npcs[String(id)];
  }

  function getNpcName(id, fallback = '') {
    const entry = npcEntry(id);
    if (typeof entry === 'string') return nonBlank(entry) || fallback;
    if (isPlainObject(entry)) return nonBlank(entry.name) || fallback;
    return fallback;
  }

  function getNpcLevel(id) {
    const entry = npcEntry(id);
    if (!isPlainObject(entry) || entry.tier == null || entry.dungeonId == null) return '';
    if (!multiTierDungeons) {
      const tiers = new Map();
      for (const npc of Object.values(dicts.npcs)) {
        if (!isPlainObject(npc) || npc.tier == null || npc.dungeonId == null) continue;
        if (!tiers.has(npc.dungeonId)) tiers.set(npc.dungeonId, new Set());
        tiers.get(npc.dungeonId).add(npc.tier);
      }
      multiTierDungeons = new Set([...tiers].filter(([, set]) => set.size > 1).map(([d]) => d));
    }
    return multiTierDungeons.has(entry.dungeonId) ? String(entry.tier) : '';
  }

  function getNpcCategory(id) {
    const entry = npcEntry(id);
    return isPlainObject(entry) && entry.category != null ? String(entry.category) : '';
  }

  function dungeonEntry(id) {
    const entry = dicts.dungeons[String(id)];
    return isPlainObject(entry) ? entry : null;
  }

  function getDungeonName(id) {
    const entry = dungeonEntry(id);
    return entry && typeof entry.name === 'string' ? entry.name : '';
  }

  function getDungeonDifficulty(id) {
    const entry = dungeonEntry(id);
    if (!entry) return null;
    const num = Number(id);
    const n = num % 10;
    const group = num - n;
    let inGroup = 0;
    for (const key of Object.keys(dicts.dungeons)) {
      const k = Number(key);
      if (k - (k % 10) === group) inGroup++;
    }
    if (inGroup >= 9) {
      const label = format('dungeon.difficulty.level', { n });
      return label ? { key: 'level', label } : null;
    }
    const key = entry.difficulty || { 1: 'exploration', 2: 'normal', 3: 'hard' }[n];
    if (!key) return null;
    const label = t(`dungeon.difficulty.${key}`, '');
    return label ? { key, label } : null;
  }

  function getDungeonLabel(id) {
    const name = getDungeonName(id);
    if (!name) return '';
    const tier = getDungeonDifficulty(id);
    return tier ? `${name} (${tier.label})` : name;
  }

  function loadAbnormalNames() {
    const native = ABNORMAL_LANGUAGES.includes(requested);
    const fileLanguage = native ? requested : 'en';
    if (!abnormalLoads.has(fileLanguage)) abnormalLoads.set(fileLanguage, loadKind('abnormals', fileLanguage));
    return abnormalLoads.get(fileLanguage).then((names) => ({ names, native }));
  }

  return {
    init,
    setLanguage,
    t,
    format,
    getSkillName,
    getNpcName,
    getNpcLevel,
    getNpcCategory,
    getDungeonName,
    getDungeonDifficulty,
    getDungeonLabel,
    loadAbnormalNames,
    getLanguage: () => requested,
    onChange(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

const i18n = createI18n();
window.i18n = i18n;
