// The real program without WebDriver: its page process is killed, and the page comes back;
// a page that keeps ending leaves the window on the error page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, X_MS, grabWindow, searchWindows, sleep, until, untilOrNot } from './harness.mjs';

let app;
let out = '';
let home;

function webProcess() {
  try {
    return Number(execFileSync('pgrep', ['-P', String(app.pid), 'WebKitWebProces'], { encoding: 'utf8', timeout: X_MS }).trim().split('\n')[0]);
  } catch { return 0; }
}

// A wait that fails shows the end of the program's output.
const waitFor = (what, fn) => until(what, fn, 15000, 100).catch((e) => { throw new Error(`${e.message}\n${out.slice(-2000)}`); });

// Spread of the window's pixels: a blank (single-colour) capture has none.
const mainWindow = () => searchWindows('--onlyvisible', '--pid', String(app.pid)).at(-1);
const capture = () => grabWindow(mainWindow());
function windowSpread() {
  return Number(execFileSync('convert', ['png:-', '-format', '%[fx:standard_deviation]', 'info:'], { input: capture(), encoding: 'utf8', timeout: X_MS }));
}
// The share of pixels that differ between two captures of the window.
function difference(a, b) {
  const dir = mkdtempSync(join(tmpdir(), 'recovery-shot-'));
  try {
    writeFileSync(join(dir, 'a.png'), a);
    writeFileSync(join(dir, 'b.png'), b);
    const r = spawnSync('compare', ['-metric', 'AE', '-fuzz', '10%', join(dir, 'a.png'), join(dir, 'b.png'), 'null:'], { encoding: 'utf8' });
    const size = execFileSync('identify', ['-format', '%w %h', join(dir, 'a.png')], { encoding: 'utf8' }).split(' ').map(Number);
    return Number(r.stderr.trim().split(' ')[0]) / (size[0] * size[1]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A page process killed before it has started up (a busy machine is slow at it) takes the whole
// program down in the engine's launcher, so each kill waits for a page that its process has drawn.
const drawnNow = () => {
  try {
    return windowSpread() > 0.05;
  } catch (e) {
    if (e.code === 'ETIMEDOUT') out += `\n[test] a capture did not return: ${e.message}\n`;
    return false;
  }
};
const pageDrawn = (what) => waitFor(what, drawnNow);
// After a kill the old pixels may still be up for a moment: the blank comes first, unless missed.
const pageRedrawn = async (what) => { await untilOrNot(() => !drawnNow(), 3000, 50); return pageDrawn(what); };

async function launch() {
  out = '';
  // X-level captures need the non-DMA-BUF renderer under Xvfb.
  app = spawn(BIN, [], { env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
    stdio: ['ignore', 'pipe', 'pipe'] });
  app.stdout.on('data', (d) => { out += d; });
  app.stderr.on('data', (d) => { out += d; });
  await waitFor('the first page process', webProcess);
}

async function end() {
  if (app && app.exitCode === null) {
    app.kill('SIGTERM');
    await new Promise((r) => { const t = setTimeout(r, 3000); app.once('exit', () => { clearTimeout(t); r(); }); });
  }
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'recovery-'));
  await launch();
});

after(async () => {
  await end();
  if (home) rmSync(home, { recursive: true, force: true });
});

async function killPage() {
  const old = webProcess();
  // A pid of 0 would kill this run's whole process group, the test runner with it.
  if (!old) throw new Error(`no page process to kill\n${out.slice(-2000)}`);
  process.kill(old, 'SIGKILL');
  return waitFor('a new page process', () => { const p = webProcess(); return p && p !== old ? p : 0; });
}

const reloaded = 'the page process of window `main` ended (it crashed); loading app://localhost/ again';
const gaveUp = 'the page process of window `main` ended (it crashed); showing the error page';

test('a killed page process is replaced and the page is shown again', async () => {
  await pageDrawn('the first page drawn');
  await killPage();
  await waitFor('the error line', () => out.includes(`[corvanta::framework][ERROR] ${reloaded}`));
  await pageRedrawn('the page drawn again (the window is blank)');
  assert.equal(app.exitCode, null);
});

test('a fourth end within a minute leaves the error page', async () => {
  for (let i = 0; i < 3; i++) {
    if (i > 0) await pageRedrawn(`page ${i + 1} drawn`);
    await killPage();
  }
  await waitFor('the error page line', () => out.includes(gaveUp));
  assert.equal(out.split(reloaded).length - 1, 3, out);
  await pageDrawn('the error page drawn (the window is blank)');
  assert.equal(app.exitCode, null);
});

test('the page comes back on the view that was open', async () => {
  await end();
  await launch();
  await pageDrawn('the first page drawn');
  await sleep(500);
  const dictation = capture();
  // The Files link is the fourth stop of the keyboard's round, after Dictation, Meeting and Screen.
  const win = mainWindow();
  assert.ok(win, 'the program shows no window');
  execFileSync('xdotool', ['windowactivate', '--sync', win], { timeout: X_MS });
  execFileSync('xdotool', ['key', '--delay', '100', 'Tab', 'Tab', 'Tab', 'Tab', 'Return'], { timeout: X_MS });
  await sleep(800);
  const files = capture();
  assert.ok(difference(files, dictation) > 0.01, 'the Files view was not reached');
  await killPage();
  await waitFor('the line that names the view', () => out.includes('loading app://localhost/#/files again'));
  await pageRedrawn('the page drawn again (the window is blank)');
  await sleep(800);
  const again = capture();
  assert.ok(difference(again, files) < difference(again, dictation) / 4,
    `back on Files: ${difference(again, files)} of the window differs from Files, ${difference(again, dictation)} from Dictation`);
});
