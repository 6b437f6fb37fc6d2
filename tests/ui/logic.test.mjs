// Rules of the front end that need no page: the deployment document, the prompt limit, PKCE, the
// meeting transcript's order, the Opus header, the meeting document, the clock and the folder list.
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
        export { clipPrompt, folderList, PROMPT_LIMIT } from './src/app/views/Settings';
        export { challengeOf } from './src/app/auth';
        export { joinTranscript } from './src/app/meeting';
        export { opusHead } from './src/app/meetingAudio';
        export { clock } from './src/app/views/Meeting';
        export { meetingDocument } from './src/modules/MeetingDocumentService';`,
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

test('the meeting transcript reads in chunk order, whatever order the texts came in', () => {
  const chunks = [
    { n: 3, status: 'done', text: ' third ', error: null },
    { n: 1, status: 'done', text: 'first', error: null },
    { n: 4, status: 'failed', text: '', error: 'Whisper API error (401): no' },
    { n: 2, status: 'transcribing', text: '', error: null },
    { n: 5, status: 'done', text: '  ', error: null },
    { n: 6, status: 'done', text: 'sixth', error: null },
  ];
  assert.equal(m.joinTranscript(chunks), 'first third sixth');
  assert.equal(m.joinTranscript([]), '');
});

test('the Opus header kept as the WebM track\'s codec data', () => {
  const h = m.opusHead();
  assert.equal(h.length, 19);
  assert.equal(Buffer.from(h.subarray(0, 8)).toString(), 'OpusHead');
  const v = new DataView(h.buffer);
  assert.deepEqual([v.getUint8(8), v.getUint8(9), v.getUint16(10, true), v.getUint32(12, true), v.getInt16(16, true), v.getUint8(18)],
    [1, 1, 312, 48000, 0, 0]);
});

test('the meeting document: summary, topics and actions before the transcript; none without a summary', () => {
  const summary = { summary: 'We planned.', key_topics: ['release'], action_items: ['notes', 'slides'] };
  assert.equal(m.meetingDocument('Weekly', [{ text: 'we talked' }], summary),
    'Weekly\n======\n\nSummary\n\nWe planned.\n\nKey topics\n\n- release\n\nAction items\n\n- notes\n- slides\n\nTranscript\n\nwe talked');
  assert.equal(m.meetingDocument('W', [{ text: 'a' }, { speaker: 'Ann', text: 'b' }]), 'W\n=\n\na\nAnn: b');
  assert.match(m.meetingDocument('W', [], { summary: 's', key_topics: [], action_items: [] }), /^W\n=\n\nSummary\n\ns\n\nTranscript\n$/);
});

test('the recording clock', () => {
  for (const [secs, text] of [[0, '00:00'], [59.9, '00:59'], [61, '01:01'], [3600, '1:00:00'], [3661, '1:01:01'], [-5, '00:00']])
    assert.equal(m.clock(secs), text, String(secs));
});

test('the folder list: each path once, with all its names in order', () => {
  const cases = [
    [{}, []],
    [{ recordings_dir: '/r' }, [{ names: 'Recordings', path: '/r' }]],
    [{ app_data_dir: '/a', cache_dir: '/a', config_dir: '/a', local_data_dir: '/a', recordings_dir: '/a/r' },
      [{ names: 'App data, cache, config and local data', path: '/a' }, { names: 'Recordings', path: '/a/r' }]],
    [{ cache_dir: '/c', screenshots_dir: '/s', config_dir: '/c' }, [{ names: 'Cache and config', path: '/c' }, { names: 'Screenshots', path: '/s' }]],
  ];
  for (const [resources, want] of cases) assert.deepEqual(m.folderList(resources), want, JSON.stringify(resources));
});
