// Keys on the settings tabs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, table } from './load.js';

const page = loadPage(['core/00-settingChoices.js', 'core/10-app.js', 'core/60-settings.js']);

test('settings tab keys: arrows step and wrap, Home and End go to the ends, other keys do nothing', (t) => table(t, [
  ['ArrowDown', 0, 5, 1], ['ArrowRight', 3, 5, 4], ['ArrowDown', 4, 5, 0], ['ArrowUp', 2, 5, 1], ['ArrowLeft', 0, 5, 4],
  ['Home', 3, 5, 0], ['Home', 0, 5, 0], ['End', 1, 5, 4], ['End', 4, 5, 4], ['ArrowDown', 0, 1, 0], ['End', 0, 1, 0],
  ['Enter', 2, 5, -1], ['Tab', 2, 5, -1], ['a', 0, 5, -1], ['PageDown', 0, 5, -1],
], (key, index, count, to) => assert.equal(page.settingsTabKeyTarget(key, index, count), to)));
