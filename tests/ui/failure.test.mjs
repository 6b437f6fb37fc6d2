// Whose next step a failure gets: sign-in only when the transcription had neither a sign-in nor a
// key of the program's own; otherwise the step of the failure itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const { build } = createRequire(join(ui, 'package.json'))('esbuild');
const bundle = await build({
  entryPoints: [join(ui, 'src', 'app', 'failure.ts')], bundle: true, write: false, format: 'esm', platform: 'neutral', logLevel: 'error',
});
const { explainFailure } = await import(`data:text/javascript;base64,${Buffer.from(bundle.outputFiles[0].text).toString('base64')}`);

const SIGN_IN = 'Transcription needs sign-in';
const LATER = 'Wait a moment';
const NETWORK = 'Check the network connection';
const kinds = {
  'error 500': 'Whisper API error (500): {"error":{"message":"internal"}}',
  'connection refused': 'Whisper request failed: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server',
  'key refused (401)': 'Whisper API error (401): {"error":{"message":"Invalid API key"}}',
  'chat service 500': 'OpenAI API error: {"error":{"message":"internal","code":500}}',
};
// [signed in, key, kind, the next step's words (null: none), its link]
const rows = [
  [false, false, 'error 500', SIGN_IN, '/signin'],
  [false, true, 'error 500', LATER, undefined],
  [true, false, 'error 500', LATER, undefined],
  [true, true, 'error 500', LATER, undefined],
  [false, false, 'connection refused', SIGN_IN, '/signin'],
  [false, true, 'connection refused', NETWORK, undefined],
  [true, false, 'connection refused', NETWORK, undefined],
  [true, true, 'connection refused', NETWORK, undefined],
  [false, false, 'key refused (401)', SIGN_IN, '/signin'],
  // Signed out the key was sent, so the key is what was refused; a sign-in would replace it.
  [false, true, 'key refused (401)', 'WHISPER_API_KEY', '/signin'],
  [true, false, 'key refused (401)', 'Sign in again', '/signin'],
  [true, true, 'key refused (401)', 'Sign in again', '/signin'],
  [false, false, 'chat service 500', null, undefined],
  [false, true, 'chat service 500', null, undefined],
];

test('the next step is the failure\'s own, and sign-in only when nothing else could be sent', () => {
  for (const [signedIn, key, kind, next, link] of rows) {
    const at = `${signedIn ? 'signed in' : 'signed out'}, ${key ? 'a key' : 'no key'}, ${kind}`;
    const f = explainFailure(kinds[kind], { signedIn, key });
    if (next === null) assert.equal(f.next, null, at);
    else assert.ok(f.next?.text.includes(next), `${at}: ${JSON.stringify(f.next)}`);
    assert.equal(f.next?.to, link, at);
    if (next !== SIGN_IN) assert.ok(!f.next?.text.includes(SIGN_IN), at);
  }
});

test('the sentence says what failed whoever is signed in', () => {
  for (const text of Object.values(kinds)) {
    const sentences = new Set([[false, false], [false, true], [true, false]].map(([signedIn, key]) => explainFailure(text, { signedIn, key }).sentence));
    assert.equal(sentences.size, 1, text);
  }
});
