// The bridge beside its references, in one run: medians of alternating rounds, each with its ratio.
//  - byte-array arguments (10 MiB, 1 MiB): the GTK thread's CPU per call (from its scheduler
//    statistics, less an empty driver call) and the page round trip, beside the page's own
//    JSON.stringify + JSON.parse of the same arguments, and the page's JSON.stringify alone;
//    the same bytes as a Uint8Array;
//  - a burst of 2,000 events: median and 99th-percentile delay, beside the bare engine's 2,000
//    concurrent echoes (bench/helpers/bare_echo);
//  - get_file_tree of 100,000 nodes, warm, beside `find -printf` of the same tree, with the GTK
//    thread's CPU for its ~20 MB answer, the command's own time (file_tree_bench) and the page's
//    JSON.parse of the answer;
//  - capture_screenshot, beside capture and encoding inside a process (screen_bench) in turns
//    with it, with the GTK thread's CPU.
// Reports; asserts nothing.
// Usage: CORVANTA_HOSTED_BIN=build/corvanta_hosted CORVANTA_BUILD=build node bench/bridge_bench.mjs [rounds] [parts]
//   parts: a comma-separated choice of bytes, events, tree, shot and split (the tree command's own
//   time, from file_tree_bench, which makes a tree of its own: minutes on a loaded machine); all
//   of them when left out.
import { readFileSync, mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDriver, newSession, ready } from '../tests/e2e/harness.mjs';

const rounds = Number(process.argv[2] ?? 3);
const parts = new Set((process.argv[3] ?? 'bytes,events,tree,shot,split').split(','));
const build = process.env.CORVANTA_BUILD ?? 'build';
const median = (v) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
const ms = (v) => `${v.toFixed(v < 10 ? 2 : 0)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

// 100 folders of 10 folders of 100 files: 101,101 nodes.
const tree = mkdtempSync(join(tmpdir(), 'bridge-bench-'));
for (let a = 0; a < 100; a++)
  for (let b = 0; b < 10; b++) {
    const dir = join(tree, `pkg${a}`, `mod${b}`);
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < 100; f++) writeFileSync(join(dir, `file${f}.ts`), 'x');
  }
const findOnce = () => {
  const t = performance.now();
  execFileSync('find', [tree, '-printf', '%p\\t%y\\t%s\\t%T@\\n'], { maxBuffer: 1 << 30 });
  return performance.now() - t;
};

const bareBurst = () => {
  const out = execFileSync(join(build, 'bench', 'helpers', 'bare_echo'), ['2000', String(rounds)], { encoding: 'utf8' });
  return out.trim().split('\n').map((l) => JSON.parse(l));
};

const shotInProcess = () => {
  const out = execFileSync(join(build, 'bench', 'screen_bench'), ['--benchmark_filter=BM_CaptureAndEncode/shm:1',
    '--benchmark_format=json', '--benchmark_min_time=0.5'], { encoding: 'utf8' });
  const b = JSON.parse(out).benchmarks[0];
  return b.real_time;  // ms
};

// The command alone on a tree of the same shape, warm (its benchmark makes its own tree).
const treeInProcess = () => {
  const out = execFileSync(join(build, 'bench', 'file_tree_bench'), ['--benchmark_filter=BM_FileTreeBesideFind',
    '--benchmark_format=json'], { encoding: 'utf8' });
  return JSON.parse(out).benchmarks[0].ours_ms;
};

const driver = await startDriver();
let s;
try {
  s = await newSession(driver, { binary: process.env.CORVANTA_HOSTED_BIN });
  await ready(s);
  const pid = execFileSync('pgrep', ['-P', String(driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  const cpuNs = () => Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]);
  const gtkBusy = async (body, ...args) => {
    const a = cpuNs();
    const r = await s.run(body, ...args);
    return { cpu: (cpuNs() - a) / 1e6, r: r.ok };
  };

  // Byte arrays: one call a round, each measured in the page.
  await s.exec(`window.__bytes = (n) => Array.from(new Uint8Array(n), (_, i) => i & 255);`);
  const bytes = {};
  for (const size of parts.has('bytes') ? [10 << 20, 1 << 20] : []) {
    const m = bytes[size] = { cpu: [], trip: [], own: [], stringify: [], typedCpu: [], typedTrip: [] };
    await s.exec(`window.__data = window.__bytes(${size}); window.__typed = new Uint8Array(window.__data);`);
    for (let i = 0; i < rounds; i++) {
      const empty = (await gtkBusy('() => null')).cpu;
      const [own, stringify] = (await s.run(`() => { const t = performance.now();
        const text = JSON.stringify({ data: window.__data }); const t1 = performance.now();
        JSON.parse(text); return [performance.now() - t, t1 - t]; }`)).ok;
      const call = await gtkBusy(`async () => { const t = performance.now();
        await window.corvantaBridge.invoke('logout', { data: window.__data }); return performance.now() - t; }`);
      m.own.push(own);
      m.trip.push(call.r);
      m.cpu.push(Math.max(0, call.cpu - empty));
      m.stringify.push(stringify);
      const typed = await gtkBusy(`async () => { const t = performance.now();
        await window.corvantaBridge.invoke('logout', { data: window.__typed }); return performance.now() - t; }`);
      m.typedTrip.push(typed.r);
      m.typedCpu.push(Math.max(0, typed.cpu - empty));
    }
  }
  await s.exec('window.__data = null; window.__typed = null;');
  for (const [size, m] of Object.entries(bytes)) {
    const name = size >= 10 << 20 ? '10 MiB' : '1 MiB';
    console.log(`${name} byte array: GTK thread ${ms(median(m.cpu))} a call (target < 5 ms); round trip ${ms(median(m.trip))}, ` +
      `the page's own JSON.stringify + JSON.parse ${ms(median(m.own))}: ${ratio(median(m.trip), median(m.own))} (target <= 2x); ` +
      `of which the page's JSON.stringify alone ${ms(median(m.stringify))}; as a Uint8Array: GTK thread ${ms(median(m.typedCpu))}, ` +
      `round trip ${ms(median(m.typedTrip))}: ${ratio(median(m.typedTrip), median(m.own))}`);
  }

  // Events: the delay of each of 2,000 from the call that emits them.
  const ours = [];
  for (let i = 0; i < (parts.has('events') ? rounds : 0); i++) {
    ours.push((await s.run(`async () => {
      const delays = [];
      let t0, all;
      const done = new Promise((r) => { all = r; });
      const un = await window.corvantaBridge.listen('bench-burst', () => {
        delays.push(performance.now() - t0);
        if (delays.length === 2000) all();
      });
      t0 = performance.now();
      await window.corvantaBridge.invoke('emit_burst', { event: 'bench-burst', count: 2000 });
      await done;
      await un();
      delays.sort((a, b) => a - b);
      return { median: delays[1000], p99: delays[1980] };
    }`)).ok);
  }
  if (parts.has('events')) {
    const bare = bareBurst();
    const om = median(ours.map((o) => o.median)), op = median(ours.map((o) => o.p99));
    const bm = median(bare.map((o) => o.median)), bp = median(bare.map((o) => o.p99));
    console.log(`2,000-event burst: median ${ms(om)}, p99 ${ms(op)}; the bare engine's 2,000 concurrent echoes: median ${ms(bm)}, ` +
      `p99 ${ms(bp)}: ${ratio(om, bm)} / ${ratio(op, bp)} (targets <= 1x / <= 1.2x)`);
  }

  // The file tree, warm: one call first.
  // Each call also times the page's own JSON.parse of the answer's text, to split the round trip.
  const timedCall = (command, args) => `async (p) => { const t = performance.now();
    const r = await window.corvantaBridge.invoke('${command}', ${args}); const trip = performance.now() - t;
    const text = JSON.stringify(r); const t1 = performance.now(); JSON.parse(text);
    return [trip, text.length, performance.now() - t1]; }`;
  const treeTrip = [], treeParse = [], findTime = [], treeCpu = [];
  const treeCall = timedCall('get_file_tree', '{ projectPath: p }');
  const first = parts.has('tree') ? (await s.run(treeCall, tree)).ok : null;
  findOnce();
  for (let i = 0; i < (first ? rounds : 0); i++) {
    const empty = (await gtkBusy('() => null')).cpu;
    const call = await gtkBusy(treeCall, tree);
    const [trip, , parse] = call.r;
    treeTrip.push(trip);
    treeParse.push(parse);
    treeCpu.push(Math.max(0, call.cpu - empty));
    findTime.push(findOnce());
  }

  const shot = [], shotParse = [], shotCpu = [], shotRef = [];
  for (let i = 0; i < (parts.has('shot') ? rounds : 0); i++) {
    const empty = (await gtkBusy('() => null')).cpu;
    const call = await gtkBusy(timedCall('capture_screenshot', 'undefined'), null);
    const [trip, , parse] = call.r;
    shot.push(trip);
    shotParse.push(parse);
    shotCpu.push(Math.max(0, call.cpu - empty));
    shotRef.push(shotInProcess());
  }
  if (shot.length) {
    const inProcess = median(shotRef);
    console.log(`capture_screenshot: round trip ${ms(median(shot))}, capture + encode in process ${ms(inProcess)}: ` +
      `${ratio(median(shot), inProcess)} (target <= 1.3x); GTK thread ${ms(median(shotCpu))} a call; ` +
      `the page's JSON.parse ${ms(median(shotParse))}; ${rounds} rounds`);
  }
  if (first) {
    let split = '';
    if (parts.has('split')) {
      const treeCommand = treeInProcess();
      split = `of it the command in process ${ms(treeCommand)} (file_tree_bench), the page's JSON.parse ` +
        `${ms(median(treeParse))}, the reply's transport the rest ${ms(median(treeTrip) - treeCommand - median(treeParse))}`;
    } else {
      split = `the page's JSON.parse ${ms(median(treeParse))}`;
    }
    console.log(`get_file_tree, ${first[1]} bytes of answer: round trip ${ms(median(treeTrip))}, find -printf ${ms(median(findTime))}: ` +
      `${ratio(median(treeTrip), median(findTime))} (target <= 1.5x); GTK thread ${ms(median(treeCpu))} a call; ${split}; ` +
      `${rounds} rounds`);
  }
} finally {
  if (s) await s.quit();
  await driver.stop();
  rmSync(tree, { recursive: true, force: true });
}
