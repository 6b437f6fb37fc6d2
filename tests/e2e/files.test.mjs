// The real program under Xvfb: the page's file commands below the data folder, file-changed
// events, and the folder picker driven by keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, closeSession, sleep } from './harness.mjs';

let driver;
let s;
let dataDir;

before(async () => {
  ({ driver, s } = await openSession());
  dataDir = (await s.invoke('get_app_data_dir', {})).ok;
});
after(async () => {
  if (dataDir) rmSync(join(dataDir, 'e2e-files'), { recursive: true, force: true });
  await closeSession(driver, s);
});

test('the page writes, reads, inspects and deletes a file below the data folder', async () => {
  const file = join(dataDir, 'e2e-files', 'notes', 'today.md');
  const w = await s.invoke('write_file', { filePath: file, content: 'h\u00e9llo' });
  assert.equal(w.ok.success, true);
  assert.equal(w.ok.size, 6);
  const r = await s.invoke('read_file', { filePath: file });
  assert.equal(r.ok.content, 'h\u00e9llo');
  assert.equal(r.ok.modified.secs_since_epoch, w.ok.modified.secs_since_epoch);
  const info = await s.invoke('get_file_info', { filePath: file });
  assert.equal(info.ok.name, 'today.md');
  assert.equal(info.ok.extension, 'md');
  assert.equal(info.ok.is_file, true);
  assert.deepEqual(await s.invoke('delete_file', { filePath: file }), { ok: true });
  assert.deepEqual(await s.invoke('file_exists', { filePath: file }), { ok: false });
  assert.deepEqual(await s.invoke('read_file', { filePath: file }), { err: `File does not exist: ${file}` });
});

test('a watched folder reports a file the page writes', async () => {
  const dir = join(dataDir, 'e2e-files', 'watched');
  const r = await s.run(`async (dir) => {
    const b = window.corvantaBridge;
    const got = [];
    const un = await b.listen('file-changed', (e) => got.push(e.payload));
    await b.invoke('ensure_directory', { dirPath: dir });
    await b.invoke('start_file_watching', { paths: [dir] });
    await b.invoke('write_file', { filePath: dir + '/w.txt', content: 'x' });
    for (let i = 0; i < 250 && !got.some((p) => p.event_type === 'modified'); i++)
      await new Promise((r) => setTimeout(r, 20));
    await b.invoke('stop_file_watching');
    await un();
    return got;
  }`, dir);
  const kinds = r.ok.filter((p) => p.path === join(dir, 'w.txt')).map((p) => p.event_type);
  assert.deepEqual([...new Set(kinds)], ['created', 'modified'], JSON.stringify(r));
  assert.ok(r.ok.every((p) => Number.isInteger(p.timestamp) && p.timestamp > 0));
});

function activeWindow() {
  try { return execFileSync('xdotool', ['getactivewindow']).toString().trim(); } catch { return ''; }
}

// Opens the picker from the page and waits for its dialog to take the focus.
async function openPicker() {
  const main = activeWindow();
  await s.exec(`window.__pick = window.corvantaBridge.invoke('select_directory')
    .then((v) => ({ ok: v }), (e) => ({ err: e })); return true`);
  for (let i = 0; i < 200; i++) {
    const w = activeWindow();
    if (w && w !== main) return w;
    await sleep(25);
  }
  throw new Error('the folder picker did not take the focus');
}

test('the folder picker: Escape cancels, a typed path is chosen', async () => {
  await openPicker();
  execFileSync('xdotool', ['key', 'Escape']);
  assert.deepEqual((await s.run('() => window.__pick')).ok,
    { ok: { canceled: true, file_path: '', error: null } });

  const chosen = realpathSync(mkdtempSync(join(tmpdir(), 'corvanta-pick-')));
  try {
    await openPicker();
    // Out of the Recent view first: there the dialog's Select stays disabled whatever is typed.
    execFileSync('xdotool', ['key', 'alt+Home']);
    await sleep(300);
    execFileSync('xdotool', ['key', 'ctrl+l']);
    await sleep(300);
    execFileSync('xdotool', ['type', '--delay', '10', chosen]);
    await sleep(300);
    if (process.env.CORVANTA_SHOTS)
      execFileSync('import', ['-display', process.env.DISPLAY, '-window', 'root', join(process.env.CORVANTA_SHOTS, 'picker.png')]);
    execFileSync('xdotool', ['key', 'Return']);
    assert.deepEqual((await s.run('() => window.__pick')).ok,
      { ok: { canceled: false, file_path: chosen, error: null } });
  } finally {
    rmSync(chosen, { recursive: true, force: true });
  }
});
