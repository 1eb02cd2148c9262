// A command the host never answers: an error the page handles, not a text it parses.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
// The host object the desktop host installs in every page before its first script.
const HOST_OBJECT = fs.readFileSync(path.join(HERE, '../../src/platform/linux/desktop/gtk/host_object.js'), 'utf8');

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

describe('the host object reads what the web view\'s channel gives back', () => {
  const cases = [
    // the channel's reply, what invoke gives: {ok} or {rejected}
    ['an answer', '{"ok":{"online":false}}', { ok: { online: false } }],
    ['a null answer', '{"ok":null}', { ok: null }],
    ['an error', '{"err":"unknown command: x"}', { rejected: 'unknown command: x' }],
    // The engine's own reply to a message whose reply was dropped.
    ['no reply at all', undefined, { rejected: 'no answer from the host to build_features' }],
    ['the text undefined', 'undefined', { rejected: 'unreadable answer from the host to build_features' }],
    ['a text of no object', 'null', { rejected: 'unreadable answer from the host to build_features' }],
  ];
  for (const [label, reply, want] of cases) {
    test(label, async () => {
      const page = await browser.context.newPage();
      const errors = [];
      page.on('pageerror', (err) => errors.push(err.message));
      try {
        await page.goto('about:blank');
        const got = await page.evaluate(([script, answer]) => {
          const sent = [];
          const post = (text) => { sent.push(JSON.parse(text)); return Promise.resolve(answer); };
          window.webkit = { messageHandlers: { qx: { postMessage: post } } };
          // The script as the host runs it: an expression called with the window's label,
          // its allowed operations and the channel's name.
          (0, eval)(`(${script})`)('main', ['event:listen'], 'qx');
          return window.__QX_HOST__.invoke('build_features', {})
            .then((ok) => ({ ok }), (rejected) => ({ rejected: String(rejected) }))
            .then((out) => ({ out, sent }));
        }, [HOST_OBJECT, reply]);
        assert.deepEqual(got.out, want);
        assert.deepEqual(got.sent, [{ kind: 'invoke', cmd: 'build_features', args: {} }]);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });
  }
});

describe('the page starts when the host answers nothing to its first reads', () => {
  test('build_features and get_settings without an answer: warnings that say so, the stored settings kept', async () => {
    const win = await browser.openWindow('main', {
      answers: { build_features: { nothing: true }, get_settings: { nothing: true } },
      storage: { 'dpsMeter.language': 'en', 'dpsMeter.showLockBtn': 'true' },
      initScript: [() => {
        window.__warned = [];
        const warn = console.warn;
        console.warn = (...args) => { window.__warned.push(args.map(String).join(' ')); warn.apply(console, args); };
      }],
    });
    await win.started();
    await win.clock.runFor(500);
    const warned = (await win.page.evaluate(() => window.__warned)).filter((w) => /build_features|get_settings/.test(w));
    assert.deepEqual(warned, ['[bridge] build_features failed: no answer from the host to build_features',
      '[bridge] get_settings failed: no answer from the host to get_settings']);
    const said = await win.page.evaluate(() => window.__fakeHost.calls.filter((c) => c.cmd).map((c) => c.cmd));
    assert.ok(said.includes('build_features') && said.includes('get_settings'), said.join(' '));
    assert.equal(await win.page.evaluate(() => getComputedStyle(document.querySelector('.lockBtn')).display !== 'none'), true,
      'the stored settings of the last run stand');
    await win.close();
  });
});
