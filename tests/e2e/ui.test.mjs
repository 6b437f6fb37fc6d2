// The interface in the real program: its views driven through WebDriver by their controls'
// names, with the build-setting hosts of the end-to-end executable served by loopback mocks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, asArg, fakeBrowser, startDriver, startService, newSession, ready, closeSession, searchWindows, sleep, until } from './harness.mjs';
import { viewHelpers } from './ui-support.mjs';

const PORT = Number(process.env.CORVANTA_E2E_PORT);
if (!PORT) throw new Error('CORVANTA_E2E_PORT is not set');
const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');
const TAB = '\uE004';
const ENTER = '\uE007';
const IMG = '<img src=x onerror="window.__pwned=1">';
const SCRIPT = '<script>window.__pwned=2</script>';

let driver;
let s;
let dir;
const servers = [];
const uploads = [];
const exchanges = [];
let transcribeReply = { status: 200, body: { text: 'unused' } };

// One loopback server per build-setting host.
async function serve(port, handler) {
  servers.push(await startService(handler, port));
}

// The token address is fetched from the page's origin, as a provider allows for public clients.
const json = (res, status, body) => {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
  res.end(JSON.stringify(body));
};

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ui-e2e-'));
  mkdirSync(SHOTS, { recursive: true });
  await serve(PORT, (req, res, body) => {
    uploads.push({ url: req.url, auth: req.headers.authorization, body });
    setTimeout(() => json(res, transcribeReply.status, transcribeReply.body), transcribeReply.delay ?? 0);
  });
  const model = Buffer.alloc(3 * 1024 * 1024, 7);
  await serve(PORT + 1, (req, res) => {
    // base.en breaks off after its first quarter.
    const cut = req.url === '/owner/whisper.cpp/resolve/main/ggml-base.en.bin';
    if (req.url !== '/owner/whisper.cpp/resolve/main/ggml-tiny.en.bin' && !cut) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Length': model.length * (cut ? 4 : 1) });
    if (cut) { res.write(model, () => setTimeout(() => res.destroy(), 300)); return; }
    let at = 0;
    const next = () => { if (at >= model.length) { res.end(); return; } res.write(model.subarray(at, at += 256 * 1024)); setImmediate(next); };
    next();
  });
  await serve(PORT + 3, (req, res, body) => {
    if (req.url !== '/oauth/token') { res.writeHead(404); res.end(); return; }
    const form = new URLSearchParams(body.toString());
    exchanges.push(Object.fromEntries(form));
    json(res, 200, { access_token: `token-${form.get('code')}`, token_type: 'Bearer' });
  });
  const env = {
    XDG_DATA_HOME: join(dir, 'data'), XDG_CONFIG_HOME: join(dir, 'config'),
    WHISPER_API_URL: `http://127.0.0.1:${PORT}/api/v1/voice/transcribe`, WHISPER_API_KEY: 'env-key',
  };
  fakeBrowser(dir);
  Object.assign(process.env, env);  // the deep-link launch below shares them
  driver = await startDriver(env);
  s = await newSession(driver);
  await ready(s);
  await s.implicitWait(5000);
  await until('the navigation', () => s.exec('return !!document.querySelector(".cv-nav")'));
});

after(async () => {
  await closeSession(driver, s);
  for (const srv of servers) srv.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const { go, pageText, waitText, click } = viewHelpers(() => s, SHOTS);

async function shot(name) {
  await s.run('() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');  // painted
  const png = await s.screenshot();
  const file = join(SHOTS, `${name}.png`);
  writeFileSync(file, png);
  // A rendered view has text, borders and pictures: far more than a handful of colours.
  const colours = Number(execFileSync('identify', ['-format', '%k', file], { encoding: 'utf8' }));
  assert.ok(colours > 50, `${name}: only ${colours} colours`);
}

function browserUrls() {
  const log = join(dir, 'browser.log');
  return existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean) : [];
}

async function startSignIn() {
  const before = browserUrls().length;
  await go('#/signin');
  await click('Sign in with your account provider');
  const url = await until('the sign-in page in the browser', () => browserUrls()[before]);
  return new URL(url);
}

const sha = (v) => createHash('sha256').update(v).digest('base64url');

// Watches the dictation status line and records each text it shows.
const watchStatus = () => s.exec(`
  window.__statuses = [];
  const el = document.querySelector('.cv-status[role=status]');
  new MutationObserver(() => window.__statuses.push(el.textContent)).observe(el, { childList: true, subtree: true, characterData: true });
`);

async function speak(sentence) {
  const wav = join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-w', wav, sentence]);
  await sleep(1200);  // the virtual microphone delivers nothing for its first moments
  const play = spawnSync('paplay', ['-d', 'micfeed', wav], { timeout: 30000 });
  assert.equal(play.status, 0, String(play.stderr));
  await sleep(300);
}

async function dictate(sentence) {
  await go('#/');
  await watchStatus();
  await click('Start dictation');
  await until('Listening…', async () => (await s.exec('return window.__statuses')).includes('Listening…'));
  await speak(sentence);
  await click('Stop dictation');
}

function launch(args) {
  return new Promise((resolve) => {
    const p = spawn(BIN, args, { stdio: 'ignore', env: process.env });
    const timer = setTimeout(() => p.kill('SIGKILL'), 15000);
    p.on('exit', (code) => { clearTimeout(timer); resolve(code); });
  });
}

test('sign-in through the browser and a deep link; dictation then carries the token and shows text literally', async () => {
  const url = await startSignIn();
  assert.equal(url.origin, `http://127.0.0.1:${PORT + 3}`);
  assert.equal(url.pathname, '/oauth/authorize');
  const p = url.searchParams;
  assert.equal(p.get('redirect_uri'), 'corvanta://oauth/callback');
  assert.equal(p.get('code_challenge_method'), 'S256');
  assert.ok(p.get('state')?.length >= 20 && p.get('code_challenge')?.length === 43, url.href);

  // The return lands while Dictation is open: its outcome shows there at once, with the way to Account.
  await go('#/');
  assert.equal(await launch([`corvanta://oauth/callback?code=a&state=${encodeURIComponent(p.get('state'))}`]), 0);
  assert.ok(await waitText('You are signed in.'), await pageText());
  assert.equal(await s.exec('return location.hash'), '#/');
  await shot('sign-in-notice');
  await s.click(await s.byName('a', 'Open Account'));
  assert.ok(await until(async () => (await s.exec('return location.hash')) === '#/signin'), 'Open Account did not lead to Account');
  assert.ok(await waitText('Your account'), await pageText());
  assert.equal(await s.exec('return document.querySelector(".cv-return-notice").textContent'), '');
  assert.equal(exchanges.length, 1);
  assert.equal(exchanges[0].code, 'a');
  assert.equal(sha(exchanges[0].code_verifier), p.get('code_challenge'));
  assert.equal(exchanges[0].grant_type, 'authorization_code');
  await shot('signed-in');

  // An answer at once can reach the page in one batch with the transcribing event, and the
  // status then goes straight to Done: the service takes a moment, as a real one does.
  transcribeReply = { status: 200, body: { text: `Noted ${IMG} ${SCRIPT}` }, delay: 500 };
  await dictate('Please write this down.');
  const result = await until('the dictation result', async () => (await s.exec('return document.querySelector(".cv-result").textContent')) || null, 20000);
  assert.equal(result, `Noted ${IMG} ${SCRIPT}`);
  const statuses = await s.exec('return window.__statuses');
  const order = ['Listening…', 'Transcribing…', 'Done.'].map((t) => statuses.indexOf(t));
  assert.ok(order.every((i, k) => i >= 0 && (k === 0 || i > order[k - 1])), JSON.stringify(statuses));
  assert.equal(uploads.at(-1).auth, 'Bearer token-a');
  assert.deepEqual(await s.exec('return [window.__pwned, document.querySelectorAll("#root img[src=x], #root script").length]'), [null, 0]);
  assert.ok(!(await pageText()).includes('Dictation needs sign-in'), 'signed in, and still told to sign in');
  await shot('dictation-result');
});

test('sign-out drops the token; a refused upload shows the service\'s message as text, with sign-in next', async () => {
  await go('#/signin');
  await click('Sign out');
  await waitText('You are signed out.');

  transcribeReply = { status: 401, body: { error: { message: `Invalid API key ${SCRIPT}` } } };
  const before = uploads.length;
  await go('#/');
  assert.ok(await waitText('Dictation needs sign-in'), 'signed out, and not told that dictation needs sign-in');
  await dictate('Another sentence.');
  const alert = await until(() => s.exec('return document.querySelector(".cv-view [role=alert]")?.innerText'), 20000);
  assert.ok(alert, 'no alert after a refused upload');
  assert.ok(alert.includes(`The transcription service did not accept the request: Invalid API key ${SCRIPT}`), alert);
  assert.ok(alert.includes('Transcription needs sign-in') && alert.includes('Go to Account'), alert);
  assert.ok(!(await pageText()).includes('{"error"'), await pageText());
  // The core's own text is kept, folded away.
  const full = await s.exec('return document.querySelector(".cv-view [role=alert] details pre").textContent');
  assert.ok(full.startsWith('Whisper API error (401): {"error":{"message":"Invalid API key'), full);
  assert.equal(uploads.length, before + 1);
  // The signed-out account's token is gone from the core too: an empty one took its place.
  assert.match(uploads.at(-1).auth, /^Bearer ?$/);
  assert.equal(await s.exec('return window.__pwned ?? null'), null);
});

test('a return on /callback signs in once; a reused or unknown state is refused without an exchange', async () => {
  const url = await startSignIn();
  const state = url.searchParams.get('state');
  await s.get(`app://localhost/callback?code=b&state=${encodeURIComponent(state)}`);
  await waitText('You are signed in.');
  assert.equal(await s.exec('return location.hash'), `#/callback?code=b&state=${encodeURIComponent(state)}`);
  assert.equal(exchanges.length, 2);
  assert.equal(exchanges[1].code, 'b');

  const refusals = [
    [state, 'already used'],
    ['never-issued', 'not started by this app'],
  ];
  for (const [st, words] of refusals) {
    await s.get(`app://localhost/callback?code=c&state=${encodeURIComponent(st)}`);
    await waitText(words);
  }
  assert.equal(exchanges.length, 2);

  await s.get(`app://localhost/callback?error=access_denied&error_description=${encodeURIComponent(IMG)}`);
  const alert = await until('the provider\'s refusal', () => s.exec('return document.querySelector("[role=alert]")?.textContent'));
  assert.equal(alert, IMG);
  assert.equal(await s.exec('return [window.__pwned ?? null, document.querySelectorAll("img[src=x]").length]').then(JSON.stringify), '[null,0]');
});

test('a refused return relayed from another window shows on the open view until dismissed', async () => {
  await go('#/screen');
  assert.equal((await s.invoke('emit_oauth_error', { error: 'access_denied' })).err, undefined);
  const alert = await until(() => s.exec('return document.querySelector(".cv-return-notice [role=alert]")?.textContent'));
  assert.ok(alert?.startsWith('Sign-in did not complete: access_denied'), `no notice: ${await pageText()}`);
  await s.click(await s.byName('button', 'Dismiss'));
  assert.ok(await until(async () => (await s.exec('return document.querySelector(".cv-return-notice").textContent')) === ''), 'the notice stayed');
  await go('#/signin');
  assert.ok(await waitText('access_denied'), 'Account does not show the refusal');
});

test('speech model: the bar reaches 100, a second download is cached, a missing model says 404', async () => {
  await go('#/settings');
  const pickModel = (m) => s.exec(`const sel = [...document.querySelectorAll('select')].find((x) => [...x.options].some((o) => o.value === arguments[0]));
    sel.value = arguments[0]; sel.dispatchEvent(new Event('change', { bubbles: true }));`, m);
  await pickModel('tiny.en');
  await s.exec(`window.__bar = []; window.__said = [];
    new MutationObserver(() => {
      const b = document.querySelector("[aria-label='Model download']");
      if (b) window.__bar.push(Number(b.getAttribute("aria-valuenow")));
      if (b) window.__said.push(b.closest('.cv-section').querySelector('[role=status]').textContent);
    }).observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });`);
  await click('Download model');
  await waitText('The model is downloaded.');
  const bar = await s.exec('return window.__bar');
  assert.equal(bar.at(-1), 100);
  assert.ok(bar.some((v) => v > 0 && v < 100), JSON.stringify(bar));
  // While it runs the line says how much of how much, never that nothing is downloaded.
  const said = await s.exec('return window.__said');
  assert.ok(said.some((t) => /^Downloading: \d\.\d of 3\.0 MB, \d+ %$/.test(t)), JSON.stringify(said));
  assert.ok(!said.some((t) => t === 'Not downloaded yet.'), JSON.stringify(said));
  await waitText('Downloaded (3 MB)');
  await click('Download model');
  await waitText('already downloaded (cached)');

  await pickModel('base.en');
  await click('Download model');
  await waitText('Not downloaded: the download stopped at 25 %, and nothing of it was kept.');
  assert.equal(await s.exec('return document.querySelector("[aria-label=\'Model download\']")'), null, 'the bar stayed after the cut-off');

  await pickModel('small');
  await click('Download model');
  const alert = await until(() => s.exec('return document.querySelector("[role=alert]")?.innerText'));
  assert.ok(alert.includes('The model server does not have this model (error 404).'), alert);
  assert.equal(await s.exec('return document.querySelector("[role=alert] details pre").textContent'), 'Download failed: HTTP 404 Not Found');
  // Refused before any byte came: nothing stopped part way.
  await waitText('Not downloaded yet.');
  await shot('settings');
  // The failure belongs to the model it was for.
  await pickModel('base');
  assert.ok(await until(() => s.exec(`return ![...document.querySelectorAll('.cv-section')]
    .find((e) => e.querySelector('h2').textContent === 'Speech model').querySelector('[role=alert]')`)), 'the 404 stayed after another model was chosen');
});

// The main window's X id; none while the program is not running.
const mainWindow = () => searchWindows('--onlyvisible', '--name', '^Corvanta AI$')[0] ?? null;

// The program again on the same data, as a user's next start.
async function restart() {
  await s.quit();
  assert.ok(await until(() => !mainWindow(), 10000), 'the program did not end');
  s = await newSession(driver);
  await ready(s);
  await s.implicitWait(5000);
  assert.ok(await until(() => s.exec('return !!document.querySelector(".cv-nav")')), 'no page after the restart');
}

test('keep on top sets the window manager state, moves the knob 30px and is kept for the next start', async () => {
  await go('#/settings');
  const knob = () => s.exec(`const k = document.querySelector('[aria-label="Keep the window on top"] .toggle-switch');
    return k.getBoundingClientRect().left - k.parentElement.getBoundingClientRect().left;`);
  const above = () => execFileSync('xprop', ['-id', mainWindow(), '_NET_WM_STATE'], { encoding: 'utf8' }).includes('_NET_WM_STATE_ABOVE');
  const checked = async () => s.attr(await s.find('[aria-label="Keep the window on top"]'), 'aria-checked');
  assert.equal(await knob(), 3);
  assert.equal(above(), false);
  await s.click(await s.find('[aria-label="Keep the window on top"]'));
  assert.ok(await until(above, 5000), 'the window is not above the others');
  await sleep(250);  // the knob's 0.1 s transition
  assert.equal(await knob(), 33);
  assert.equal(await checked(), 'true');

  await restart();
  assert.ok(await until(above, 5000), 'the new window is not above the others');
  await go('#/settings');
  assert.equal(await checked(), 'true');
  await s.click(await s.find('[aria-label="Keep the window on top"]'));
  assert.ok(await until(() => !above(), 5000), 'the window stayed above the others');
  assert.equal(await checked(), 'false');
});

test('sheet: no scroll bar while the page scrolls; a disabled sign-in button stays grey on hover', async () => {
  await go('#/settings');
  const scroll = await s.exec(`window.scrollTo({ top: 300, behavior: "instant" });
    return [document.documentElement.scrollHeight > innerHeight, scrollY, innerWidth - document.documentElement.clientWidth];`);
  assert.deepEqual(scroll, [true, 300, 0]);
  await s.exec('window.scrollTo(0, 0)');

  await go('#/signin');
  await s.exec(`const b = document.createElement('button'); b.id = 'fixture'; b.className = 'sign-in-btn disabled';
    b.disabled = true; b.textContent = 'Sign in'; document.querySelector('.custom-auth-container').append(b);`);
  const btn = await s.find('#fixture');
  await s.pointerTo(btn);
  await sleep(400);
  const look = await s.exec(`const b = document.getElementById('fixture'); const c = getComputedStyle(b);
    return [b.matches(':hover'), c.backgroundColor, c.opacity, c.transform, c.boxShadow, c.cursor];`);
  assert.deepEqual(look, [true, 'rgb(204, 204, 204)', '0.6', 'none', 'none', 'not-allowed']);
  await s.exec('document.getElementById("fixture").remove()');
});

test('Account asks for no password that nothing uses: the provider only, and why', async () => {
  await go('#/signin');
  assert.ok(await waitText('Sign in with your account provider'));
  assert.deepEqual(await s.exec('return [...document.querySelectorAll(".cv-signin input, .cv-signin form")].map((e) => e.outerHTML)'), []);
  assert.match(await pageText(), /Signing in with an email and password is not available in this version\./);
});

test('sheet fixtures: a password rule in both states, 13px below 650px of height', async () => {
  await s.exec(`const box = document.createElement('div'); box.id = 'fixture'; box.className = 'password-requirements';
    const ul = document.createElement('ul');
    for (const state of ['requirement-met', 'requirement-unmet']) {
      const li = document.createElement('li'); li.className = state;
      const mark = document.createElement('span'); mark.className = 'requirement-icon'; mark.textContent = '✓';
      li.append(mark, 'At least 8 characters'); ul.append(li);
    }
    box.append(ul); document.getElementById('root').append(box);`);
  const rules = () => s.exec(`return [...document.querySelectorAll('#fixture li')].map((li) => {
    const c = getComputedStyle(li), m = getComputedStyle(li.firstChild);
    return [c.color, m.color, c.fontSize, c.transitionDuration]; });`);
  const size = async (height) => {
    await s.setWindowHeight(height);
    return until(`the window at ${height}px`, async () => {
      const h = await s.exec('return innerHeight');
      return (height < 700 ? h <= 650 : h > 650) ? rules() : null;
    }, 5000);
  };
  const tall = await size(900);
  assert.deepEqual(tall, [['rgb(46, 125, 50)', 'rgb(76, 175, 80)', '14px', '0.3s'], ['rgb(102, 102, 102)', 'rgb(187, 187, 187)', '14px', '0.3s']]);
  const short = await size(600);
  assert.deepEqual(short.map((r) => r[2]), ['13px', '13px']);
  await s.exec('document.getElementById("fixture").remove()');
});

test('Tab walks the dictation view in reading order with a visible focus, and Enter starts', async () => {
  await go('#/');
  await s.exec('location.reload()');  // a fresh document: Tab starts at its top
  await sleep(300);
  await until('the navigation', () => s.exec('return !!document.querySelector(".cv-nav")'));
  const names = [];
  for (let i = 0; i < 10; i++) {
    await s.keys(TAB);
    names.push(await s.exec(`const e = document.activeElement;
      return [e.getAttribute('aria-label') || (e.labels && e.labels[0] ? e.labels[0].firstChild.textContent : '') || e.textContent.trim(),
              getComputedStyle(e).outlineStyle];`));
  }
  assert.deepEqual(names.map((n) => n[0]), ['Dictation', 'Meeting', 'Screen', 'Files', 'Settings', 'Account', 'Language', 'Output', 'Hotwords', 'Start dictation']);
  assert.ok(names.every((n) => n[1] === 'solid'), JSON.stringify(names));
  await watchStatus();
  await s.keys(ENTER);
  assert.ok(await until(async () => (await s.exec('return window.__statuses')).includes('Listening…')));
  // A pressed button that disables itself hands the focus to the next useful control, not the page.
  const focused = () => s.exec('const e = document.activeElement; return e === document.body ? "the page" : e.textContent');
  assert.ok(await until(async () => (await focused()) === 'Stop dictation', 3000), `the focus is on ${await focused()}`);
  await s.keys(ENTER);
  assert.equal(await until(() => s.exec('return !document.querySelector(".cv-primary").disabled')), true);
  assert.ok(await until(async () => (await focused()) === 'Start dictation', 3000), `the focus is on ${await focused()}`);
});

test('every control of every view has a name; status sits in live regions', async () => {
  for (const hash of ['#/', '#/meeting', '#/screen', '#/files', '#/settings', '#/signin', '#/nowhere']) {
    await go(hash);
    const ids = await s.findAll('button, input, select, textarea, a, [role=switch], [role=progressbar]');
    for (const el of ids) {
      const label = await s.computedLabel(el);
      assert.ok(label && label.trim(), `${hash}: a control without a name: ${await s.exec('return arguments[0].outerHTML', asArg(el))}`);
    }
  }
  await go('#/');
  assert.equal(await s.exec('return document.querySelector(".cv-status").getAttribute("aria-live")'), 'polite');
});

test('other routes show the not-found animation and a link home', async () => {
  await go('#/no/such/view');
  assert.equal(await s.exec('return document.querySelector(".cv-not-found img").getAttribute("src")'), '/images/404.gif');
  await until('the not-found animation', () => s.exec('return document.querySelector(".cv-not-found img").complete'));
  await shot('not-found');
  await s.click(await s.byName('a', 'Back to the home page'));
  await until('the home route', async () => (await s.exec('return location.hash')) === '#/');
  await shot('dictation');
  await go('#/signin');
  await shot('sign-in');
});

test('diagnostics: the probe module loads and the in-page inference runtime adds', async () => {
  await go('#/settings');
  await click('Run diagnostics');
  const facts = await until('the diagnostics', () => s.exec('return [...document.querySelectorAll(".cv-section")].at(-1).querySelector("dl")?.innerText'), 30000);
  assert.match(facts, /Cache storage\s+available/);
  assert.match(facts, /works: \[1, 2\] \+ \[3, 4\] = \[4, 6\]/);
});

test('recorder: a recording plays back from a blob and its transcription shows; an audio file is transcribed', async () => {
  await go('#/');
  transcribeReply = { status: 200, body: { text: 'from the recorder' } };
  await click('Start recording');
  await until('the recording clock past 0.3 s', async () => Number.parseFloat(await s.exec('return document.querySelector("[role=timer]").textContent')) > 0.3);
  await click('Stop recording');
  const src = await until('the playback source', () => s.exec('return document.querySelector("audio")?.getAttribute("src")'));
  assert.match(src, /^blob:/);
  await waitText('Transcribing deletes the recording file.');
  const before = uploads.length;
  await click('Transcribe recording');
  const text = await until('the recording\'s transcript', () => s.exec('return document.querySelector("[aria-label=\'File transcript\']")?.textContent'));
  assert.equal(text, 'from the recorder');
  assert.equal(uploads.length, before + 1);
  assert.ok(uploads.at(-1).body.includes(Buffer.from('RIFF')));
  assert.equal(await s.exec('return document.querySelector("audio") && document.body.innerText.includes("Transcribe recording")'), false);

  const wav = join(dir, 'upload.wav');
  execFileSync('espeak-ng', ['-w', wav, 'File upload.']);
  transcribeReply = { status: 200, body: { text: 'from the file' } };
  await s.type(await s.find('input[type=file]'), wav);
  await until('the file\'s transcript', () => s.exec(`return document.querySelector("[aria-label='File transcript']")?.textContent === 'from the file'`));
  assert.ok(uploads.at(-1).body.includes(readFileSync(wav).subarray(44, 1044)), 'the file\'s samples were not sent');
});

test('settings: each folder once with all its names; a tried hotkey names its action', async () => {
  await go('#/settings');
  const folders = (await s.invoke('get_resources', {})).ok;
  const rows = await until(async () => {
    const r = await s.exec('return [...document.querySelectorAll("[aria-label=Folders] li:has(button) .cv-grow")].map((e) => e.textContent)');
    return r.length ? r : null;
  });
  assert.ok(rows, 'no folder list');
  // Recordings are written to the system's temporary folder, not to the folder the core names.
  delete folders.recordings_dir;
  assert.ok(await waitText('Recordings: the system\'s temporary folder'));
  const paths = [...new Set(Object.values(folders))];
  assert.ok(paths.length < Object.keys(folders).length, 'no two folders share a path: nothing to check');
  assert.deepEqual(rows.map((r) => r.slice(r.indexOf(': ') + 2)).sort(), paths.sort());
  for (const [key, path] of Object.entries(folders)) {
    const row = rows.find((r) => r.endsWith(`: ${path}`));
    assert.ok(row.toLowerCase().includes(key.replace(/_dir$/, '').replace(/_/g, ' ')), `${key} is not named in: ${row}`);
  }

  await click('Add hotkey');
  assert.ok(await waitText('Ctrl+Alt+D: Toggle dictation or recording'), await pageText());
  await click('Try Ctrl+Alt+D');
  assert.ok(await waitText('Hotkey action: Toggle dictation or recording'), await pageText());
  await click('Remove Ctrl+Alt+D');
  assert.ok(await until(async () => !(await pageText()).includes('Ctrl+Alt+D:')), 'the hotkey stayed');
});

test('system audio, tones and the update check answer on the page', async () => {
  await go('#/');
  await click('Start system audio');
  await waitText('Capturing system audio.');
  await click('Stop system audio');
  await waitText('System audio is off.');

  await go('#/settings');
  for (const name of ['Play start tone', 'Play release tone', 'Play completion tone']) await click(name);
  await click('Check for updates');
  const alert = await until('the update check\'s answer', () => s.exec(`return [...document.querySelectorAll('.cv-section')].find((e) => e.querySelector('h2').textContent === 'About')
    .querySelector('[role=alert]')?.textContent`));
  assert.ok(alert.startsWith('This version does not update itself.'), alert);
  const tones = await s.exec(`return [...document.querySelectorAll('.cv-section')].find((e) => e.querySelector('h2').textContent === 'Tones')
    .querySelector('[role=alert]')`);
  assert.equal(tones, null);
});
