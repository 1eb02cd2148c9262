// Shared set-up of the page tests: Debian's chromium through playwright-core, the
// built page served as the desktop host serves it, a fake host per window, the
// page's clock under the test's control, and failure on any page error, console
// error or policy violation.
//
//   const browser = await startBrowser();            // once per test file (before)
//   const win = await browser.openWindow('main', {settings: {...}, answers: {...}});
//   await win.started();                             // start-up ran to its end
//   win.invokes('get_settings'); await win.emit('dps-update', snapshot);
//   await win.clock.runFor(3000);                    // the page's timers
//   await win.screenshot('main-start');              // ui/tests/artifacts/main-start.png
//   await win.close();                               // throws on collected errors
//   await browser.close();                           // after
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
// A fixed wall clock for every page: 2026-01-02 03:04:05 UTC.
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
    async close() {
      await context.close();
      await server.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens one window of the page. Options: settings (the back end's store),
// storage (local storage before load), answers (command → answer, {reject: text}
// or {pending: true}), echoSettings (send setting-changed back like the back end,
// default true), label, query (added to the page address), viewport, allowErrors
// (RegExps of console errors that the test expects).
async function openWindow(context, origin, view, options = {}) {
  const kind = WINDOWS[view];
  if (!kind) throw new Error(`unknown window kind ${view}`);
  const page = await context.newPage();
  if (options.viewport) await page.setViewportSize(options.viewport);
  const errors = [];
  const allow = options.allowErrors || [];
  page.on('pageerror', (err) => errors.push(`pageerror: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !allow.some((re) => re.test(msg.text()))) errors.push(`console.error: ${msg.text()}`);
  });
  await page.clock.install({ time: START_TIME });
  const config = {
    label: options.label || kind.label,
    view: 'view' in options ? options.view : kind.view,
    startup: { loadsHidden: false, reusesSettings: false },
    answers: { ...DEFAULT_ANSWERS, ...(options.answers || {}) },
    settings: options.settings || {},
    echoSettings: options.echoSettings !== false,
  };
  await page.addInitScript(installFakeHost, config);
  if (options.storage) {
    await page.addInitScript((pairs) => {
      if (window.top !== window || sessionStorage.getItem('__qxSeeded')) return;
      sessionStorage.setItem('__qxSeeded', '1');
      localStorage.clear();
      for (const [k, v] of Object.entries(pairs)) localStorage.setItem(k, v);
    }, options.storage);
  } else {
    await page.addInitScript(() => {
      if (!sessionStorage.getItem('__qxSeeded')) {
        sessionStorage.setItem('__qxSeeded', '1');
        localStorage.clear();
      }
    });
  }
  await page.goto(`${origin}/index.html${options.query || ''}`);

  const win = {
    page,
    errors,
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
    store: () => page.evaluate(() => ({ ...window.__fakeHost.store })),
    // Waits until fn(arg) is true in the page.
    waitFor: (fn, arg) => page.waitForFunction(fn, arg),
    async screenshot(name) {
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      const file = path.join(ARTIFACTS, `${name}.png`);
      await page.screenshot({ path: file });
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
