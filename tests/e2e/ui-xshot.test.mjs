// The program as a user starts it (no WebDriver), captured at the X level: the home view must be
// drawn, not a blank or background-only window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, searchWindows, sleep, until, untilOrNot } from './harness.mjs';

const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');

// Distinct colours inside the window's rectangle of a root-window capture.
function capture(win, file) {
  const geo = execFileSync('xdotool', ['getwindowgeometry', '--shell', win], { encoding: 'utf8' });
  const g = Object.fromEntries(geo.trim().split('\n').map((l) => l.split('=')));
  execFileSync('import', ['-display', process.env.DISPLAY, '-window', 'root', '-crop',
    `${g.WIDTH}x${g.HEIGHT}+${g.X}+${g.Y}`, '+repage', file]);
  return Number(execFileSync('identify', ['-format', '%k', file], { encoding: 'utf8' }));
}

test('a plain start draws the home view on the screen', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'ui-xshot-'));
  mkdirSync(SHOTS, { recursive: true });
  const env = { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1', XDG_DATA_HOME: dir };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const p = spawn(BIN, [], { env, stdio: 'ignore' });
  try {
    const win = await until('the main window', () => searchWindows('--all', '--onlyvisible', '--pid', String(p.pid), '--name', '^Corvanta AI$')[0], 15000);
    const file = join(SHOTS, 'x-level-home.png');
    // Drawn text, logo and controls give many colours; a blank or background-only window a few.
    const colours = await untilOrNot(async () => { const n = capture(win, file); return n > 100 ? n : (await sleep(200), 0); }, 15000);
    assert.ok(colours > 100, `the window shows only ${capture(win, file)} colours`);
  } finally {
    p.kill('SIGTERM');
    await new Promise((r) => { const t = setTimeout(r, 3000); p.once('exit', () => { clearTimeout(t); r(); }); });
    rmSync(dir, { recursive: true, force: true });
  }
});
