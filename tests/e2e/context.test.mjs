// The real program under Xvfb: pages from the embedded assets, their policy header, the
// callback redirect, WebAssembly, remote pages, zoom keys and kept browsing data.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, closeSession, startDriver, newSession, ready, sleep, startRemotePage, until } from './harness.mjs';

const ORIGIN = 'app://localhost';
let driver;
let s;

async function wd(method, path, body) {
  const res = await fetch(`${driver.url}/session/${s.id}${path}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : undefined,
    body: body ? JSON.stringify(body) : undefined,
  });
  return (await res.json()).value;
}

async function loaded(url) {
  await s.get(url);
  await until('the page to load', async () => (await s.exec('return document.readyState').catch(() => null)) === 'complete');
}

before(async () => ({ driver, s } = await openSession()));
after(() => closeSession(driver, s));

test('the entry page comes from the custom scheme with its policy header', async () => {
  await loaded(`${ORIGIN}/`);
  const r = (await s.run(`async () => {
    const res = await fetch('/index.html');
    const d = Object.getOwnPropertyDescriptor(window, 'corvantaBridge');
    return {
      href: location.href, title: document.title, root: !!document.getElementById('root'),
      metaPolicy: document.querySelectorAll('meta[http-equiv]').length,
      csp: res.headers.get('content-security-policy'), type: res.headers.get('content-type'),
      pattern: window.corvantaBridge.pattern, frozen: Object.isFrozen(window.corvantaBridge.pattern),
      writable: d.writable, configurable: d.configurable,
    };
  }`)).ok;
  assert.equal(r.href, `${ORIGIN}/`);
  assert.equal(r.title, 'Ulvo');
  assert.equal(r.root, true);
  assert.equal(r.metaPolicy, 0);
  assert.equal(r.type, 'text/html');
  assert.match(r.csp, /^default-src 'self' asset: http: https: data:|; default-src /);
  assert.deepEqual(r.pattern, { pattern: 'brownfield' });
  assert.equal(r.frozen, true);
  assert.equal(r.writable, false);
  assert.equal(r.configurable, false);
});

test('the policy header is enforced: a data: script is blocked, inline scripts run', async () => {
  await loaded(`${ORIGIN}/`);
  const r = (await s.run(`async () => {
    const header = (await fetch('/')).headers.get('content-security-policy');
    const violation = new Promise((resolve) => document.addEventListener('securitypolicyviolation',
      (e) => resolve({ directive: e.effectiveDirective, policy: e.originalPolicy, blocked: e.blockedURI }), { once: true }));
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = 1;';
    document.body.appendChild(inline);
    const data = document.createElement('script');
    data.src = 'data:text/javascript,window.__dataRan=1';
    document.body.appendChild(data);
    const v = await Promise.race([violation, new Promise((r) => setTimeout(() => r(null), 3000))]);
    await new Promise((r) => setTimeout(r, 100));
    return { header, v, inlineRan: window.__inlineRan === 1, dataRan: window.__dataRan === 1 };
  }`)).ok;
  assert.ok(r.v, 'no violation was reported');
  assert.match(r.v.directive, /^script-src(-elem)?$/);
  assert.equal(r.v.policy, r.header, 'the violated policy is the header the page came with');
  assert.equal(r.dataRan, false);
  assert.equal(r.inlineRan, true);
});

test('/callback with a query ends at /#/callback without a history entry', async () => {
  await loaded(`${ORIGIN}/`);
  const before = await s.exec('return history.length');
  await s.get(`${ORIGIN}/callback?code=a&state=b`);
  // A probe that lands while the page unloads for the redirect gets no answer: it tries again.
  const href = await until('the redirect', async () => {
    const h = await s.exec('return location.href').catch(() => '');
    return h.includes('#/callback') ? h : null;
  });
  assert.equal(href, `${ORIGIN}/#/callback?code=a&state=b`);
  assert.equal(await s.exec('return history.length'), before + 1);
  // The driver's own Back: a script that navigates may never get its answer.
  await wd('POST', '/back', {});
  await until('going back', async () => (await s.exec('return location.href').catch(() => null)) === `${ORIGIN}/`);

  // Neither of these is redirected: the page stays where it was loaded.
  for (const path of ['/callback', '/callback?', '/callback/?x=1', '/Callback?x=1']) {
    await loaded(`${ORIGIN}${path}`);
    await sleep(100);
    const st = await s.exec('return [location.pathname, location.hash, !!document.getElementById("root")]');
    assert.deepEqual(st, [path.split('?')[0], '', true], path);
  }
});

test('WebAssembly with SIMD compiles, the runtime module included', async () => {
  await loaded(`${ORIGIN}/`);
  const r = (await s.run(`async () => {
    // (func (result v128) v128.const i32x4 0 0 0 0)
    const simd = new Uint8Array([0,97,115,109,1,0,0,0, 1,5,1,96,0,1,123, 3,2,1,0,
      10,22,1,20,0,253,12, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 11]);
    const small = await WebAssembly.compile(simd).then(() => true, (e) => String(e));
    const res = await fetch('/onnx/ort-wasm-simd-threaded.wasm');
    const type = res.headers.get('content-type');
    const runtime = await WebAssembly.compile(await res.arrayBuffer()).then(() => true, (e) => String(e));
    return { small, type, runtime };
  }`)).ok;
  assert.deepEqual(r, { small: true, type: 'application/wasm', runtime: true });
});

test('a page from a remote origin gets no bridge and its raw messages are refused', async () => {
  const srv = await startRemotePage();
  try {
    await loaded(`http://127.0.0.1:${srv.address().port}/`);
    const r = (await s.run(`async () => {
      const post = (cmd) => window.webkit.messageHandlers.corvanta.postMessage({ key: 'guess', cmd, args: {} })
        .then(() => 'resolved', (e) => JSON.parse(e.message));
      return {
        bridge: typeof window.corvantaBridge, events: typeof window.__corvantaEvent,
        facility: await post('plugin:app|name'), own: await post('get_app_version'),
        listen: await post('plugin:event|listen'),
      };
    }`)).ok;
    assert.deepEqual(r, {
      bridge: 'undefined', events: 'undefined',
      facility: { ok: false, error: 'Command plugin:app|name not allowed by ACL' },
      own: { ok: false, error: 'Command get_app_version not allowed by ACL' },
      listen: { ok: false, error: 'Command plugin:event|listen not allowed by ACL' },
    });
  } finally {
    srv.close();
    await loaded(`${ORIGIN}/`);
  }
});

test('facility commands the interface relies on answer from the main window', async () => {
  await loaded(`${ORIGIN}/`);
  const r = (await s.run(`async () => {
    const i = (c, a) => window.corvantaBridge.invoke(c, a).then((v) => ({ ok: v }), (e) => ({ err: e }));
    return [
      await i('plugin:app|name'), await i('plugin:app|version'), await i('plugin:app|identifier'),
      await i('plugin:path|join', { paths: ['/a', 'b'] }),
      await i('plugin:opener|open_url', { url: 'file:///etc/passwd' }),
      await i('plugin:shell|spawn', { program: 'sh' }),
      await i('plugin:window|set_size', {}),
    ];
  }`)).ok;
  assert.deepEqual(r, [
    { ok: 'Corvanta AI' }, { ok: '1.4.0' }, { ok: 'com.corvanta.assistant' }, { ok: '/a/b' },
    { err: 'Not allowed to open url file:///etc/passwd' }, { err: 'Scoped command sh not found' },
    { err: 'Command plugin:window|set_size not allowed by ACL' },
  ]);
});

test('the engine zoom keys do not zoom the page', async () => {
  await loaded(`${ORIGIN}/`);
  await s.exec(`window.__keys = 0; document.addEventListener('keydown', (e) => { if (e.ctrlKey) window.__keys++; })`);
  const width = () => s.exec('return [window.innerWidth, window.devicePixelRatio]');
  const w0 = await width();
  for (const key of ['+', '=', '-', '0']) {
    await wd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [
      { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: key },
      { type: 'keyUp', value: key }, { type: 'keyUp', value: '\uE009' }] }] });
    await sleep(100);
    assert.deepEqual(await width(), w0, `Ctrl+${key}`);
  }
  await wd('DELETE', '/actions');
  assert.ok(await s.exec('return window.__keys') >= 4, 'the key presses reached the page');
});

test('browsing data is kept between runs under the application data folder', async () => {
  const data = mkdtempSync(join(tmpdir(), 'corvanta-data-'));
  try {
    for (const round of [1, 2]) {
      const d = await startDriver({ XDG_DATA_HOME: data });
      try {
        const s2 = await newSession(d);
        try {
          await ready(s2);
          if (round === 1) await s2.exec("localStorage.setItem('kept', 'yes')");
          else assert.equal(await s2.exec("return localStorage.getItem('kept')"), 'yes');
        } finally {
          await s2.quit();
        }
      } finally {
        await d.stop();
      }
      await sleep(300);
    }
    assert.ok(existsSync(join(data, 'com.corvanta.assistant', 'webview')));
  } finally {
    rmSync(data, { recursive: true, force: true });
  }
});
