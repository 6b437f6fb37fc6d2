// Resident memory of the real program: its peak while read_secure_file answers the largest file it
// still reads (4 MiB of NULs, the worst case for the answer's text); then before, at the peak and
// some seconds after 1,000 concurrent calls of a mix of commands, 70 of them project trees of
// 100,000 nodes, for the program, each of the web engine's processes and the whole tree.
// Reported, not asserted.
// Usage: CORVANTA_BIN=build/corvanta node bench/memory_burst.mjs [seconds after (30)] [calls (1000)] [trees (70)]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, sleep } from '../tests/e2e/harness.mjs';

const after = Number(process.argv[2] ?? 30);
const kCalls = Number(process.argv[3] ?? 1000), kTrees = Number(process.argv[4] ?? 70);

// 10 x 100 folders of 99 files: 100,010 nodes.
const root = mkdtempSync(join(tmpdir(), 'corvanta-burst-'));
const project = join(root, 'project');
for (let a = 0; a < 10; a++)
  for (let b = 0; b < 100; b++) {
    const dir = join(project, `pkg${a}`, `mod${b}`);
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < 99; f++) writeFileSync(join(dir, `file${f}.ts`), '');
  }
const small = join(root, 'small.txt');
writeFileSync(small, 'x'.repeat(4096));
const secure = join(root, 'secure');
writeFileSync(secure, Buffer.alloc(4 << 20));

const statusMb = (pid, key) => {
  try {
    const m = new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) / 1024 : NaN;
  } catch { return NaN; }  // the process has ended
};
const rssMb = (pid) => statusMb(pid, 'VmRSS');

// The program and every process below it, by the name it was started as.
function processTree(pid) {
  const out = [];
  const visit = (p) => {
    let name = '?';
    try { name = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0].split('/').pop(); } catch { return; }
    out.push({ pid: p, name: out.length ? name : 'program' });
    let tasks = [];
    try { tasks = readdirSync(`/proc/${p}/task`); } catch { return; }
    for (const t of tasks) {
      let kids = '';
      try { kids = readFileSync(`/proc/${p}/task/${t}/children`, 'utf8'); } catch { continue; }
      for (const k of kids.split(' ').filter(Boolean)) visit(k);
    }
  };
  visit(pid);
  return out;
}

// Resident MB of each process of the tree and of the whole, with what part is anonymous memory.
function snapshot(procs) {
  const per = {};
  let total = 0;
  for (const { pid, name } of procs) {
    const rss = rssMb(pid);
    if (Number.isNaN(rss)) continue;
    const key = per[name] ? `${name}:${pid}` : name;
    per[key] = { rss, anon: statusMb(pid, 'RssAnon') };
    total += rss;
  }
  per.tree = { rss: total, anon: Object.values(per).reduce((a, v) => a + v.anon, 0) };
  return per;
}

// The page runs `body` with no time limit: a burst outlasts the harness's requests.
async function longRun(s, body, ...args) {
  const base = `${driver.url}/session/${s.id}`;
  const post = async (path, value) => (await fetch(`${base}${path}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value),
  })).json();
  await post('/timeouts', { script: null });
  const script = `const done = arguments[arguments.length - 1];
    (${body})(...Array.prototype.slice.call(arguments, 0, -1)).then(done, (e) => done({ error: String(e) }));`;
  const { value } = await post('/execute/async', { script, args });
  if (value && value.error) throw new Error(JSON.stringify(value));
  return value;
}

const { driver, s } = await openSession();
try {
  const pid = execFileSync('pgrep', ['-P', String(driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  const base = rssMb(pid);
  writeFileSync(`/proc/${pid}/clear_refs`, '5');  // the resident peak starts again from here
  const length = await longRun(s, `(p) => window.corvantaBridge.invoke('read_secure_file', { filePath: p })
    .then((v) => v.length)`, secure);
  console.log(`read_secure_file of 4 MiB of NULs (${length} characters): program resident ${base.toFixed(0)} MB ` +
    `before, peak ${statusMb(pid, 'VmHWM').toFixed(0)} MB`);
  // One tree first, so the figure before counts what any single call leaves (code, caches).
  await longRun(s, '(p) => window.corvantaBridge.invoke("get_file_tree", { projectPath: p }).then(() => 0)', project);
  await sleep(3000);
  const procs = processTree(pid);
  const before = snapshot(procs);
  const peak = {};
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      for (const [k, v] of Object.entries(snapshot(procs))) peak[k] = Math.max(peak[k] ?? 0, v.rss);
      await sleep(20);
    }
  })();
  const t0 = Date.now();
  const r = await longRun(s, `async (n, trees, project, small) => {
    const mix = [
      ['read_file', { filePath: small }], ['file_exists', { filePath: small }], ['get_file_info', { filePath: small }],
      ['read_secure_file', { filePath: small }], ['get_app_version', {}], ['get_auth_status', {}],
      ['get_meeting_status', {}], ['shortcut_getAll', {}], ['get_system_info', {}], ['logout', {}],
    ];
    const calls = [];
    for (let i = 0; i < n; i++) {
      const tree = i % Math.floor(n / trees) === 0 && calls.filter((c) => c[0] === 'get_file_tree').length < trees;
      calls.push(tree ? ['get_file_tree', { projectPath: project }] : mix[i % mix.length]);
    }
    let ok = 0, failed = 0, nodes = 0;
    const count = (v) => { let k = 0; for (const x of v) k += 1 + (x.children ? count(x.children) : 0); return k; };
    await Promise.all(calls.map(([c, a]) => window.corvantaBridge.invoke(c, a).then((v) => {
      ok++;
      if (c === 'get_file_tree') nodes = count(v);
    }, () => { failed++; })));
    return { ok, failed, trees: calls.filter((c) => c[0] === 'get_file_tree').length, nodes };
  }`, kCalls, kTrees, project, small);
  const burst = (Date.now() - t0) / 1000;
  sampling = false;
  await sampler;
  const { ok, failed, trees, nodes } = r;
  await sleep(after * 1000);
  const idle = snapshot(procs);
  console.log(`memory around a burst of ${kCalls} calls (${trees} trees of ${nodes} nodes; ${ok} answered, ${failed} failed, ` +
    `${burst.toFixed(1)} s), resident MB (anonymous in brackets); target: ${after} s after within 1.5x of before`);
  const mb = (v) => (v ? `${v.rss.toFixed(0)} (${v.anon.toFixed(0)})` : '-');
  console.log(`  ${'process'.padEnd(22)} ${'before'.padStart(12)} ${'peak'.padStart(8)} ${`${after} s after`.padStart(12)}  ratio`);
  for (const k of Object.keys(before)) {
    const ratio = idle[k] ? (idle[k].rss / before[k].rss).toFixed(2) + 'x' : '-';
    console.log(`  ${k.padEnd(22)} ${mb(before[k]).padStart(12)} ${(peak[k] ?? 0).toFixed(0).padStart(8)} ` +
      `${mb(idle[k]).padStart(12)}  ${ratio}`);
  }
} finally {
  await s.quit();
  await driver.stop();
  rmSync(root, { recursive: true, force: true });
}
