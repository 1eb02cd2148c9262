import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const JS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../src/js');

function scripts(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return scripts(full);
    return e.name.endsWith('.js') ? [full] : [];
  });
}

// Names from the back end (players, skills, NPCs) must never be parsed as markup:
// page scripts build elements and set textContent or attributes instead.
test('page scripts never write markup from text', () => {
  const forbidden = [
    [/\.(innerHTML|outerHTML)\s*\+?=(?!=)(?!\s*['"`]{2})/, 'assignment to innerHTML/outerHTML (only clearing with "" is allowed)'],
    [/insertAdjacentHTML|createContextualFragment|document\.write\s*\(|DOMParser/, 'markup parsing'],
    [/\beval\s*\(|new\s+Function\s*\(/, 'code from text'],
  ];
  const found = [];
  for (const file of scripts(JS)) {
    fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
      for (const [re, what] of forbidden) {
        if (re.test(line)) found.push(`${path.relative(JS, file)}:${i + 1}: ${what}`);
      }
    });
  }
  assert.deepEqual(found, []);
});
