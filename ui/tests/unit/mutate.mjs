// Mutation testing of the page's logic against its node tests: `npm run mutate [-- FILE...]`.
// Without files, the list of stryker.config.json. Prints the mutants no test caught.
import fs from 'node:fs';
import path from 'node:path';
import { Stryker } from '@stryker-mutator/core';

const files = process.argv.slice(2);
if (files.some((f) => f.startsWith('-'))) {
  console.error('usage: npm run mutate [-- FILE[:FROM-TO]...]   (other settings: stryker.config.json)');
  process.exit(2);
}
const started = Date.now();
const results = await new Stryker(files.length ? { mutate: files } : {}).runMutationTest();
const counts = {};
for (const r of results) counts[r.status] = (counts[r.status] || 0) + 1;
const lines = new Map();
const lineOf = (file, n) => {
  if (!lines.has(file)) lines.set(file, fs.readFileSync(file, 'utf8').split('\n'));
  return lines.get(file)[n] ?? '';
};
const survivors = results.filter((r) => r.status === 'Survived' || r.status === 'Timeout')
  .sort((a, b) => a.fileName.localeCompare(b.fileName) || a.location.start.line - b.location.start.line);
for (const r of survivors) {
  const { line, column } = r.location.start;
  console.log(`${path.relative(process.cwd(), r.fileName)}:${line}:${column + 1} ${r.status} ${r.mutatorName} -> ${JSON.stringify(r.replacement)}`);
  console.log(`    ${lineOf(r.fileName, line - 1).trim()}`);
}
console.log(`mutants: ${Object.entries(counts).map(([k, v]) => `${k} ${v}`).join(', ')}; ${Math.round((Date.now() - started) / 1000)} s`);
