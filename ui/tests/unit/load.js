// Loads the page's classic scripts into this process's global scope, in the order given, as the
// browser loads them into the window; hands back the names they declare. A const at a script's top
// level never becomes a property of the global object, so names are read by evaluating them.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src/js');

export function loadPage(files, globals = {}) {
  if (!('window' in globalThis)) globalThis.window = globalThis;
  Object.assign(globalThis, globals);
  for (const file of files) {
    const full = path.join(SRC, file);
    vm.runInThisContext(fs.readFileSync(full, 'utf8'), { filename: full });
  }
  return new Proxy({}, { get: (_, name) => (typeof name === 'string' ? vm.runInThisContext(name) : undefined) });
}

// Runs each row of a table as its own subtest, named by the row, so a failure says which edge it was.
export function table(t, rows, check) {
  return Promise.all(rows.map((row) => t.test(JSON.stringify(row), () => check(...row))));
}

// A stand-in for an element of what the page's logic writes: text, classes, data and style.
export function fakeElement(children = {}) {
  const classes = new Set();
  return {
    textContent: '',
    dataset: {},
    style: { display: '', removeProperty(name) { this[name] = ''; } },
    attributes: {},
    setAttribute(name, value) { this.attributes[name] = String(value); },
    classList: {
      add: (...names) => names.forEach((n) => classes.add(n)),
      remove: (...names) => names.forEach((n) => classes.delete(n)),
      contains: (n) => classes.has(n),
      toggle: (n, on) => {
        const want = on === undefined ? !classes.has(n) : Boolean(on);
        if (want) classes.add(n); else classes.delete(n);
        return want;
      },
    },
    get classes() { return [...classes].sort(); },
    querySelector: (sel) => children[sel] || null,
  };
}
