// The front end's import structure: no module reaches itself through its imports, not even by
// its types, and no view imports another view (what two views share lives outside views/).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', '..', 'ui');
const src = join(ui, 'src');
const views = join(src, 'app', 'views');
const ts = createRequire(join(ui, 'package.json'))('typescript');

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.tsx?$/.test(name) ? [p] : [];
  });
}

function resolve(from, spec) {
  const base = join(dirname(from), spec);
  return [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]
    .find((p) => existsSync(p) && statSync(p).isFile());
}

// Each file's own modules it imports; packages are left out.
function graph(dir) {
  const edges = new Map();
  for (const file of sources(dir)) {
    const { importedFiles } = ts.preProcessFile(readFileSync(file, 'utf8'), true, true);
    edges.set(file, importedFiles.filter((i) => i.fileName.startsWith('.')).map((i) => resolve(file, i.fileName)).filter(Boolean));
  }
  return edges;
}

// The first cycle met, as the path round it; null when there is none.
function cycleIn(edges) {
  const state = new Map();
  const path = [];
  const visit = (f) => {
    state.set(f, 'open');
    path.push(f);
    for (const d of edges.get(f) ?? []) {
      if (state.get(d) === 'open') return [...path.slice(path.indexOf(d)), d];
      if (!state.has(d)) {
        const c = visit(d);
        if (c) return c;
      }
    }
    path.pop();
    state.set(f, 'done');
    return null;
  };
  for (const f of edges.keys()) {
    if (state.has(f)) continue;
    const c = visit(f);
    if (c) return c;
  }
  return null;
}

test('the check finds a cycle made by type imports alone', () => {
  assert.ok(cycleIn(graph(join(here, 'fixtures', 'cycle'))));
});

test('no import cycle in the front end', () => {
  const c = cycleIn(graph(src));
  assert.equal(c, null, c && `import cycle: ${c.map((f) => relative(src, f)).join(' -> ')}`);
});

test('no view imports another view', () => {
  const isView = (f) => dirname(f) === views;
  const crossings = [...graph(src)].flatMap(([f, deps]) => (f.startsWith(views) ? deps.filter(isView).map((d) => `${relative(src, f)} -> ${relative(src, d)}`) : []));
  assert.deepEqual(crossings, []);
});
