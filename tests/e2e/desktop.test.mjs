// The program on the desktop: window icon and class (xprop), the tray icon as seen by a
// StatusNotifierWatcher, start-up without a watcher and without a session bus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openSession, closeSession, searchWindows, sleep, BIN } from './harness.mjs';

const BUILD = process.env.CORVANTA_BUILD;
const SOURCE = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const WATCHER = path.join(BUILD, 'tests', 'fake_status_notifier_watcher');
const ICONS = path.join(BUILD, 'icons');

// Lines of a child's standard output, as JSON where they parse.
function lines(proc) {
  const got = [];
  let buf = '';
  proc.stdout.on('data', (d) => {
    buf += d;
    let i;
    while ((i = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, i);
      buf = buf.slice(i + 1);
      try { got.push(JSON.parse(line)); } catch { got.push(line); }
    }
  });
  return {
    got,
    async waitFor(pred, what, ms = 15000) {
      for (let t = 0; t < ms; t += 25) {
        const hit = got.find(pred);
        if (hit) return hit;
        await sleep(25);
      }
      throw new Error(`no ${what} within ${ms} ms; got ${JSON.stringify(got).slice(0, 2000)}`);
    },
  };
}

function startWatcher() {
  const proc = spawn(WATCHER, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  return { proc, out: lines(proc) };
}

function stop(proc) {
  return new Promise((resolve) => {
    if (proc.exitCode !== null || proc.signalCode !== null) return resolve();
    proc.once('exit', resolve);
    proc.kill('SIGTERM');
  });
}

// A private data folder, so runs leave nothing in the user's.
function privateEnv(extra = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvanta-desktop-'));
  return { ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'), ...extra };
}

const fnv = (buf) => {
  let h = 2166136261;
  for (const b of buf) h = Math.imul(h ^ b, 16777619) >>> 0;
  return h;
};
// The built-in RGBA pixels as the tray's ARGB32 in network byte order.
function argb(rgba) {
  const out = Buffer.alloc(rgba.length);
  for (let i = 0; i < rgba.length; i += 4) {
    out[i] = rgba[i + 3]; out[i + 1] = rgba[i]; out[i + 2] = rgba[i + 1]; out[i + 3] = rgba[i + 2];
  }
  return out;
}

const visibleWindows = (name) => searchWindows('--onlyvisible', '--name', name);

test('the main window carries the built-in icon and the launcher\'s window class', async () => {
  const { driver, s } = await openSession();
  try {
    const [id] = visibleWindows('^Corvanta AI$');
    assert.ok(id, 'no main window');
    const cls = execFileSync('xprop', ['-id', id, 'WM_CLASS'], { encoding: 'utf8' });
    const desktop = fs.readFileSync(path.join(SOURCE, 'packaging', 'com.corvanta.assistant.desktop'), 'utf8');
    const wmClass = desktop.match(/^StartupWMClass=(.*)$/m)[1];
    assert.equal(cls.trim(), `WM_CLASS(STRING) = "corvanta", "${wmClass}"`);

    const text = execFileSync('xprop', ['-id', id, '-len', String(1 << 22), '-notype', '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON'],
      { encoding: 'utf8', maxBuffer: 64 << 20 });
    const values = text.slice(text.indexOf('=') + 1).split(',').map((v) => Number(v.trim()));
    assert.deepEqual(values.slice(0, 2), [256, 256]);
    assert.equal(values.length, 2 + 256 * 256, 'one 256 x 256 icon and nothing else');
    const rgba = fs.readFileSync(path.join(ICONS, 'window.rgba'));
    let differing = 0;
    for (let i = 0; i < 256 * 256; i++) {
      const want = ((rgba[i * 4 + 3] << 24) | (rgba[i * 4] << 16) | (rgba[i * 4 + 1] << 8) | rgba[i * 4 + 2]) >>> 0;
      if (values[2 + i] !== want) differing++;
    }
    assert.equal(differing, 0, 'pixels of _NET_WM_ICON that differ from the built-in window icon');
  } finally {
    await closeSession(driver, s);
  }
});

test('a watcher receives the tray icon "main" and sees the page change its tooltip', async () => {
  const w = startWatcher();
  await w.out.waitFor((l) => l.event === 'ready', 'watcher');
  const { driver, s } = await openSession();
  try {
    const item = await w.out.waitFor((l) => l.event === 'registered', 'registration');
    assert.equal(item.id, 'main');
    assert.equal(item.tooltip, 'Corvanta AI');
    assert.equal(item.title, '');
    assert.equal(item.status, 'Active');
    assert.equal(item.itemIsMenu, false);
    assert.equal(item.menu, false, 'no menu is attached');
    assert.deepEqual(item.pixmaps.map((p) => p.width), [1024, 256, 64, 32, 16]);
    const tray = fs.readFileSync(path.join(ICONS, 'tray.rgba'));
    assert.equal(item.pixmaps[0].bytes, 1024 * 1024 * 4);
    assert.equal(item.pixmaps[0].fnv, fnv(argb(tray)), 'the 1024 pixmap is the built-in tray picture');

    const rid = (await s.invoke('plugin:tray|get_by_id', { id: 'main' })).ok;
    assert.equal(typeof rid, 'number');
    assert.deepEqual(await s.invoke('plugin:tray|set_tooltip', { rid, tooltip: 'Listening' }), { ok: null });
    const changed = await w.out.waitFor((l) => l.event === 'changed' && l.tooltip === 'Listening', 'new tooltip');
    assert.equal(changed.id, 'main');
    assert.deepEqual(await s.invoke('plugin:tray|set_visible', { rid, visible: false }), { ok: null });
    await w.out.waitFor((l) => l.event === 'changed' && l.status === 'Passive', 'passive status');
  } finally {
    await closeSession(driver, s);
    await stop(w.proc);
  }
});

test('without a watcher the program runs, warns once and registers when one appears', async () => {
  const prog = spawn(BIN, ['--automation'], { stdio: ['ignore', 'pipe', 'pipe'], env: privateEnv() });
  const out = lines(prog);
  let w;
  try {
    await out.waitFor((l) => typeof l === 'string' && l.includes('[WARN] no StatusNotifierWatcher'), 'warning');
    await sleep(300);
    assert.equal(prog.exitCode, null, 'the program goes on');
    w = startWatcher();
    const item = await w.out.waitFor((l) => l.event === 'registered', 'late registration');
    assert.equal(item.id, 'main');
    const warnings = out.got.filter((l) => typeof l === 'string' && l.includes('StatusNotifierWatcher'));
    assert.equal(warnings.length, 1, warnings.join('\n'));
  } finally {
    await stop(prog);
    if (w) await stop(w.proc);
  }
});

test('with the session bus at a dead socket start-up ends with one fatal line and no window', async () => {
  const dead = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'corvanta-nobus-')), 'bus');
  const prog = spawn(BIN, [], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: privateEnv({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${dead}` }),
  });
  let stderr = '';
  prog.stderr.on('data', (d) => { stderr += d; });
  const code = await new Promise((resolve) => {
    const t = setTimeout(() => prog.kill('SIGKILL'), 20000);
    prog.on('exit', (c) => { clearTimeout(t); resolve(c); });
  });
  assert.equal(code, 101, stderr);
  const fatal = stderr.split('\n').filter((l) => l.startsWith('fatal:'));
  assert.equal(fatal.length, 1, stderr);
  assert.match(fatal[0], /^fatal: failed to create the tray icon "main": no session bus: /);
  assert.deepEqual(visibleWindows('^Corvanta AI$'), []);
});
