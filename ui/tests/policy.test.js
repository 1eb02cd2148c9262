import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startBrowser } from './support/harness.js';
import { productionPolicyHeader } from './support/server.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const directives = (header) => Object.fromEntries(header.split('; ').map((d) => {
  const [name, ...sources] = d.split(' ');
  return [name, sources];
}));

test('the page is served as the desktop host serves it', async () => {
  const policy = productionPolicyHeader();
  const get = async (p) => {
    const res = await fetch(`${browser.origin}${p}`);
    return { status: res.status, type: res.headers.get('content-type'), csp: res.headers.get('content-security-policy'), body: await res.text() };
  };
  const page = await get('/');
  assert.equal(page.csp, policy);
  const d = directives(policy);
  assert.equal(d['connect-src'].length, 4);
  assert.deepEqual(d['style-src'], ["'self'", "'unsafe-inline'"]);
  assert.equal(d['script-src'].slice(0, 2).join(' '), "'self' 'unsafe-hashes'");
  assert.match(page.body, /<link rel="stylesheet" href="\/assets\/index-[0-9a-f]{8}\.css">/);
  assert.equal((await get('/src/js/core.js?v=2018a')).body, (await get('/src/js/core.js')).body);
  const missing = await get('/i18n/ui/xx.json');
  assert.deepEqual([missing.status, missing.csp, missing.body], [200, policy, page.body]);
});

test('inline handlers run only with their exact text; other origins are refused', async () => {
  const win = await browser.openWindow('main', { allowErrors: [/^\[policy\]/, /Content Security Policy/] });
  await win.started();
  await win.waitFor(() => [...document.querySelectorAll('link[href^="/vendor/fonts/"]')].every((l) => l.media === 'all'));
  const got = await win.page.evaluate(async () => {
    const violations = [];
    window.__violations = violations;
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const img = (handler) => new Promise((resolve) => {
      const el = document.createElement('img');
      el.setAttribute('onerror', handler);
      // The handler attribute's listener runs before this one.
      el.addEventListener('error', () => resolve(el.style.display));
      el.src = '/no-such-image.png';
      document.body.appendChild(el);
    });
    const exact = await img("this.style.display='none'");
    const altered = await img("this.style.display='none' ");
    let fetched = 'yes';
    try {
      await fetch('https://example.org/latest-v2.json');
    } catch (err) {
      fetched = 'refused';
    }
    return { exact, altered, fetched };
  });
  assert.deepEqual(got, { exact: 'none', altered: '', fetched: 'refused' });
  await win.waitFor(() => window.__violations.length >= 2);
  assert.deepEqual(await win.page.evaluate(() => window.__violations), ['script-src-attr', 'connect-src']);
  assert.deepEqual(win.errors, []);
  await win.close();
});
