// The files view with a folder of 100,000 files, in the real program: the folder chosen in the
// dialog, then
//  - the time from the chosen folder to its first rows on screen, and to all its entries read;
//  - the page's longest stall while the entries arrive and after (a 5 ms timer's longest gap: no
//    input waits longer than that), target under 100 ms, beside the same timer's longest gap over
//    5 s of the view at rest before (what the machine's load alone costs);
//  - a key press (End, then Home, on the tree) sent by the X server, to the focused row it moves to;
//  - the program's peak memory (the sum of each process's peak RSS) beside its memory before the
//    folder was chosen and the size of the folder's whole answer (get_file_tree, one level).
// Reports; asserts nothing.
// Usage: CORVANTA_BIN=build/corvanta node bench/files_view_bench.mjs [rounds]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, until } from '../tests/e2e/harness.mjs';
import { openViews, viewHelpers } from '../tests/e2e/ui-support.mjs';
import { load } from './report.mjs';

const rounds = Number(process.argv[2] ?? 3);
const FILES = 100_000;
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ms = (v) => `${v.toFixed(0)} ms`;
const mib = (kb) => `${(kb / 1024).toFixed(0)} MiB`;

const home = mkdtempSync(join(tmpdir(), 'files-view-bench-'));
const big = join(home, 'big');
mkdirSync(big);
for (let i = 0; i < FILES; i++) writeFileSync(join(big, `file${i}.ts`), 'x'.repeat(i % 200));

// The program's processes: every descendant of the driver.
const tree = (pid) => {
  let out = '';
  try { out = execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' }); } catch { /* none */ }
  const kids = out.split('\n').map((l) => l.trim()).filter(Boolean);
  return kids.flatMap((k) => [Number(k), ...tree(Number(k))]);
};
const status = (pid, key) => {
  try {
    const m = new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
};
const sum = (pids, key) => pids.reduce((a, p) => a + status(p, key), 0);

const firstRows = [], rest = [], allRead = [], stallLoad = [], stallAfter = [], keyEnd = [], peak = [], before = [], answer = [];
for (let round = 0; round < rounds; round++) {
  const { driver, s } = await openViews(join(home, `r${round}`));
  const { go, clickAndPick } = viewHelpers(() => s, home);
  try {
    await go('#/files');
    await sleep(500);
    rest.push((await s.run(`() => new Promise((done) => { let last = performance.now(), most = 0;
      const t = setInterval(() => { const n = performance.now(); most = Math.max(most, n - last); last = n; }, 5);
      setTimeout(() => { clearInterval(t); done(most); }, 5000); })`)).ok);
    const pids = tree(driver.proc.pid);
    before.push(sum(pids, 'VmRSS'));
    // The probes: when the folder is named, when its first row shows, when the reading ends;
    // the timer's longest gap in each part.
    await s.exec(`const w = window.__bench = { named: 0, rows: 0, read: 0, load: 0, after: 0 };
      let last = performance.now();
      w.timer = setInterval(() => { const n = performance.now(), gap = n - last; last = n;
        if (w.named && !w.read) w.load = Math.max(w.load, gap); else if (w.read) w.after = Math.max(w.after, gap); }, 5);
      const path = arguments[0];
      const look = () => { const n = performance.now();
        if (!w.named && document.querySelector('.cv-grow')?.textContent === path) w.named = n;
        if (w.named && !w.rows && document.querySelector('[role=treeitem]')) w.rows = n;
        if (w.rows && !w.read && !/entries so far|Reading the folder/.test(document.body.innerText)) w.read = n; };
      w.observer = new MutationObserver(look); w.observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      return true`, big);
    await clickAndPick('Choose folder', big);
    const done = await until('all entries read', () => s.exec('return window.__bench.read ? window.__bench : null'), 120000);
    // After: scroll through, open the keys' way, while the timer keeps watching.
    await s.exec(`document.querySelector('[role=tree] button').focus(); return true`);
    const keyTimes = [];
    for (const [key, want] of [['End', FILES - 1], ['Home', 0], ['End', FILES - 1]]) {
      await s.exec(`window.__bench.key = performance.now(); window.__bench.moved = 0;
        const want = arguments[0];
        const watch = () => { if (document.activeElement?.parentElement?.dataset.row === String(want)) window.__bench.moved = performance.now(); else requestAnimationFrame(watch); };
        requestAnimationFrame(watch); return true`, want);
      execFileSync('xdotool', ['key', key]);
      const w = await until(`the row after ${key}`, () => s.exec('return window.__bench.moved ? window.__bench : null'), 10000);
      keyTimes.push(w.moved - w.key);
    }
    await sleep(300);
    const end = await s.exec('clearInterval(window.__bench.timer); window.__bench.observer.disconnect(); return window.__bench');
    firstRows.push(done.rows - done.named);
    allRead.push(done.read - done.named);
    stallLoad.push(done.load);
    stallAfter.push(end.after);
    keyEnd.push(Math.max(...keyTimes));
    peak.push(sum(tree(driver.proc.pid), 'VmHWM'));
    if (round === 0) {
      const r = await s.run('async (p) => JSON.stringify(await window.corvantaBridge.invoke("get_file_tree", { projectPath: p, depth: 1 })).length', big);
      answer.push(r.ok);
    }
  } finally {
    await s.quit();
    await driver.stop();
  }
}
rmSync(home, { recursive: true, force: true });
const grown = median(peak) - median(before);
console.log(`files view, a folder of ${FILES.toLocaleString('en')} files, ${rounds} rounds (medians): first rows ${ms(median(firstRows))} ` +
  `after the folder was chosen, all entries read ${ms(median(allRead))}; the page's longest stall while they arrive ` +
  `${ms(median(stallLoad))}, after ${ms(median(stallAfter))} (target < 100 ms; the view at rest before: ${ms(median(rest))}); End/Home on the tree to the row moved to ` +
  `${ms(median(keyEnd))} (the worst of three); the program's peak memory ${mib(median(peak))} (before the folder ` +
  `${mib(median(before))}, ${mib(grown)} more), the folder's whole answer ${(answer[0] / 1e6).toFixed(1)} MB: ` +
  `${(grown * 1024 / answer[0]).toFixed(1)}x the answer; ${load()}`);
