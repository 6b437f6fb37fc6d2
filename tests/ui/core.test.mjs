// The page's contract with the core held against the core's sources: every command the page calls
// is in the core's command table, every event it listens to is one the core names, and every text
// it recognises is said word for word by the core.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = join(root, 'ui');
const need = createRequire(join(ui, 'package.json'));
const { build } = need('esbuild');
const ts = need('typescript');

const sources = (dir, ends) => readdirSync(join(root, dir), { recursive: true })
  .filter((f) => ends.some((e) => f.endsWith(e)))
  .map((f) => [join(dir, f), readFileSync(join(root, dir, f), 'utf8')]);

// C++ string literals with their escapes undone, so a text is compared as the core says it.
const literals = (text) => [...text.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)]
  .map((m) => m[1].replace(/\\(["\\'?])/g, '$1').replace(/\\n/g, '\n'));

// The core's command table: the names its command files declare (the facilities' `plugin:` names
// are not the page's to check).
function commandTable() {
  const names = new Set();
  for (const [, text] of sources('src/commands', ['.cpp'])) {
    for (const m of text.matchAll(/\bt\.add\(\s*"([^"]+)"/g)) names.add(m[1]);
  }
  return names;
}

// The event names the core's headers give as constants.
function coreEvents() {
  const names = new Set();
  for (const [, text] of [...sources('src/commands', ['.h']), ...sources('src/framework', ['.h'])]) {
    for (const m of text.matchAll(/constexpr const char\*\s+k\w*Event\s*=\s*"([^"]+)"/g)) names.add(m[1]);
  }
  return names;
}

async function contract() {
  const r = await build({
    entryPoints: [join(ui, 'src/app/core.ts')], bundle: true, write: false, format: 'esm',
    platform: 'neutral', logLevel: 'error',
  });
  const mod = await import(`data:text/javascript;base64,${Buffer.from(r.outputFiles[0].text).toString('base64')}`);
  return { commands: typeKeys('CommandMap'), events: typeKeys('EventMap'), texts: mod.CORE_TEXT };
}

const contracted = contract();

// The names exist only as types: the compiler says which names a map of core.ts has.
function typeKeys(alias) {
  const file = join(ui, 'src/app/core.ts');
  const program = ts.createProgram([file], { strict: true, noEmit: true, skipLibCheck: true, target: ts.ScriptTarget.ES2022 });
  const checker = program.getTypeChecker();
  const decl = program.getSourceFile(file).statements
    .find((s) => ts.isTypeAliasDeclaration(s) && s.name.text === alias);
  assert.ok(decl, `core.ts has no ${alias}`);
  return checker.getPropertiesOfType(checker.getTypeAtLocation(decl.name)).map((p) => p.name);
}

test('every command the page calls is in the core command table', async () => {
  const { commands } = await contracted;
  assert.ok(commands.length > 50, `only ${commands.length} commands read`);
  const table = commandTable();
  assert.deepEqual(commands.filter((c) => !table.has(c)), []);
});

test('every event the page listens to is one the core sends', async () => {
  const { events } = await contracted;
  assert.ok(events.length > 10, `only ${events.length} events read`);
  const core = coreEvents();
  assert.deepEqual(events.filter((e) => !core.has(e)), []);
});

test('every core text the page recognises is said word for word in the core', async () => {
  const { texts } = await contracted;
  const said = sources('src', ['.cpp', '.h']).flatMap(([, t]) => literals(t));
  const missing = [];
  for (const [name, t] of Object.entries(texts)) {
    assert.ok(t.pieces.length > 0, `${name} has no fixed piece`);
    for (const piece of t.pieces) if (!said.some((s) => s.includes(piece))) missing.push(`${name}: ${piece}`);
  }
  assert.deepEqual(missing, []);
});

test('a core text matches itself whole, with its slots, and nothing around it', async () => {
  const { texts } = await contracted;
  const cases = [
    ['whisperRefused', 'Whisper API error (401): {"error":"no"}', ['401', '{"error":"no"}']],
    ['whisperRefused', 'Whisper API error (401)', null],
    ['fileTooLarge', 'File too large (12 bytes). Maximum size is 10MB.', ['12', '10']],
    ['fileTooLarge', 'File too large (12 bytes)x Maximum size is 10MB.', null],
    ['noOverlay', 'Overlay window not found', []],
    ['noOverlay', 'Overlay window not found yet', null],
    ['commandMissing', 'Command get_x not found', ['get_x']],
    ['commandMissing', 'Command get x not found', null],
  ];
  for (const [name, text, slots] of cases) {
    const m = texts[name].pattern.exec(text);
    assert.deepEqual(m ? m.slice(1) : null, slots, `${name} on ${text}`);
  }
});
