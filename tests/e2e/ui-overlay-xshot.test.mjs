// The meeting overlay of the program as a user starts it (no WebDriver, keys only): the
// microphone granted by the program itself, the overlay's window on the X screen, its drawing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, grabWindow, searchWindows, sleep, startService, until } from './harness.mjs';

const PORT = Number(process.env.CORVANTA_E2E_PORT);
if (!PORT) throw new Error('CORVANTA_E2E_PORT is not set');
const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');
const TAB = 'Tab';

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
const windowOf = (pid, title) => searchWindows('--all', '--onlyvisible', '--pid', String(pid), '--name', `^${title}$`)[0] ?? null;
const keys = (...k) => x('xdotool', 'key', '--delay', '60', ...k);

// The window's own pixels, and its insight area's, as raw bytes to compare.
function grab(win, file) {
  grabWindow(win, file);
  const colours = Number(x('identify', '-format', '%k', file));
  const insight = execFileSync('convert', [file, '-crop', '300x100+10+30', '+repage', 'rgba:-']);
  const clock = execFileSync('convert', [file, '-crop', '80x26+0+0', '+repage', 'rgba:-']);
  return { colours, insight, clock };
}

test('keys alone: to the meeting view, Start, Quick insight; the overlay window and its drawing; Escape hides it', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'ui-overlay-x-'));
  mkdirSync(SHOTS, { recursive: true });
  const mock = await startService((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"text":"we plan the launch"}');
  }, PORT);
  const env = { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1', XDG_DATA_HOME: dir, WHISPER_API_KEY: 'env-key' };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const p = spawn(BIN, [], { env, stdio: 'ignore' });
  try {
    const main = await until('the main window', () => windowOf(p.pid, 'Corvanta AI'), 15000);
    x('xdotool', 'windowactivate', '--sync', main);
    // The home view drawn (text, logo, controls: many colours) has its navigation to Tab through.
    await until('the home view drawn', async () => grab(main, join(SHOTS, 'x-overlay-main.png')).colours > 100 || (await sleep(200), false), 15000);
    keys(TAB, TAB, 'Return');                        // Dictation, Meeting: open it
    await sleep(500);
    // The view's heading has the focus: Meeting mode, chunk length, overlay switch, Start.
    keys(TAB, TAB, TAB, TAB, 'Return');
    const overlay = await until('the overlay window (no microphone, or Start failed)', () => windowOf(p.pid, 'Meeting Overlay'), 15000);
    const info = x('xwininfo', '-id', overlay);
    assert.match(info, /Depth: 32\b/);
    assert.match(info, /Width: 320\b/);
    assert.match(info, /Height: 180\b/);

    // Captures again until `changed` says the drawing moved on.
    const grabUntil = (what, file, changed, ms) => until(what, async () => {
      await sleep(300);
      const g = grab(overlay, join(SHOTS, file));
      return changed(g) ? g : null;
    }, ms);
    const first = await grabUntil('the overlay drawn in more than 8 colours', 'x-overlay-1.png', (g) => g.colours > 8, 10000);
    const second = await grabUntil('the overlay\'s time to change', 'x-overlay-2.png', (g) => !g.clock.equals(first.clock), 5000);

    // Focus went from Start to Pause; then Stop, the insight context, Quick insight (signed out,
    // the key transcribes: no sign-in link between).
    keys(TAB, TAB, TAB, 'Return');
    await grabUntil('the overlay\'s insight area to change', 'x-overlay-insight.png', (g) => !g.insight.equals(second.insight), 8000);

    // Escape in the overlay hides it.
    x('xdotool', 'windowactivate', '--sync', overlay);
    keys('Escape');
    await until('the overlay hidden by Escape', () => windowOf(p.pid, 'Meeting Overlay') === null, 5000);
  } finally {
    p.kill('SIGTERM');
    await new Promise((r) => { const t = setTimeout(r, 3000); p.once('exit', () => { clearTimeout(t); r(); }); });
    mock.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
