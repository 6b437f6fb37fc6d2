// The meeting, screen and file views in the real program through WebDriver, one session: speech
// into the test microphone, chunks to the transcription mock, the chat mock for summaries and
// analyses, the folder picker driven with keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fakeBrowser, grabWindow, startDriver, startService, newSession, ready, closeSession, sleep, until } from './harness.mjs';
import { countIn, ebmlChildren, formParts, pageProcessesOf, speak, viewHelpers } from './ui-support.mjs';

const PORT = Number(process.env.CORVANTA_E2E_PORT);
if (!PORT) throw new Error('CORVANTA_E2E_PORT is not set');
const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');
const CHUNK_S = 3;
const IMG = '<img src=x onerror="window.__pwned=1">';

let driver;
let s;
let dir;
const servers = [];
const uploads = [];      // { name, auth, file, language, at }
const answered = [];     // chunk names in the order their answers went out
let transcribe = (name) => ({ status: 200, body: { text: `text of ${name}` }, delay: 0 });
let chat = () => ({ status: 200, content: 'unused' });

async function serve(port, handler) {
  servers.push(await startService(handler, port));
}
const json = (res, status, body) => {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
  res.end(typeof body === 'string' ? body : JSON.stringify(body));
};

// A complete file: EBML header then one segment that ends where the file does, one Opus track,
// blocks in a cluster.
function assertWebm(file, name) {
  const top = ebmlChildren(file);
  assert.ok(top, `${name}: an element runs past the end`);
  assert.deepEqual(top.map((e) => e.id), [0x1a45dfa3, 0x18538067], `${name}: top-level elements`);
  assert.equal(top[1].start + top[1].size, file.length, `${name}: the segment does not end the file`);
  assert.ok(!top[1].unknown, `${name}: the segment's size is not written`);
  assert.ok(file.includes(Buffer.from([0x42, 0x82, 0x84, ...Buffer.from('webm')])), `${name}: not a WebM document`);
  assert.equal(countIn(file, 'A_OPUS'), 1, `${name}: not one Opus track`);
  assert.equal(countIn(file, Buffer.from([0xae])) >= 1, true);
  assert.ok(file.includes('OpusHead'), `${name}: no Opus header`);
  assert.ok(file.includes(Buffer.from([0x1f, 0x43, 0xb6, 0x75])), `${name}: no cluster`);
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ui-meeting-'));
  mkdirSync(SHOTS, { recursive: true });
  await serve(PORT, (req, res, body) => {
    const { name, file, fields } = formParts(body, req.headers['content-type'] ?? '');
    uploads.push({ name, auth: req.headers.authorization, file, language: fields.language, at: performance.now() });
    const r = transcribe(name);
    setTimeout(() => { answered.push(name); json(res, r.status, r.body); }, r.delay);
  });
  await serve(PORT + 2, (req, res, body) => {
    const r = chat(JSON.parse(body.toString()));
    if (r.status !== 200) { json(res, r.status, r.body); return; }
    json(res, 200, { id: 'x', object: 'chat.completion', created: 1, model: 'm',
      choices: [{ index: 0, message: { role: 'assistant', content: r.content }, finish_reason: 'stop' }],
      usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } });
  });
  await serve(PORT + 3, (req, res, body) => {
    const form = new URLSearchParams(body.toString());
    json(res, 200, { access_token: `token-${form.get('code')}`, token_type: 'Bearer' });
  });
  fakeBrowser(dir);
  // Signed out and without WHISPER_API_KEY at first: chunks need the sign-in token.
  // A zone away from UTC, so a name in UTC and a title in local time would differ.
  driver = await startDriver({ XDG_DATA_HOME: join(dir, 'data'), XDG_CONFIG_HOME: join(dir, 'config'),
    WHISPER_API_KEY: undefined, OPENAI_API_KEY: 'chat-key', TZ: 'Asia/Kolkata' });
  s = await newSession(driver);
  await ready(s);
  await s.implicitWait(5000);
  await until('the navigation', () => s.exec('return !!document.querySelector(".cv-nav")'));
  await s.exec(`localStorage.setItem("corvanta.meeting.chunkSeconds", "${CHUNK_S}"); return true`);
});

after(async () => {
  await closeSession(driver, s);
  for (const srv of servers) srv.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const { go, pageText, waitText, click, clickAndPick, shot, pwned } = viewHelpers(() => s, SHOTS);

function xwindow(title) {
  try {
    const info = execFileSync('xwininfo', ['-name', title], { encoding: 'utf8' });
    return /Window id: (0x[0-9a-f]+)/.exec(info)[1];
  } catch { return null; }
}

const pageProcesses = () => pageProcessesOf(driver);

const uploadsNamed = (name) => uploads.filter((u) => u.name === name);
// What the fake browser and file manager were given, a line each.
const browserLog = () => { try { return readFileSync(join(dir, 'browser.log'), 'utf8'); } catch { return ''; } };

// A meeting button's state and look: colour, background, frame, opacity.
const look = (name) => s.exec(`const b = [...document.querySelectorAll('.cv-meeting button')].find((x) => x.textContent === arguments[0]);
  const c = getComputedStyle(b); return [b.disabled, c.color, c.backgroundColor, c.boxShadow, c.borderColor, c.opacity];`, name);
const RED = 'rgb(255, 77, 91)';
const ACCENT = 'rgb(26, 109, 198)';

// Signs in through the provider's return (a page load); the chunks then carry "token-<code>".
async function signIn(code) {
  const before = browserLog().split('\n').length;
  await go('#/signin');
  await click('Sign in with your account provider');
  const url = await until('the sign-in page in the browser', () => browserLog().trim().split('\n')[before - 1]);
  const state = new URL(url).searchParams.get('state');
  await s.get(`app://localhost/callback?code=${code}&state=${encodeURIComponent(state)}`);
  await waitText('You are signed in.');
  await s.exec(`localStorage.setItem("corvanta.meeting.chunkSeconds", "${CHUNK_S}"); return true`);
}

const seconds = (text) => text.split(':').reduce((a, v) => a * 60 + Number(v), 0);
// Start; the last meeting's chunks without text, if any, are let go when it asks.
async function start() {
  await click('Start');
  const drop = await s.exec('return document.querySelector(".cv-ask button")?.textContent ?? null');
  if (drop) await click(drop);
}
const chunkNumbers = async (what) => [...(await pageText()).matchAll(new RegExp(`Chunk (\\d+) ${what}`, 'g'))].map((m) => Number(m[1]));

test('signed out without a key, a chunk says it needs sign-in', async () => {
  await go('#/meeting');
  // Said before Start, as dictation says it.
  await waitText('Meeting chunks are transcribed only when you are signed in. Sign in under Account');
  // Idle: Start can be used; Pause and Stop read as unusable alike, Stop not red, Start not dimmed.
  const [start, pause, stop] = [await look('Start'), await look('Pause'), await look('Stop')];
  assert.deepEqual([start[0], start[2], start[5]], [false, ACCENT, '1']);
  assert.equal(stop[0], true);
  assert.deepEqual(stop, pause);
  assert.ok(!stop.some((v) => String(v).includes(RED)), `the idle Stop is red: ${stop}`);
  const moves = await s.exec(`return [...document.querySelectorAll('.cv-meeting button[aria-label^="Move overlay"]')]
    .map((b) => [b.getAttribute('aria-label'), b.textContent])`);
  assert.deepEqual(moves, [['Move overlay up', '↑Up'], ['Move overlay down', '↓Down'], ['Move overlay left', '←Left'], ['Move overlay right', '→Right']]);
  await shot('meeting-idle');

  await click('Open the overlay on Start');  // off: this run needs no overlay
  await click('Start');
  assert.ok(await until(() => s.exec('return document.body.innerText.includes("Chunk 1 failed")'), 15000), 'no failed chunk');
  // Recording: the disabled Start looks as the idle Stop did, not pressed; the settings that wait
  // for the next recording read as fixed.
  assert.deepEqual(await look('Start'), stop);
  const fixed = await s.exec(`const i = document.querySelector('.cv-meeting input[type=number]');
    const t = document.querySelector('.cv-meeting [aria-label="Open the overlay on Start"]');
    return [i.disabled, getComputedStyle(i).backgroundColor, t.disabled, getComputedStyle(t).opacity];`);
  assert.deepEqual(fixed, [true, 'rgba(0, 0, 0, 0)', true, '0.5']);
  const text = await pageText();
  assert.match(text, /Chunk 1 failed\. Transcription needs sign-in\.\s+Sign in, then try again\. Go to Account/);
  await s.exec('document.querySelector("[aria-label=Chunks]").scrollIntoView({ block: "center", behavior: "instant" }); return true');
  await shot('failure-meeting-chunk');
  assert.equal(uploads.length, 0);
  await click('Stop');
  await waitText('Recording stopped.');
  const startEnabled = () => s.exec('return [...document.querySelectorAll("button")].find((b) => b.textContent === "Start")?.disabled === false');
  await until('Start enabled after the stop', startEnabled, 5000);
  assert.equal((await s.invoke('get_meeting_status', {})).ok.is_recording, false);

  // Nothing typed and no chunk text: the insight does not end in an empty "Context:".
  await click('Quick insight');
  const insight = await until('the insight', () => s.exec('return document.querySelector("[aria-label=\\"Meeting insights\\"] li")?.textContent ?? null'));
  assert.equal(insight, 'Quick insightQuick insight: Consider asking open-ended questions to encourage participation.');

  // A microphone the web view refuses: the page says so, starts nothing, keeps the last meeting's
  // chunks and stays ready to start again. The refusal lives in this page only: were the page
  // loaded again, Start would find the real one. It goes on the prototype: a property set on
  // navigator.mediaDevices itself is lost when the engine collects that object's wrapper.
  assert.equal(await s.exec(`const p = Object.getPrototypeOf(navigator.mediaDevices);
    window.__realGetUserMedia = p.getUserMedia;
    window.__refusals = 0;
    p.getUserMedia = () => { window.__refusals++; return Promise.reject(new DOMException("refused", "NotAllowedError")); };
    return navigator.mediaDevices.getUserMedia !== window.__realGetUserMedia`), true);
  try {
    const failedBefore = await chunkNumbers('failed');
    await click('Start');
    await waitText('of the last meeting have no text yet. A new meeting drops them and their audio.');
    await click('Drop them and start');
    await waitText("The microphone was refused. Allow the microphone for Corvanta AI in the desktop's sound settings, then start again.");
    assert.equal(await s.exec('return window.__refusals'), 1);
    await until('Start enabled again', startEnabled, 5000);
    assert.equal((await s.invoke('get_meeting_status', {})).ok.is_recording, false);
    assert.deepEqual(await chunkNumbers('failed'), failedBefore);
  } finally {
    await s.exec('Object.getPrototypeOf(navigator.mediaDevices).getUserMedia = window.__realGetUserMedia; return true');
    // A start that went through after all would hold the core's record for the later runs.
    if ((await s.invoke('get_meeting_status', {})).ok.is_recording) await click('Stop');
  }
  await click('Open the overlay on Start');
});

test('screen: the capture at its size, an analysis, a refused analysis and a summary', async () => {
  await go('#/screen');
  await click('Capture screen');
  const img = await s.find('.cv-shot img');
  await until('the capture to load', () => s.exec('return arguments[0].complete && arguments[0].naturalWidth > 0', { 'element-6066-11e4-a52e-4f735466cecf': img }));
  const size = await s.exec('const i = document.querySelector(".cv-shot img"); return [i.naturalWidth, i.naturalHeight]');
  const real = execFileSync('xdpyinfo', { encoding: 'utf8' }).match(/dimensions:\s+(\d+)x(\d+)/).slice(1).map(Number);
  assert.deepEqual(size, real);
  assert.match(await pageText(), new RegExp(`${real[0]} × ${real[1]} pixels`));

  chat = () => ({ status: 200, content: `A code editor ${IMG}` });
  await click('Analyze screenshot');
  await waitText(`A code editor ${IMG}`);
  assert.match(await pageText(), /Screen Analysis Complete/);
  assert.match(await pageText(), /window: Main Application Window/);
  await shot('screen');
  chat = () => ({ status: 401, body: '{"error":{"message":"bad key"}}' });
  await click('Analyze screenshot');
  await waitText('The AI service did not accept the request: bad key.');
  assert.equal(await s.exec('return document.querySelector(".cv-analysis")'), null, 'the earlier analysis is still shown');

  chat = () => ({ status: 200, content: JSON.stringify({ summary: 'Short talk.', key_topics: ['budget'], action_items: ['send slides'] }) });
  await s.type(await s.find('textarea'), 'We talked about the budget. Anna sends the slides.');
  await click('Summarize');
  await waitText('Short talk.');
  const parts = await s.exec('return [...document.querySelectorAll(".cv-summary h3, .cv-summary li")].map((l) => l.textContent)');
  assert.deepEqual(parts, ['Summary', 'Key topics', 'budget', 'Action items', 'send slides']);
  assert.equal(await pwned(), null);

  // Kept: the picture lands in the screenshots folder, which is said; Show folder then gives the
  // file manager the folder that holds it, and only then.
  const given = browserLog().split('\n').length;
  await click('Save screenshot');
  await until('the saved screenshot', async () => /The screenshot is saved in (\/\S+)\./.test(await pageText()));
  const shots = /The screenshot is saved in (\/\S+)\./.exec(await pageText())[1];
  assert.ok(readdirSync(shots).some((f) => f.endsWith('.png')), `no picture in ${shots}`);
  await sleep(300);
  assert.equal(browserLog().split('\n').length, given, 'Save opened the file manager');
  await click('Show folder');
  await until(`the file manager given ${dirname(shots)}`, () => browserLog().split('\n').includes(dirname(shots)));
});

test('the overlay page in the main window: transparent, named controls', async () => {
  await s.get('app://localhost/meeting-overlay.html');
  await until('the overlay page', () => s.exec('return !!document.querySelector(".cv-overlay")'));
  assert.equal(await s.exec('return getComputedStyle(document.body).backgroundColor'), 'rgba(0, 0, 0, 0)');
  assert.equal(await s.exec('return getComputedStyle(document.documentElement).backgroundColor'), 'rgba(0, 0, 0, 0)');
  assert.equal(await s.exec('return document.querySelector(".cv-overlay").closest("[data-lk-theme=default]") !== null'), true);
  for (const el of await s.findAll('button, [role=img], [role=timer]')) assert.ok(await s.computedLabel(el), 'a control without a name');
  // Without the main page nobody answers.
  await s.exec('document.querySelectorAll(".cv-overlay button")[0].disabled = false; return true');
  await click('Pause');
  await waitText('The main window did not answer: the meeting was not paused.', 5000);
  await s.get('app://localhost/');
  await until('the navigation', () => s.exec('return !!document.querySelector(".cv-nav")'));
});

test('meeting: chunks in order, pause, a refused chunk and Retry, insights, summary and the document', async () => {
  // Sign in through the provider's return so the chunks carry the token.
  await signIn('m');
  // The language chosen for dictation goes with every chunk.
  await go('#/');
  await s.exec(`const sel = [...document.querySelectorAll("select")].find((x) => [...x.options].some((o) => o.value === "de"));
    sel.value = "de"; sel.dispatchEvent(new Event("change", { bubbles: true })); return true`);

  await go('#/meeting');
  await until('the view said to be on the meetings tab', async () => (await s.invoke('get_meeting_status', {})).ok.on_meetings_tab, 5000);
  const view = await s.find('.cv-meeting');
  assert.equal(await s.css(view, 'color'), 'rgb(255, 255, 255)');
  assert.equal(await s.css(view, 'background-color'), 'rgb(17, 17, 17)');

  // The first chunk's answer comes late; the transcript still reads in chunk order.
  transcribe = (name) => ({ status: 200, body: { text: name === 'chunk-1.webm' ? 'first words' : name === 'chunk-2.webm' ? 'second words' : `more from ${name}` }, delay: name === 'chunk-1.webm' ? CHUNK_S * 1000 + 2000 : 0 });
  const hush = speak(2 * CHUNK_S + 2);
  await start();
  await until('the overlay window', () => xwindow('Meeting Overlay'), 10000);
  // The overlay's page joins the main window's page process.
  assert.equal((await s.windows()).length, 2);
  assert.equal(pageProcesses().length, 1, 'page processes with the overlay open');
  // Uploads run side by side: the second can arrive first.
  await until('the uploads of chunks 1 and 2', () => uploadsNamed('chunk-1.webm').length === 1 && uploadsNamed('chunk-2.webm').length === 1, 20000);
  hush();
  for (const n of ['chunk-1.webm', 'chunk-2.webm']) {
    const [u] = uploadsNamed(n);
    assert.equal(u.auth, 'Bearer token-m');
    assert.equal(u.language, 'de', `${n}: the language field`);
    assertWebm(u.file, n);
  }
  await waitText('first words second words');
  // The recorder hands its audio over in pieces, so a third chunk may come in while the first waits.
  assert.ok(answered.indexOf('chunk-2.webm') < answered.indexOf('chunk-1.webm'), `answered: ${answered.join(', ')}`);
  await shot('meeting-recording');

  // Nothing is sent while paused.
  await click('Pause');
  await waitText('Paused');
  await sleep(600);
  const whilePaused = uploads.length;
  await sleep(CHUNK_S * 1000 + 800);
  assert.equal(uploads.length, whilePaused, 'a chunk was sent while paused');
  await click('Resume');

  // A 401 for one chunk shows its text with Retry; the next chunk still arrives.
  const refusedAt = uploads.length;
  let refused = null;
  transcribe = (name) => {
    if (!refused) { refused = name; return { status: 401, body: `{"error":"${IMG}"}`, delay: 0 }; }
    return { status: 200, body: { text: `more from ${name}` }, delay: 0 };
  };
  await until('two more uploads', () => uploads.length >= refusedAt + 2, 20000);
  const n = Number(/chunk-(\d+)/.exec(refused)[1]);
  // The body is no JSON, so the status speaks; the body stays as text behind the fold.
  await waitText(`Chunk ${n} failed. The transcription service did not accept the sign-in (error 401).`);
  assert.ok((await s.exec('return [...document.querySelectorAll("[aria-label=Chunks] details pre")].map((p) => p.textContent)'))
    .includes(`Whisper API error (401): {"error":"${IMG}"}`));
  await click(`Retry chunk ${n}`);
  await waitText(`more from chunk-${n}.webm`);
  assert.equal(await pwned(), null);

  // A quick insight goes through the overlay's event and reaches this page unchanged.
  await s.exec(`window.__insights = []; window.corvantaBridge.listen("insights-update", (e) => window.__insights.push(e.payload)); return true`);
  await s.type(await s.find('input[placeholder="latest transcript text"]'), 'UltraThink roadmap');
  await click('Quick insight');
  const got = await until('the insights event', () => s.exec('return window.__insights.length ? window.__insights[0] : null'));
  assert.equal(Array.isArray(got), true);
  assert.equal(got.length, 1);
  assert.equal(got[0].title, 'Quick insight');
  assert.match(got[0].text, /complex topics like "UltraThink roadmap"/);
  const shown = await s.exec('return [...document.querySelectorAll("[aria-label=\\"Meeting insights\\"] li")].map((l) => l.textContent)');
  assert.deepEqual(shown, [`Quick insight${got[0].text}`]);
  const overlay = xwindow('Meeting Overlay');
  grabWindow(overlay, join(SHOTS, 'overlay.png'));
  // Escape hides the overlay from its own window; this view says so, and Show brings it back.
  await waitText('The overlay is open.');
  execFileSync('xdotool', ['windowactivate', '--sync', overlay]);
  execFileSync('xdotool', ['key', 'Escape']);
  await waitText('The overlay is hidden: Show overlay brings it back.');
  assert.ok(!(await pageText()).includes('The overlay is open.'));
  await s.exec('[...document.querySelectorAll("h2")].find((h) => h.textContent === "Overlay").scrollIntoView({ block: "center" }); return true');
  await shot('meeting-overlay-hidden');
  await click('Show overlay');
  await waitText('The overlay is open.');
  await click('Screenshot insight');
  await waitText('Screenshot has been captured and is ready for AI analysis.');

  await click('Stop');
  await waitText('Recording stopped.');
  assert.equal((await s.invoke('get_meeting_status', {})).ok.is_recording, false);

  // The summary's three parts.
  chat = () => ({ status: 200, content: JSON.stringify({ summary: 'We planned the release.', key_topics: ['release', 'plan'], action_items: [`write notes ${IMG}`] }) });
  await click('Summarize meeting');
  await waitText('We planned the release.');
  const summary = await s.exec('return [...document.querySelectorAll(".cv-meeting [aria-label=\\"Key topics\\"] li, .cv-meeting [aria-label=\\"Action items\\"] li")].map((l) => l.textContent)');
  assert.deepEqual(summary, ['release', 'plan', `write notes ${IMG}`]);

  await go('#/');
  assert.equal((await s.invoke('get_meeting_status', {})).ok.on_meetings_tab, false);
  await go('#/meeting');

  // The document goes into the folder chosen in the dialog; a cancelled dialog saves nothing.
  const folder = realpathSync(mkdtempSync(join(tmpdir(), 'meeting-doc-')));
  try {
    await clickAndPick('Save document', null);
    await waitText('No folder was chosen; nothing was saved.');
    assert.deepEqual(readdirSync(folder), []);
    await clickAndPick('Save document', folder);
    await waitText(`Saved ${folder}/meeting-`);
    const [file] = readdirSync(folder);
    const doc = readFileSync(join(folder, file), 'utf8');
    assert.match(doc, /We planned the release\./);
    assert.match(doc, /- release\n- plan/);
    assert.match(doc, /first words second words/);
    assert.match(await pageText(), new RegExp(`\\(${Buffer.byteLength(doc)} bytes\\)`));
    await s.exec('document.querySelector(".cv-meeting [aria-label=\\"Key topics\\"]").scrollIntoView({ block: "center", behavior: "instant" }); return true');
    await shot('meeting-summary');
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

// A reference decoder's reading of a chunk: its streams (gst-discoverer) and the samples per
// channel it decodes to (gst-launch into raw 16-bit samples).
function decoded(file, channels) {
  const path = join(dir, 'chunk.webm');
  writeFileSync(path, file);
  const info = execFileSync('gst-discoverer-1.0', [path], { encoding: 'utf8' });
  const streams = [...info.matchAll(/^\s+(container|audio|video|subtitles|unknown) #\d+: (.+)$/gm)].map((m) => `${m[1]}: ${m[2].trim()}`);
  execFileSync('gst-launch-1.0', ['-q', 'filesrc', `location=${path}`, '!', 'matroskademux', '!', 'opusdec', '!', 'audioconvert', '!',
    `audio/x-raw,format=S16LE,channels=${channels}`, '!', 'filesink', `location=${path}.raw`]);
  return { streams, info, samples: statSync(`${path}.raw`).size / 2 / channels };
}
// The same chunk through an ffmpeg decoder, which honours the header's pre-skip: the samples it
// decodes to, channel 0 of them, and the pre-skip the header declares.
function decodedByFfmpeg(file, channels) {
  const path = join(dir, 'chunk.webm');
  writeFileSync(path, file);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', path, '-f', 's16le', '-acodec', 'pcm_s16le', '-ac', String(channels), `${path}.ff.raw`]);
  const raw = readFileSync(`${path}.ff.raw`);
  const n = raw.length / 2 / channels;
  const pcm = new Float32Array(n);
  for (let i = 0; i < n; i++) pcm[i] = raw.readInt16LE(2 * i * channels) / 32768;
  return { samples: n, pcm, preSkip: file.readUInt16LE(file.indexOf('OpusHead') + 10) };
}
const RATE = 48000;
const FRAME = 960;  // one Opus packet of 20 ms
const loudest = (pcm) => pcm.reduce((a, v) => Math.max(a, Math.abs(v)), 0);
// The lengths in ms of the sounds in `pcm`: runs of milliseconds whose peak passes `floor`,
// gaps under 20 ms joined.
function sounds(pcm, floor = 0.1) {
  const ms = RATE / 1000;
  const runs = [];
  for (let at = 0; at + ms <= pcm.length; at += ms) {
    if (loudest(pcm.subarray(at, at + ms)) < floor) continue;
    const t = at / ms;
    const last = runs.at(-1);
    if (last && t - last[1] <= 20) last[1] = t;
    else runs.push([t, t]);
  }
  return runs.map(([a, b]) => b - a + 1);
}
const LEAD_IN_S = 0.15;
const MARK_SLACK_S = 0.05;

// The engine's recorder where it can give Opus; the audio context where it cannot (told so here).
// Each capture counts the recorders it made, so a run shows which capture recorded.
const captures = [
  ['the engine\'s recorder', '', (made) => made > 0],
  ['the audio context', 'MediaRecorder.isTypeSupported = () => false;', (made) => made === 0],
];
for (const [capture, limit, chose] of captures) {
  test(`the chunks through ${capture}, as uploaded: WebM with one Opus track, their lengths adding up to the meeting's`, async () => {
    transcribe = (name) => ({ status: 200, body: { text: `heard ${name}` }, delay: 0 });
    await go('#/meeting');
    await click('Open the overlay on Start');  // off: this run needs no overlay
    await s.exec(`window.__real = { R: MediaRecorder, supported: MediaRecorder.isTypeSupported }; window.__made = 0;
      window.MediaRecorder = class extends window.__real.R { constructor(...a) { super(...a); window.__made++; } };
      ${limit} return true`);
    const from = uploads.length;
    const hush = speak(3 * CHUNK_S + 2);
    try {
      await sleep(1000);  // the speech under way at the click
      await click('Start');
      await until('recording', () => s.exec('return document.querySelector(".cv-meeting [role=status]").textContent === "Recording"'), 15000);
      await sleep(2.5 * CHUNK_S * 1000);
      await click('Stop');
      await waitText('Recording stopped.');
    } finally {
      hush();
    }
    const [made, length] = await s.exec(`const at = (n) => performance.getEntriesByName(n).at(-1).startTime;
      const made = window.__made; window.MediaRecorder = window.__real.R; MediaRecorder.isTypeSupported = window.__real.supported;
      return [made, (at("meeting audio stopped") - at("meeting audio started")) / 1000];`);
    await click('Open the overlay on Start');
    assert.ok(chose(made), `${made} recorders made`);
    // The last chunk, cut at Stop, may still be on its way.
    const want = Math.ceil(length / CHUNK_S - 0.05);
    await until(`${want} chunks for ${length.toFixed(2)} s`, () => uploads.length - from >= want, 15000);
    await until('every chunk transcribed', async () => !(await pageText()).includes('Transcribing chunk'), 15000);
    const sent = uploads.slice(from);
    assert.deepEqual(sent.map((u) => u.name), sent.map((u, i) => `chunk-${i + 1}.webm`));
    const channels = capture === 'the audio context' ? 1 : 2;
    let total = 0;
    sent.forEach((u, i) => {
      assertWebm(u.file, u.name);
      const got = decoded(u.file, channels);
      assert.deepEqual(got.streams, ['container: WebM', 'audio: Opus'], `${u.name}: ${got.info}`);
      // The two decoders differ by the pre-skip alone: the encoder's lookahead, a few
      // milliseconds, where an encoder starts (the engine's recorder runs one for the meeting).
      const ff = decodedByFfmpeg(u.file, channels);
      const fresh = i === 0 || capture === 'the audio context';
      assert.ok(ff.preSkip <= (fresh ? 0.08 * RATE : 0), `${u.name}: a pre-skip of ${ff.preSkip} samples`);
      assert.ok(Math.abs(got.samples - ff.samples) <= ff.preSkip, `${u.name}: ${got.samples} samples, ${ff.samples} through ffmpeg`);
      // Speech ran from before Start: the first chunk holds it from its first 50 ms on.
      if (i === 0 && capture === 'the engine\'s recorder') assert.ok(loudest(ff.pcm.subarray(0, 0.05 * RATE)) > 0.01, `${u.name}: silent at its start`);
      if (i < sent.length - 1) assert.ok(Math.abs(got.samples - CHUNK_S * RATE) <= FRAME, `${u.name}: ${got.samples} samples`);
      total += got.samples;
    });
    // No lost start: the chunks hold the meeting's length, less at most a packet per chunk. The
    // page sees the recorder's audio start a little after the audio it holds was taken (the
    // engine's own capture and encoder), so a chunk may begin up to that much before.
    const said = `the chunks hold ${(total / RATE).toFixed(3)} s of a ${length.toFixed(3)} s meeting`;
    // The marks are the page's clock, read a turn of its loop after the audio's own start and stop.
    assert.ok(total >= (length - MARK_SLACK_S) * RATE - FRAME * sent.length, said);
    assert.ok(total <= (length + LEAD_IN_S) * RATE + FRAME * sent.length, said);
  });
}

// A tone played into the microphone, resolved once the sound server has played it out.
function tone(seconds) {
  const wav = join(dir, `tone-${seconds}.wav`);
  execFileSync('sox', ['-n', '-r', String(RATE), '-c', '1', '-b', '16', wav, 'synth', String(seconds), 'sine', '1000', 'vol', '0.5']);
  return new Promise((done, failed) => {
    const p = spawn('paplay', ['-d', 'micfeed', wav], { stdio: 'ignore' });
    p.on('exit', (c) => (c === 0 ? done() : failed(new Error(`paplay ended with ${c}`))));
  });
}
const pressNow = (name) => s.exec(`[...document.querySelectorAll(".cv-meeting button")].find((b) => b.textContent === arguments[0]).click(); return true`, name);

for (const [capture, limit] of captures.slice(0, 1)) {
  test(`through ${capture}, sound that ends just before Pause and before Stop is kept whole, and none while paused`, async () => {
    transcribe = (name) => ({ status: 200, body: { text: `heard ${name}` }, delay: 0 });
    await go('#/meeting');
    await click('Open the overlay on Start');  // off: this run needs no overlay
    // One chunk for the whole run, so no boundary falls in a tone.
    await s.exec(`localStorage.setItem("corvanta.meeting.chunkSeconds", "60"); window.__real = { supported: MediaRecorder.isTypeSupported }; ${limit} return true`);
    const control = join(dir, 'control.raw');
    const heard = spawn('sh', ['-c', `exec parec -d vmic --raw --format=s16le --rate=${RATE} --channels=1 --latency-msec=10 > "${control}"`], { stdio: 'ignore' });
    const from = uploads.length;
    try {
      await sleep(300);
      await click('Start');
      await until('recording', () => s.exec('return document.querySelector(".cv-meeting [role=status]").textContent === "Recording"'), 15000);
      await sleep(500);
      await tone(0.4);
      await pressNow('Pause');  // a few ms after the tone's end
      await waitText('Paused');
      // Up to 80 ms after the click is kept (the capture's own delay): the paused tone starts after that.
      await sleep(150);
      await tone(0.3);
      await sleep(300);
      await click('Resume');
      await until('recording again', () => s.exec('return document.querySelector(".cv-meeting [role=status]").textContent === "Recording"'), 5000);
      await sleep(2000);  // the recorder's new run takes up to a second or so to begin
      await tone(0.5);
      await pressNow('Stop');
      await waitText('Recording stopped.');
      await sleep(300);
    } finally {
      heard.kill();
      await s.exec(`localStorage.setItem("corvanta.meeting.chunkSeconds", "${CHUNK_S}"); MediaRecorder.isTypeSupported = window.__real.supported; return true`);
      await click('Open the overlay on Start');
    }
    await until('the chunk', () => uploads.length > from, 15000);
    const channels = capture === 'the audio context' ? 1 : 2;
    const pcm = Float32Array.from(uploads.slice(from).flatMap((u) => [...decodedByFfmpeg(u.file, channels).pcm]));
    const raw = readFileSync(control);
    const want = sounds(Float32Array.from({ length: raw.length / 2 }, (_, i) => raw.readInt16LE(2 * i) / 32768));
    const got = sounds(pcm);
    assert.equal(want.length, 3, `the control heard ${want.join(', ')} ms`);
    // The codec blurs each edge by a millisecond or two.
    assert.equal(got.length, 2, `the meeting holds ${got.join(', ')} ms of ${want.join(', ')}`);
    assert.ok(Math.abs(got[0] - want[0]) <= 20 && Math.abs(got[1] - want[2]) <= 20, `the meeting holds ${got.join(', ')} ms of ${want.join(', ')}`);
  });
}

test('a reload during the meeting: its chunks, the running capture and a usable Stop come back', async () => {
  transcribe = (name) => ({ status: 200, body: { text: `said in ${name}` }, delay: 0 });
  await go('#/meeting');
  await click('Open the overlay on Start');  // off: this run needs no overlay
  const hush = speak(3 * CHUNK_S);
  try {
    await start();
    await waitText('said in chunk-1.webm', 15000);
    const next = await s.exec('return JSON.parse(localStorage.getItem("corvanta.meeting.record")).next');
    await s.exec('location.reload(); return true');
    await until('the reloaded meeting view', () => s.exec('return !!document.querySelector(".cv-meeting")').catch(() => false));
    await waitText('The page was loaded again during the meeting');
    assert.match(await pageText(), /said in chunk-1\.webm/);
    // "Recording" once the new page's capture runs.
    await until('the capture running again', async () => (await s.exec('return document.querySelector(".cv-meeting [role=status]").textContent')) === 'Recording', 5000);
    assert.equal((await look('Stop'))[0], false, 'Stop is not usable after the reload');
    assert.equal((await look('Start'))[0], true);
    await shot('meeting-reloaded');
    // The capture goes on, numbered on from before the reload; the token lived in the old page,
    // so the new chunks say they need sign-in.
    await until('a chunk recorded after the reload', async () => (await chunkNumbers('failed')).some((n) => n >= next), 15000);
  } finally {
    hush();
  }
  await click('Stop');
  await waitText('Recording stopped.');
  const st = (await s.invoke('get_meeting_status', {})).ok;
  assert.equal(st.is_recording, false);
  // The clock keeps the meeting's length.
  await until('the meeting length on the clock', async () => {
    const shown = seconds(await s.exec('return document.querySelector(".cv-meeting [role=timer]").textContent'));
    return shown > 0 && Math.abs(shown - st.duration) <= 1;
  }, 5000);
  // The reloaded view's overlay switch is on again, as the next run wants it.
});

test('every chunk failing: the overlay says why, the document counts what it lacks, Retry all after sign-in', async () => {
  transcribe = (name) => ({ status: 200, body: { text: `said in ${name}` }, delay: 0 });
  await go('#/meeting');
  await waitText('Meeting chunks are transcribed only when you are signed in.');  // signed out since the reload
  const hush = speak(3 * CHUNK_S);
  try {
    await start();
    await until('the overlay window', () => xwindow('Meeting Overlay'), 10000);
    await until('two failed chunks', async () => (await chunkNumbers('failed')).length >= 2, 20000);
  } finally {
    hush();
  }
  const main = await s.window();
  const overlay = (await s.windows()).find((h) => h !== main);
  const timer = async () => seconds(await s.exec('return document.querySelector("[role=timer]").textContent'));
  const here = await timer();
  await s.switchTo(overlay);
  let there;
  try {
    await until('the overlay\'s line', async () => /^Not transcribed, (\d+) of \1 chunks: Transcription needs sign-in\.$/m
      .test(await pageText()), 10000);
    there = await timer();
  } finally {
    await s.switchTo(main);
  }
  // The overlay, made for an earlier meeting, times this one as the meeting view does.
  assert.ok(there >= here && there <= (await timer()) + 1, `the overlay shows ${there} s, the meeting view ${here} s`);
  grabWindow(xwindow('Meeting Overlay'), join(SHOTS, 'overlay-failing.png'));
  await click('Stop');
  await waitText('Recording stopped.');
  await sleep(1500);  // the last chunk, cut at Stop, is still being encoded
  await until('the last chunk', async () => !(await pageText()).includes('Transcribing chunk'), 10000);
  const failed = (await chunkNumbers('failed')).length;
  assert.equal(uploads.filter((u) => !u.auth).length, 0);

  // Saved, with the count of missing chunks on the page and in the document.
  const folder = realpathSync(mkdtempSync(join(tmpdir(), 'meeting-doc-')));
  try {
    await clickAndPick('Save document', folder);
    const said = `${failed} of ${failed} chunks are missing from this document: ${failed} could not be transcribed.`;
    await waitText(`but ${said}`);
    await s.exec('document.querySelector(".cv-meeting [aria-label=Chunks]").scrollIntoView({ block: "start", behavior: "instant" }); return true');
    await shot('meeting-missing-chunks');
    assert.doesNotMatch(await pageText(), /Saved [^\n]*\.txt \(\d+ bytes\)\.(?!.*missing)/);
    const [file] = readdirSync(folder);
    const doc = readFileSync(join(folder, file), 'utf8');
    assert.equal(doc.split('\n')[3], said);
    // Name and title tell the same local time (the program runs in a zone away from UTC).
    const stamp = /^meeting-\d{4}-\d\d-\d\d_(\d\d)-(\d\d)-(\d\d)\.txt$/.exec(file);
    assert.ok(stamp, file);
    const title = /(\d{1,2}):(\d\d):(\d\d)\s*([AP]M)?/.exec(doc.split('\n')[0]);
    const hour = (Number(title[1]) % 12) + (title[4] === 'PM' ? 12 : title[4] === 'AM' ? 0 : Number(title[1]) >= 12 ? 12 : 0);
    assert.deepEqual([Number(stamp[1]), stamp[2], stamp[3]], [hour, title[2], title[3]], `${file} / ${doc.split('\n')[0]}`);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }

  // The failed chunks' audio outlives the sign-in's page load: Retry all gives every text.
  await signIn('r');
  await go('#/meeting');
  await click(`Retry all ${failed} failed chunks`);
  await until('every chunk transcribed', async () => (await chunkNumbers('failed')).length === 0
    && !(await pageText()).includes('Transcribing chunk'), 15000);
  assert.ok(uploads.filter((u) => u.auth === 'Bearer token-r').length >= failed);
  assert.match(await pageText(), /said in chunk-1\.webm/);
});
