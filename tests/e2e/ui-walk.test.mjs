// The interface walked as a newcomer does, keyboard first: the focus stays where the work is and
// never under the sticky bar, views open at their top, the recorder's player knows its length,
// the failures a fresh desktop has (no file manager, no browser, no updater, a folder removed,
// no sound server, no microphone) are said in words, every drawn text has its contrast, and a
// sign-in return brings a minimised window back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, closeSession, newSession, ready, searchWindows, sleep, startDriver, startService, startSoundServer, until } from './harness.mjs';
import { viewHelpers } from './ui-support.mjs';
import { needed, over, parseColour, ratio } from '../ui/contrast.mjs';

const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');
const TAB = '\uE004';
const SHIFT = '\uE008';
const ENTER = '\uE007';
const VIEWS = ['#/', '#/meeting', '#/screen', '#/files', '#/settings', '#/signin'];

let driver;
let s;
let dir;
let env;
const { go, pageText, waitText, clickAndPick, shot } = viewHelpers(() => s, SHOTS);

async function open(extra = {}) {
  driver = await startDriver({ ...env, ...extra });
  s = await newSession(driver);
  await ready(s);
  await s.implicitWait(5000);
  await until('the navigation', () => s.exec('return !!document.querySelector(".cv-nav")'));
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ui-walk-'));
  mkdirSync(SHOTS, { recursive: true });
  // No file manager and no browser are set up in these folders.
  env = { XDG_DATA_HOME: join(dir, 'data'), XDG_CONFIG_HOME: join(dir, 'config') };
  await open();
});

after(async () => {
  await closeSession(driver, s);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The title of the section holding the focus, or what holds it outside any section.
const focusIn = () => s.exec(`const e = document.activeElement;
  if (!e || e === document.body) return 'the page';
  return e.closest('.cv-section')?.querySelector('h2')?.textContent ?? e.textContent;`);

// The visible text of the alert in the section of that title, once there is one.
async function alertIn(title, words, { fold = true } = {}) {
  const text = await until(`an alert in ${title} with "${words}"`, async () => {
    const t = await s.exec(`const sec = [...document.querySelectorAll('.cv-section')]
      .find((e) => e.querySelector('h2')?.textContent === arguments[0]);
      return sec ? [...sec.querySelectorAll('[role=alert]')].map((a) => a.innerText) : []`, title);
    return t.find((a) => a.includes(words)) ?? null;
  }).catch(async () => assert.fail(`no alert in ${title} says "${words}":\n${await pageText()}`));
  if (fold) assert.ok(text.includes('Full error text'), `the core's text is not kept in the fold:\n${text}`);
  return text;
}

test('the recorder keeps the focus through Start and Stop by keyboard, and its player reports a finite length', async () => {
  await go('#/');
  const wav = join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-w', wav, 'A short recording for the player.']);
  await s.exec('[...document.querySelectorAll("button")].find((b) => b.textContent === "Start recording").focus()');
  await s.keys(ENTER);
  await until('the recording clock past 0.3 s', async () => Number.parseFloat(await s.exec('return document.querySelector("[role=timer]").textContent')) > 0.3);
  const play = spawnSync('paplay', ['-d', 'micfeed', wav], { timeout: 30000 });
  assert.equal(play.status, 0, String(play.stderr));
  assert.ok(await until(async () => (await s.exec('return document.activeElement.textContent')) === 'Stop recording', 3000),
    `after Start the focus is in ${await focusIn()}`);
  await s.keys(ENTER);
  await until('the player', () => s.exec('return !!document.querySelector("audio")'));
  // Busy while the recording is read back, then free: the focus never leaves the recorder.
  for (let i = 0; i < 20; i++) {
    assert.equal(await focusIn(), 'Recorder');
    await sleep(50);
  }
  assert.equal(await s.exec('return document.activeElement.textContent'), 'Start recording');
  const length = await until('a finite length', () => s.exec('const a = document.querySelector("audio"); return Number.isFinite(a.duration) && a.duration > 0 ? a.duration : null'));
  assert.ok(length > 1, String(length));
  const shown = await s.exec('return document.querySelector("[aria-label=\'Playback position and length\']").textContent');
  assert.match(shown, /^0:00\.0 \/ 0:0\d\.\d$/);
  await s.click(await s.byName('button', 'Play recording'));
  await until('the position moving', async () => !(await s.exec('return document.querySelector("[aria-label=\'Playback position and length\']").textContent')).startsWith('0:00.0'));
  await waitText('The recording is in the system\'s temporary folder');
  await shot('walk-recorder');
  // Transcribing deletes the recording: a copy kept elsewhere stays, byte for byte.
  const keep = realpathSync(mkdtempSync(join(tmpdir(), 'walk-keep-')));
  try {
    await clickAndPick('Keep a copy…', keep);
    const said = await until('the copy', async () => /A copy is kept at (\S+)\.$/m.exec(await pageText())?.[1]);
    assert.ok(said.startsWith(`${keep}/corvanta_recording_`), said);
    assert.ok(readFileSync(said).subarray(0, 4).equals(Buffer.from('RIFF')), 'the copy is no WAV file');
  } finally {
    rmSync(keep, { recursive: true, force: true });
  }
});

test('the navigation shows a dictation or a meeting left running, from every view', async () => {
  const marks = () => s.exec('return [...document.querySelectorAll(".cv-nav .cv-link")].map((a) => a.textContent).filter((t) => t.includes("running"))');
  await go('#/');
  await s.click(await s.byName('button', 'Start dictation'));
  await go('#/settings');
  assert.deepEqual(await until('the running mark', async () => { const m = await marks(); return m.length ? m : null; }), ['Dictation running']);
  await shot('walk-nav-running');
  await go('#/');
  await s.click(await s.byName('button', 'Stop dictation'));
  await go('#/files');
  assert.ok(await until(async () => (await marks()).length === 0), 'the mark stayed after Stop');
  // A meeting the core records shows as the view changes.
  assert.equal((await s.invoke('start_meeting_recording', {})).err, undefined);
  await go('#/screen');
  assert.deepEqual(await until('the meeting mark', async () => { const m = await marks(); return m.length ? m : null; }), ['Meeting running']);
  assert.equal((await s.invoke('stop_meeting_recording', {})).err, undefined);
  await go('#/files');
  assert.ok(await until(async () => (await marks()).length === 0), 'the meeting mark stayed after Stop');
});

test('a view chosen in the bar by keyboard takes the focus at its heading, and one Tab reaches its first control', async () => {
  await go('#/');
  const active = () => s.exec('const e = document.activeElement; return [e.tagName, e.textContent.trim().slice(0, 40)]');
  const rows = [['Files', 'Choose folder'], ['Settings', null], ['Meeting', null], ['Dictation', 'English']];
  for (const [link, first] of rows) {
    await s.exec('[...document.querySelectorAll(".cv-nav .cv-link")].find((a) => a.textContent.startsWith(arguments[0])).focus()', link);
    await s.keys(ENTER);
    assert.ok(await until(async () => { const [tag, text] = await active(); return tag === 'H1' && text === link; }, 3000),
      `after ${link} the focus is on ${await active()}`);
    await s.keys(TAB);
    const [, text] = await active();
    assert.ok(!(await s.exec('return document.querySelector(".cv-nav").contains(document.activeElement)')), `${link}: Tab went back to the bar`);
    if (first) assert.ok(text.startsWith(first), `${link}: the first Tab stop is ${text}`);
  }
});

test('Delete key asks first, and Enter on the question keeps the key', async () => {
  const key = 'gsk_walk-test-key-1234';
  assert.equal((await s.invoke('grok_key_set', { key })).ok.success, true);
  await go('#/settings');
  await waitText('A key is stored.');
  await s.exec('[...document.querySelectorAll("button")].find((b) => b.textContent === "Delete key").focus()');
  await s.keys(ENTER);
  await waitText('Delete the stored key?');
  assert.ok(await until(async () => (await s.exec('return document.activeElement.textContent')) === 'Keep the key', 3000),
    `the question's focus is on ${await s.exec('return document.activeElement.outerHTML.slice(0, 80)')}`);
  await shot('walk-delete-key-question');
  await s.keys(ENTER);
  assert.ok(await until(async () => !(await pageText()).includes('Delete the stored key?'), 3000), 'the question stayed');
  assert.equal((await s.invoke('grok_key_get', {})).ok, key, 'Enter on the question deleted the key');
  assert.ok(await until(async () => (await s.exec('return document.activeElement.textContent')) === 'Delete key', 3000), 'the focus did not go back to Delete key');
  await s.click(await s.byName('button', 'Delete key'));
  await s.click(await s.byName('button', 'Delete it'));
  await waitText('No key is stored.');
  assert.equal((await s.invoke('grok_key_get', {})).ok, null);
});

test('views open at their top, and no Tab or Shift+Tab stop of any view lies under the sticky bar', async () => {
  // The part of the focused control hidden under the bar or below the window, once scrolling ends.
  const hidden = () => s.exec(`const e = document.activeElement, bar = document.querySelector('.cv-nav');
    if (!e || e === document.body || bar.contains(e)) return 0;
    const r = e.getBoundingClientRect();
    return Math.max(0, bar.getBoundingClientRect().bottom - r.top) + Math.max(0, r.bottom - innerHeight);`);
  await go('#/signin');
  const stops = () => s.exec('return document.querySelectorAll("button:not([disabled]), input:not([disabled]), select, textarea, [tabindex=\'0\']").length');
  for (const hash of VIEWS) {
    await s.exec('window.scrollTo({ top: document.body.scrollHeight, behavior: "instant" })');
    await go(hash);
    assert.equal(await s.exec('return scrollY'), 0, `${hash} opened scrolled down`);
    await shot(`walk-${hash.slice(2) || 'dictation'}`);
    const n = await stops();
    for (const [keys, way] of [[[TAB], 'Tab'], [[SHIFT, TAB], 'Shift+Tab']]) {
      for (let i = 0; i < n + 2; i++) {
        await s.chord(...keys);
        const ok = await until(async () => (await hidden()) < 1, 1500).catch(() => false);
        if (!ok) assert.fail(`${hash}, ${way} stop ${i}: ${await s.exec('return document.activeElement.outerHTML.slice(0, 120)')} is ${await hidden()}px out of sight`);
      }
    }
  }
});

// Every element with text of its own that can be used, as drawn: its colour, its size and the
// backgrounds under it up to the first opaque one (a gradient counts by its stops). A glyph
// painted by its own background is the provider's letter mark, a logo, which needs no contrast.
const DRAWN_TEXT = `const out = [];
  for (const el of document.querySelectorAll('body *')) {
    if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
    const c = getComputedStyle(el);
    if (!el.getClientRects().length || c.visibility === 'hidden' || el.closest(':disabled, [aria-disabled=true]')) continue;
    if (c.webkitBackgroundClip === 'text' || c.backgroundClip === 'text') continue;
    const backs = [];
    for (let e = el; e; e = e.parentElement) {
      const b = getComputedStyle(e);
      const stops = b.backgroundImage.includes('gradient') ? b.backgroundImage.match(/rgba?\\([^)]*\\)/g) : null;
      backs.push(stops ?? [b.backgroundColor]);
      if (stops || /^rgb\\(/.test(b.backgroundColor)) break;
    }
    out.push({ text: el.textContent.trim().slice(0, 40), fg: c.color, px: parseFloat(c.fontSize), weight: Number(c.fontWeight), backs });
  }
  return out;`;

// The lowest ratio of a drawn text over any of its possible backgrounds.
function drawnRatio({ fg, backs }) {
  let unders = [[255, 255, 255, 1]];
  for (const layer of [...backs].reverse()) {
    const colours = layer.map(parseColour).filter(Boolean);
    unders = colours.flatMap((c) => unders.map((u) => over(c, u)));
  }
  return Math.min(...unders.map((u) => ratio(over(parseColour(fg), u), u)));
}

test('every text of every view and of the overlay, as drawn, has the contrast its size needs', async () => {
  const pairs = new Map();
  const pages = [...VIEWS, 'overlay'];
  for (const hash of pages) {
    if (hash === 'overlay') {
      await s.get('app://localhost/meeting-overlay.html');
      await until('the overlay page', () => s.exec('return !!document.querySelector(".cv-overlay")'));
    } else await go(hash);
    await sleep(300);
    for (const t of await s.exec(DRAWN_TEXT)) {
      const key = `${t.fg} on ${t.backs.map((b) => b.join(' > ')).join(' | ')}`;
      const r = Number(drawnRatio(t).toFixed(2));
      const need = needed(t.px, t.weight);
      const seen = pairs.get(key);
      if (!seen || need > seen.needed) pairs.set(key, { view: hash, text: t.text, ratio: r, needed: need });
    }
  }
  await s.get('app://localhost/');
  await until('the navigation', () => s.exec('return !!document.querySelector(".cv-nav")'));
  console.table([...pairs].map(([colours, p]) => ({ colours: colours.slice(0, 80), ...p })));
  const low = [...pairs].filter(([, p]) => p.ratio < p.needed);
  assert.deepEqual(low, [], 'texts under their contrast');
});

test('Check for updates and Show answer in words; a folder closed or removed outside is said so', async () => {
  await go('#/settings');
  await s.click(await s.byName('button', 'Check for updates'));
  const update = await alertIn('About', 'This version does not update itself.');
  assert.ok(!update.startsWith('Updater feature not enabled'), update);
  await s.click(await s.byName('button', 'Show the app data, cache, config and local data folder'));
  await alertIn('About', 'The folder could not be shown: no file manager opened it.');
  assert.ok(!(await pageText()).includes('/recordings'), 'About names a recordings folder that is never made');

  const root = realpathSync(mkdtempSync(join(tmpdir(), 'walk-files-')));
  writeFileSync(join(root, 'a.txt'), 'plain');
  await go('#/files');
  await clickAndPick('Choose folder', root);
  await until('the tree', () => s.exec('return [...document.querySelectorAll("[role=tree] button")].some((b) => b.textContent === "a.txt")'));
  // Closing the dialog is no error, and the folder shown stays.
  await clickAndPick('Choose folder', null);
  await waitText('The folder dialog was closed: the folder shown stays as it was.');
  assert.equal(await s.exec('return document.querySelector(".cv-view [role=alert]")'), null);
  assert.ok((await pageText()).includes(root));

  rmSync(root, { recursive: true, force: true });
  await alertIn('Folder', `The folder ${root} was removed or moved away.`, { fold: false });
  assert.ok(!(await pageText()).includes('The folder is empty.'), await pageText());
  await shot('walk-files-removed');
});

// The main window's map state, as the X server has it.
const mapState = (id) => /Map State: (\w+)/.exec(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }))?.[1];

test('a sign-in return while the window is minimised maps it again', async () => {
  const [id] = searchWindows('--onlyvisible', '--name', '^Corvanta AI$');
  assert.ok(id, 'no main window');
  execFileSync('xdotool', ['windowminimize', id]);
  assert.ok(await until(() => mapState(id) === 'IsUnMapped', 5000), `minimised, and still ${mapState(id)}`);
  const code = await new Promise((resolve) => {
    const p = spawn(BIN, ['corvanta://oauth/callback?code=a&state=never-issued'], { stdio: 'ignore', env: { ...process.env, ...env } });
    const timer = setTimeout(() => p.kill('SIGKILL'), 15000);
    p.on('exit', (c) => { clearTimeout(timer); resolve(c); });
  });
  assert.equal(code, 0);
  assert.ok(await until(() => mapState(id) === 'IsViewable', 5000), `the return left the window ${mapState(id)}`);
  await waitText('not started by this app');
});

// A return for the attempt whose link the page offers, as a second launch hands it over.
function returnFor(link, code) {
  return new Promise((resolve) => {
    const url = `corvanta://oauth/callback?code=${code}&state=${encodeURIComponent(link.searchParams.get('state'))}`;
    const p = spawn(BIN, [url], { stdio: 'ignore', env: { ...process.env, ...env } });
    const timer = setTimeout(() => p.kill('SIGKILL'), 15000);
    p.on('exit', (c) => { clearTimeout(timer); resolve(c); });
  });
}

async function offeredLink() {
  await go('#/signin');
  await s.click(await s.byName('button', 'Sign in with your account provider'));
  await waitText('The web browser could not be opened.');
  assert.ok((await pageText()).includes('this window waits for your return'), await pageText());
  return new URL(await s.exec('return document.querySelector(".cv-link-text").textContent'));
}

test('sign-in with no browser: the offered link works; the provider down or refusing, and Cancel, say what next; a reload says the sign-in is gone', async () => {
  const PORT = Number(process.env.CORVANTA_E2E_PORT);
  let reply = { status: 401, body: { error: 'invalid_client', error_description: 'Client authentication failed' } };
  let provider = null;
  try {
    // Nothing serves the provider yet.
    assert.equal(await returnFor(await offeredLink(), 'a'), 0);
    await waitText('The account provider could not be reached. Check the network connection, then sign in again.');
    provider = await startService((req, res) => {
      res.writeHead(reply.status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
      res.end(JSON.stringify(reply.body));
    }, PORT + 3);
    assert.equal(await returnFor(await offeredLink(), 'b'), 0);
    await waitText('The account provider refused the sign-in (HTTP 401: Client authentication failed).');
    assert.ok((await pageText()).includes('auth.clientId'), await pageText());

    const cancelled = await offeredLink();
    await s.click(await s.byName('button', 'Cancel sign-in'));
    await waitText('Sign-in was cancelled.');
    assert.equal(await returnFor(cancelled, 'c'), 0);
    await waitText('belongs to a sign-in that was cancelled');

    reply = { status: 200, body: { access_token: 'token-d', token_type: 'Bearer' } };
    const last = await offeredLink();
    assert.ok(await s.byName('button', 'Cancel sign-in'));  // the attempt waits, and can be ended
    assert.equal(await returnFor(last, 'd'), 0);
    await waitText('You are signed in.');
    await go('#/files');
    await s.exec('location.reload()');
    await until('the page again', () => s.exec('return !!document.querySelector(".cv-nav")').catch(() => false));
    await waitText('You are signed out: the page was reloaded');
    assert.equal(await s.exec('return location.hash'), '#/files');
    await shot('walk-signin-lost');
  } finally {
    provider?.close();
  }
});

test('without a sound server, system audio, dictation, the recorder, the tones and the microphone status each say so with a next step', async () => {
  await closeSession(driver, s);
  await open({ PULSE_SERVER: `unix:${join(dir, 'no-sound-server')}` });
  const NO_SERVER = 'No sound server is running: start it (in a terminal: pulseaudio --start), then try again.';
  await go('#/');
  await s.click(await s.byName('button', 'Start system audio'));
  await alertIn('System audio', NO_SERVER, { fold: false });
  await s.click(await s.byName('button', 'Start dictation'));
  await alertIn('Dictation', NO_SERVER, { fold: false });
  await s.click(await s.byName('button', 'Start recording'));
  await alertIn('Recorder', NO_SERVER, { fold: false });
  await shot('walk-no-sound-dictation');
  await go('#/settings');
  await s.click(await s.byName('button', 'Play start tone'));
  const tone = await alertIn('Tones', 'No sound device is available: tones cannot play.');
  assert.ok(tone.includes('restart Corvanta AI'), tone);
  await alertIn('Microphone', NO_SERVER, { fold: false });
  await shot('walk-no-sound-settings');
});

test('with only the speakers\' monitor left, dictation, the recorder and the microphone status say no microphone is found', async () => {
  const sound = await startSoundServer(join(dir, 'speakers-only'), ['load-module module-null-sink sink_name=speaker']);
  try {
    await closeSession(driver, s);
    await open({ PULSE_SERVER: sound.address });
    const NO_MIC = 'No microphone is found: connect one, then try again.';
    await go('#/');
    await s.click(await s.byName('button', 'Start dictation'));
    await alertIn('Dictation', NO_MIC, { fold: false });
    await s.click(await s.byName('button', 'Start recording'));
    await alertIn('Recorder', NO_MIC, { fold: false });
    await go('#/settings');
    await alertIn('Microphone', NO_MIC, { fold: false });
  } finally {
    sound.stop();
  }
});
