// The bridge beside its references, in one run: medians of alternating rounds, each with its ratio.
//  - byte-array arguments (10 MiB, 1 MiB): the GTK thread's CPU per call (from its scheduler
//    statistics, less an empty driver call) and the page round trip, beside the page's own
//    JSON.stringify + JSON.parse of the same arguments, and the page's JSON.stringify alone;
//    the same bytes as a Uint8Array;
//  - a burst of 2,000 events: median and 99th-percentile delay, beside the bare engine's 2,000
//    concurrent echoes (bench/helpers/bare_echo);
//  - get_file_tree of 100,000 nodes, warm, beside `find -printf` of the same tree, at two shapes
//    (spread: 100 folders of 10 folders of 100 files; one top folder of 1,000 folders of 100
//    files), in turns (which goes first alternates), with the GTK thread's CPU for its ~20 MB
//    answer, the command's own time (file_tree_bench, spread) and the page's JSON.parse of the
//    answer; the longest gap between the frames of a 60 fps animation the page draws meanwhile;
//    beside it the files view's own read of the same folder (one level, 5,000 entries a call, as
//    the view asks) and `find -maxdepth 1` of that folder;
//  - capture_screenshot, beside capture and encoding inside a process (screen_bench) in turns
//    with it, with the GTK thread's CPU;
//  - clipboard_read of an 8.3 MP image (3840 x 2160) through the page, beside
//    `xclip -o | convert - rgba:- | wc -c` of the same image (the plain pipeline: its output is
//    counted, not held), with the GTK thread's CPU, and whether the
//    page's value is the record it always was (its keys in order, the pixels as numbers); the
//    same read with the pixels asked for as bytes; images it refuses (too large, cut short, an
//    owner that never finishes): the time to the error, the page's small calls meanwhile and
//    the program's growth;
//  - a 33 MB byte answer alone (bytes_answer), with the GTK thread's CPU.
// Every row gives its ratio, the spread of the rounds' ratios and the load. Reports; asserts nothing.
// Usage: [taskset -c LIST] CORVANTA_HOSTED_BIN=build/corvanta_hosted CORVANTA_BUILD=build node bench/bridge_bench.mjs [rounds] [parts]
//   parts: a comma-separated choice of bytes, events, tree, shot, clip, answer and split (the tree
//   command's own time, from file_tree_bench, which makes a tree of its own: minutes on a loaded
//   machine); all of them when left out.
import { readFileSync, mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { execFileSync, execSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDriver, newSession, ready } from '../tests/e2e/harness.mjs';
import { pngClaiming } from '../tests/e2e/claimed_png.mjs';

const rounds = Number(process.argv[2] ?? 3);
const parts = new Set((process.argv[3] ?? 'bytes,events,tree,shot,clip,answer,split').split(','));
const build = process.env.CORVANTA_BUILD ?? 'build';
import { median, ms, ratio, load, inTurns } from './report.mjs';

// 100 folders of 10 folders of 100 files: 101,101 nodes.
const tree = mkdtempSync(join(tmpdir(), 'bridge-bench-'));
for (let a = 0; a < 100; a++)
  for (let b = 0; b < 10; b++) {
    const dir = join(tree, `pkg${a}`, `mod${b}`);
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < 100; f++) writeFileSync(join(dir, `file${f}.ts`), 'x');
  }
// One top folder of 1,000 folders of 100 files: 101,001 nodes.
const oneTop = mkdtempSync(join(tmpdir(), 'bridge-bench-top-'));
if (parts.has('tree'))
  for (let b = 0; b < 1000; b++) {
    const dir = join(oneTop, 'top', `mod${b}`);
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < 100; f++) writeFileSync(join(dir, `file${f}.ts`), 'x');
  }
const findOnce = (root = tree, depth = []) => {
  const t = performance.now();
  execFileSync('find', [root, ...depth, '-printf', '%p\\t%y\\t%s\\t%T@\\n'], { maxBuffer: 1 << 30 });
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

// xclip serves the file as a PNG until the clipboard is taken again.
const offerBytes = (bytes) => {
  const file = join(tree, 'offered.png');
  writeFileSync(file, bytes);
  execSync(`xclip -selection clipboard -t image/png -i ${file}`, { stdio: 'ignore' });
};
// A program holding the clipboard that never finishes handing it over; answers its stop.
const startOwner = () => new Promise((resolve, reject) => {
  const owner = spawn(join(build, 'tests', 'helpers', 'clipboard_owner'), ['image/png'], { stdio: ['ignore', 'pipe', 'inherit'] });
  owner.stdout.on('data', (d) => { if (String(d).includes('ready')) resolve(() => owner.kill()); });
  owner.on('error', reject);
});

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
      `the page's own JSON.stringify + JSON.parse ${ms(median(m.own))}: ${ratio(m.trip, m.own)} (target <= 2x); ` +
      `of which the page's JSON.stringify alone ${ms(median(m.stringify))}; as a Uint8Array: GTK thread ${ms(median(m.typedCpu))}, ` +
      `round trip ${ms(median(m.typedTrip))}: ${ratio(m.typedTrip, m.own)}; ${rounds} rounds, ${load()}`);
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
      `p99 ${ms(bp)}: ${ratio(om, bm)} / ${ratio(op, bp)} (targets <= 1x / <= 1.2x); ${load()}`);
  }

  // The file tree, warm: one call first.
  // Each call also times the page's own JSON.parse of the answer's text, to split the round trip.
  const timedCall = (command, args) => `async (p) => { const t = performance.now();
    const r = await window.corvantaBridge.invoke('${command}', ${args}); const trip = performance.now() - t;
    const text = JSON.stringify(r); const t1 = performance.now(); JSON.parse(text);
    return [trip, text.length, performance.now() - t1]; }`;
  const treeCall = timedCall('get_file_tree', '{ projectPath: p }');
  // The files view's read: the folder's own entries, a page at a time, until a short page.
  const viewRead = `async (p) => { const t = performance.now(); let n = 0;
    for (let from = 0; ; from += 5000) { const page = await window.corvantaBridge.invoke('get_file_tree', { projectPath: p, depth: 1, from, count: 5000 });
      n += page.length; if (page.length < 5000) break; }
    return [performance.now() - t, n]; }`;
  // The same call while the page draws a frame each vsync: the longest time between two frames.
  const gapCall = `async (p) => { let last = performance.now(), gap = 0, on = true;
    const frame = (t) => { const now = performance.now(); gap = Math.max(gap, now - last); last = now; if (on) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    await new Promise((r) => setTimeout(r, 100));
    gap = 0; last = performance.now();
    await window.corvantaBridge.invoke('get_file_tree', { projectPath: p });
    await new Promise((r) => setTimeout(r, 50));
    on = false;
    return gap; }`;
  const shapes = [];
  for (const [name, root] of parts.has('tree') ? [['spread', tree], ['one top folder', oneTop]] : []) {
    const m = { name, trip: [], parse: [], find: [], cpu: [], view: [], viewFind: [], gap: [], first: (await s.run(treeCall, root)).ok };
    // The view's folder: the tree's one top folder, or the spread tree's root.
    const folder = name === 'spread' ? root : join(root, 'top');
    findOnce(root);
    for (let i = 0; i < rounds; i++) {
      const empty = (await gtkBusy('() => null')).cpu;
      const [call, find] = await inTurns(i, () => gtkBusy(treeCall, root), () => findOnce(root));
      const [trip, , parse] = call.r;
      m.trip.push(trip);
      m.parse.push(parse);
      m.cpu.push(Math.max(0, call.cpu - empty));
      m.find.push(find);
      const [view, viewFind] = await inTurns(i, async () => (await s.run(viewRead, folder)).ok[0], () => findOnce(folder, ['-maxdepth', '1']));
      m.view.push(view);
      m.viewFind.push(viewFind);
      m.gap.push((await s.run(gapCall, root)).ok);
    }
    shapes.push(m);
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
  // The clipboard's image, read by the page and by the reference from the same selection.
  if (parts.has('clip')) {
    const png = join(tree, 'clip.png');
    execFileSync('convert', ['-size', '3840x2160', 'gradient:navy-orange', '-attenuate', '0.4', '+noise', 'Uniform', '-depth', '8', png]);
    execSync(`xclip -selection clipboard -t image/png -i ${png}`, { stdio: 'ignore' });
    // The plain pipeline, its output counted; the pixels to compare with are read once, apart.
    const reference = () => {
      const t = performance.now();
      execSync('xclip -selection clipboard -t image/png -o | convert - -depth 8 rgba:- | wc -c', { stdio: ['ignore', 'ignore', 'inherit'] });
      return { ms: performance.now() - t };
    };
    const pixels = execSync('xclip -selection clipboard -t image/png -o | convert - -depth 8 rgba:-', { maxBuffer: 1 << 30 });
    const want = createHash('sha256').update(pixels).digest('hex');
    const trip = [], cpu = [], ref = [], asBytes = [], bytesRef = [];
    let same = null, bytesSame = null;
    for (let i = 0; i < rounds; i++) {
      const empty = (await gtkBusy('() => null')).cpu;
      const [call, r1] = await inTurns(i, () => gtkBusy(`async () => { const t = performance.now();
        const v = await window.corvantaBridge.invoke('clipboard_read'); const trip = performance.now() - t;
        window.__clip = v; return trip; }`), () => reference().ms);
      trip.push(call.r);
      cpu.push(Math.max(0, call.cpu - empty));
      ref.push(r1);
      // The same read with the pixels asked for as bytes, in turns with the reference.
      const [[typedTrip, hash], r2] = await inTurns(i, async () => (await s.run(`async () => { const t = performance.now();
        const v = await window.corvantaBridge.invoke('clipboard_read', {}, { bytes: true }); const trip = performance.now() - t;
        if (!(v.image instanceof Uint8Array)) return [trip, 'not a Uint8Array'];
        const d = await crypto.subtle.digest('SHA-256', v.image);
        return [trip, Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, '0')).join('')]; }`)).ok, () => reference().ms);
      asBytes.push(typedTrip);
      bytesRef.push(r2);
      if (bytesSame === null) bytesSame = hash === want || hash;
      if (same === null) {
        const [keys, isArray, numbers, length] = (await s.run(`() => { const v = window.__clip;
          return [Object.keys(v).join(','), Array.isArray(v.image), v.image.every((x) => typeof x === 'number'), v.image.length]; }`)).ok;
        // The page's numbers, hashed in the page the same way as the reference's bytes.
        const hash = (await s.run(`async () => { const d = await crypto.subtle.digest('SHA-256', new Uint8Array(window.__clip.image));
          return Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, '0')).join(''); }`)).ok;
        const wrong = [keys === 'text,html,image,timestamp' || `keys ${keys}`, isArray || 'not an array',
          numbers || 'not all numbers', length === pixels.length || `${length} of ${pixels.length} bytes`,
          hash === want || 'other pixels'].filter((w) => w !== true);
        same = wrong.length ? wrong.join(', ') : true;
      }
      await s.exec('window.__clip = null; return true');
    }
    console.log(`clipboard_read of a 3840x2160 image: round trip ${ms(median(trip))}, xclip -o | convert - -depth 8 rgba:- | wc -c ${ms(median(ref))}: ` +
      `${ratio(trip, ref)} (target <= 2x); GTK thread ${ms(median(cpu))} a call (target < 5 ms; the ` +
      `image comes over an X connection of the command's own and is decoded on its worker; the answer's own share is the next row's); the page's value is the record as before: ${same}; ${rounds} rounds, ${load()}`);
    console.log(`clipboard_read of the same image asked for as bytes: round trip ${ms(median(asBytes))}, ` +
      `xclip -o | convert - -depth 8 rgba:- | wc -c ${ms(median(bytesRef))}: ${ratio(asBytes, bytesRef)} (target <= 1.5x); ` +
      `the same pixels as a Uint8Array: ${bytesSame}; ${rounds} rounds, ${load()}`);

    // Images the command refuses, each beside a page that keeps making small calls: the time to the
    // error, the slowest small call meanwhile and the program's growth (resident, sampled).
    const hostile = [
      ['a 16384 x 16384 bomb', () => offerBytes(pngClaiming(16384, 16384))],
      ['one pixel over the cap (673 x 24929)', () => offerBytes(pngClaiming(673, 24929))],
      ['a PNG cut short', () => offerBytes(readFileSync(png).subarray(0, 1 << 20))],
      ['an owner that never finishes', () => startOwner()],
    ];
    const rssMb = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
    for (const [name, offer] of hostile) {
      const stop = await offer();
      const base = rssMb();
      let peak = base;
      const sampler = setInterval(() => { peak = Math.max(peak, rssMb()); }, 20);
      const r = (await s.run(`async () => {
        let settled = false, slowest = 0, calls = 0;
        const t = performance.now();
        const read = window.corvantaBridge.invoke('clipboard_read').then(() => 'an image', (e) => e)
          .finally(() => { settled = true; });
        while (!settled) {
          const t1 = performance.now();
          await window.corvantaBridge.invoke('get_app_version');
          slowest = Math.max(slowest, performance.now() - t1);
          calls++;
          await new Promise((r) => setTimeout(r, 20));
        }
        return { answer: await read, ms: performance.now() - t, slowest, calls };
      }`)).ok;
      clearInterval(sampler);
      if (stop) stop();
      console.log(`clipboard_read of ${name}: answered in ${ms(r.ms)} (target < 5 s) with "${r.answer}"; ` +
        `${r.calls} small calls meanwhile, the slowest ${ms(r.slowest)} (target < 500 ms); the program grew by ` +
        `${(peak - base).toFixed(0)} MB at most (target < 300 MB)`);
    }
  }

  // The answer's transport alone: 2 x 16.6 MB of byte parts, nothing read from the desktop.
  if (parts.has('answer')) {
    const trip = [], cpu = [];
    for (let i = 0; i < rounds; i++) {
      const empty = (await gtkBusy('() => null')).cpu;
      const call = await gtkBusy(`async () => { const t = performance.now();
        const v = await window.corvantaBridge.invoke('bytes_answer', { n: 3840 * 2160 * 2 });
        return [performance.now() - t, v.data.length]; }`);
      trip.push(call.r[0]);
      cpu.push(Math.max(0, call.cpu - empty));
    }
    console.log(`a 33 MB byte answer: round trip ${ms(median(trip))}; GTK thread ${ms(median(cpu))} a call (target < 5 ms); ${rounds} rounds, ${load()}`);
  }
  if (shot.length) {
    const inProcess = median(shotRef);
    console.log(`capture_screenshot: round trip ${ms(median(shot))}, capture + encode in process ${ms(inProcess)}: ` +
      `${ratio(shot, shotRef)} (target <= 1.3x); GTK thread ${ms(median(shotCpu))} a call; ` +
      `the page's JSON.parse ${ms(median(shotParse))}; ${rounds} rounds, ${load()}`);
  }
  for (const m of shapes) {
    let split = `the page's JSON.parse ${ms(median(m.parse))}`;
    if (parts.has('split') && m.name === 'spread') {
      const treeCommand = treeInProcess();
      split = `of it the command in process ${ms(treeCommand)} (file_tree_bench), the page's JSON.parse ` +
        `${ms(median(m.parse))}, the reply's transport the rest ${ms(median(m.trip) - treeCommand - median(m.parse))}`;
    }
    console.log(`get_file_tree, ${m.name}, ${m.first[1]} bytes of answer: round trip ${ms(median(m.trip))}, find -printf ${ms(median(m.find))}: ` +
      `${ratio(m.trip, m.find)} (target <= 1x); GTK thread ${ms(median(m.cpu))} a call (target < 5 ms); ${split}; ` +
      `the longest frame gap of a 60 fps animation meanwhile ${ms(Math.max(...m.gap))} (target <= 50 ms); ` +
      `the files view's read of its folder (one level, 5,000 entries a call) ${ms(median(m.view))}, find -maxdepth 1 ${ms(median(m.viewFind))}: ` +
      `${ratio(m.view, m.viewFind)}; ${rounds} rounds, ${load()}`);
  }
} finally {
  if (s) await s.quit();
  await driver.stop();
  rmSync(tree, { recursive: true, force: true });
  rmSync(oneTop, { recursive: true, force: true });
}
