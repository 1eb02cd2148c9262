// The built interface dictionaries: every language is translated, keeps the
// English placeholders and line breaks, and has exactly its own set of keys.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { mergeUiDictionaries } from '../build.mjs';

const UI = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const DIST = path.join(UI, 'dist/i18n/ui');

const LANGUAGES = ['en', 'de', 'es', 'fr', 'ja', 'ko', 'pt', 'ru', 'zh-Hant', 'zh-Hans'];
// The texts each language leaves out: the caller's fallback shows there.
const UPLOAD = ['history.uploadTip', 'history.uploadOpen', 'history.uploadWorking', 'history.uploadDonePublic',
  'history.uploadDonePrivate', 'settings.account.autoUpload', 'settings.account.autoUploadHint'];
const HOVER = ['details.hoverTooltip.loading', 'details.hoverTooltip.empty', 'details.hoverTooltip.error'];
const GAPS = {
  en: [], ru: UPLOAD, ko: HOVER, 'zh-Hans': HOVER, 'zh-Hant': HOVER,
  de: [...UPLOAD, ...HOVER], es: [...UPLOAD, ...HOVER], fr: [...UPLOAD, ...HOVER],
  ja: [...UPLOAD, ...HOVER], pt: [...UPLOAD, ...HOVER],
};

function flatten(obj, prefix = '', out = {}) {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === 'object') flatten(v, key, out);
    else out[key] = v;
  }
  return out;
}

const read = (lang) => flatten(JSON.parse(fs.readFileSync(path.join(DIST, `${lang}.json`), 'utf8')));
const placeholders = (text) => (text.match(/\{[A-Za-z0-9_]+\}/g) || []).sort();
const lineBreaks = (text) => text.split('\n').length - 1;

const en = read('en');

test('the built files are the ten languages', () => {
  assert.deepEqual(fs.readdirSync(DIST).filter((f) => f.endsWith('.json')).sort(),
    LANGUAGES.map((l) => `${l}.json`).sort());
  assert.ok(Object.keys(en).length > 300, 'English holds the whole interface');
  for (const [key, text] of Object.entries(en)) assert.equal(typeof text, 'string', key);
});

describe('every language but English', () => {
  for (const lang of LANGUAGES.filter((l) => l !== 'en')) {
    describe(lang, () => {
      const dict = read(lang);

      test('holds exactly the English keys less its own gaps', () => {
        const expected = Object.keys(en).filter((k) => !GAPS[lang].includes(k));
        const missing = expected.filter((k) => !(k in dict));
        assert.deepEqual(missing, [], `${lang} lacks texts: add them to its block in ui/i18n/ui/<group>.json`);
        assert.deepEqual(Object.keys(dict).sort(), expected.sort());
      });

      test('keeps the placeholders and line breaks of every English text', () => {
        const wrong = Object.keys(dict).filter((k) => typeof dict[k] !== 'string'
          || placeholders(dict[k]).join() !== placeholders(en[k]).join() || lineBreaks(dict[k]) !== lineBreaks(en[k])
          || (dict[k].trim() === '' && en[k].trim() !== ''));
        assert.deepEqual(wrong.map((k) => `${k}: ${JSON.stringify(dict[k])}`), []);
      });

      test('is translated: at least 85 % of the texts with a letter differ from English', () => {
        const worded = Object.keys(dict).filter((k) => /\p{L}/u.test(en[k]));
        const same = worded.filter((k) => dict[k] === en[k]);
        const share = (worded.length - same.length) / worded.length;
        assert.ok(share >= 0.85, `${lang}: only ${(share * 100).toFixed(1)} % translated; as in English: ${same.join(', ')}`);
      });
    });
  }
});

describe('the build of the dictionaries', () => {
  // Two groups in every language; the upload text only where a language has it.
  const groups = () => {
    const header = {};
    const history = {};
    for (const lang of LANGUAGES) {
      header[lang] = { title: 'Velmor', display: { dps: 'DPS', total: lang === 'en' ? 'DMG' : `DMG ${lang}` } };
      history[lang] = { title: `History ${lang}` };
      if (!GAPS[lang].includes('history.uploadTip')) history[lang].uploadTip = `Upload ${lang}`;
    }
    header.de.display.total = 'SCHADEN';
    history.de.title = 'Verlauf';
    return { header, history };
  };
  test('a complete one builds, gaps left out', () => {
    const built = mergeUiDictionaries(groups());
    assert.deepEqual(built.de, { header: { title: 'Velmor', display: { dps: 'DPS', total: 'SCHADEN' } }, history: { title: 'Verlauf' } });
    assert.deepEqual(built.ko.history, { title: 'History ko', uploadTip: 'Upload ko' });
  });
  test('leaves out a text a language lacks: no English text stands in for it', () => {
    const g = groups();
    delete g.header.de.display.total;
    assert.deepEqual(mergeUiDictionaries(g).de.header, { title: 'Velmor', display: { dps: 'DPS' } });
  });
  const faults = [
    ['a key English lacks', (g) => { g.history.de.extra = 'x'; }, /de has extra, which en lacks/],
    ['a key the language leaves out', (g) => { g.history.de.uploadTip = 'Hochladen'; }, /de has uploadTip, which it leaves out/],
  ];
  for (const [name, spoil, message] of faults) {
    test(name, () => {
      const g = groups();
      spoil(g);
      assert.throws(() => mergeUiDictionaries(g), message);
    });
  }
});
