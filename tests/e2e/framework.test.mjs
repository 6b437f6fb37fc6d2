// The real program under Xvfb: automation switch, bridge, window commands, events, refusals.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { openSession, closeSession, startDriver, newSession, ready, sleep, BIN } from './harness.mjs';

let driver;
let s;

before(async () => ({ driver, s } = await openSession()));
after(() => closeSession(driver, s));

test('the program reports its own browser name and exposes only the bridge', async () => {
  assert.equal(s.capabilities.browserName, 'corvanta');
  const r = await s.exec(`return {
    type: typeof window.corvantaBridge,
    keys: Object.keys(window.corvantaBridge).sort(),
    frozen: Object.isFrozen(window.corvantaBridge),
    pattern: window.corvantaBridge.pattern.pattern,
    globals: Object.getOwnPropertyNames(window).filter((k) => /corvanta/i.test(k)).sort(),
  }`);
  assert.deepEqual(r, {
    type: 'object', keys: ['invoke', 'listen', 'pattern'], frozen: true, pattern: 'brownfield',
    globals: ['__corvantaEvent', 'corvantaBridge'],
  });
});

test('window commands answer through invoke', async () => {
  assert.deepEqual(await s.invoke('toggle_fullscreen', {}), { ok: true });
  assert.deepEqual(await s.invoke('toggle_fullscreen', {}), { ok: false });
  assert.deepEqual(await s.invoke('set_always_on_top', { alwaysOnTop: false }), { ok: true });
  const bad = await s.invoke('set_always_on_top', { alwaysOnTop: 'true' });
  assert.equal(typeof bad.err, 'string');
  assert.match(bad.err, /alwaysOnTop/);
  // Key order as the page receives it (WebDriver's own replies sort keys).
  const text = (await s.run("() => window.corvantaBridge.invoke('get_window_bounds').then(JSON.stringify)")).ok;
  const b = JSON.parse(text);
  assert.deepEqual(Object.keys(b), ['x', 'y', 'width', 'height']);
  assert.ok(b.width >= 800 && b.height >= 600, JSON.stringify(b));
});

test('an unknown name is rejected with the not-found text', async () => {
  assert.deepEqual(await s.invoke('Login', {}), { err: 'Command Login not found' });
  assert.deepEqual(await s.invoke('logout', {}), { ok: true });
});

test('a listener receives an emitted event', async () => {
  const r = await s.run(`async () => {
    const got = [];
    const un = await window.corvantaBridge.listen('update-error', (e) => got.push(e.payload));
    const err = await window.corvantaBridge.invoke('check_for_updates').catch((e) => e);
    for (let i = 0; i < 100 && got.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    await un();
    return { got, err };
  }`);
  assert.deepEqual(r.ok, { got: ['Updater feature not enabled'], err: 'Updater feature not enabled' });
});

test('a raw message without the invoke key is refused as the access list would', async () => {
  const r = await s.run(`() => window.webkit.messageHandlers.corvanta.postMessage({ cmd: 'logout', args: '{}' })
    .then(() => 'resolved', (e) => JSON.parse(e.message))`);
  assert.deepEqual(r.ok, { ok: false, error: 'Command logout not allowed by ACL' });
});

test('arguments that cannot become JSON text reject in the page', async () => {
  const r = await s.run(`async () => {
    const a = {}; a.self = a;
    let expected; try { JSON.stringify(a); } catch (e) { expected = e.message; }
    const got = await window.corvantaBridge.invoke('logout', a).then(() => 'answered', (e) => e);
    return { got, expected, big: await window.corvantaBridge.invoke('logout', { n: 1n }).then(() => 'answered', (e) => typeof e) };
  }`);
  assert.equal(r.ok.got, r.ok.expected);
  assert.equal(r.ok.big, 'string');
});

test('a 10 MiB byte array is answered, and a small call made meanwhile does not wait for it', async () => {
  const r = await s.run(`async () => {
    const data = Array.from(new Uint8Array(10 * 1024 * 1024), (_, i) => i & 255);
    const order = [];
    const big = window.corvantaBridge.invoke('logout', { data }).then((v) => { order.push('big'); return v; });
    const small = window.corvantaBridge.invoke('get_window_bounds').then(() => { order.push('small'); });
    await Promise.all([big, small]);
    return order;
  }`);
  assert.deepEqual(r.ok, ['small', 'big']);
});

test('bounds are physical pixels: doubled under GDK_SCALE=2', async () => {
  const d2 = await startDriver({ GDK_SCALE: '2' });
  try {
    const s2 = await newSession(d2);
    try {
      await ready(s2);
      const b1 = (await s.invoke('get_window_bounds', {})).ok;
      await s.invoke('set_always_on_top', { alwaysOnTop: true });
      const b2 = (await s2.invoke('get_window_bounds', {})).ok;
      // The client area doubles; the window manager draws its frame in device pixels, unscaled.
      const near = (a, b) => Math.abs(a - b) <= 2;
      assert.ok(near(b2.width - 1600, b1.width - 800), JSON.stringify({ b1, b2 }));
      assert.ok(near(b2.height - 1200, b1.height - 600), JSON.stringify({ b1, b2 }));
    } finally {
      await s2.quit();
    }
  } finally {
    await d2.stop();
  }
});

test('automation is refused unless the program is started with --automation', async () => {
  const d = await startDriver();
  try {
    await assert.rejects(newSession(d, { args: [], timeoutMs: 4000 }));
  } finally {
    await d.stop();
  }
  await sleep(500);
  // The driver's child dies with it; nothing of ours outlives the run.
  let left = [];
  try {
    left = execFileSync('pgrep', ['-P', String(d.proc.pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch { /* pgrep finds nothing */ }
  assert.deepEqual(left, []);
});

test('a raw post nested 30,000 deep leaves the program running with its page loaded again', async () => {
  const { driver: d, s: s2 } = await openSession();
  try {
    const kids = (pid, name) => {
      try { return execFileSync('pgrep', ['-P', String(pid), ...(name ? [name] : [])], { encoding: 'utf8' }).trim().split('\n').map(Number); } catch { return []; }
    };
    const program = kids(d.proc.pid)[0];
    const page = kids(program, 'WebKitWebProces')[0];
    // The page's process ends inside the call (the driver's session with it).
    await s2.exec(`let v = 1; for (let i = 0; i < 30000; i++) v = [v];
      window.webkit.messageHandlers.corvanta.postMessage({ cmd: 'logout', args: v }).catch(() => {});`).catch(() => {});
    let again = [];
    for (let i = 0; i < 100 && !(again.length && again[0] !== page); i++) { await sleep(100); again = kids(program, 'WebKitWebProces'); }
    assert.ok(again.length && again[0] !== page, 'no new page process');
    process.kill(program, 0);  // still running
  } finally {
    await closeSession(d, s2);
  }
  const { driver: d3, s: s3 } = await openSession();
  try {
    assert.deepEqual(await s3.invoke('logout', {}), { ok: true });
  } finally {
    await closeSession(d3, s3);
  }
});
