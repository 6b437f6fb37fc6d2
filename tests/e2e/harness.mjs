// Drives the real program through WebKitWebDriver (plain W3C WebDriver over HTTP).
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const BIN = process.env.CORVANTA_BIN;
if (!BIN) throw new Error('CORVANTA_BIN is not set');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function request(method, url, body, timeoutMs = 20000) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), timeoutMs);
  try {
    const res = await fetch(url, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
      signal: ctrl.signal,
    });
    const json = await res.json();
    return { status: res.status, value: json.value };
  } finally {
    clearTimeout(timer);
  }
}

// `asUser`: the program cannot read past file modes as root can (CI runs as root), so a folder
// closed to it stays closed.
export async function startDriver(extraEnv = {}, { asUser = false } = {}) {
  const port = await freePort();
  const env = { ...process.env, ...extraEnv };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const driverArgs = [`--port=${port}`];
  const [cmd, args] = asUser && process.getuid() === 0
    ? ['setpriv', ['--bounding-set', '-dac_override,-dac_read_search', 'WebKitWebDriver', ...driverArgs]]
    : ['WebKitWebDriver', driverArgs];
  const proc = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  // The program's log, which its driver passes on.
  let stdout = '';
  proc.stdout.on('data', (d) => { stdout += d; });
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; i++) {
    try {
      const r = await request('GET', `${url}/status`, undefined, 1000);
      if (r.status === 200) break;
    } catch { /* not up yet */ }
    await sleep(25);
  }
  return {
    url,
    proc,
    stderr: () => stderr,
    stdout: () => stdout,
    async stop() {
      // A program started without --automation does not die with the driver: end it first.
      try { execFileSync('pkill', ['-TERM', '-P', String(proc.pid)], { stdio: 'ignore' }); } catch { /* none */ }
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await new Promise((r) => { const t = setTimeout(r, 3000); proc.once('exit', () => { clearTimeout(t); r(); }); });
      }
    },
  };
}

// A session on the real program; rejects when it does not start within `timeoutMs`.
export async function newSession(driver, { args = ['--automation'], browserName = 'corvanta', timeoutMs = 20000, binary = BIN } = {}) {
  const caps = { capabilities: { alwaysMatch: {
    browserName,
    'webkitgtk:browserOptions': { binary, args },
  } } };
  const r = await request('POST', `${driver.url}/session`, caps, timeoutMs);
  if (r.status !== 200) throw new Error(`session not created: ${JSON.stringify(r.value)}`);
  const id = r.value.sessionId;
  const base = `${driver.url}/session/${id}`;
  // A heavy script (megabytes across the bridge) on a busy machine outlasts the driver's 30 s.
  await request('POST', `${base}/timeouts`, { script: SCRIPT_MS });
  const s = {
    id,
    capabilities: r.value.capabilities,
    async get(url) { return (await request('POST', `${base}/url`, { url })).value; },
    async exec(script, ...args) {
      const res = await request('POST', `${base}/execute/sync`, { script, args });
      if (res.status !== 200) throw new Error(JSON.stringify(res.value));
      return res.value;
    },
    // Runs `body` (an async function source taking `args`) in the page and returns its result.
    async run(body, ...args) {
      const script = `const done = arguments[arguments.length - 1];
        const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
        Promise.resolve().then(() => (${body})(...args)).then((v) => done({ ok: v }), (e) => done({ err: e }));`;
      const res = await request('POST', `${base}/execute/async`, { script, args }, SCRIPT_MS + 5000);
      if (res.status !== 200) throw new Error(JSON.stringify(res.value));
      return res.value;
    },
    async invoke(name, args) {
      return s.run('(n, a) => window.corvantaBridge.invoke(n, a)', name, args);
    },
    // Elements: `find` takes a CSS selector, `byName` a tag and its visible text (XPath).
    async find(css) { return element(await elementCall(base, 'POST', '/element', { using: 'css selector', value: css })); },
    async findAll(css) {
      return (await elementCall(base, 'POST', '/elements', { using: 'css selector', value: css })).map(element);
    },
    async byName(tag, text) {
      const t = xpathText(text);
      const value = `//${tag}[normalize-space(.)=${t} or @aria-label=${t} or .//*[not(@aria-hidden)][normalize-space(.)=${t}]]`;
      return element(await elementCall(base, 'POST', '/element', { using: 'xpath', value }));
    },
    // Element look-ups wait this long for the element to appear.
    async implicitWait(ms) { return elementCall(base, 'POST', '/timeouts', { implicit: ms }); },
    // Scrolled into view at once first: a page with smooth scrolling is still moving otherwise.
    async click(el) {
      await s.exec('arguments[0].scrollIntoView({ block: "center", behavior: "instant" })', asArg(el));
      return elementCall(base, 'POST', `/element/${el}/click`, {});
    },
    async type(el, text) { return elementCall(base, 'POST', `/element/${el}/value`, { text }); },
    async text(el) { return elementCall(base, 'GET', `/element/${el}/text`); },
    async attr(el, name) { return elementCall(base, 'GET', `/element/${el}/attribute/${name}`); },
    async css(el, prop) { return elementCall(base, 'GET', `/element/${el}/css/${prop}`); },
    async computedLabel(el) { return elementCall(base, 'GET', `/element/${el}/computedlabel`); },
    async pointerTo(el) {
      await s.exec('arguments[0].scrollIntoView({ block: "center", behavior: "instant" })', asArg(el));
      await elementCall(base, 'POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, origin: { [ELEMENT]: el }, x: 0, y: 0 }] }] });
    },
    async setWindowHeight(height) {
      const rect = await elementCall(base, 'GET', '/window/rect');
      return elementCall(base, 'POST', '/window/rect', { width: rect.width, height });
    },
    async active() { return element(await elementCall(base, 'GET', '/element/active')); },
    // The program's web views (the main window's, the overlay's) by handle; later calls go to the one switched to.
    async windows() { return (await request('GET', `${base}/window/handles`)).value; },
    async window() { return (await request('GET', `${base}/window`)).value; },
    async switchTo(handle) { return request('POST', `${base}/window`, { handle }); },
    // Keys as W3C key values ('\uE004' Tab, '\uE007' Enter), each pressed and released in turn.
    async keys(...values) {
      const actions = values.flatMap((v) => [{ type: 'keyDown', value: v }, { type: 'keyUp', value: v }]);
      await elementCall(base, 'POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await request('DELETE', `${base}/actions`);
    },
    // Keys held together ('\uE008' Shift, then '\uE004' Tab: Shift+Tab), released in reverse.
    async chord(...values) {
      const actions = [...values.map((v) => ({ type: 'keyDown', value: v })), ...values.reverse().map((v) => ({ type: 'keyUp', value: v }))];
      await elementCall(base, 'POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await request('DELETE', `${base}/actions`);
    },
    async screenshot() { return Buffer.from((await request('GET', `${base}/screenshot`)).value, 'base64'); },
    async quit() { try { await request('DELETE', base, undefined, 5000); } catch { /* already gone */ } },
  };
  return s;
}

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const SCRIPT_MS = 90000;
// An element as a script argument.
export const asArg = (el) => ({ [ELEMENT]: el });
const element = (v) => v[ELEMENT];
const xpathText = (t) => (t.includes("'") ? `concat('${t.split("'").join(`', "'", '`)}')` : `'${t}'`);

async function elementCall(base, method, path, body) {
  const r = await request(method, `${base}${path}`, body);
  if (r.status !== 200) throw new Error(`${method} ${path}: ${JSON.stringify(r.value)}`);
  return r.value;
}

// Waits until the page of the session has loaded the app's entry page.
// A probe that lands while the page unloads (a navigation, a reload) gets no answer: it tries again.
export async function ready(s) {
  let failed;
  for (let i = 0; i < 200; i++) {
    const st = await s.exec('return [document.readyState, location.href, typeof window.corvantaBridge]')
      .catch((e) => { failed = e; return null; });
    if (st && st[0] === 'complete' && st[2] === 'object') return;
    await sleep(25);
  }
  throw new Error(`page did not load${failed ? ` (last probe: ${failed.message})` : ''}`);
}

export { sleep };

// How long a call to the X server's tools may take before it fails instead of holding the run.
export const X_MS = 10000;

// The window's pixels, into `file` (the PNG's bytes are returned for "png:-"). Given no window,
// `import` would wait for a click on one: that is an error here, as is a capture that hangs.
export function grabWindow(win, file = 'png:-') {
  if (!win) throw new Error(`no window to capture (${win})`);
  return execFileSync('import', ['-display', process.env.DISPLAY, '-window', String(win), file], { timeout: X_MS });
}

// `xdotool search` with these arguments: the ids found, none when nothing matches. A search that
// meets a window as it is destroyed (an overlay or dialog just closed) fails with BadWindow and
// is made again: taken for "none", it would lose windows that are there.
export function searchWindows(...args) {
  for (let i = 0; ; i++) {
    const r = spawnSync('xdotool', ['search', ...args], { encoding: 'utf8', timeout: X_MS });
    if (r.error) throw new Error(`xdotool search ${args.join(' ')}: ${r.error.message}`);
    if (r.status === 0) return r.stdout.split('\n').filter(Boolean);
    if (!/X Error/.test(r.stderr ?? '')) return [];
    if (i === 20) throw new Error(`xdotool search ${args.join(' ')}: ${r.stderr}`);
    spawnSync('sleep', ['0.05']);
  }
}

// Polls `probe` until it returns a truthy value and gives that value. Time running out fails the
// wait, naming what it awaited: `what` when given first, the probe's source otherwise. A wait
// whose time may run out is `untilOrNot`, which gives the last value instead.
export async function until(...a) {
  const [what, probe, ms = 10000, step = 50] = typeof a[0] === 'string' ? a : [null, ...a];
  const r = await poll(probe, ms, step);
  if (r.ok) return r.v;
  throw new Error(`timed out after ${ms} ms waiting for ${what ?? String(probe)} (last value: ${String(r.v)})`);
}

export async function untilOrNot(probe, ms = 10000, step = 50) {
  return (await poll(probe, ms, step)).v;
}

async function poll(probe, ms, step) {
  const end = performance.now() + ms;
  let v;
  do {
    v = await probe();
    if (v) return { ok: true, v };
    await sleep(step);
  } while (performance.now() < end);
  return { ok: false, v };
}

// A page of a remote origin, on a free loopback port.
export function startRemotePage() {
  return startService((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>remote</title><p>remote page</p>');
  });
}

// A loopback HTTP service: `handle(req, res, body)` sees each request with its whole body. On
// `port`, or on a free one.
export async function startService(handle, port = 0) {
  const server = createHttpServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => handle(req, res, Buffer.concat(chunks)));
  });
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(port, '127.0.0.1', resolve); });
  return server;
}

// The program's loopback listener that answers as the bridge's endpoint (with the page origin's
// CORS header), found through /proc: the page never learns its address but the bridge.
export async function bridgeOrigin(driver) {
  const pid = execFileSync('pgrep', ['-P', String(driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  const sockets = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) sockets.add(m[1]);
    } catch { /* closed meanwhile */ }
  }
  const ports = readFileSync(`/proc/${pid}/net/tcp`, 'utf8').trim().split('\n').slice(1)
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f[3] === '0A' && f[1].startsWith('0100007F:') && sockets.has(f[9]))
    .map((f) => parseInt(f[1].split(':')[1], 16));
  for (const port of ports) {
    const r = await fetch(`http://127.0.0.1:${port}/call/none`, { method: 'POST', signal: AbortSignal.timeout(2000) })
      .catch(() => null);
    if (r && r.headers.get('access-control-allow-origin') === 'app://localhost') return `http://127.0.0.1:${port}`;
  }
  throw new Error(`none of the program's loopback ports ${ports.join(', ')} is the bridge's`);
}

// A driver with one ready session on the program, and its teardown.
export async function openSession(opts, driverOpts) {
  const driver = await startDriver({}, driverOpts);
  const s = await newSession(driver, opts);
  await ready(s);
  return { driver, s };
}

export async function closeSession(driver, s) {
  if (s) await s.quit();
  if (driver) await driver.stop();
  // A page process that ended mid-test reloads the page; a failure after it reads as the test's own.
  for (const line of (driver?.stdout() ?? '').split('\n').filter((l) => l.includes('page process')))
    console.log(`# ${line}`);
}

// The processes whose parent is `pid`.
export const childrenOf = (pid) => {
  try { return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').map(Number); }
  catch { return []; }
};

// The program (`binary`, with `env`) in a session under a shell that writes down its exit status,
// with its log in a file under `dir`: `exited` settles with the status and the moment it came.
export async function launchWithStatus(dir, env = {}, binary = BIN) {
  const driver = await startDriver(env);
  const st = mkdtempSync(join(dir, 'st-'));
  const statusFile = join(st, 'status');
  const logFile = join(st, 'log');
  const s = await newSession(driver, {
    binary: '/bin/sh',
    args: ['-c', '"$0" --automation >"$2" 2>&1; echo $? >"$1"', binary, statusFile, logFile],
  });
  await ready(s);
  const [shell] = childrenOf(driver.proc.pid);
  const [pid] = childrenOf(shell);
  if (!pid) throw new Error('no program under the shell');
  const alive = (p) => { try { process.kill(p, 0); return true; } catch { return false; } };
  // A shell ended before the program (the driver's stop) writes no status: null then.
  const exited = (async () => {
    for (;;) {
      try { return { code: Number(readFileSync(statusFile, 'utf8')), at: performance.now() }; } catch { /* not yet */ }
      if (!alive(shell)) return { code: null, at: performance.now() };
      await sleep(10);
    }
  })();
  return { driver, s, pid, kill: (sig) => process.kill(pid, sig), exited, log: () => readFileSync(logFile, 'utf8') };
}

// The system's web browser and file manager: a handler that only writes down what it is given.
export function fakeBrowser(home) {
  const log = join(home, 'browser.log');
  const script = join(home, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(home, 'data', 'applications'), { recursive: true });
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(join(home, 'data', 'applications', 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n`);
  writeFileSync(join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n' +
    'inode/directory=fake-browser.desktop\n');
  return log;
}

// A sound server of a test's own in `dir` with `modules` (lines of its start script), its
// address, and how to stop it: a desktop whose sound is not the session's.
export async function startSoundServer(dir, modules) {
  for (const sub of ['run', 'state', 'home']) mkdirSync(join(dir, sub), { recursive: true });
  const address = `unix:${join(dir, 'native')}`;
  writeFileSync(join(dir, 'start.pa'), [`load-module module-native-protocol-unix socket=${join(dir, 'native')} auth-anonymous=1`, ...modules, ''].join('\n'));
  const proc = spawn('pulseaudio', ['--daemonize=no', '--exit-idle-time=-1', '-n', '-F', join(dir, 'start.pa'), '--use-pid-file=no'], {
    stdio: 'ignore',
    env: { PATH: process.env.PATH, HOME: join(dir, 'home'), XDG_RUNTIME_DIR: join(dir, 'run'), PULSE_RUNTIME_PATH: join(dir, 'run'), PULSE_STATE_PATH: join(dir, 'state') },
  });
  await until('the test\'s sound server', () => { try { execFileSync('pactl', ['-s', address, 'info'], { stdio: 'ignore' }); return true; } catch { return false; } }, 10000, 100);
  return { address, pid: proc.pid, stop: () => proc.kill('SIGTERM') };
}
