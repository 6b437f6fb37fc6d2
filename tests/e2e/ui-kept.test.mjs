// What the page keeps in the real program: across a reload (a meeting's answers of chunks in
// flight, its numbering, a pause, the last chunk at Stop; a dictation being transcribed) and
// across a meeting Start that cannot record (the sound server gone); the recorder, a dictation
// and a meeting whose sound server is killed under them. Its own sound server, so that the test
// can stop it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startService, closeSession, sleep, until } from './harness.mjs';
import { formParts, openViews, soundServer, speak, viewHelpers, webmBlocks } from './ui-support.mjs';

const PORT = Number(process.env.CORVANTA_E2E_PORT);
if (!PORT) throw new Error('CORVANTA_E2E_PORT is not set');
const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');
const CHUNK_S = 3;

let driver;
let s;
let dir;
let sound;
let service;
const uploads = [];  // { name, file }
let transcribe = (name) => ({ status: 200, body: { text: `said in ${name}` }, delay: 0 });

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ui-kept-'));
  mkdirSync(SHOTS, { recursive: true });
  sound = await soundServer(join(dir, 'sound'));
  service = await startService((req, res, body) => {
    const { name, file } = formParts(body, req.headers['content-type'] ?? '');
    uploads.push({ name, file });
    const r = transcribe(name);
    setTimeout(() => {
      res.writeHead(r.status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(r.body));
    }, r.delay);
  }, PORT);
  // The key stands in for the sign-in, which a reload would end.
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
const named = (name) => uploads.filter((u) => u.name === name);
const status = () => s.exec('return document.querySelector(".cv-meeting [role=status]").textContent');
const reload = async () => {
  await s.exec('location.reload(); return true');
  await until('the reloaded meeting view', () => s.exec('return !!document.querySelector(".cv-meeting")').catch(() => false));
};
// The last chunk, cut at Stop, is encoded and sent a moment later.
const stop = async () => {
  await click('Stop');
  await waitText('Recording stopped.');
  await sleep(1500);
  await until('every chunk settled', async () => !(await pageText()).includes('Transcribing chunk'), 15000);
};

// The first reloaded page waits for chunk 1's answer and goes before it comes: the second takes it.
test('two reloads while chunk 1 is in flight: its answer is taken, not sent again; the numbering goes on; a quick insight uses the latest chunk', async () => {
  transcribe = (name) => ({ status: 200, body: { text: `said in ${name}` }, delay: name === 'chunk-1.webm' ? 15000 : 0 });
  await go('#/meeting');
  await click('Open the overlay on Start');  // off: the insights are shown on this page
  const hush = speak(12 * CHUNK_S, sound.env);
  try {
    await click('Start');
    await until('chunk 1 in flight', () => named('chunk-1.webm').length === 1, 15000);
    await reload();
    await sleep(6000);
    await reload();
    await waitText('said in chunk-1.webm', 20000);
    assert.doesNotMatch(await pageText(), /Chunk 1 failed/);
    // The first chunk the new page records follows the last one the old page cut.
    await until('a chunk recorded after the reload', () => uploads.length >= 2, 15000);
    assert.equal(uploads[1].name, 'chunk-2.webm');
    await waitText('said in chunk-1.webm said in chunk-2.webm');
  } finally {
    hush();
  }
  assert.equal(named('chunk-1.webm').length, 1, 'chunk 1 was sent again');
  await stop();
  const latest = Math.max(...uploads.map((u) => Number(/chunk-(\d+)/.exec(u.name)[1])));
  assert.match(await pageText(), /said in chunk-1\.webm said in chunk-2\.webm/);
  assert.match(await pageText(), new RegExp(`said in chunk-${latest}\\.webm\n`));
  // Nothing typed: the context is the text of the latest chunk.
  await click('Quick insight');
  await waitText(`Context: said in chunk-${latest}.webm`);
  assert.deepEqual(uploads.map((u) => u.name), [...new Set(uploads.map((u) => u.name))], 'a chunk was sent twice');
});

test('a paused meeting stays paused across a reload and sends nothing; Stop after 1.5 chunk lengths sends a whole chunk and a half one', async () => {
  uploads.length = 0;
  transcribe = (name) => ({ status: 200, body: { text: `said in ${name}` }, delay: 0 });
  await go('#/meeting');
  const hush = speak(8 * CHUNK_S, sound.env);
  try {
    await click('Start');
    await until('chunk 1', () => named('chunk-1.webm').length === 1, 15000);
    await click('Pause');
    await until('paused', async () => (await status()) === 'Paused', 5000);
    await reload();
    await waitText('The page was loaded again during the meeting');
    await until('the meeting paused after the reload', async () => (await status()) === 'Paused', 5000);
    const paused = uploads.length;
    await sleep(CHUNK_S * 1000 + 1500);
    assert.equal(uploads.length, paused, 'a chunk was sent while paused');
    assert.equal((await s.invoke('get_meeting_status', {})).ok.is_paused, true);
    await click('Resume');
    await until('recording again', async () => (await status()) === 'Recording', 5000);
    await sleep(CHUNK_S * 1500);
    await stop();
  } finally {
    hush();
  }
  const after = uploads.slice(1);
  assert.deepEqual(after.map((u) => u.name), ['chunk-2.webm', 'chunk-3.webm']);
  const [whole, half] = after.map((u) => webmBlocks(u.file));
  assert.ok(half > 0.3 * whole && half < 0.7 * whole, `the last chunk has ${half} frames, a whole one ${whole}`);
});

test('a reload while a dictation is being transcribed shows it in flight, then its text', async () => {
  uploads.length = 0;
  transcribe = (name) => ({ status: 200, body: { text: `said in ${name}` }, delay: 5000 });
  await go('#/');
  const hush = speak(3, sound.env);
  try {
    await click('Start dictation');
    await waitText('Hearing speech');
    await sleep(1000);
    await click('Stop dictation');
    await until('the dictation sent', () => uploads.length === 1, 10000);
  } finally {
    hush();
  }
  await s.exec('location.reload(); return true');
  await until('the reloaded dictation view', () => s.exec('return !!document.querySelector(".cv-nav")').catch(() => false));
  await waitText('Transcribing…');
  assert.doesNotMatch(await pageText(), /Ready to dictate\./);
  await waitText(`said in ${uploads[0].name}`);
  assert.equal(uploads.length, 1);
});

const enabled = (name) => s.exec(`return [...document.querySelectorAll("button")].some((b) => b.textContent === arguments[0] && !b.disabled)`, name);
// How long a person waits for the screen to say the sound is gone.
const SAID_MS = 2000;

// Kills the server once the capture has run for `ms`, and gives the time of the kill.
async function killAfter(ms) {
  await sleep(ms);
  const at = performance.now();
  await sound.stop();
  return at;
}
// The same address again, for what follows.
const restartSound = async () => { sound = await soundServer(join(dir, 'sound')); };
const saidWithin = async (text, since) => {
  await waitText(text, SAID_MS + 3000);
  assert.ok(performance.now() - since < SAID_MS + 500, `"${text}" took ${Math.round(performance.now() - since)} ms`);
};

// Each kills the sound server under one capture, then starts it again (the same address).
test('the sound server killed under the recorder: stopped at once, the length shown is the file\'s, and the file is offered', async () => {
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
  await restartSound();
});

test('the sound server killed under a dictation: stopped at once, what was said before is transcribed', async () => {
  uploads.length = 0;
  transcribe = (name) => ({ status: 200, body: { text: `said in ${name}` }, delay: 0 });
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
  await restartSound();
});

test('the sound server killed under a meeting: stopped at once, the audio since the last chunk is its last chunk, nothing shows recording', async () => {
  uploads.length = 0;
  transcribe = (name) => ({ status: 200, body: { text: `said in ${name}` }, delay: 0 });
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
  await restartSound();
});

// A program of its own on a small disk of its own, filled during the meeting, then killed.
test('a meeting whose disk fills says so once; after a kill and a start the chunks kept before are there', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'ui-kept-full-'));
  const data = join(home, 'data', 'com.corvanta.assistant');
  mkdirSync(data, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=24m', 'tmpfs', data], { stdio: 'ignore' });
  } catch {
    rmSync(home, { recursive: true, force: true });
    t.skip('mounting a tmpfs is not permitted here');
    return;
  }
  uploads.length = 0;
  transcribe = (name) => ({ status: 200, body: { text: `said in ${name}` }, delay: 0 });
  const env = { ...sound.env, WHISPER_API_KEY: 'key' };
  let own = await openViews(home, env);
  const o = viewHelpers(() => own.s, SHOTS);
  const programPid = () => Number(execFileSync('pgrep', ['-P', String(own.driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0]);
  try {
    await own.s.exec(`localStorage.setItem("corvanta.meeting.chunkSeconds", "${CHUNK_S}"); return true`);
    await o.go('#/meeting');
    await o.click('Open the overlay on Start');
    const hush = speak(8 * CHUNK_S, sound.env);
    try {
      await o.click('Start');
      await o.waitText('said in chunk-1.webm said in chunk-2.webm', 20000);
      await sleep(1000);  // their record written
      // The disk fills: what is written from now on fails.
      try {
        execFileSync('dd', ['if=/dev/zero', `of=${join(data, 'filler')}`, 'bs=64k'], { stdio: 'ignore' });
      } catch { /* full */ }
      // Said by whichever write meets the full disk first: the record's, or a chunk's audio.
      await o.waitText('The meeting can no longer be kept on disk: ', 15000);
      await o.shot('meeting-disk-full');
      const said = [...(await o.pageText()).matchAll(/can no longer be kept on disk/g)].length;
      assert.equal(said, 1, 'the failure is said once');
      await sleep(2 * CHUNK_S * 1000);
      assert.equal([...(await o.pageText()).matchAll(/can no longer be kept on disk/g)].length, 1, 'the failure is said again');
    } finally {
      hush();
    }
    process.kill(programPid(), 'SIGKILL');
    await closeSession(own.driver, own.s).catch(() => undefined);
    own = await openViews(home, env);
    await own.s.exec('location.hash = "#/meeting"; return true');
    await until('the kept chunks after the restart', async () => /said in chunk-1\.webm said in chunk-2\.webm/
      .test(await own.s.exec('return document.body.innerText').catch(() => '')), 15000);
    await viewHelpers(() => own.s, SHOTS).shot('meeting-after-kill');
  } finally {
    await closeSession(own.driver, own.s).catch(() => undefined);
    try { execFileSync('umount', ['-l', data], { stdio: 'ignore' }); } catch { /* gone */ }
    rmSync(home, { recursive: true, force: true });
  }
});

test('every chunk failing, then the sound server gone: Start says why in words, never shows Recording, and keeps the chunks and Retry all', async () => {
  uploads.length = 0;
  transcribe = () => ({ status: 503, body: { error: 'busy' }, delay: 0 });
  await go('#/meeting');
  const hush = speak(3 * CHUNK_S, sound.env);
  try {
    await click('Start');
    await waitText('Chunk 2 failed', 15000);
  } finally {
    hush();
  }
  await stop();
  const failed = [...(await pageText()).matchAll(/Chunk (\d+) failed/g)].length;
  await waitText(`Retry all ${failed} failed chunks`);

  await sound.stop();
  // Every status the Start goes through, as the page shows it.
  await s.exec(`window.__shown = [];
    const el = document.querySelector(".cv-meeting [role=status]");
    new MutationObserver(() => window.__shown.push(el.textContent)).observe(el, { subtree: true, childList: true, characterData: true });
    return true`);
  await click('Start');
  await waitText(`${failed} chunks of the last meeting have no text yet.`);
  await shot('meeting-start-asks');
  await click('Drop them and start');
  const alert = await until('the failure', () => s.exec(`const a = [...document.querySelectorAll(".cv-meeting section")][0].querySelector("[role=alert]");
    return a ? a.innerText : null`), 10000);
  assert.doesNotMatch(alert, /constraint/i);
  assert.match(alert, /sound server|microphone/i);
  assert.ok(!(await s.exec('return window.__shown')).includes('Recording'), 'Recording was shown');
  assert.equal(await status(), 'Recording stopped.');
  assert.equal((await s.invoke('get_meeting_status', {})).ok.is_recording, false);
  assert.equal([...(await pageText()).matchAll(/Chunk (\d+) failed/g)].length, failed);
  await s.exec('document.querySelector(".cv-meeting section [role=alert]").scrollIntoView({ block: "start", behavior: "instant" }); return true');
  await shot('meeting-start-without-sound');

  // The kept audio still gives every text once the service answers.
  transcribe = (name) => ({ status: 200, body: { text: `said in ${name}` }, delay: 0 });
  await click(`Retry all ${failed} failed chunks`);
  await until('every chunk transcribed', async () => !/Chunk \d+ failed|Transcribing chunk/.test(await pageText()), 15000);
  assert.match(await pageText(), /said in chunk-1\.webm/);
});
