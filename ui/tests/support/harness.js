// Shared set-up of the page tests: Debian's chromium through playwright-core, the
// built page served as the desktop host serves it, a fake host per window, the
// page's clock under the test's control, and failure on any page error, console
// error or policy violation.
//
//   const browser = await startBrowser();            // once per test file (before)
//   const win = await browser.openWindow('main', {settings: {...}, answers: {...}});
//   await win.started();                             // start-up ran to its end
//   win.invokes('get_settings'); await win.emit('dps-update', snapshot);
//   await win.clock.runFor(3000);                    // the page's timers (paused until then)
//   await win.screenshot('main-start');              // ui/tests/artifacts/main-start.png, dark backdrop
//   await win.close();                               // throws on collected errors
//   await browser.close();                           // after
//   const host = browser.sharedHost({settings});     // one back end for several windows:
//   browser.openWindow('main', {host}); browser.openWindow('settings', {host});
//   await host.idle();                               // every setting-changed delivered
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { DEFAULT_ANSWERS, WINDOWS, installFakeHost } from './fakeHost.js';
import { startServer } from './server.js';

export const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../artifacts');
const CHROMIUM = process.env.QX_CHROMIUM || '/usr/bin/chromium';
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
// The runner gives up on a file past its limit (scripts/test-page.sh) but leaves the file's
// process running, and waits for it: one stuck in the browser (seen once on two loaded cores,
// with no browser left) held the whole suite. Past the limit the process ends itself.
const FILE_LIMIT_MS = Number(process.env.QX_PAGE_FILE_LIMIT_MS) || 300000;
setTimeout(() => {
  console.error(`page test file still running ${FILE_LIMIT_MS / 1000 + 30} s after it started: ended`);
  process.exit(1);
}, FILE_LIMIT_MS + 30000).unref();
// The wall clock of every page at load, standing still: 2026-01-02 03:04:05 UTC.
export const START_TIME = Date.UTC(2026, 0, 2, 3, 4, 5);

export async function startBrowser() {
  const server = await startServer();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qx-page-test-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport: { width: 400, height: 300 },
  });
  for (const p of context.pages()) await p.close();
  return {
    origin: server.origin,
    context,
    openWindow: (view, options) => openWindow(context, server.origin, view, options),
    sharedHost,
    async close() {
      await context.close();
      await server.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// One settings store for several windows, as the back end keeps it: a changed value
// is sent back as setting-changed to every window of the group, the sender included.
function sharedHost({ settings = {} } = {}) {
  const store = { ...settings };
  const pages = [];
  let pending = Promise.resolve();
  const echo = (change) => {
    const open = pages.filter((p) => !p.isClosed());
    pending = pending.then(() => Promise.all(open.map((p) =>
      p.evaluate((c) => window.__fakeHost.emit('setting-changed', c), change).catch(() => {}))));
  };
  const commands = {
    get_settings: () => ({ ...store }),
    update_settings: ({ key, value }) => {
      const changed = store[key] !== value;
      store[key] = value;
      if (changed) echo({ key, value });
      return null;
    },
    set_language: ({ language }) => {
      store['dpsMeter.language'] = language;
      return null;
    },
    clear_settings: () => {
      for (const k of Object.keys(store)) delete store[k];
      return null;
    },
  };
  return {
    store,
    async attach(page) {
      pages.push(page);
      await page.exposeBinding('__qxSharedHost', (_source, cmd, args) => commands[cmd](args || {}));
    },
    // Resolves when every echo sent so far has reached its windows; a change that
    // keeps coming back (each echo written again) fails here instead of hanging.
    async idle(ms = 20000) {
      const deadline = Date.now() + ms;
      let seen;
      do {
        if (Date.now() > deadline) throw new Error(`setting echoes still coming after ${ms} ms: a change is written back again and again`);
        seen = pending;
        await seen;
      } while (seen !== pending);
    },
  };
}

// Opens one window of the page. Options: settings (the back end's store),
// storage (local storage before load), keepStorage (start from what earlier windows left), answers (command → answer, {reject: text}
// {pending: true}, {nothing: true} (resolves undefined) or {deferred: true} with win.settle), echoSettings (send setting-changed back like the back end,
// default true), startup (window start-up flags), label, query (added to the page address), viewport, allowErrors
// (RegExps of console errors and page errors that the test expects), abort (request paths that fail to load),
// initScript ([fn, arg] run in the page after the fake host is installed, before the page's scripts),
// host (a sharedHost whose store and echoes replace this window's own).
async function openWindow(context, origin, view, options = {}) {
  const kind = WINDOWS[view];
  if (!kind) throw new Error(`unknown window kind ${view}`);
  const page = await context.newPage();
  if (options.viewport) await page.setViewportSize(options.viewport);
  const errors = [];
  const allow = options.allowErrors || [];
  const requests = [];
  page.on('request', (req) => requests.push(new URL(req.url()).pathname));
  page.on('pageerror', (err) => {
    if (!allow.some((re) => re.test(err.message))) errors.push(`pageerror: ${err.message}`);
  });
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !allow.some((re) => re.test(msg.text()))) errors.push(`console.error: ${msg.text()}`);
  });
  // The page's clock stands still: its timers fire only when the test moves it on.
  await page.clock.install({ time: START_TIME - 1000 });
  await page.clock.pauseAt(START_TIME);
  const config = {
    label: options.label || kind.label,
    view: 'view' in options ? options.view : kind.view,
    startup: { loadsHidden: false, reusesSettings: false, ...(options.startup || {}) },
    answers: { ...DEFAULT_ANSWERS, ...(options.answers || {}) },
    settings: options.settings || {},
    echoSettings: options.echoSettings !== false,
    shared: Boolean(options.host),
  };
  if (options.host) await options.host.attach(page);
  await page.addInitScript(installFakeHost, config);
  // A test's own stand-in for parts of the back end, run after the fake host is in place.
  if (options.initScript) await page.addInitScript(options.initScript[0], options.initScript[1]);
  // Local storage is shared by the windows of one browser, as in the web view: a window
  // starts from an empty one unless keepStorage says it follows an earlier window.
  await page.addInitScript(({ pairs, keep }) => {
    if (window.top !== window || sessionStorage.getItem('__qxSeeded')) return;
    sessionStorage.setItem('__qxSeeded', '1');
    if (!keep) localStorage.clear();
    for (const [k, v] of Object.entries(pairs)) localStorage.setItem(k, v);
  }, { pairs: options.storage || {}, keep: Boolean(options.keepStorage) });
  for (const blocked of options.abort || []) await page.route(`${origin}${blocked}*`, (route) => route.abort());
  await page.goto(`${origin}/index.html${options.query || ''}`, { waitUntil: 'domcontentloaded' });

  const win = {
    page,
    errors,
    requests, // paths the page asked the server for, in order
    clock: page.clock,
    // Resolves once the page's start-up ran to its end.
    started: () => page.waitForFunction(() => document.documentElement.dataset.qxStarted === 'true'),
    calls: () => page.evaluate(() => window.__fakeHost.calls),
    // The invokes so far, optionally only those of one command.
    async invokes(cmd) {
      const all = (await win.calls()).filter((c) => c.cmd);
      return cmd ? all.filter((c) => c.cmd === cmd) : all;
    },
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fakeHost.emit(e, p), [event, payload]),
    setAnswer: (cmd, answer) => page.evaluate(([c, a]) => window.__fakeHost.setAnswer(c, a), [cmd, answer]),
    store: () => (options.host ? Promise.resolve({ ...options.host.store })
      : page.evaluate(() => ({ ...window.__fakeHost.store }))),
    // For answers {deferred: true}: settle the oldest waiting call with {value} or {reject}.
    settle: (cmd, outcome) => page.evaluate(([c, o]) => window.__fakeHost.settle(c, o), [cmd, outcome]),
    // Waits until fn(arg) is true in the page.
    waitFor: (fn, arg) => page.waitForFunction(fn, arg),
    // The overlay is transparent: shoot it over a dark backdrop, as it stands over the game.
    async screenshot(name, { backdrop = '#1d2430' } = {}) {
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      const file = path.join(ARTIFACTS, `${name}.png`);
      const restore = await page.evaluate((bg) => {
        const html = document.documentElement;
        const old = html.style.background;
        html.style.background = bg;
        return old;
      }, backdrop);
      await page.screenshot({ path: file });
      await page.evaluate((old) => { document.documentElement.style.background = old; }, restore);
      return file;
    },
    assertNoErrors() {
      assert.deepEqual(errors, [], `page ${view} reported errors`);
    },
    async close() {
      await page.close();
      win.assertNoErrors();
    },
  };
  return win;
}
