// The sound server killed under each capture of the real program: the recorder, a dictation and
// a meeting each stop at once and say so on their view, and what came before is kept. A sound
// server of the test's own, started again at the same address for each capture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startService, closeSession, sleep, until } from './harness.mjs';
import { formParts, openViews, soundServer, speak, viewHelpers } from './ui-support.mjs';

const PORT = Number(process.env.CORVANTA_E2E_PORT);
if (!PORT) throw new Error('CORVANTA_E2E_PORT is not set');
const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');
const CHUNK_S = 3;
// How long a person waits for the screen to say the sound is gone.
const SAID_MS = 2000;

let driver;
let s;
let dir;
let sound;
let service;
const uploads = [];  // { name, file }

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ui-sound-'));
  mkdirSync(SHOTS, { recursive: true });
  sound = await soundServer(join(dir, 'sound'));
  service = await startService((req, res, body) => {
    const { name, file } = formParts(body, req.headers['content-type'] ?? '');
    uploads.push({ name, file });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ text: `said in ${name}` }));
  }, PORT);
  ({ driver, s } = await openViews(dir, { ...sound.env, WHISPER_API_KEY: 'key' }));
  await s.exec(`localStorage.setItem("corvanta.meeting.chunkSeconds", "${CHUNK_S}"); return true`);
});

after(async () => {
  await closeSession(driver, s);
  service?.close();
  await sound?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const { go, pageText, waitText, click, shot } = viewHelpers(() => s, SHOTS);
const enabled = (name) => s.exec(`return [...document.querySelectorAll("button")].some((b) => b.textContent === arguments[0] && !b.disabled)`, name);

// Kills the server once the capture has run for `ms`, and gives the time of the kill.
async function killAfter(ms) {
  await sleep(ms);
  const at = performance.now();
  await sound.stop();
  return at;
}
const saidWithin = async (text, since) => {
  await waitText(text, SAID_MS + 3000);
  assert.ok(performance.now() - since < SAID_MS + 500, `"${text}" took ${Math.round(performance.now() - since)} ms`);
};

test('the recorder: stopped at once, the length shown is the file\'s, and the file is offered', async () => {
  await go('#/');
  const hush = speak(10, sound.env);
  let killed;
  try {
    await click('Start recording');
    await until('recording', async () => (await s.invoke('native_audio_status', {})).ok.recording, 5000, 20);
    killed = await killAfter(3000);
  } finally {
    hush();
  }
  await saidWithin('The sound server stopped: the recording ends at 0:0', killed);
  const path = (await s.invoke('native_audio_stop', {})).ok;
  const seconds = (statSync(path).size - 44) / 32000;
  // The server held the last of it (its monitor source hands audio over in large blocks).
  assert.ok(seconds > 0.5, `the file holds ${seconds} s`);
  const clock = `0:${seconds.toFixed(1).padStart(4, '0')}`;
  await waitText(`The sound server stopped: the recording ends at ${clock}`);
  await until('the length shown', async () => (await s.exec('return document.querySelector("[aria-label=\'Recording time\']").textContent')) === `${seconds.toFixed(1)} s`, 3000);
  await waitText('Play recording');
  assert.ok(await enabled('Transcribe recording'));
  assert.ok(await enabled('Start recording'));
  assert.ok(!(await enabled('Stop recording')));
  assert.equal((await s.invoke('native_audio_status', {})).ok.recording, false);
  await shot('recorder-sound-server-stopped');
});

test('a dictation: stopped at once, what was said before is transcribed', async () => {
  sound = await soundServer(join(dir, 'sound'));
  uploads.length = 0;
  await go('#/');
  const hush = speak(8, sound.env);
  let killed;
  try {
    await click('Start dictation');
    await waitText('Hearing speech');
    killed = await killAfter(1500);
  } finally {
    hush();
  }
  await saidWithin('The sound server stopped: dictation stopped. What was said before it is transcribed.', killed);
  await until('the segment sent', () => uploads.length === 1, 10000);
  await waitText(`said in ${uploads[0].name}`);
  assert.ok(uploads[0].file.length > 44 + 32000, `the segment holds ${uploads[0].file.length} bytes`);
  assert.ok(await enabled('Start dictation'));
  assert.equal((await s.invoke('vad_native_status', {})).ok.is_running, false);
  await shot('dictation-sound-server-stopped');
});

test('a meeting: stopped at once, the audio since the last chunk is its last chunk, nothing shows recording', async () => {
  sound = await soundServer(join(dir, 'sound'));
  uploads.length = 0;
  await go('#/meeting');
  const hush = speak(4 * CHUNK_S, sound.env);
  let killed;
  try {
    await click('Start');
    await until('chunk 1', () => uploads.some((u) => u.name === 'chunk-1.webm'), 15000);
    killed = await killAfter(1500);
  } finally {
    hush();
  }
  await saidWithin('The microphone stopped sending sound', killed);
  await waitText('Recording stopped.');
  assert.equal((await s.invoke('get_meeting_status', {})).ok.is_recording, false);
  await until('the last chunk sent', () => uploads.length >= 2, 10000);
  await waitText(`said in ${uploads.at(-1).name}`);
  assert.match(await pageText(), /said in chunk-1\.webm/);
  await shot('meeting-sound-server-stopped');
});
