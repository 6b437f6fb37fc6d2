// The real program without WebDriver: its page process is killed, and the page comes back;
// a page that keeps ending leaves the window on the error page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, until, untilOrNot } from './harness.mjs';

let app;
let out = '';
let home;

function webProcess() {
  try {
    return Number(execFileSync('pgrep', ['-P', String(app.pid), 'WebKitWebProces'], { encoding: 'utf8' }).trim().split('\n')[0]);
  } catch { return 0; }
}

// A wait that fails shows the end of the program's output.
const waitFor = (what, fn) => until(what, fn, 15000, 100).catch((e) => { throw new Error(`${e.message}\n${out.slice(-2000)}`); });

// Spread of the window's pixels: a blank (single-colour) capture has none.
function windowSpread() {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid)], { encoding: 'utf8' })
    .trim().split('\n');
  const png = execFileSync('import', ['-window', ids[ids.length - 1], 'png:-']);
  return Number(execFileSync('convert', ['png:-', '-format', '%[fx:standard_deviation]', 'info:'], { input: png, encoding: 'utf8' }));
}

// A page process killed before it has started up (a busy machine is slow at it) takes the whole
// program down in the engine's launcher, so each kill waits for a page that its process has drawn.
const drawnNow = () => { try { return windowSpread() > 0.05; } catch { return false; } };
const pageDrawn = (what) => waitFor(what, drawnNow);
// After a kill the old pixels may still be up for a moment: the blank comes first, unless missed.
const pageRedrawn = async (what) => { await untilOrNot(() => !drawnNow(), 3000, 50); return pageDrawn(what); };

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'recovery-'));
  // X-level captures need the non-DMA-BUF renderer under Xvfb.
  app = spawn(BIN, [], { env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
    stdio: ['ignore', 'pipe', 'pipe'] });
  app.stdout.on('data', (d) => { out += d; });
  app.stderr.on('data', (d) => { out += d; });
  await waitFor('the first page process', webProcess);
});

after(async () => {
  if (app && app.exitCode === null) {
    app.kill('SIGTERM');
    await new Promise((r) => { const t = setTimeout(r, 3000); app.once('exit', () => { clearTimeout(t); r(); }); });
  }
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
