import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startBrowser } from './support/harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const BRIDGE_START = ['build_features', 'is_capture_suspended', 'get_app_version', 'get_settings',
  'get_aion2_window_title', 'get_capture_status'];
const ORDER = {
  main: [...BRIDGE_START, 'get_available_devices', 'get_fight_history', 'default_screenshot_folder', 'debug_status'],
  details: [...BRIDGE_START, 'get_available_devices', 'get_fight_history', 'default_screenshot_folder', 'debug_status'],
  history: [...BRIDGE_START, 'get_available_devices', 'get_fight_history', 'default_screenshot_folder', 'debug_status'],
  settings: [...BRIDGE_START, 'debug_status'],
};

for (const [view, expected] of Object.entries(ORDER)) {
  test(`start-up requests of the ${view} window come first and in order`, async () => {
    const win = await browser.openWindow(view);
    await win.started();
    const cmds = (await win.invokes()).map((c) => c.cmd);
    assert.deepEqual(cmds.slice(0, expected.length), expected);
    const listens = (await win.calls()).filter((c) => c.listen).map((c) => c.listen);
    assert.equal(listens.includes('dps-update'), view !== 'settings');
    assert.ok(listens.includes('setting-changed'));
    await win.close();
  });
}
