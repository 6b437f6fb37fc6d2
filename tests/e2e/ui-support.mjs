// Helpers of the interface's end-to-end runs: views reached by route, controls by name, the
// folder dialog driven by keys, screenshots kept and checked for content.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { newSession, ready, searchWindows, sleep, startDriver, until, untilOrNot } from './harness.mjs';

const xdo = (...args) => { try { return execFileSync('xdotool', args, { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim(); } catch { return ''; } };

// The windows shown now, by id.
const shownWindows = () => new Set(searchWindows('--onlyvisible', '--name', ''));

// The folder dialog takes the path typed after Ctrl+L (out of its Recent view first); Delete drops
// the completion the entry offers for what was typed. No path: the dialog is cancelled. Its
// title says what it is for. The dialog is the active window that was not shown before it was
// asked for (`known`): the focus may come back to the main window late (a window just closed),
// and the dialog may have the focus already.
export async function pickFolder(path, known = shownWindows()) {
  const dialog = await until('the folder dialog', () => { const w = xdo('getactivewindow'); return w && !known.has(w) ? w : null; });
  assert.equal(xdo('getwindowname', dialog), 'Choose a folder');
  const keys = path === null ? [['key', 'Escape']]
    : [['key', 'alt+Home'], ['key', 'ctrl+l'], ['type', '--delay', '10', path], ['key', 'Delete'], ['key', 'Return']];
  for (const k of keys) {
    await sleep(300);
    execFileSync('xdotool', k);
  }
}

// The program with its data and configuration folders under `dir`, once its views show.
export async function openViews(dir, env = {}) {
  const driver = await startDriver({ XDG_DATA_HOME: join(dir, 'data'), XDG_CONFIG_HOME: join(dir, 'config'), ...env });
  const s = await newSession(driver);
  await ready(s);
  await s.implicitWait(5000);
  await until('the navigation', () => s.exec('return !!document.querySelector(".cv-nav")'));
  return { driver, s };
}

// The web engine's page processes under the program that `driver` started.
export function pageProcessesOf(driver) {
  const children = (p) => {
    try { return execFileSync('pgrep', ['-P', String(p)], { encoding: 'utf8' }).trim().split('\n').map(Number); } catch { return []; }
  };
  const all = [];
  for (const queue = [driver.proc.pid]; queue.length;) {
    const kids = children(queue.shift());
    all.push(...kids);
    queue.push(...kids);
  }
  return all.filter((p) => { try { return readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; } });
}

// `session()` gives the WebDriver session once it exists.
export function viewHelpers(session, shots) {
  const go = async (hash) => { await session().exec(`location.hash = ${JSON.stringify(hash)}`); await sleep(150); };
  const pageText = () => session().exec('return document.body.innerText');
  // A probe that lands while the page unloads (a redirect, a reload) gets no answer: it tries again.
  const waitText = async (text, ms = 10000) => {
    if (await untilOrNot(async () => (await pageText().catch(() => '')).includes(text), ms)) return true;
    assert.fail(`the page never showed: ${text}\n--- it shows:\n${await pageText()}`);
  };
  const click = async (name) => session().click(await session().byName('button', name));
  // A click the driver does not wait on: the folder dialog it opens is modal, and a driver click
  // that waits through it takes the page for hung.
  // A click made by the page itself, once an enabled button of that text or name is there.
  const pageClick = async (name) => {
    await until(`an enabled button ${name}`, () => session().exec(`const b = [...document.querySelectorAll("button")]
      .find((x) => (x.textContent === arguments[0] || x.getAttribute("aria-label") === arguments[0]) && !x.disabled);
      if (b) b.click(); return !!b`, name));
  };
  const clickAndPick = async (name, folder) => {
    const known = shownWindows();
    await pageClick(name);
    await pickFolder(folder, known);
  };
  const pwned = () => session().exec('return window.__pwned ?? null');
  async function shot(name) {
    await session().run('() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
    const file = join(shots, `${name}.png`);
    writeFileSync(file, await session().screenshot());
    const colours = Number(execFileSync('identify', ['-format', '%k', file], { encoding: 'utf8' }));
    assert.ok(colours > 20, `${name}: only ${colours} colours`);
  }
  return { go, pageText, waitText, click, pageClick, clickAndPick, pwned, shot };
}

// A multipart upload: the file part's name and bytes, and the text fields.
export function formParts(body, type) {
  const boundary = `--${/boundary=([^;]+)/.exec(type)[1].replace(/"/g, '')}`;
  const out = { name: null, file: Buffer.alloc(0), fields: {} };
  let at = body.indexOf(boundary);
  while (at >= 0) {
    const next = body.indexOf(boundary, at + boundary.length);
    const part = body.subarray(at + boundary.length, next < 0 ? body.length : next);
    const head = part.indexOf('\r\n\r\n');
    const disposition = part.subarray(0, head).toString();
    const value = part.subarray(head + 4, part.length - 2);
    const file = /filename="([^"]+)"/.exec(disposition);
    const field = /name="([^"]+)"/.exec(disposition);
    if (file) Object.assign(out, { name: file[1], file: value });
    else if (field) out.fields[field[1]] = value.toString();
    at = next;
  }
  return out;
}

// Speech into the test microphone for about `seconds` (of the sound server in `env`); the
// returned function ends it early.
export function speak(seconds, env = {}) {
  const words = 'the meeting goes on and we talk about the plan for the next release '.repeat(Math.ceil(seconds / 4));
  const p = spawn('sh', ['-c', `espeak-ng --stdout ${JSON.stringify(words)} | paplay -d micfeed`], { stdio: 'ignore', env: { ...process.env, ...env } });
  return () => { try { process.kill(p.pid); } catch { /* done */ } };
}

// A sound server of the test's own, as the session's (a speaker and the microphone fed through
// "micfeed"), under `dir`: `env` points a program at it, `stop()` ends it as a crash would.
export async function soundServer(dir) {
  const services = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'scripts', 'services.sh');
  // Started again at the same address after stop(): the killed server may not be reaped yet, and
  // its pid file would then pass for a server still running.
  rmSync(join(dir, 'pulse', 'pid'), { force: true });
  // Off the session bus, where the session's own server holds the name.
  const p = spawn('bash', ['-c', `unset DBUS_SESSION_BUS_ADDRESS; source "${services}" --functions; SVC_TMP="$1"; svc_start_pulse || exit 1; echo up; wait`, 'sound', dir],
    { stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  await new Promise((resolve, reject) => {
    p.stdout.on('data', (d) => { if (String(d).includes('up')) resolve(); });
    p.on('exit', (c) => reject(new Error(`the test's sound server did not start (${c})`)));
  });
  const env = { PULSE_SERVER: `unix:${dir}/pulse/native`, PULSE_COOKIE: `${dir}/pulse-cookie`,
    PULSE_CLIENTCONFIG: `${dir}/pulse-client.conf`, PULSE_STATE_PATH: `${dir}/pulse-state`, PULSE_RUNTIME_PATH: `${dir}/pulse` };
  const stop = async () => {
    if (p.exitCode !== null) return;
    const gone = new Promise((r) => p.once('exit', r));
    try { process.kill(-p.pid, 'SIGKILL'); } catch { /* gone */ }
    await gone;
  };
  return { env, stop };
}

// EBML: an element id keeps its length marker, a size drops it (all ones: unknown, to the end).
function vint(b, at, keepMarker) {
  const len = Math.clz32(b[at]) - 23;
  let v = keepMarker ? b[at] : b[at] & (0xff >> len);
  let ones = v === (0xff >> len);
  for (let i = 1; i < len; i++) { v = v * 256 + b[at + i]; ones &&= b[at + i] === 0xff; }
  return { v, len, unknown: !keepMarker && ones };
}
export function ebmlChildren(b, from = 0, to = b.length) {
  const out = [];
  for (let at = from; at < to;) {
    const id = vint(b, at, true);
    const size = vint(b, at + id.len, false);
    const start = at + id.len + size.len;
    const end = size.unknown ? to : start + size.v;
    out.push({ id: id.v, start, size: end - start, unknown: size.unknown });
    at = end;
    if (at > to) return null;
  }
  return out;
}
export function countIn(buf, text) {
  let n = 0;
  for (let at = buf.indexOf(text); at >= 0; at = buf.indexOf(text, at + 1)) n++;
  return n;
}

// The blocks (coded frames) of a WebM file of one audio track: its length in frames, whatever
// times the blocks carry.
export function webmBlocks(file) {
  const segment = ebmlChildren(file)?.find((e) => e.id === 0x18538067);
  assert.ok(segment, 'no segment');
  let n = 0;
  for (const cluster of ebmlChildren(file, segment.start, segment.start + segment.size).filter((e) => e.id === 0x1f43b675)) {
    n += ebmlChildren(file, cluster.start, cluster.start + cluster.size).filter((e) => e.id === 0xa3 || e.id === 0xa0).length;
  }
  return n;
}
