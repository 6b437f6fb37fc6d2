// Rules of the front end that need no page: the deployment document, the prompt limit, PKCE.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const { build } = createRequire(join(ui, 'package.json'))('esbuild');

// The sources, bundled as the build does, loaded into this process with a minimal window.
async function load() {
  globalThis.window = { location: { pathname: '/' } };
  const r = await build({
    stdin: {
      contents: `export { readConfig } from './src/app/options';
        export { clipPrompt, PROMPT_LIMIT } from './src/app/views/Settings';
        export { challengeOf } from './src/app/auth';`,
      resolveDir: ui, loader: 'ts',
    },
    bundle: true, write: false, format: 'esm', platform: 'neutral', jsx: 'automatic', jsxImportSource: 'preact',
    define: { PROVIDER_ORIGIN: '"https://provider.test"' }, logLevel: 'error',
  });
  return import(`data:text/javascript;base64,${Buffer.from(r.outputFiles[0].text).toString('base64')}`);
}
const m = await load();

const defaults = { features: { meetings: true, screenshots: true, transcription: true }, language: 'en', auth: {} };
const cases = [
  ['no document', null, defaults],
  ['an array', [1, 2], defaults],
  ['a feature turned off', { features: { transcription: false } }, { ...defaults, features: { ...defaults.features, transcription: false } }],
  ['only false turns a feature off', { features: { meetings: 'false', screenshots: 0 } }, defaults],
  ['the language', { ui: { language: 'de' } }, { ...defaults, language: 'de' }],
  ['a language that is not text', { ui: { language: 7 } }, defaults],
  ['sign-in addresses', { auth: { authorizeUrl: 'https://a/x', tokenUrl: 'https://a/t', clientId: 'c', other: 1 } },
    { ...defaults, auth: { authorizeUrl: 'https://a/x', tokenUrl: 'https://a/t', clientId: 'c' } }],
  ['empty or odd addresses are ignored', { auth: { authorizeUrl: '', tokenUrl: ['x'] } }, defaults],
];
for (const [name, doc, want] of cases) {
  test(`deployment document: ${name}`, () => {
    const got = m.readConfig(doc);
    assert.deepEqual(JSON.parse(JSON.stringify(got)), want);
  });
}

test('prompt limit counts Unicode scalar values', () => {
  const a = 'a'.repeat(m.PROMPT_LIMIT);
  assert.equal(m.clipPrompt(a), a);
  assert.equal(m.clipPrompt(`${a}b`), a);
  const emoji = '😀'.repeat(m.PROMPT_LIMIT);  // 500 UTF-16 units, 250 scalar values
  assert.equal(m.clipPrompt(emoji), emoji);
  assert.equal(m.clipPrompt(`${emoji}x`), emoji);
});

test('PKCE challenge of the published example verifier', async () => {
  assert.equal(await m.challengeOf('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk'), 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
});
