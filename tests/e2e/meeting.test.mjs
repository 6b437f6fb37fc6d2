// The meeting overlay in the real program on the test desktop (2560 wide, openbox): where it
// stands, its window-manager state, the focus, moves, closing, scaling and the insights relay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { openSession, closeSession, searchWindows, startDriver, newSession, ready, sleep } from './harness.mjs';

let driver;
let s;

before(async () => ({ driver, s } = await openSession()));
after(() => closeSession(driver, s));

function x(cmd, ...args) { return execFileSync(cmd, args, { encoding: 'utf8' }); }

// The mapped window of this title, once there is exactly one.
async function windowId(title) {
  for (let i = 0; i < 200; i++) {
    const ids = searchWindows('--onlyvisible', '--name', `^${title}$`);
    if (ids.length === 1) return Number(ids[0]);
    await sleep(25);
  }
  throw new Error(`no single window named ${title}`);
}

function geometry(id) {
  const info = x('xwininfo', '-id', String(id));
  const n = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
}

async function geometryBecomes(id, want) {
  let g;
  for (let i = 0; i < 200; i++) {
    g = geometry(id);
    if (Object.entries(want).every(([k, v]) => g[k] === v)) return g;
    await sleep(25);
  }
  assert.fail(`window geometry ${JSON.stringify(g)}, expected ${JSON.stringify(want)}`);
}

function activeWindow() {
  const m = /window id # (0x[0-9a-f]+)/.exec(x('xprop', '-root', '_NET_ACTIVE_WINDOW'));
  return m ? Number(m[1]) : 0;
}

async function status(session) { return (await session.invoke('get_meeting_status', {})).ok; }

test('the overlay stands top right, on top, out of the taskbar, frameless and without the focus', async () => {
  const main = await windowId('Corvanta AI');
  const activeBefore = activeWindow();
  assert.deepEqual(await s.invoke('meeting_create_overlay', {}), { ok: { success: true } });
  const overlay = await windowId('Meeting Overlay');
  await geometryBecomes(overlay, { x: 2190, y: 80, width: 320, height: 180 });
  let props = '';
  for (let i = 0; i < 200 && !/_NET_FRAME_EXTENTS\(CARDINAL\)/.test(props); i++) {
    props = x('xprop', '-id', String(overlay));
    await sleep(25);
  }
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
  assert.match(props, /_NET_FRAME_EXTENTS\(CARDINAL\) = 0, 0, 0, 0/);
  await sleep(300);  // a focus change would have landed by now
  assert.equal(activeWindow(), activeBefore);
  assert.notEqual(activeWindow(), overlay);
  assert.equal(activeBefore, main);
  const st = await status(s);
  assert.equal(st.overlay_visible, true);
  assert.deepEqual(st.overlay_position, { x: 2190, y: 80, width: 320, height: 180 });

  assert.deepEqual(await s.invoke('meeting_move_overlay_up', {}), { ok: { success: true } });
  await geometryBecomes(overlay, { x: 2190, y: 70 });
  assert.equal((await status(s)).overlay_position.y, 70);
});

test('the main page receives the insights as sent, key order included', async () => {
  await s.run(`async () => {
    window.__insights = [];
    await window.corvantaBridge.listen('insights-update', (e) => window.__insights.push(JSON.stringify(e.payload)));
  }`);
  const text = '[{"zeta":1,"alpha":{"y":[true,null],"x":"q"},"mid":"é"},"plain",2.5,[]]';
  const r = await s.run(`async (t) => window.corvantaBridge.invoke('meeting_forward_insights', { insights: JSON.parse(t) })`, text);
  assert.deepEqual(r, { ok: { success: true } });
  const got = await s.run(`async () => {
    for (let i = 0; i < 200 && window.__insights.length === 0; i++) await new Promise((r) => setTimeout(r, 25));
    return window.__insights;
  }`);
  assert.deepEqual(got.ok, [text]);
});

test('a window closed by the user is gone for show, and can be created again', async () => {
  const overlay = await windowId('Meeting Overlay');
  x('wmctrl', '-ic', `0x${overlay.toString(16)}`);
  let shown;
  for (let i = 0; i < 200; i++) {
    shown = await s.invoke('meeting_show_overlay', {});
    if (shown.err) break;
    await sleep(25);
  }
  assert.deepEqual(shown, { err: 'Overlay window not found' });
  assert.deepEqual(await s.invoke('meeting_create_overlay', {}), { ok: { success: true } });
  await geometryBecomes(await windowId('Meeting Overlay'), { x: 2190, y: 80 });
});

test('under GDK_SCALE=2 the record counts logical units and the window stands at twice that', async () => {
  const d2 = await startDriver({ GDK_SCALE: '2' });
  try {
    const s2 = await newSession(d2);
    try {
      await ready(s2);
      assert.deepEqual(await s2.invoke('meeting_create_overlay', {}), { ok: { success: true } });
      assert.equal((await status(s2)).overlay_position.x, 910);
      const ids = searchWindows('--onlyvisible', '--name', '^Meeting Overlay$').map(Number);
      let found = null;
      for (let i = 0; i < 200 && !found; i++) {
        found = ids.map(geometry).find((g) => g.x === 1820 && g.y === 160 && g.width === 640);
        if (!found) await sleep(25);
      }
      assert.ok(found, JSON.stringify(ids.map(geometry)));
    } finally {
      await s2.quit();
    }
  } finally {
    await d2.stop();
  }
});
