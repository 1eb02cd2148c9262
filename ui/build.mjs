// Builds the page into ui/dist with the layout of its request paths: the desktop
// host embeds dist as it is, and the test server serves it the same way.
// Needs only node and the packages of package-lock.json (no network).
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { INLINE_HANDLERS, developmentPolicy, hashSource, headerText, productionPolicy } from './policy.mjs';

const UI = path.dirname(fileURLToPath(import.meta.url));
const DIST = path.join(UI, 'dist');
const MODULES = path.join(UI, 'node_modules');

// Languages of the interface dictionaries, in the order of the language list.
export const LANGUAGES = ['en', 'de', 'es', 'fr', 'ja', 'ko', 'pt', 'ru', 'zh-Hant', 'zh-Hans'];
// Texts that a language's dictionary leaves out on purpose (the caller's fallback shows there).
const ONLINE_UPLOAD_KEYS = ['history.uploadTip', 'history.uploadOpen', 'history.uploadWorking',
  'history.uploadDonePublic', 'history.uploadDonePrivate', 'settings.account.autoUpload', 'settings.account.autoUploadHint'];
const HOVER_KEYS = ['details.hoverTooltip.loading', 'details.hoverTooltip.empty', 'details.hoverTooltip.error'];
const ABSENT = {
  ru: ONLINE_UPLOAD_KEYS,
  ko: HOVER_KEYS, 'zh-Hans': HOVER_KEYS, 'zh-Hant': HOVER_KEYS,
  de: [...ONLINE_UPLOAD_KEYS, ...HOVER_KEYS], es: [...ONLINE_UPLOAD_KEYS, ...HOVER_KEYS],
  fr: [...ONLINE_UPLOAD_KEYS, ...HOVER_KEYS], ja: [...ONLINE_UPLOAD_KEYS, ...HOVER_KEYS],
  pt: [...ONLINE_UPLOAD_KEYS, ...HOVER_KEYS],
};

// Scripts made of several section files: one served file each, sections in name order.
// The bridge is one self-contained block, so its sections share one function scope.
const SECTIONED_SCRIPTS = {
  hostBridge: { wrap: true },
  core: { wrap: false },
};

// Images of /assets/ that /src/assets/ does not carry.
const NOT_IN_SRC_ASSETS = new Set(['discord-presence.png', '권성.png']);

const sortedDir = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []);

function write(rel, data) {
  const file = path.join(DIST, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, data);
}

function copy(from, rel) {
  write(rel, fs.readFileSync(from));
}

function sortKeys(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return value;
  const out = {};
  for (const k of Object.keys(value).sort()) out[k] = sortKeys(value[k]);
  return out;
}

const pretty = (value) => `${JSON.stringify(sortKeys(value), null, 2)}\n`;

function contentHash(data) {
  return createHash('sha256').update(data).digest('hex').slice(0, 8);
}

function buildScripts() {
  const jsDir = path.join(UI, 'src/js');
  for (const name of sortedDir(jsDir)) {
    const full = path.join(jsDir, name);
    if (fs.statSync(full).isDirectory()) {
      const spec = SECTIONED_SCRIPTS[name];
      if (!spec) throw new Error(`unknown script folder src/js/${name}`);
      const parts = sortedDir(full).filter((f) => f.endsWith('.js')).map((f) => {
        const text = fs.readFileSync(path.join(full, f), 'utf8');
        return `// ---- ${name}/${f}\n${text.endsWith('\n') ? text : `${text}\n`}`;
      });
      const body = parts.join('');
      write(`src/js/${name}.js`, spec.wrap ? `(function () {\n'use strict';\n${body}})();\n` : body);
    } else if (name.endsWith('.js')) {
      copy(full, `src/js/${name}`);
    }
  }
}

function buildStyleSheet() {
  const cssDir = path.join(UI, 'assets/css');
  const text = sortedDir(cssDir).filter((f) => f.endsWith('.css'))
    .map((f) => `/* ---- ${f} */\n${fs.readFileSync(path.join(cssDir, f), 'utf8')}`).join('\n');
  const name = `index-${contentHash(text)}.css`;
  write(`assets/${name}`, text);
  return name;
}

function buildImages() {
  const dir = path.join(UI, 'assets');
  for (const name of sortedDir(dir)) {
    const full = path.join(dir, name);
    if (fs.statSync(full).isDirectory()) continue;
    copy(full, `assets/${name}`);
    if (!NOT_IN_SRC_ASSETS.has(name)) copy(full, `src/assets/${name}`);
  }
}

function buildMarkup(styleName) {
  let html = fs.readFileSync(path.join(UI, 'index.html'), 'utf8');
  html = html.replace(/<!-- @partial (\w+) -->/g, (_, name) =>
    fs.readFileSync(path.join(UI, 'partials', `${name}.html`), 'utf8').trim());
  html = html.replace(/<!--#[\s\S]*?-->\s*/g, '');
  if (!html.includes('href="/assets/index.css"')) throw new Error('index.html lost its style sheet link');
  html = html.replace('href="/assets/index.css"', `href="/assets/${styleName}"`);
  if (/<script(?![^>]*\ssrc=)[^>]*>/i.test(html)) throw new Error('index.html must not hold inline scripts');
  // Every inline handler must be one the policy admits by its hash.
  for (const m of html.matchAll(/\son[a-z]+\s*=\s*"([^"]*)"/gi)) {
    if (!INLINE_HANDLERS.includes(m[1])) throw new Error(`inline handler not in the policy: ${m[1]}`);
  }
  write('index.html', html);
}

// Interface dictionaries: one source file per group holding every language,
// so that each area of the page adds its keys in a file of its own.
function flatten(obj, prefix, out) {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === 'object') flatten(v, key, out);
    else out[key] = v;
  }
  return out;
}

function setPath(obj, dotted, value) {
  const keys = dotted.split('.');
  let node = obj;
  for (const k of keys.slice(0, -1)) node = node[k] ??= {};
  node[keys.at(-1)] = value;
}

export function mergeUiDictionaries(groups) {
  const byLang = Object.fromEntries(LANGUAGES.map((l) => [l, {}]));
  for (const [group, texts] of Object.entries(groups)) {
    const en = flatten(texts.en || {}, '', {});
    for (const lang of LANGUAGES) {
      const own = flatten(texts[lang] || {}, '', {});
      const absent = new Set(ABSENT[lang] || []);
      for (const key of Object.keys(own)) {
        if (!(key in en)) throw new Error(`ui/${group}: ${lang} has ${key}, which en lacks`);
      }
      for (const [key, text] of Object.entries(en)) {
        const full = `${group}.${key}`;
        if (absent.has(full)) continue;
        // English and Russian are complete; the others use English where they have no text.
        if (!(key in own) && lang === 'ru') throw new Error(`ui/${group}: ru lacks ${key}`);
        setPath(byLang[lang], full, key in own ? own[key] : text);
      }
    }
  }
  return byLang;
}

function buildDictionaries() {
  const uiDir = path.join(UI, 'i18n/ui');
  const groups = {};
  for (const f of sortedDir(uiDir).filter((n) => n.endsWith('.json'))) {
    groups[path.basename(f, '.json')] = JSON.parse(fs.readFileSync(path.join(uiDir, f), 'utf8'));
  }
  for (const [lang, dict] of Object.entries(mergeUiDictionaries(groups))) write(`i18n/ui/${lang}.json`, pretty(dict));
  // Name dictionaries and data tables are generated with the back end's game data.
  for (const kind of ['skills', 'npcs', 'abnormals', 'dungeons']) {
    const dir = path.join(UI, 'i18n', kind);
    for (const f of sortedDir(dir)) copy(path.join(dir, f), `i18n/${kind}/${f}`);
  }
  for (const f of sortedDir(path.join(UI, 'data'))) copy(path.join(UI, 'data', f), `data/${f}`);
}

function buildVendor() {
  copy(path.join(MODULES, 'lucide/dist/umd/lucide.min.js'), 'vendor/lucide.min.js');
  copy(path.join(MODULES, 'lucide/LICENSE'), 'vendor/LICENSE-lucide.txt');

  const pret = path.join(MODULES, 'pretendard/dist');
  copy(path.join(pret, 'web/variable/woff2/PretendardVariable.woff2'), 'vendor/fonts/pretendard/files/PretendardVariable.woff2');
  copy(path.join(pret, 'LICENSE.txt'), 'vendor/fonts/pretendard/LICENSE');
  write('vendor/fonts/pretendard/index.css', `@font-face {
  font-family: 'Pretendard';
  font-weight: 45 920;
  font-style: normal;
  font-display: swap;
  src: url('./files/PretendardVariable.woff2') format('woff2-variations');
}
`);

  for (const family of ['noto-sans-sc', 'noto-sans-tc']) {
    const pkg = path.join(MODULES, '@fontsource', family);
    // Only the WOFF2 files are served: drop the WOFF alternative of every face.
    const css = fs.readFileSync(path.join(pkg, '400.css'), 'utf8')
      .replace(/,\s*url\([^)]*\.woff\) format\('woff'\)/g, '');
    const files = [...css.matchAll(/url\(\.\/files\/([^)]+\.woff2)\)/g)].map((m) => m[1]);
    if (files.length < 100) throw new Error(`${family}: only ${files.length} subsets`);
    for (const f of files) copy(path.join(pkg, 'files', f), `vendor/fonts/${family}/files/${f}`);
    write(`vendor/fonts/${family}/index.css`, css);
    copy(path.join(pkg, 'LICENSE'), `vendor/fonts/${family}/LICENSE`);
  }
}

// The policy beside dist (not served): the header value of HTML responses.
function writePolicy() {
  const out = {
    production: headerText(productionPolicy()),
    development: headerText(developmentPolicy()),
    inlineHandlerHashes: INLINE_HANDLERS.map(hashSource),
  };
  fs.writeFileSync(path.join(UI, 'dist-policy.json'), `${JSON.stringify(out, null, 2)}\n`);
}

export function build() {
  fs.rmSync(DIST, { recursive: true, force: true });
  buildScripts();
  buildImages();
  buildMarkup(buildStyleSheet());
  buildDictionaries();
  buildVendor();
  writePolicy();
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  build();
  console.log(`page built into ${path.relative(process.cwd(), DIST) || '.'}`);
}
