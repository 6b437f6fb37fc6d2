// The masking pass: texts leave the file, the module still computes the same values.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { maskStrings } from '../../ui/tools/mask.mjs';

// Runs a script body (no module syntax) and returns what it leaves in `out`. The scope has no
// atob or TextDecoder, as an audio worklet's has not: the masked module must start there too.
function run(code) {
  const ctx = { out: undefined };
  vm.runInNewContext(code, ctx);
  return ctx.out;
}

const cases = [
  ['plain texts', 'out = ["Start dictation", "Listening…"].join("|");', ['Start dictation', 'Listening']],
  ['quoted object keys become computed keys', 'const o = {"Secret key": 1, "k": "Hidden value"}; out = Object.keys(o).join() + o.k;', ['Secret key', 'Hidden value']],
  ['methods and class members with quoted names', 'class A { "Greet me"() { return "Hi there"; } } out = new A()["Greet me"]();', ['Greet me', 'Hi there']],
  ['destructuring with a quoted name', 'const { "Quoted name": v } = { "Quoted name": "Found it" }; out = v;', ['Quoted name', 'Found it']],
  ['escapes and non-ASCII survive', 'out = "Tab\\there \\u00e9 \\"quoted\\" \\u{1F600} line\\nbreak";', ['Tab']],
  ['a table longer than one decoding step', `out = ["Long text ${'é😀'.repeat(3000)}", "Second text"].join("|");`, ['Long text', 'Second text']],
  ['a repeated text shares one slot', 'out = ["Same text", "Same text"].join();', ['Same text']],
];

for (const [name, code, hidden] of cases) {
  test(`mask: ${name}`, () => {
    const masked = maskStrings(code);
    assert.deepEqual(run(masked), run(code));
    for (const h of hidden) assert.ok(!masked.includes(h), `"${h}" still readable in ${masked}`);
  });
}

test('mask: template texts, directives and module specifiers stay', () => {
  const code = '"use strict";\nimport { a } from "./dep.js";\nexport { a as "b c" };\nfunction f() { "use asm"; return `Hello ${a}`; }\n';
  const masked = maskStrings(code);
  for (const kept of ['"use strict"', '"./dep.js"', '"b c"', '"use asm"', '`Hello ${a}`']) assert.ok(masked.includes(kept), kept);
});

test('mask: a module that already uses the table name is refused', () => {
  assert.throws(() => maskStrings('const __cvS = "x";'), /already occurs/);
});

test('the built modules hold no view text in the clear', { skip: !process.env.CORVANTA_UI_DIST }, () => {
  const main = readFileSync(join(process.env.CORVANTA_UI_DIST, 'assets', 'index-BMxpfiqL.js'), 'utf8');
  for (const text of ['Start dictation', 'Listening…', 'Speech model', 'Keep the window on top', 'Page not found',
    'Sign in with your account provider', 'oauth-callback', 'vad_native_start']) {
    assert.ok(!main.includes(text), `"${text}" is readable in the main module`);
  }
  // The further modules are loaded when used, never bundled into the main one.
  assert.ok(!main.includes('caches.open'), 'the cache probe is bundled into the main module');
  const probe = readFileSync(join(process.env.CORVANTA_UI_DIST, 'assets', 'cacheTest-DeY4Fexq.js'), 'utf8');
  assert.ok(!probe.includes('corvanta-probe'));
});
