// Drives the real program through WebKitWebDriver (plain W3C WebDriver over HTTP).
import { spawn, execFileSync } from 'node:child_process';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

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

export async function startDriver(extraEnv = {}) {
  const port = await freePort();
  const env = { ...process.env, ...extraEnv };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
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
      const res = await request('POST', `${base}/execute/async`, { script, args });
      if (res.status !== 200) throw new Error(JSON.stringify(res.value));
      return res.value;
    },
    async invoke(name, args) {
      return s.run('(n, a) => window.corvantaBridge.invoke(n, a)', name, args);
    },
    async screenshot() { return Buffer.from((await request('GET', `${base}/screenshot`)).value, 'base64'); },
    async quit() { try { await request('DELETE', base, undefined, 5000); } catch { /* already gone */ } },
  };
  return s;
}

// Waits until the page of the session has loaded the app's entry page.
export async function ready(s) {
  for (let i = 0; i < 200; i++) {
    const st = await s.exec('return [document.readyState, location.href, typeof window.corvantaBridge]');
    if (st[0] === 'complete' && st[2] === 'object') return;
    await sleep(25);
  }
  throw new Error('page did not load');
}

export { sleep };

// A loopback HTTP service: `handle(req, res, body)` sees each request with its whole body.
export async function startService(handle) {
  const server = createHttpServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => handle(req, res, Buffer.concat(chunks)));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server;
}

// A driver with one ready session on the program, and its teardown.
export async function openSession(opts) {
  const driver = await startDriver();
  const s = await newSession(driver, opts);
  await ready(s);
  return { driver, s };
}

export async function closeSession(driver, s) {
  if (s) await s.quit();
  if (driver) await driver.stop();
}
