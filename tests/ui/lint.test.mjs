// The lint refuses every way of turning text into markup, and accepts text nodes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', '..', 'ui');
const fixtures = join(here, 'fixtures');

// Lints one fixture as if it were a view source of the front end.
function lint(file) {
  const r = spawnSync(process.execPath, [join(ui, 'node_modules', 'eslint', 'bin', 'eslint.js'), '--stdin',
    '--stdin-filename', `src/app/views/${file}`], { cwd: ui, input: readFileSync(join(fixtures, file)), encoding: 'utf8' });
  return { status: r.status, output: r.stdout + r.stderr };
}

const refused = ['sink-inner-html.ts', 'sink-outer-html.ts', 'sink-insert-adjacent.ts', 'sink-document-write.ts',
  'sink-by-name.ts', 'sink-dangerously.tsx'];

for (const file of refused) {
  test(`lint refuses ${file}`, () => {
    const r = lint(file);
    assert.equal(r.status, 1, r.output);
    assert.match(r.output, /no-restricted-syntax/);
  });
}

test('lint accepts text nodes and textContent', () => {
  const r = lint('text-nodes.tsx');
  assert.equal(r.status, 0, r.output);
});
