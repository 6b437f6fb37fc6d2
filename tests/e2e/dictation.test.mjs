// Push-to-talk dictation in the real program: speech into the virtual microphone, the page
// starts and stops the pipeline, a loopback service receives the WAV, the page gets the text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDriver, newSession, ready, closeSession, sleep, startService } from './harness.mjs';

let driver;
let s;
let server;
let uploads = [];
let dir;

before(async () => {
  server = await startService((req, res, body) => {
    uploads.push({ url: req.url, headers: req.headers, body });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ text: 'hello from the mock' }));
  });
  const url = `http://127.0.0.1:${server.address().port}/api/v1/voice/transcribe`;
  driver = await startDriver({ WHISPER_API_URL: url, WHISPER_API_KEY: 'test-key' });
  s = await newSession(driver);
  await ready(s);
  dir = mkdtempSync(join(tmpdir(), 'dictation-'));
});

after(async () => {
  await closeSession(driver, s);
  server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The WAV file inside the multipart body.
function wavOf(body) {
  const at = body.indexOf(Buffer.from('RIFF'));
  assert.ok(at >= 0, 'no WAV in the upload');
  const wav = body.subarray(at);
  return {
    channels: wav.readUInt16LE(22), rate: wav.readUInt32LE(24), bits: wav.readUInt16LE(34),
    dataBytes: wav.readUInt32LE(40),
  };
}

test('a spoken sentence reaches the service as a 16 kHz WAV and its text reaches the page', async () => {
  const speech = join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-w', speech, 'Please write this sentence down for me.']);
  const seconds = Number(execFileSync('soxi', ['-D', speech], { encoding: 'utf8' }));

  await s.run(`async () => {
    window.__events = [];
    for (const name of ['vad:ready', 'vad:speech-start', 'vad:speech-end', 'vad:transcribing',
                        'vad:transcription-result', 'vad:transcription-error']) {
      await window.corvantaBridge.listen(name, (e) => window.__events.push([name, e.payload]));
    }
  }`);
  const started = await s.invoke('vad_native_start', { language: 'en' });
  assert.ok(!started.err, JSON.stringify(started));
  await sleep(1500);  // the virtual microphone delivers nothing for its first moments
  const play = spawnSync('paplay', ['-d', 'micfeed', speech], { timeout: 30000 });
  assert.equal(play.status, 0, String(play.stderr));
  await sleep(300);
  const stopped = await s.invoke('vad_native_stop', {});
  assert.ok(!stopped.err, JSON.stringify(stopped));

  const events = (await s.run(`async () => {
    for (let i = 0; i < 400; i++) {
      if (window.__events.some(([n]) => n === 'vad:transcription-result' || n === 'vad:transcription-error')) break;
      await new Promise((r) => setTimeout(r, 25));
    }
    return window.__events;
  }`)).ok;
  const names = events.map(([n]) => n);
  assert.deepEqual(names, ['vad:ready', 'vad:speech-start', 'vad:speech-end', 'vad:transcribing',
                           'vad:transcription-result']);
  assert.equal(events[4][1].text, 'hello from the mock');
  assert.equal(events[4][1].output, 'hello from the mock');

  assert.equal(uploads.length, 1);
  assert.equal(uploads[0].headers.authorization, 'Bearer test-key');
  const w = wavOf(uploads[0].body);
  assert.deepEqual([w.channels, w.rate, w.bits], [1, 16000, 16]);
  const recorded = w.dataBytes / 2 / 16000;
  // The segment spans the whole start..stop window, which holds the sentence.
  assert.ok(recorded >= seconds, `recorded ${recorded} s for ${seconds} s of speech`);
  assert.ok(recorded <= seconds + 6, `recorded ${recorded} s for ${seconds} s of speech`);
});
