import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

describe('each window starts its view', () => {
  const cases = [
    { view: 'main', rootClass: null, panel: null },
    { view: 'details', rootClass: 'detailsWindow', panel: '.detailsPanel.open' },
    { view: 'history', rootClass: 'historyWindow', panel: '.historyPanel.open' },
    { view: 'settings', rootClass: 'settingsWindow', panel: '.settingsPanel.isOpen' },
  ];
  for (const c of cases) {
    test(c.view, async () => {
      const win = await browser.openWindow(c.view);
      await win.started();
      const state = await win.page.evaluate(() => ({
        view: window.QX_VIEW,
        classes: [...document.documentElement.classList],
        offline: document.documentElement.classList.contains('qx-offline'),
        icons: document.querySelectorAll('svg.lucide').length,
        leftIcons: document.querySelectorAll('i[data-lucide]').length,
        app: window._dpsApp === window.dpsApp,
      }));
      assert.equal(state.view, c.view);
      assert.ok(state.app, 'the started application object is the page instance');
      assert.equal(state.leftIcons, 0, 'every icon element became an inline icon');
      for (const v of ['detailsWindow', 'historyWindow', 'settingsWindow']) {
        assert.equal(state.classes.includes(v), v === c.rootClass, v);
      }
      if (c.panel) assert.equal(await win.page.locator(c.panel).count(), 1);
      if (c.view === 'settings') {
        assert.equal(await win.page.locator('.meter > :not(.settingsPanel)').count(), 0, 'settings form stands alone');
      }
      await win.screenshot(`start-${c.view}`);
      await win.close();
    });
  }
});
