// Rules of the front end that need no page: the deployment document (drawn before the core answers, commands
// after the listeners), the prompt limit, PKCE, the meeting transcript's order, the meeting's cut into chunks,
// its record kept across a reload and the chunks a document lacks, the Opus header, the engine recorder's
// packets, the meeting document, the clock, failures in words, the folder list, polls that stop while the page
// is hidden, and the files view's sizes, failures and rows.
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
        export { clipPrompt, PROMPT_LIMIT } from './src/app/views/settings/Prompt';
        export { folderList } from './src/app/views/settings/About';
        export { challengeOf, refusedText } from './src/app/auth';
        export { joinTranscript, missingChunks, transcriptionNews } from './src/app/meeting';
        export { parseRecord, saveRecord } from './src/app/meetingRecord';
        export { chunkTiming, opusHead, packetSamples, takeSamples, watchTrackEnd } from './src/app/meetingAudio';
        export { Fmp4Reader, PacketChunker, readDops } from './src/app/meetingRecorder';
        export { clock } from './src/app/clock';
        export { localStamp } from './src/app/views/Meeting';
        export { meetingDocument } from './src/modules/MeetingDocumentService';
        export { explainFailure, folderFailure, microphoneFailure, previewFailure, serviceMessage } from './src/app/failure';
        export { commandsAfter, invoke, invokeChecked } from './src/app/bridge';
        export { appConfig, lastConfig, loadConfig, options } from './src/app/options';
        export { dictation, pasteText, retryKept, startDictation } from './src/app/dictation';
        export { pollWhileShown } from './src/app/ui';
        export { readPages, rowHint, sizeText, visibleRows } from './src/app/views/Files';`,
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

// The engine's OverconstrainedError is no DOMException, and its text ("Invalid constraint") names
// nothing a person can act on: only the kind is read.
test('a microphone that cannot be started, in words with a next step and without the engine\'s text', () => {
  const rows = [
    [{ name: 'OverconstrainedError', message: 'Invalid constraint', constraint: '' }, /^No microphone was found\. Connect one/],
    [{ name: 'NotAllowedError', message: 'denied' }, /^The microphone was refused\. Allow/],
    [{ name: 'NotReadableError', message: 'busy' }, /^The microphone is in use/],
    [new Error('Invalid constraint'), /^The microphone could not be started\. Check that the desktop's sound server/],
    ['Invalid constraint', /^The microphone could not be started\./],
    [null, /^The microphone could not be started\./],
  ];
  for (const [e, want] of rows) {
    const said = m.microphoneFailure(e);
    assert.match(said, want, JSON.stringify(e));
    assert.doesNotMatch(said, /constraint|denied|busy/i);
    assert.match(said, /then start again\.$/);
  }
});

test('a refused sign-in says what to do next: a refused client is the installation\'s setting', () => {
  const cases = [
    [401, 'Client authentication failed', 'auth.clientId'],
    [400, 'invalid_client', 'auth.clientId'],
    [400, 'Code expired', 'Sign in again.'],
    [503, 'down', 'Wait a moment, then sign in again.'],
  ];
  for (const [status, why, next] of cases) {
    const t = m.refusedText(status, why);
    assert.ok(t.startsWith(`The account provider refused the sign-in (HTTP ${status}: ${why}).`), t);
    assert.ok(t.includes(next), t);
  }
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

// The capture processor as an audio worklet runs it: a fake scope registers it, a fake port
// carries its messages; quanta of 128 samples go in.
test('the capture processor hands over full blocks, drops paused samples, and flushes the rest', async () => {
  const registered = {};
  class Port { constructor() { this.sent = []; this.onmessage = null; } postMessage(m) { this.sent.push(m); } }
  const scope = { registerProcessor: (name, p) => { registered[name] = p; }, AudioWorkletProcessor: class { constructor() { this.port = new Port(); } } };
  Object.assign(globalThis, scope);
  try {
    const r = await build({ entryPoints: [join(ui, 'src', 'modules', 'captureProcessor.ts')], bundle: true, write: false, format: 'esm', logLevel: 'error' });
    const mod = await import(`data:text/javascript;base64,${Buffer.from(r.outputFiles[0].text).toString('base64')}`);
    const P = registered[mod.CAPTURE_PROCESSOR];
    const p = new P({ processorOptions: { blockSamples: 300 } });
    let next = 0;
    const quantum = () => [[Float32Array.from({ length: 128 }, () => next++)]];
    for (let i = 0; i < 5; i++) assert.equal(p.process(quantum()), true);  // 640 samples: two blocks of 300, 40 held
    p.port.onmessage({ data: { paused: true } });
    p.process(quantum());                                                    // dropped
    p.port.onmessage({ data: { paused: false } });
    p.process(quantum());                                                    // 168 held
    p.process([[]]);                                                         // an input with no channel yet
    p.port.onmessage({ data: { flush: true } });
    const blocks = p.port.sent.filter((m) => m.block).map((m) => [...m.block]);
    assert.deepEqual(blocks.map((b) => b.length), [300, 300, 168]);
    const want = [...Array(640).keys(), ...Array.from({ length: 128 }, (_, i) => 768 + i)];
    assert.deepEqual(blocks.flat(), want);
    assert.deepEqual(p.port.sent.at(-1), { flushed: true });
  } finally {
    delete globalThis.registerProcessor;
    delete globalThis.AudioWorkletProcessor;
  }
});

test('chunks are cut at their exact length across the blocks the audio thread hands over', () => {
  const blocks = () => [Float32Array.from([1, 2, 3]), Float32Array.from([4, 5]), Float32Array.from([6, 7, 8, 9])];
  for (const [n, want, rest] of [[2, [1, 2], [[3], [4, 5], [6, 7, 8, 9]]], [3, [1, 2, 3], [[4, 5], [6, 7, 8, 9]]],
    [4, [1, 2, 3, 4], [[5], [6, 7, 8, 9]]], [9, [1, 2, 3, 4, 5, 6, 7, 8, 9], []]]) {
    const parts = blocks();
    assert.deepEqual([...m.takeSamples(parts, n)], want, `${n} samples`);
    assert.deepEqual(parts.map((p) => [...p]), rest, `what is left after ${n}`);
  }
});

test('an Opus packet\'s length from its first byte', () => {
  // [first bytes, samples at 48 kHz]: SILK, hybrid and CELT frame sizes; one, two or a counted number of frames.
  const cases = [[[0x08], 960], [[0x18], 2880], [[0x60], 480], [[0x68], 960], [[0xf0], 480], [[0xf8], 960],
    [[0xf9], 1920], [[0xfa], 1920], [[0xfb, 0x83], 2880], [[0x80], 120]];
  for (const [bytes, want] of cases) assert.equal(m.packetSamples(Uint8Array.from(bytes)), want, `0x${bytes[0].toString(16)}`);
  assert.equal(m.packetSamples(new Uint8Array(0)), 0);
});

// A fragmented MP4 as the engine's recorder writes it: the head twice, then fragments of Opus
// packets (each header with its own decode time), one header written again before its data.
const box = (type, ...parts) => {
  const body = Buffer.concat(parts.map((p) => Buffer.from(p)));
  const head = Buffer.alloc(8);
  head.writeUInt32BE(8 + body.length);
  head.write(type, 4, 'latin1');
  return Buffer.concat([head, body]);
};
const u32 = (...v) => { const b = Buffer.alloc(4 * v.length); v.forEach((x, i) => b.writeUInt32BE(x, 4 * i)); return b; };
function mp4Head(channels, preSkip) {
  const dops = Buffer.alloc(11);
  dops[1] = channels;
  dops.writeUInt16BE(preSkip, 2);
  dops.writeUInt32BE(48000, 4);
  const entry = box('Opus', Buffer.alloc(28), box('dOps', dops));
  const stsd = box('stsd', u32(0, 1), entry);
  const trak = box('trak', box('mdia', box('minf', box('stbl', stsd))));
  return Buffer.concat([box('ftyp', 'iso6'), box('ftyp', 'iso6'), box('moov', trak, box('mvex', box('trex', u32(0, 1, 1, 960, 0, 0))))]);
}
// Packets as [first byte, size, duration]; the data offset points past the header into the data box.
function fragment(time, packets) {
  const trun = (offset) => box('trun', u32(0x701, packets.length, offset), ...packets.map(([, size, d]) => u32(d, size, 0)));
  const traf = (offset) => box('traf', box('tfhd', u32(0, 1)), box('tfdt', u32(0, time)), trun(offset));
  const moof0 = box('moof', box('mfhd', u32(0, 1)), traf(0));
  const moof = box('moof', box('mfhd', u32(0, 1)), traf(moof0.length + 8));
  const data = Buffer.concat(packets.map(([toc, size]) => Buffer.alloc(size, toc)));
  return Buffer.concat([moof, box('mdat', data)]);
}
const packet = (toc, size, d = 960) => [toc, size, d];

test('the recorder\'s MP4, in pieces cut anywhere, gives its Opus packets once each and in order', () => {
  const first = [packet(0xf8, 30, 648), packet(0xf8, 31), packet(0xf8, 32)];
  const second = [packet(0xf8, 40), packet(0xf9, 41, 1920)];
  const head = fragment(0, first);
  // A fragment's header written twice before its data; a fragment given again from the same time.
  const twice = Buffer.concat([head.subarray(0, head.readUInt32BE(0)), head]);
  const stream = Buffer.concat([mp4Head(2, 312), twice, fragment(648 + 1920, second), fragment(648 + 1920, second)]);
  const want = [[0xf8, 30, 960], [0xf8, 31, 960], [0xf8, 32, 960], [0xf8, 40, 960], [0xf9, 41, 1920]];
  for (const cut of [stream.length, 1, 7, 500]) {
    const r = new m.Fmp4Reader();
    const got = [];
    for (let at = 0; at < stream.length; at += cut) got.push(...r.push(Uint8Array.from(stream.subarray(at, at + cut))));
    assert.deepEqual(got.map((p) => [p.data[0], p.data.length, p.samples]), want, `pieces of ${cut} bytes`);
    assert.deepEqual(r.track, { channels: 2, preSkip: 312 });
  }
});

// The head's Opus box as the engine writes it (little-endian: its rate 80 bb 00 00), as the file
// format has it (big-endian), and boxes no encoder writes.
const dopsCases = [
  ['the engine\'s own bytes', [0, 1, 0x38, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0], { channels: 1, preSkip: 312 }],
  ['big-endian, two channels', [0, 2, 0x01, 0x38, 0, 0, 0xbb, 0x80, 0, 0, 0], { channels: 2, preSkip: 312 }],
  ['big-endian at 16 kHz', [0, 1, 0x00, 0x68, 0, 0, 0x3e, 0x80, 0, 0, 0], { channels: 1, preSkip: 104 }],
  ['a rate that reads in neither order', [0, 1, 0x38, 0x01, 0xff, 0xff, 0xff, 0xff, 0, 0, 0], null],
  ['more pre-skip than 80 ms', [0, 1, 0x01, 0x0f, 0x80, 0xbb, 0, 0, 0, 0, 0], null],
  ['no channels', [0, 0, 0x38, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0], null],
  ['another version', [1, 1, 0x38, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0], null],
  ['cut short', [0, 1, 0x38, 0x01, 0x80, 0xbb], null],
];
test('the Opus box of the recorder\'s head, in either byte order', () => {
  for (const [name, bytes, want] of dopsCases) assert.deepEqual(m.readDops(Uint8Array.from(bytes)), want, name);
});

test('a head whose Opus box cannot be read keeps the entry\'s channels and the usual pre-skip', () => {
  const r = new m.Fmp4Reader();
  const head = Buffer.from(mp4Head(2, 312));
  head.writeUInt32BE(0xffffffff, head.indexOf('dOps') + 4 + 4);  // the rate
  head.writeUInt16BE(2, head.indexOf('Opus') + 4 + 16);           // the entry's channel count
  r.push(Uint8Array.from(head));
  assert.deepEqual(r.track, { channels: 2, preSkip: 312 });
});

test('packets are cut into chunks that end within a packet of each chunk length, the error not adding up', () => {
  const chunks = [];
  const c = new m.PacketChunker(2000, (packets) => chunks.push(packets.map((p) => p.samples)));
  for (let i = 0; i < 10; i++) c.take({ data: new Uint8Array(1), samples: 960 });
  c.flush();
  c.flush();  // nothing left: no empty chunk
  assert.deepEqual(chunks, [[960, 960, 960], [960, 960], [960, 960], [960, 960], [960]]);
  let end = 0;
  chunks.slice(0, -1).forEach((k, i) => {
    end += k.reduce((a, b) => a + b, 0);
    assert.ok(end >= 2000 * (i + 1) && end < 2000 * (i + 1) + 960, `chunk ${i + 1} ends at ${end}`);
  });
});

// [case, stored text, chunk numbers kept, next chunk number, insights kept]; null: nothing kept.
const records = [
  ['nothing stored', null, null],
  ['not JSON', '{"chunks":', null],
  ['not an object', '7', null],
  ['a good record', JSON.stringify({ chunks: [{ n: 1, status: 'done', text: 'a', error: null }, { n: 2, status: 'failed', text: '', error: 'x' }],
    insights: [{ title: 't', text: 'i', timestamp: 1 }], summary: null, next: 4 }), [1, 2], 4, 1],
  ['malformed chunks and insights are left out', JSON.stringify({ chunks: [{ n: 0, status: 'done', text: '', error: null },
    { n: 2, status: 'lost', text: '', error: null }, { n: 3, status: 'done', text: 5, error: null }, { n: 4, status: 'transcribing', text: '', error: null }],
  insights: [{ title: 't' }, 'x'], next: 5 }), [4], 5, 0],
  ['the next number never repeats a kept chunk', JSON.stringify({ chunks: [{ n: 6, status: 'done', text: 'a', error: null }], next: 2 }), [6], 7, 0],
];
for (const [name, text, chunks, next, insights] of records) {
  test(`the meeting's kept record: ${name}`, () => {
    const r = m.parseRecord(text);
    if (chunks === null) { assert.equal(r, null); return; }
    assert.deepEqual([r.chunks.map((c) => c.n), r.next, r.insights.length, r.summary], [chunks, next, insights, null]);
  });
}

test('what a document lacks and what the overlay is told, by the chunks\' states', () => {
  const c = (n, status, error = null) => ({ n, status, text: status === 'done' ? 'x' : '', error });
  assert.equal(m.missingChunks([c(1, 'done'), c(2, 'done')]), null);
  assert.equal(m.missingChunks([]), null);
  assert.equal(m.missingChunks([c(1, 'failed', 'e')]), '1 of 1 chunk is missing from this document: 1 could not be transcribed.');
  assert.equal(m.missingChunks([c(1, 'failed', 'e'), c(2, 'done'), c(3, 'transcribing')]),
    '2 of 3 chunks are missing from this document: 1 could not be transcribed and 1 is still being transcribed.');
  // Chunks still on their way are missing too, with none failed.
  assert.equal(m.missingChunks([c(1, 'done'), c(2, 'transcribing'), c(3, 'transcribing')]),
    '2 of 3 chunks are missing from this document: 2 are still being transcribed.');
  assert.deepEqual(m.transcriptionNews([c(1, 'failed', 'first'), c(2, 'done'), c(3, 'failed', 'latest')]), { failed: 2, total: 3, reason: 'latest' });
  assert.deepEqual(m.transcriptionNews([c(1, 'done')]), { failed: 0, total: 1, reason: null });
});

test('a document\'s file name tells the local time', () => {
  assert.equal(m.localStamp(new Date(2026, 2, 5, 4, 3, 2)), '2026-03-05_04-03-02');
  assert.equal(m.localStamp(new Date(2026, 11, 31, 23, 59, 59)), '2026-12-31_23-59-59');
});

test('a long meeting keeps one timing entry of each kind, the latest chunk\'s', () => {
  for (let n = 1; n <= 500; n++) {
    m.chunkTiming('encoded', n);
    m.chunkTiming('sent');
  }
  const measures = performance.getEntriesByName('meeting chunk encoded');
  assert.equal(measures.length, 1);
  assert.equal(measures[0].startTime, 500);
  assert.equal(performance.getEntriesByName('meeting chunk sent').length, 1);
});

test('a microphone track that ends by itself is told once; after our own stop it is not', () => {
  const track = () => {
    const t = new EventTarget();
    return Object.assign(t, { end: () => t.dispatchEvent(new Event('ended')) });
  };
  const a = track();
  const b = track();
  const stream = { getAudioTracks: () => [a, b] };
  let told = 0;
  const unwatch = m.watchTrackEnd(stream, { ended: () => { told++; } });
  a.end();
  b.end();
  assert.equal(told, 1);
  const c = track();
  const stop = m.watchTrackEnd({ getAudioTracks: () => [c] }, { ended: () => { told++; } });
  stop();
  c.end();
  assert.equal(told, 1);
  unwatch();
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
  assert.equal(m.meetingDocument('W', [], null, '2 of 2 chunks are missing.'), 'W\n=\n\n2 of 2 chunks are missing.\n');
});

test('the recording clock', () => {
  for (const [secs, text] of [[0, '00:00'], [59.9, '00:59'], [61, '01:01'], [3600, '1:00:00'], [3661, '1:01:01'], [-5, '00:00']])
    assert.equal(m.clock(secs), text, String(secs));
});

// [case, core's text, signed in (no key of the program's own), words the sentence holds, the next step's words (null: none), link]
const failures = [
  ['a refused key, signed in', 'Whisper API error (401): {"error":{"message":"Invalid API key"}}', true,
    'The transcription service did not accept the request: Invalid API key.', 'Sign in again', '/signin'],
  ['a refused key, signed out: sign-in first', 'Whisper API error (401): {"error":{"message":"Invalid API key"}}', false,
    'Invalid API key', 'Transcription needs sign-in', '/signin'],
  ['no token and no key', 'No auth_token provided and WHISPER_API_KEY not set', true, 'Transcription needs sign-in.', 'Sign in', '/signin'],
  ['a status without a body', 'Whisper API error (503): ', true, 'had a problem of its own (error 503).', 'Wait a moment', undefined],
  ['an HTML body is no message', 'Whisper API error (502): <html><body>Bad gateway</body></html>', true, 'had a problem of its own (error 502).', 'Wait a moment', undefined],
  ['a server fault with a message is its own problem', 'Whisper API error (500): {"error":{"message":"internal"}}', true,
    'The transcription service had a problem: internal.', 'Wait a moment', undefined],
  ['a server fault without a body', 'Whisper API error (500): ', true, 'had a problem of its own (error 500).', 'Wait a moment', undefined],
  ['a refused access is a sign-in problem', 'Whisper API error (403): ', true, 'refused access (error 403).', 'Sign in again', '/signin'],
  ['too many requests', 'Whisper API error (429): {"error":"slow down"}', true, 'did not accept the request: slow down.', 'Wait a moment', undefined],
  ['the chat service\'s message', 'OpenAI API error: {"error":{"message":"bad key"}}', true,
    'The AI service did not accept the request: bad key.', '~/.config/environment.d/', undefined],
  ['the chat service without a message', 'OpenAI API error: ', true, 'The AI service did not accept the request.', null, undefined],
  ['a host that is not found', 'Whisper request failed: Could not resolve host: api.example', true,
    'The transcription service could not be reached: its address was not found.', 'network connection', undefined],
  ['not found while signed out: sign-in first', 'Whisper request failed: Could not resolve host: api.example', false,
    'could not be reached', 'Transcription needs sign-in', '/signin'],
  ['a refused connection', 'OpenAI API request failed: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server', true,
    'The AI service could not be reached.', 'network connection', undefined],
  ['no answer in time', 'Whisper request failed: operation timed out after 30000 ms waiting for the reply head', true,
    'did not answer in time', 'network connection', undefined],
  ['a request ended by closing asks nothing, signed out too', 'Whisper request failed: the program is stopping', false,
    'the program is closing', null, undefined],
  ['an unreadable answer of the chat service', 'Failed to parse OpenAI response: [1', true, 'The AI service sent an answer', 'Wait a moment', undefined],
  ['a model that is not there', 'Download failed: HTTP 404 Not Found', true, 'does not have this model (error 404).', 'Choose another model', undefined],
  ['a download without a connection', 'Download request failed: Could not resolve host: models.example', true,
    'The model server could not be reached', 'network connection', undefined],
  ['a summary that is no JSON', 'Failed to parse summary JSON: bad. Raw content: {"x', true, 'summary could not be read', 'Summarize again', undefined],
  ['no sound settings program', 'Failed to open microphone settings: Failed to execute child process “pavucontrol”', true,
    'The sound settings could not be opened.', 'desktop', undefined],
  ['no file manager', 'Failed to open file:///tmp/x: No application is registered as handling this file', true,
    'The folder could not be shown', 'file manager', undefined],
  ['a watch that failed', 'Failed to watch path /tmp/a: File name too long', true, 'will not show up by themselves', 'Choose the folder again', undefined],
  ['a move without an overlay', 'Meeting window manager not available', true, 'No overlay is open.', 'Open the overlay first', undefined],
  ['no microphone', 'No input audio device', true, 'No sound device is available', 'sound server is running', undefined],
  ['no microphone for the recorder', 'No input device available', true, 'No sound device is available', 'sound server is running', undefined],
  ['tones without a sound server at start', 'command `play_beep`: state `state` is not managed', true, 'tones cannot play', 'restart Corvanta AI', undefined],
  ['no updater', 'Updater feature not enabled', true, 'does not update itself', 'package manager', undefined],
  ['a key of another kind', 'Invalid Grok API key format. Key should start with "gsk_"', true, 'a provider key starts with “gsk_”', 'Check the key', undefined],
  ['no XTest', 'Failed to execute XTest paste: the X server has no XTest extension', true, 'Pasting into other windows', 'paste it yourself', undefined],
];
for (const [name, text, signedIn, sentence, next, link] of failures) {
  test(`failure in words: ${name}`, () => {
    const f = m.explainFailure(text, { signedIn, key: false });
    assert.ok(f.sentence.includes(sentence), f.sentence);
    assert.ok(!f.sentence.includes('{"error"'), f.sentence);
    if (next === null) assert.equal(f.next, null);
    else assert.ok(f.next?.text.includes(next), JSON.stringify(f.next));
    assert.equal(f.next?.to, link);
    assert.equal(f.detailed, true);
  });
}

test('a failure the rules do not know is shown as it is', () => {
  assert.deepEqual(m.explainFailure('Recording cut short', { signedIn: true, key: false }), { sentence: 'Recording cut short', next: null, detailed: false });
});

test('the service\'s message is found where JSON errors keep it, and is kept short', () => {
  const cases = [
    ['{"error":{"message":"a"}}', 'a'], ['{"error":"b"}', 'b'], ['{"message":"c"}', 'c'], ['{"error_description":"d"}', 'd'],
    ['{"detail":"e"}', 'e'], ['{"error":{"code":1}}', null], ['{"error":"  "}', null], ['[1]', null], ['plain text', null], ['', null],
  ];
  for (const [body, want] of cases) assert.equal(m.serviceMessage(body), want, body);
  const body = (n) => JSON.stringify({ error: { message: 'x'.repeat(n) } });
  assert.equal(m.serviceMessage(body(300)), 'x'.repeat(300));
  const long = m.serviceMessage(body(1000));
  assert.equal(long.length, 301);
  assert.ok(long.endsWith('…'));
  const { sentence } = m.explainFailure(`Whisper API error (400): ${body(1000)}`, { signedIn: true, key: false });
  assert.ok(sentence.endsWith('x…'), sentence.slice(-10));
});

// The bridge as the page finds it, answering each command from `answers` (a function rejects).
function withBridge(answers) {
  globalThis.window.corvantaBridge = {
    invoke: async (name) => {
      const a = answers[name];
      if (typeof a === 'function') throw a();
      return a;
    },
  };
}

// A folder is read a page of 5,000 entries at a time: only a shorter page is the last.
test('the Files view reads a folder\'s pages until a short one', async () => {
  for (const entries of [0, 1, 4999, 5000, 5001, 10000, 12345]) {
    const asked = [];
    globalThis.window.corvantaBridge = {
      invoke: async (name, args) => {
        assert.equal(name, 'get_file_tree');
        asked.push(args.from);
        const n = Math.max(0, Math.min(args.count, entries - args.from));
        return Array.from({ length: n }, (_, i) => ({ name: `f${args.from + i}`, path: `/p/f${args.from + i}`, is_directory: false }));
      },
    };
    const got = [];
    let last = null;
    await m.readPages('/p', (nodes, done) => { got.push(...nodes); last = done; return true; });
    assert.equal(got.length, entries, `${entries} entries`);
    assert.equal(last, true, `${entries} entries`);
    assert.deepEqual(asked, Array.from({ length: Math.floor(entries / 5000) + 1 }, (_, i) => i * 5000), `${entries} entries`);
  }
  delete globalThis.window.corvantaBridge;
});

// A record that waits while another is written is replaced by a newer one: the core gets the
// records in order, never an older one last, and each save hears the outcome of the write that holds it.
test('meeting records are written one at a time, the newest last, each save told how its write went', async () => {
  const written = [];
  const held = [];
  globalThis.window.corvantaBridge = {
    invoke: async (name, args) => {
      assert.equal(name, 'meeting_save_record');
      const next = JSON.parse(args.record).next;
      written.push(next);
      await new Promise((r) => held.push(r));
      if (next === 3) throw new Error('No space left on device (os error 28)');
      return null;
    },
  };
  const outcomes = {};
  const save = (next) => m.saveRecord({ chunks: [], insights: [], summary: null, next }, (why) => { outcomes[next] = why; });
  save(1);
  save(2);
  save(3);
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(written, [1]);
  held.shift()();
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(written, [1, 3]);
  held.shift()();
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(outcomes, { 1: null, 2: 'No space left on device (os error 28)', 3: 'No space left on device (os error 28)' });
  delete globalThis.window.corvantaBridge;
});

test('an answer whose success flag is false fails with its own words', async () => {
  const cases = [
    [{ success: false, status: 'error', message: 'Failed to open microphone settings: none' }, 'Failed to open microphone settings: none'],
    [{ error: 'Meeting window manager not available', success: false }, 'Meeting window manager not available'],
    [{ success: false }, 'cmd did not succeed'],
    [{ success: false, message: '', error: 'Overlay window not found' }, 'Overlay window not found'],
  ];
  for (const [answer, words] of cases) {
    withBridge({ cmd: answer });
    await assert.rejects(m.invokeChecked('cmd'), (e) => e.text === words);
  }
  withBridge({ cmd: { success: true, message: 'Opened' } });
  assert.deepEqual(await m.invokeChecked('cmd'), { success: true, message: 'Opened' });
  withBridge({ cmd: true });
  assert.equal(await m.invokeChecked('cmd'), true);
});

test('the page draws before the core answers: commands wait for its listeners, the configuration is the last one kept', async () => {
  // A command sent while the listeners are still being made reaches the core only after them.
  const sent = [];
  let listened;
  globalThis.window.corvantaBridge = { invoke: async (name) => { sent.push(name); return name; } };
  m.commandsAfter(new Promise((r) => { listened = r; }).then(() => sent.push('listeners')));
  const call = m.invoke('get_meeting_status');
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(sent, []);
  listened();
  assert.equal(await call, 'get_meeting_status');
  assert.deepEqual(sent, ['listeners', 'get_meeting_status']);
  // Listeners that failed hold nothing up.
  m.commandsAfter(Promise.reject(new Error('no listen')));
  assert.equal(await m.invoke('after'), 'after');

  const store = new Map();
  globalThis.window.localStorage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v), removeItem: (k) => store.delete(k) };
  let doc = { features: { meetings: false }, ui: { language: 'de' }, providerKey: 'not kept' };
  globalThis.window.corvantaBridge = { invoke: async (name) => { if (name !== 'get_config') throw new Error(name); if (doc instanceof Error) throw doc; return doc; } };
  const cases = [
    // [what, the document the core answers, drawn first, changed, then]
    ['a first start draws with the defaults', doc, defaults, true, m.readConfig(doc)],
    ['the next start draws with the kept answer', doc, m.readConfig(doc), false, m.readConfig(doc)],
    ['a changed document is drawn again', { ui: { language: 'fr' } }, m.readConfig(doc), true, m.readConfig({ ui: { language: 'fr' } })],
    ['a build without the command: the defaults, and nothing kept', new Error('Command get_config not found'), m.readConfig({ ui: { language: 'fr' } }), true, defaults],
    ['so the start after draws with the defaults', new Error('Command get_config not found'), defaults, false, defaults],
  ];
  for (const [what, answer, first, changed, then] of cases) {
    doc = answer;
    assert.deepEqual(m.lastConfig(), first, what);
    assert.equal(await m.loadConfig(), changed, what);
    assert.deepEqual(m.appConfig(), then, what);
    // The options' defaults follow the language the core answered.
    assert.equal(m.options().language, then.language, what);
    assert.ok(![...store.values()].some((v) => v.includes('not kept')), what);
  }
  delete globalThis.window.corvantaBridge;
  delete globalThis.window.localStorage;
});

test('a paste says why it did not happen', async () => {
  const cases = [
    ['copied and pasted', { clipboard_copy: true, clipboard_paste: true }, null],
    ['nothing was on the clipboard', { clipboard_copy: true, clipboard_paste: false }, 'There was no text on the clipboard to paste.'],
    ['the copy failed', { clipboard_copy: () => 'Failed to set clipboard content: held', clipboard_paste: true }, 'Failed to set clipboard content: held'],
    ['no XTest', { clipboard_copy: true, clipboard_paste: () => 'Failed to execute XTest paste: none' }, 'Failed to execute XTest paste: none'],
    ['only our own windows open', { clipboard_copy: true, clipboard_paste: () => 'Failed to paste: there is no window of another program to paste into' },
      "Copied, not pasted: no other program's window is open. Click where the text goes and press Ctrl+V."],
  ];
  for (const [name, answers, want] of cases) {
    withBridge(answers);
    assert.equal(await m.pasteText('words'), want, name);
  }
  delete globalThis.window.corvantaBridge;
});

test('pastes asked together run one after the other, each pasting its own text', async () => {
  // A clipboard whose paste answers late: the focused window reads the clipboard after the keys.
  let board = null;
  const pasted = [];
  globalThis.window.corvantaBridge = {
    invoke: async (name, args) => {
      if (name === 'clipboard_copy') { board = args.content; return true; }
      await new Promise((d) => setTimeout(d, 20));
      setTimeout(() => pasted.push(board), 50);
      return true;
    },
  };
  const notes = await Promise.all(['one', 'two', 'three'].map((t) => m.pasteText(t)));
  await m.pasteText('four');
  await new Promise((d) => setTimeout(d, 100));
  assert.deepEqual([notes, pasted], [[null, null, null], ['one', 'two', 'three', 'four']]);
  delete globalThis.window.corvantaBridge;
});

test('a failed start or retry leaves the last text; a hotkey that cannot start tells the desktop', async () => {
  const calls = [];
  const answers = {
    vad_native_retry: { output: 'Good text.' }, get_app_data_dir: '/data', get_file_tree: [], transcription_prompt_get: 'Names: Ada Lovelace.',
    vad_native_start: () => 'No sound device is available', 'plugin:notification|notify': null,
  };
  globalThis.window.corvantaBridge = {
    invoke: async (name, args) => {
      calls.push([name, args]);
      const a = answers[name];
      if (typeof a === 'function') throw a();
      return a;
    },
  };
  const kept = '/data/dictation/dictation-1-0.wav';
  await m.retryKept(kept);
  assert.equal(m.dictation().result, 'Good text.');
  const retry = calls.find(([n]) => n === 'vad_native_retry');
  assert.deepEqual(retry[1], { filePath: kept, authToken: undefined, language: 'en', prompt: 'Names: Ada Lovelace.', hotwords: undefined, outputMode: 'polished' },
    'the pipeline sends it, not the file command, with the saved prompt (the core forgets it at a restart)');
  assert.ok(!calls.some(([n]) => n === 'read_file' || n === 'whisper_transcribe_file'));

  answers.vad_native_retry = () => 'Whisper API error (503): busy';
  await m.retryKept(kept);
  await m.startDictation(false);
  assert.equal(m.dictation().error, 'No sound device is available');
  assert.equal(m.dictation().result, 'Good text.');
  assert.ok(!calls.some(([n]) => n.startsWith('plugin:notification')), 'a button press is answered on the page');

  await m.startDictation(true);
  assert.deepEqual(calls.at(-1), ['plugin:notification|notify',
    { options: { title: 'The hotkey could not start dictation', body: 'No sound device is available' } }]);
  assert.equal(m.dictation().result, 'Good text.');
  delete globalThis.window.corvantaBridge;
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

test('a poll runs while the page is shown, stops while it is hidden and probes once as it comes back', () => {
  const doc = { hidden: true, on: null, addEventListener(_, f) { this.on = f; }, removeEventListener() { this.on = null; } };
  const live = new Map();
  let next = 1;
  const timers = { setInterval: (f, ms) => { live.set(next, ms); return next++; }, clearInterval: (t) => live.delete(t) };
  let probes = 0;
  const show = (shown) => { doc.hidden = !shown; doc.on(); };
  const stop = m.pollWhileShown(250, () => probes++, doc, timers);
  assert.equal(live.size, 0, 'no timer while hidden');
  show(true);
  assert.deepEqual([probes, [...live.values()]], [1, [250]], 'shown: one probe at once, then every 250 ms');
  show(true);  // a repeated event adds no second timer or probe
  assert.deepEqual([probes, live.size], [1, 1]);
  show(false);
  assert.equal(live.size, 0, 'hidden again: the timer goes');
  show(true);
  assert.deepEqual([probes, live.size], [2, 1]);
  stop();
  assert.deepEqual([live.size, doc.on], [0, null], 'stopped: no timer and no listener');
  const shown = { ...doc, hidden: false };
  m.pollWhileShown(100, () => probes++, shown, timers);
  assert.deepEqual([probes, live.size], [2, 1], 'started shown: the timer at once, the first probe when it fires');
});

test('files: a link is said to be one, not given the size of the path it holds', () => {
  const rows = [
    [{ name: 'a.txt', size: 1536 }, null, false, ' 1.5 KB'],
    [{ name: 'docs', size: 17, is_link: true }, null, false, ' link'],
    [{ name: 'big.txt', size: 289_000 }, null, true, ' reading…'],
    [{ name: 'src', size: null, is_directory: true }, 'empty', false, ' empty'],
  ];
  for (const [node, note, reading, want] of rows) assert.equal(m.rowHint(node, note, reading), want, node.name);
});

test('files: sizes in the units people read', () => {
  const rows = [[0, '0 bytes'], [1, '1 byte'], [999, '999 bytes'], [1000, '1.0 KB'], [1536, '1.5 KB'], [99_999, '100 KB'],
    [999_499, '999 KB'], [999_500, '1.0 MB'], [3_000_000, '3.0 MB'], [13_400_000, '13 MB'], [5e12, '5.0 TB'], [7e15, '7000 TB']];
  for (const [bytes, want] of rows) assert.equal(m.sizeText(bytes), want, String(bytes));
});

test('files: failures in words, none in the core\'s own', () => {
  const f = '/home/u/proj';
  const rows = [
    ['Failed to read directory /home/u/proj/closed: Permission denied (os error 13)', /^You have no permission to open the folder \/home\/u\/proj\/closed\. Choose another folder/],
    ['Failed to read directory /home/u/proj/x: Operation not permitted (os error 1)', /^You have no permission to open the folder \/home\/u\/proj\/x\./],
    ['Failed to read directory /home/u/a.txt: Not a directory (os error 20)', /^\/home\/u\/a\.txt is not a folder\. Choose a folder\.$/],
    ['Failed to read directory /home/u/gone: No such file or directory (os error 2)', /^The folder \/home\/u\/gone is no longer there\./],
    ['Failed to read directory /mnt/d: Input/output error (os error 5)', /^The folder \/mnt\/d could not be read \(input\/output error\)\. Choose another folder, or try again\.$/],
    ['Failed to read directory entry: Permission denied (os error 13)', /^You have no permission to look inside a folder in \/home\/u\/proj\./],
    ['JSON error: file time must be later than the Unix epoch', /^An entry in \/home\/u\/proj is dated before 1970/],
  ];
  for (const [text, want] of rows) {
    const got = m.folderFailure(text, f);
    assert.match(got, want, text);
    assert.doesNotMatch(got, /os error/);
  }
  assert.equal(m.folderFailure('something else', f), 'something else');
  assert.deepEqual(m.previewFailure('Failed to read file: stream did not contain valid UTF-8', m.sizeText), { note: 'No preview for this kind of file', error: null });
  assert.deepEqual(m.previewFailure('File too large (3000000 bytes). Maximum size is 1MB.', m.sizeText),
    { note: 'This file is too large to preview (3.0 MB; files up to 1 MB are shown).', error: null });
  assert.deepEqual(m.previewFailure('File does not exist: /x', m.sizeText), { note: null, error: 'File does not exist: /x' });
});

test('files: the rows shown are the top entries and those of open folders, in place', () => {
  const node = (path, dir = false) => ({ name: path.split('/').pop(), path, is_directory: dir, children: dir ? [] : null, size: dir ? null : 1 });
  const lists = new Map([
    ['/r', { nodes: [node('/r/a', true), node('/r/b', true), node('/r/c', true), node('/r/f')], done: true, error: null }],
    ['/r/a', { nodes: [node('/r/a/in', true), node('/r/a/x')], done: true, error: null }],
    ['/r/a/in', { nodes: [node('/r/a/in/y')], done: false, error: null }],
    ['/r/b', { nodes: [], done: true, error: 'You have no permission to open the folder /r/b.' }],
    ['/r/c', { nodes: [node('/r/c/z')], done: true, error: null }],  // read once, closed again
  ]);
  const source = m.visibleRows('/r', lists, new Set(['/r/a', '/r/a/in', '/r/b', '/r/gone']));
  const rows = Array.from({ length: source.length }, (_, i) => source.at(i));
  assert.deepEqual(rows.map((r) => [r.node.path, r.level, r.pos, r.count, r.open, r.note]), [
    ['/r/a', 1, 1, 4, true, null],
    ['/r/a/in', 2, 1, 2, true, 'reading…'],
    ['/r/a/in/y', 3, 1, 1, false, null],
    ['/r/a/x', 2, 2, 2, false, null],
    ['/r/b', 1, 2, 4, true, 'You have no permission to open the folder /r/b.'],
    ['/r/c', 1, 3, 4, false, null],
    ['/r/f', 1, 4, 4, false, null],
  ]);
  assert.equal(m.visibleRows('/other', lists, new Set()).length, 0);
  // A folder of files alone: its rows are the list itself, made as they are asked for.
  const many = Array.from({ length: 100_000 }, (_, i) => node(`/big/f${i}`));
  const big = m.visibleRows('/big', new Map([['/big', { nodes: many, done: true, error: null }]]), new Set());
  assert.equal(big.length, 100_000);
  assert.equal(big.at(99_999).node, many[99_999]);
  assert.equal(big.at(99_999).pos, 100_000);
});
