// What a player meets on a first run: the header in every language and mode.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './support/harness.js';
import { pauseClock, push, text } from './support/meterPage.js';
import { bossFight, players, snapshot } from './support/snapshots.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const LANGUAGES = ['en', 'de', 'es', 'fr', 'ja', 'ko', 'pt', 'ru', 'zh-Hant', 'zh-Hans'];
const dictionary = (group) => JSON.parse(fs.readFileSync(path.join(HERE, '..', 'i18n', 'ui', `${group}.json`), 'utf8'));
const npcs = (language) => JSON.parse(fs.readFileSync(path.join(HERE, '..', 'i18n', 'npcs', `${language}.json`), 'utf8'));
const TARGET = dictionary('target');

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

async function openMain(options = {}) {
  const win = await browser.openWindow('main', { ...options, settings: { 'dpsMeter.language': 'en', ...(options.settings || {}) } });
  await win.started();
  await pauseClock(win);
  return win;
}

const rows = players([[1, { amount: 500 }], [2, { amount: 400 }]]);
// The back end names the modes in English; the page names them in the player's language.
const HEADERS = [
  ['all targets', snapshot({ targetMode: 'allTargets', targetName: 'All Targets', battleTime: 900, map: rows }), (l) => TARGET[l].all],
  ['training, you known', snapshot({ targetMode: 'trainTargets', targetName: 'Train', battleTime: 900, map: rows, localPlayerId: 1 }),
    (l) => TARGET[l].train],
  ['training, you not known', snapshot({ targetMode: 'trainTargets', targetName: 'Train', battleTime: 900, map: rows }),
    (l) => TARGET[l].identifying],
  ['boss mode between bosses', snapshot({ targetMode: 'bossTargets', battleTime: 900, map: rows }), (l) => TARGET[l].boss],
  ['a boss of the NPC table', bossFight({ id: 70, name: 'Ancient Guardian', mobCode: 2400001, map: rows }),
    (l) => npcs(l)['2400001'].name],
];

describe('the header follows a change of language, whatever the mode', () => {
  for (const [label, snap, want] of HEADERS) {
    test(label, async () => {
      const win = await openMain(snap.localPlayerId ? { storage: { 'dpsMeter.userName': 'P1' } } : {});
      await push(win, snap);
      assert.equal(await text(win, '.bossName'), want('en'));
      for (const language of LANGUAGES) {
        await win.page.evaluate((l) => i18n.setLanguage(l, { persist: false }), language);
        // The same snapshot again, as a fight that has ended keeps sending it.
        await push(win, snap);
        assert.equal(await text(win, '.bossName'), want(language), language);
      }
      await win.close();
    });
  }
});
