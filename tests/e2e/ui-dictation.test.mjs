// A dictation whose upload fails is kept: the Dictation view offers Try again and Discard for
// it, also after a reload, against a loopback service at WHISPER_API_URL that fails first and
// then works; the default endpoint must hear nothing of it. Then the edges: the newest press
// wins, a failure leaves the last text, a hotkey recording is offered whatever view was shown,
// and with the sound server gone Start and the tones say so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeSession, searchWindows, sleep, startService, until } from './harness.mjs';
import { formParts, openViews, viewHelpers } from './ui-support.mjs';

const PORT = Number(process.env.CORVANTA_E2E_PORT);
if (!PORT) throw new Error('CORVANTA_E2E_PORT is not set');
const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');

let driver;
let s;
let dir;
let service = null;
let fallback = null;
let failing = true;
let answer = { text: 'sent again', processed_text: 'Sent again.' };
let delays = [];  // ms before the next answers
let answerFor = null;  // the answer to the nth upload, where each needs its own
let env = {};
const uploads = [];
const elsewhere = [];
const { go, pageText, waitText, click, shot } = viewHelpers(() => s, SHOTS);

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ui-dictation-'));
  mkdirSync(SHOTS, { recursive: true });
  // The default endpoint: nothing of a dictation may reach it.
  fallback = await startService((req, res, body) => {
    elsewhere.push(body.length);
    res.writeHead(500, { 'Content-Type': 'text/plain' });
    res.end('wrong service');
  }, PORT);
  service = await startService(async (req, res, body) => {
    const n = uploads.push({ failing, audio: audioPart(body), prompt: formParts(body, req.headers['content-type'] ?? '').fields.prompt ?? null });
    const wait = delays.shift() ?? 0;
    if (wait) await sleep(wait);
    if (failing) {
      res.writeHead(503, { 'Content-Type': 'text/plain' });
      res.end('service down');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(answerFor ? answerFor(n) : answer));
  });
  const url = `http://127.0.0.1:${service.address().port}/api/v1/voice/transcribe`;
  env = { WHISPER_API_URL: url, WHISPER_API_KEY: 'test-key' };
  ({ driver, s } = await openViews(dir, env));
});

after(async () => {
  await closeSession(driver, s);
  service?.close();
  fallback?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function keptFolder() {
  const r = await s.invoke('get_app_data_dir', {});
  assert.ok(r.ok, JSON.stringify(r));
  return join(r.ok, 'dictation');
}
const keptFiles = (folder) => (existsSync(folder) ? readdirSync(folder).filter((n) => n.endsWith('.wav')) : []);

// The bytes of the form's "file" part.
function audioPart(body) {
  const head = body.indexOf('name="file"');
  if (head < 0) return null;
  const from = body.indexOf('\r\n\r\n', head) + 4;
  const boundary = body.subarray(0, body.indexOf('\r\n'));
  return body.subarray(from, body.indexOf(boundary, from) - 2);
}
const resultText = () => s.exec('return document.querySelector("[aria-label=Transcript]").textContent');
const alerts = () => s.exec('return [...document.querySelectorAll("[role=alert]")].map((e) => e.textContent).join(" ").trim()');
const copyEnabled = () => s.exec('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Copy" && !b.disabled)');

// One push-to-talk round, its upload seen by the service.
async function dictate() {
  const before = uploads.length;
  await go('#/');
  await click('Start dictation');
  await waitText('Hearing speech');
  await sleep(300);
  await click('Stop dictation');
  assert.ok(await until(() => uploads.length > before), 'nothing was uploaded');
}

// One push-to-talk round that the service refuses.
async function failedDictation() {
  failing = true;
  const before = uploads.length;
  await go('#/');
  await click('Start dictation');
  await waitText('Hearing speech');  // the virtual microphone has delivered a frame
  await sleep(500);
  await click('Stop dictation');
  await waitText('Dictation of ');
  assert.equal(uploads.length, before + 1);
}

test('a failed dictation is kept; Try again transcribes it and deletes the file', async () => {
  const folder = await keptFolder();
  await failedDictation();
  assert.ok((await pageText()).includes('Dictation failed.'));
  const files = keptFiles(folder);
  assert.equal(files.length, 1, `kept: ${files}`);
  assert.equal(statSync(folder).mode & 0o777, 0o700);
  assert.equal(statSync(join(folder, files[0])).mode & 0o777, 0o600);
  await shot('dictation-kept');

  // A reload (as after a restart) still offers it.
  await s.exec('location.reload()');
  await waitText('Dictation of ');

  const kept = readFileSync(join(folder, files[0]));
  failing = false;
  await click('Try again');
  await waitText('Sent again.');
  assert.ok(await until(() => !keptFiles(folder).length), 'the kept file is still there');
  assert.ok(await until(async () => !(await pageText()).includes('Dictation of ')), 'still offered');
  assert.equal(uploads.at(-1).failing, false);
  // The retry went where the dictation went, with the bytes that were kept.
  assert.ok(uploads.at(-1).audio.equals(kept), 'the retry sent other bytes');
  assert.ok(uploads.at(-2).audio.equals(kept), 'the kept file is not what was first sent');
  assert.deepEqual(elsewhere, [], 'audio reached the default endpoint');
});

test('a kept dictation retried after a restart goes with the saved prompt', async () => {
  const prompt = 'Names: Corvanta, Ada Lovelace.';
  assert.equal((await s.invoke('transcription_prompt_set', { prompt })).ok.success, true);
  await failedDictation();
  assert.equal(uploads.at(-1).prompt, prompt);
  await closeSession(driver, s);
  ({ driver, s } = await openViews(dir, env));
  await go('#/');
  await waitText('Dictation of ');
  failing = false;
  await click('Try again');
  await waitText('Sent again.');
  assert.equal(uploads.at(-1).failing, false);
  assert.equal(uploads.at(-1).prompt, prompt, 'the retry went without the saved prompt');
  assert.equal((await s.invoke('transcription_prompt_delete', {})).ok?.success ?? true, true);
});

test('Discard deletes the kept dictation', async () => {
  const folder = await keptFolder();
  await failedDictation();
  assert.equal(keptFiles(folder).length, 1);
  const sent = uploads.length;
  await click('Discard');
  assert.ok(await until(() => !keptFiles(folder).length), 'the kept file is still there');
  assert.ok(await until(async () => !(await pageText()).includes('Dictation of ')), 'still offered');
  assert.equal(uploads.length, sent, 'Discard sends nothing');
});

test('a failed segment and a failed retry leave the last text', async () => {
  failing = false;
  answer = { text: 'kept text', processed_text: 'Kept text.' };
  await dictate();
  await waitText('Kept text.');
  await failedDictation();
  assert.equal(await resultText(), 'Kept text.');
  await click('Try again');
  await waitText('Dictation failed.');
  assert.ok(await until(async () => uploads.at(-1).failing && (await alerts()).length > 0), 'no error shown');
  assert.equal(await resultText(), 'Kept text.');
  assert.ok(await copyEnabled(), 'Copy went grey');
  await shot('dictation-failure-keeps-text');
  await click('Discard');
  assert.deepEqual(elsewhere, []);
});

test('five hotkey dictations pasted as they come, the first answer held 8 s: each text once, in press order', async () => {
  failing = false;
  const typed = join(dir, 'typed.txt');
  // A terminal that pastes the clipboard on Ctrl+V and writes what it is given to a file.
  const term = spawn('xterm', ['-title', 'paste-target', '-xrm', 'XTerm*VT100.translations: #override Ctrl<Key>v: insert-selection(CLIPBOARD)',
    '-e', 'sh', '-c', `stty raw -echo; exec cat > "${typed}"`], { stdio: 'ignore' });
  const first = uploads.length + 1;
  answerFor = (n) => ({ text: `press ${n - first + 1}.`, processed_text: `press ${n - first + 1}.` });
  delays = [8000];
  try {
    await go('#/');
    await s.exec('document.querySelector("[aria-label=\'Paste hotkey results automatically\'][aria-checked=false]")?.click(); return true');
    assert.deepEqual(await s.invoke('vad_set_mode', { enabled: true }), { ok: true });
    assert.deepEqual(await s.invoke('shortcut_register', { config: { accelerator: 'Ctrl+Alt+K', action: 'toggle', enabled: true } }), { ok: true });
    const win = await until('the terminal', () => { try { return execFileSync('xdotool', ['search', '--name', 'paste-target'], { encoding: 'utf8' }).trim().split('\n')[0]; } catch { return null; } });
    execFileSync('xdotool', ['windowactivate', '--sync', win]);
    for (let press = 1; press <= 5; press++) {
      execFileSync('xdotool', ['key', 'ctrl+alt+k']);
      await waitText('Hearing speech');
      await sleep(400);
      execFileSync('xdotool', ['key', 'ctrl+alt+k']);
      assert.ok(await until(() => uploads.length >= first + press - 1), `press ${press} was not uploaded`);
      await until(`press ${press} stopped`, async () => (await s.invoke('vad_native_status', {})).ok.is_running === false);
    }
    const want = 'press 1.press 2.press 3.press 4.press 5.';
    await until('five pastes', () => readFileSync(typed, 'utf8').length >= want.length, 20000).catch(() => null);
    await sleep(1000);
    assert.equal(readFileSync(typed, 'utf8'), want);
  } finally {
    answerFor = null;
    term.kill();
    await s.invoke('shortcut_unregister', { accelerator: 'Ctrl+Alt+K' });
    await s.invoke('vad_set_mode', { enabled: false });
    await s.exec('document.querySelector("[aria-label=\'Paste hotkey results automatically\'][aria-checked=true]")?.click(); return true');
  }
});

// The Paste button is in our window, which has the focus when it is clicked: the text goes to the
// terminal that was in front before it; with no other program's window open it says so.
test('Paste sends the text to the window in use before ours, or says it could not', async () => {
  failing = false;
  answer = { text: 'paste me', processed_text: 'Paste me.' };
  await dictate();
  await waitText('Paste me.');
  const typed = join(dir, 'pasted.txt');
  const term = spawn('xterm', ['-title', 'paste-button-target', '-xrm', 'XTerm*VT100.translations: #override Ctrl<Key>v: insert-selection(CLIPBOARD)',
    '-e', 'sh', '-c', `stty raw -echo; exec cat > "${typed}"`], { stdio: 'ignore' });
  const exited = new Promise((r) => term.once('exit', r));
  try {
    const win = await until('the terminal', () => searchWindows('--name', 'paste-button-target')[0]);
    execFileSync('xdotool', ['windowactivate', '--sync', win]);
    const [main] = searchWindows('--onlyvisible', '--name', '^Corvanta AI$');
    assert.ok(main, 'no main window');
    execFileSync('xdotool', ['windowactivate', '--sync', main]);
    await click('Paste');
    await waitText('Pasted into the window used before this one.');
    await until('the text in the terminal', () => existsSync(typed) && readFileSync(typed, 'utf8') === 'Paste me.', 5000);
    await shot('dictation-pasted-elsewhere');
  } finally {
    term.kill();
    await exited;
  }
  await until('the terminal gone', () => !searchWindows('--name', 'paste-button-target').length);
  const [main] = searchWindows('--onlyvisible', '--name', '^Corvanta AI$');
  execFileSync('xdotool', ['windowactivate', '--sync', main]);
  await click('Paste');
  await waitText("Copied, not pasted: no other program's window is open.");
  assert.ok(!(await pageText()).includes('Pasted into'), 'the note still claims a paste');
  await shot('dictation-paste-nowhere');
});

test('two presses whose first answer comes late: the second press has the last word', async () => {
  failing = false;
  answer = { text: 'first press', processed_text: 'First press.' };
  delays = [6000];
  await dictate();
  answer = { text: 'second press', processed_text: 'Second press.' };
  await dictate();
  await waitText('Second press.', 15000);
  // The first answer came 6 s late; the page never goes back to it.
  await sleep(1500);
  assert.equal(await resultText(), 'Second press.');
});

test('a recording made by the hotkey while Settings is shown says so there, and is offered in Dictation with its length and a player', async () => {
  const reg = await s.invoke('shortcut_register', { config: { accelerator: 'Ctrl+Alt+J', action: 'toggle', enabled: true } });
  assert.deepEqual(reg, { ok: true });
  await go('#/settings');
  await waitText('Tones');
  execFileSync('xdotool', ['key', 'ctrl+alt+j']);
  const badge = () => s.exec('return [...document.querySelectorAll(".cv-nav .cv-running")].map((e) => e.textContent).join(",")');
  assert.ok(await until(async () => /recording \d+:\d\d/.test(await badge())), `the bar shows: ${await badge()}`);
  await shot('hotkey-recording-in-settings');
  await sleep(1500);
  execFileSync('xdotool', ['key', 'ctrl+alt+j']);
  assert.ok(await until(async () => (await badge()) === ''), 'the bar still says recording');
  await go('#/');
  await waitText('Transcribe recording');
  await waitText('The recording is in the system');
  await waitText('Play recording');
  const shown = await s.exec('return document.querySelector("[aria-label=\'Recording time\']").textContent');
  const seconds = Number(/^([\d.]+) s$/.exec(shown)?.[1]);
  assert.ok(seconds >= 1 && seconds < 5, `the recording is shown as ${shown}`);
  await s.exec('document.querySelector("[aria-label=\'Recording time\']").scrollIntoView({ block: "center" }); return true');
  await shot('hotkey-recording-offered');
  await s.invoke('shortcut_unregister', { accelerator: 'Ctrl+Alt+J' });
});

// Last: the sound server does not come back.
test('with the sound server gone, Start fails beside the last text and a tone says it cannot play', async () => {
  await waitText('Second press.');
  const pidFile = join(process.env.PULSE_RUNTIME_PATH ?? '', 'pid');
  assert.ok(existsSync(pidFile), `no pid file at ${pidFile}`);
  process.kill(Number(readFileSync(pidFile, 'utf8').trim()), 'SIGKILL');
  assert.ok(await until(() => { try { execFileSync('pactl', ['info'], { stdio: 'ignore' }); return false; } catch { return true; } }),
    'the sound server still answers');
  await go('#/');
  await click('Start dictation');
  await waitText('Dictation failed.');
  assert.equal(await resultText(), 'Second press.');
  assert.ok(await copyEnabled(), 'Copy went grey');
  await shot('dictation-start-failed');

  await go('#/settings');
  await click('Play start tone');
  await waitText('The sound output stopped: restart the sound server (in a terminal: ');
  const page = await s.exec('return document.body.innerText');
  assert.ok(page.includes('then restart Corvanta AI; the tones come back with it.'), page);
  assert.ok(!/Connection terminated/i.test(page), 'the engine\'s words are on screen');
  await shot('tone-cannot-play');
});
