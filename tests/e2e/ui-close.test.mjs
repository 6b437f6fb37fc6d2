// The program ends with its main window, however the window goes, and on a stop signal: status 0,
// the overlay gone with it, and a meeting in progress ended as its Stop would end it, its last
// partial chunk sent, or kept and sent at the next start when the service does not answer in time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { X_MS, grabWindow, launchWithStatus, searchWindows, sleep, startService, until } from './harness.mjs';
import { formParts, speak, viewHelpers, webmBlocks } from './ui-support.mjs';

const PORT = Number(process.env.CORVANTA_E2E_PORT);
if (!PORT) throw new Error('CORVANTA_E2E_PORT is not set');
const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');
const CHUNK_S = 3;
const FRAMES = (CHUNK_S * 1000) / 20;  // a whole chunk's 20 ms packets

let dir;
let service;
let s;
const runs = [];
const uploads = [];  // { name, file }
let answer = () => true;  // whether the service answers this chunk (else it holds it)

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ui-close-'));
  mkdirSync(SHOTS, { recursive: true });
  service = await startService((req, res, body) => {
    const { name, file } = formParts(body, req.headers['content-type'] ?? '');
    uploads.push({ name, file });
    if (!answer(name)) return;
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ text: `said in ${name}` }));
  }, PORT);
});

after(async () => {
  for (const r of runs) await r.driver.stop();
  service?.closeAllConnections();
  service?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const { go, pageText, waitText, click } = viewHelpers(() => s, SHOTS);
const named = (name) => uploads.filter((u) => u.name === name);
const shownNamed = (title) => searchWindows('--onlyvisible', '--name', `^${title}$`);

// The program on the data of `home`, the key standing in for the sign-in.
async function launch(home) {
  const run = await launchWithStatus(dir, { XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'), WHISPER_API_KEY: 'key' });
  runs.push(run);
  s = run.s;
  await s.implicitWait(5000);
  await until('the navigation', () => s.exec('return !!document.querySelector(".cv-nav")'));
  await s.exec(`localStorage.setItem("corvanta.meeting.chunkSeconds", "${CHUNK_S}"); return true`);
  return run;
}

// The overlay's page, read through its own web view.
async function overlaySays() {
  const main = await s.window();
  const overlay = (await s.windows()).find((h) => h !== main);
  await s.switchTo(overlay);
  try {
    return await s.exec(`return [document.querySelector(".cv-rec-dot").getAttribute("aria-label"),
      document.querySelector("[role=timer]").textContent, document.body.innerText]`);
  } finally {
    await s.switchTo(main);
  }
}

// A meeting with the overlay, one whole chunk sent and about half the next one recorded.
async function meetingHalfwayThroughChunk2() {
  await go('#/meeting');
  await click('Start');
  await until('the overlay window', () => shownNamed('Meeting Overlay').length === 1, 10000);
  await until('chunk 1 sent', () => named('chunk-1.webm').length === 1, 15000);
  const halfway = performance.now() + CHUNK_S * 500;
  const [dot, first] = await overlaySays();
  assert.equal(dot, 'Recording');
  await sleep(1100);
  const [, later] = await overlaySays();
  assert.notEqual(later, first, 'the overlay\'s clock does not run while the meeting records');
  grabWindow(shownNamed('Meeting Overlay')[0], join(SHOTS, 'close-overlay-recording.png'));
  await sleep(halfway - performance.now());
}

const xdo = (...args) => execFileSync(args[0], args.slice(1), { timeout: X_MS });
const closers = [
  ['the window manager closes it', () => xdo('wmctrl', '-ic', `0x${Number(shownNamed('Corvanta AI')[0]).toString(16)}`), 'as the main window was closed'],
  ['its X window is destroyed', () => xdo('xdotool', 'windowclose', shownNamed('Corvanta AI')[0]), 'as the main window was closed'],
  ['a stop signal', (run) => run.kill('SIGTERM'), 'on SIGTERM'],
];
for (const [how, close, logged] of closers) {
  test(`during a meeting with the overlay, ${how}: status 0, the last partial chunk sent, no window left`, async () => {
    uploads.length = 0;
    answer = () => true;
    const run = await launch(mkdtempSync(join(dir, 'home-')));
    const hush = speak(4 * CHUNK_S);
    try {
      await meetingHalfwayThroughChunk2();
      const t0 = performance.now();
      close(run);
      const end = await run.exited;
      assert.equal(end.code, 0, run.log());
      assert.ok(end.at - t0 < 10000, `the program took ${Math.round(end.at - t0)} ms to end`);
    } finally {
      hush();
    }
    assert.match(run.log(), new RegExp(`Stopping ${logged}`));
    assert.doesNotMatch(run.log(), /did not finish in time/);
    // Every chunk once, in order; the last one cut short where the meeting ended (a loaded machine
    // may have cut chunk 2 whole first).
    const sent = uploads.map((u) => u.name);
    assert.ok(sent.length >= 2, `the last chunk was not sent (sent: ${sent.join(', ')})`);
    assert.deepEqual(sent, sent.map((_, i) => `chunk-${i + 1}.webm`));
    const frames = webmBlocks(uploads.at(-1).file);
    assert.ok(frames > 0 && frames < FRAMES, `the last chunk holds ${frames} packets, a whole one ${FRAMES}`);
    assert.deepEqual([...shownNamed('Corvanta AI'), ...shownNamed('Meeting Overlay')], [], 'a window outlived the program');
  });
}

test('a last chunk the service does not answer before the program ends is sent at the next start', async () => {
  uploads.length = 0;
  answer = (name) => name !== 'chunk-2.webm';
  const home = mkdtempSync(join(dir, 'home-'));
  const first = await launch(home);
  const hush = speak(4 * CHUNK_S);
  try {
    await meetingHalfwayThroughChunk2();
    const [main] = shownNamed('Corvanta AI');
    xdo('wmctrl', '-ic', `0x${Number(main).toString(16)}`);
    await until('the last chunk sent', () => named('chunk-2.webm').length === 1, 10000);
    // While the page waits for the answer, the window says why it is still there.
    await waitText('Closing: the meeting was stopped; its last chunk is sent before the program ends.', 3000);
    grabWindow(main, join(SHOTS, 'close-waiting.png'));
    assert.equal((await first.exited).code, 0);
    assert.match(first.log(), /did not finish in time|Stopping as the main window was closed/);
  } finally {
    hush();
  }
  // Kept, and in flight when the program ended: the next start sends it again by itself.
  answer = () => true;
  await launch(home);
  await go('#/meeting');
  await waitText('said in chunk-1.webm said in chunk-2.webm', 15000);
  assert.equal(named('chunk-2.webm').length, 2);
  assert.match(await pageText(), /Recording stopped\./);
  assert.equal((await s.invoke('get_meeting_status', {})).ok.is_recording, false);
});
