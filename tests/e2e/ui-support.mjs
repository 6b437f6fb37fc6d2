// Helpers of the interface's end-to-end runs: views reached by route, controls by name, the
// folder dialog driven by keys, screenshots kept and checked for content.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { newSession, ready, sleep, startDriver, until, untilOrNot } from './harness.mjs';

const xdo = (...args) => { try { return execFileSync('xdotool', args, { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim(); } catch { return ''; } };

// The windows shown now, by id.
const shownWindows = () => new Set(xdo('search', '--onlyvisible', '--name', '').split('\n').filter(Boolean));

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
