// A page that comes back (its process killed, or a reload) offers again the last dictation text,
// the recorder's last recording and the Files view's folder, or says which is gone. And signed
// out with the program's own WHISPER_API_KEY, a failed dictation's next step is the failure's
// (the service, the network), never sign-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { X_MS, closeSession, grabWindow, searchWindows, sleep, startService, until } from './harness.mjs';
import { openViews, pageProcessesOf, viewHelpers } from './ui-support.mjs';

const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');

let driver;
let s;
let dir;
let folder;
let service = null;
let reply = { status: 200, body: { text: 'come back', processed_text: 'Come back.' } };
let uploads = 0;
const { go, pageText, waitText, click, clickAndPick, shot } = viewHelpers(() => s, SHOTS);

// The program (its data under a folder of its own) and the service it transcribes with.
// X-level captures need the non-DMA-BUF renderer, with which the driver's own screenshots hang.
async function launch(forX = false) {
  dir = mkdtempSync(join(tmpdir(), 'ui-restore-'));
  reply = { status: 200, body: { text: 'come back', processed_text: 'Come back.' } };
  service = await startService((req, res) => {
    uploads++;
    res.writeHead(reply.status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(reply.body));
  });
  const url = `http://127.0.0.1:${service.address().port}/api/v1/voice/transcribe`;
  ({ driver, s } = await openViews(dir, { WHISPER_API_URL: url, WHISPER_API_KEY: 'test-key', ...(forX ? { WEBKIT_DISABLE_DMABUF_RENDERER: '1' } : {}) }));
}

// A session whose page process was killed is gone with it: only the program is left to end.
async function finish() {
  await closeSession(driver, s).catch(() => driver?.stop());
  driver = null;
  s = null;
  service?.close();
  service = null;
  if (dir) rmSync(dir, { recursive: true, force: true });
  dir = null;
}

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  folder = realpathSync(mkdtempSync(join(tmpdir(), 'restore-folder-')));
  writeFileSync(join(folder, 'notes.txt'), 'plain');
  await launch();
});

after(async () => {
  await finish();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const pageProcesses = () => pageProcessesOf(driver);

const resultText = () => s.exec('return document.querySelector("[aria-label=Transcript]").textContent');
const enabled = (name) => s.exec('return [...document.querySelectorAll("button")].some((b) => b.textContent === arguments[0] && !b.disabled)', name);
const alertText = () => s.exec('return [...document.querySelectorAll(".cv-view [role=alert]")].map((e) => e.innerText).join("\\n")');

async function dictate() {
  const before = uploads;
  await go('#/');
  await click('Start dictation');
  await waitText('Hearing speech');
  await sleep(300);
  await click('Stop dictation');
  assert.ok(await until(() => uploads > before), 'nothing was uploaded');
}

async function recordingPath() {
  const status = await s.invoke('native_audio_status', {});
  assert.ok(status.ok, JSON.stringify(status));
  return s.exec('return sessionStorage.getItem("corvanta.recorder.lastFile")');
}

const reloaded = () => until('the page loaded again', () => s.exec('return !window.__old && !!document.querySelector(".cv-nav")').catch(() => false), 20000);
async function reload() {
  await s.exec('window.__old = true; location.reload()').catch(() => {});
  await reloaded();
}

// A dictation, a recording and a folder chosen: what a page that comes back must show again.
async function dictationAndRecording() {
  await dictate();
  await waitText('Come back.');
  await click('Start recording');
  await sleep(1200);
  await click('Stop recording');
  await waitText('Transcribe recording');
  const wav = await recordingPath();
  assert.ok(wav && existsSync(wav), `no recording at ${wav}`);
  return wav;
}
async function chooseFolder(path) {
  await go('#/files');
  await clickAndPick('Choose folder', path);
  await waitText('Choose folder');
  await until(`the folder ${path} shown`, async () => (await pageText()).includes(path));
}

test('a reload offers the dictation text, the recording and the folder again, or says which is gone', async () => {
  const wav = await dictationAndRecording();
  await chooseFolder(folder);
  await waitText('notes.txt');
  await go('#/');
  await reload();
  await waitText('Come back.');
  assert.equal(await resultText(), 'Come back.');
  assert.ok(await enabled('Copy') && await enabled('Paste'), 'Copy and Paste are not offered');
  await waitText('Transcribe recording');
  assert.ok(await enabled('Keep a copy…'), 'Keep a copy is not offered');
  await until('the player', () => s.exec('return !!document.querySelector("audio[aria-label=\\"Recording playback\\"]")'));
  // The key of the program's own transcribes while signed out: no sign-in is asked for.
  assert.ok(!(await pageText()).includes('Dictation needs sign-in'), 'sign-in asked for despite the key');
  const recorderInSight = () => s.exec('document.getElementById("s-recorder").scrollIntoView(); return true');
  await recorderInSight();
  await shot('restore-dictation');
  await go('#/files');
  await waitText('notes.txt');

  // Gone meanwhile: the recording from the temporary folder, the folder from the disk.
  const gone = realpathSync(mkdtempSync(join(tmpdir(), 'restore-gone-')));
  await chooseFolder(gone);
  await waitText('The folder is empty.');
  rmSync(gone, { recursive: true, force: true });
  unlinkSync(wav);
  await go('#/');
  await reload();
  await waitText(`The last recording (${wav}) is no longer in the temporary folder`);
  assert.ok(!(await enabled('Transcribe recording')), 'a deleted recording is offered');
  await waitText('Come back.');
  await recorderInSight();
  await shot('restore-lost');
  await go('#/files');
  await waitText(`The folder ${gone} was removed or moved away.`);
});

test('signed out with a key of its own: a failed dictation names the service, then the network', async () => {
  reply = { status: 500, body: { error: { message: 'internal' } } };
  await dictate();
  await waitText('Dictation failed.');
  let alert = await until('the alert', alertText);
  assert.ok(alert.includes('The transcription service had a problem: internal.'), alert);
  assert.ok(alert.includes('Wait a moment, then try again.'), alert);
  assert.ok(!/sign.in/i.test(alert), alert);
  await shot('restore-key-500');

  // Its kept-alive connections too, or the close waits on them.
  await new Promise((r) => { service.close(r); service.closeAllConnections(); });
  service = null;
  await click('Start dictation');
  await waitText('Hearing speech');
  await sleep(300);
  await click('Stop dictation');
  alert = await until('the refused connection\'s alert', async () => { const t = await alertText(); return t.includes('could not be reached') ? t : null; });
  assert.ok(alert.includes('Check the network connection, then try again.'), alert);
  assert.ok(!/sign.in/i.test(alert), alert);
  assert.ok(!(await pageText()).includes('Dictation needs sign-in'), 'sign-in asked for despite the key');
  await shot('restore-key-refused');
});

// Without the driver, whose session ends with the page process: the page's text as a user gets
// it, all of it selected and copied from the window.
function windowText(win) {
  // xclip stays to serve what it was given: its output is not waited for.
  execFileSync('xclip', ['-selection', 'clipboard', '-i'], { input: 'nothing copied', stdio: ['pipe', 'ignore', 'ignore'], timeout: X_MS });
  execFileSync('xdotool', ['windowactivate', '--sync', win], { timeout: X_MS });
  execFileSync('xdotool', ['key', '--delay', '100', 'ctrl+a', 'ctrl+c'], { timeout: X_MS });
  return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: X_MS });
}

// Kills the page process of the program shown on `view`; answers the page's text once it is
// drawn again and shows `expected`.
async function killedAndBack(view, expected) {
  await go(view);
  const [old] = pageProcesses();
  assert.ok(old, 'no page process');
  const program = execFileSync('pgrep', ['-P', String(driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  const win = searchWindows('--onlyvisible', '--pid', program).at(-1);
  assert.ok(win, 'the program shows no window');
  process.kill(old, 'SIGKILL');
  await until('a new page process', () => pageProcesses().some((p) => p !== old), 20000);
  // The capture is taken before the selection marks the page.
  const [text, pixels] = await until(`the page again with ${expected}`, () => {
    try {
      const shown = grabWindow(win);
      const t = windowText(win);
      return t.includes(expected) ? [t, shown] : null;
    } catch { return null; }
  }, 20000, 500);
  writeFileSync(join(SHOTS, `restore-killed-${view.replace(/\W/g, '') || 'dictation'}.png`), pixels);
  return text;
}

test('after the page process is killed: the dictation text and the recording come back', async () => {
  await finish();
  await launch(true);
  await dictationAndRecording();
  const text = await killedAndBack('#/', 'Come back.');
  for (const words of ['Transcribe recording', 'Keep a copy…', 'Play recording', 'Copy', 'Paste']) assert.ok(text.includes(words), `${words} missing from:\n${text}`);
  assert.ok(!text.includes('Dictation needs sign-in'), text);
});

test('after the page process is killed: the Files view shows its folder again', async () => {
  await finish();
  await launch(true);
  await chooseFolder(folder);
  await waitText('notes.txt');
  const text = await killedAndBack('#/files', 'notes.txt');
  assert.ok(text.includes(folder), text);
});
