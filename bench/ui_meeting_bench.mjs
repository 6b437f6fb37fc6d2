// Meeting audio in the page: encoding and muxing one 15-second chunk (Opus in WebM), and the
// chunk's trip to the transcription mock as a byte-array argument (from the page's send to the
// mock's receipt of the whole upload). Then the CPU a meeting costs while it records: the
// program's process tree and the sound server, beside a plain capture stream of the same
// microphone (parec) in the same run, and rows of what the web engine itself costs for the parts
// an in-page recording needs (the microphone stream alone; with a running audio context; with the
// engine's own encoder, and whether that encoder can make the WebM chunks a meeting sends; with
// that encoder as the meeting sets it). The meeting is measured through each capture it can
// choose: the engine's recorder, and the audio context it falls back to; every row as a ratio to
// the engine's bare microphone stream, the goal's measure. Then the memory of
// each of the program's processes over a long meeting, sampled each minute.
// The run has a sound server of its own (its null speaker, and a microphone fed by what plays into
// "micfeed"), and speech-like noise plays into that microphone the whole time: silence encodes to
// a fifth of the bytes. An encoder row that delivered no bytes in its window is reported as such,
// not timed. Every row is given as a ratio to the bare stream and to the engine's recorder as the
// meeting sets it, with the load.
// Usage: [taskset -c LIST] CORVANTA_BIN=build/corvanta-e2e CORVANTA_E2E_PORT=$(cat build/e2e-port) node bench/ui_meeting_bench.mjs [rounds] [seconds] [minutes]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDriver, newSession, ready, sleep, startService, startSoundServer, until } from '../tests/e2e/harness.mjs';
import { load } from './report.mjs';
import { viewHelpers } from '../tests/e2e/ui-support.mjs';

const PORT = Number(process.env.CORVANTA_E2E_PORT);
if (!PORT) throw new Error('CORVANTA_E2E_PORT is not set');
const ROUNDS = Number(process.argv[2] ?? 3);
const SECONDS = Number(process.argv[3] ?? 30);
const MINUTES = Number(process.argv[4] ?? 2);  // the long meeting; 60 by hand
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// CPU ticks (user + system) of a process or thread, from its stat line.
function stat(path) {
  const t = readFileSync(path, 'utf8');
  const f = t.slice(t.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
}
const processes = () => readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
// `root` and everything started under it.
function tree(root) {
  const parent = new Map();
  for (const p of processes()) { try { parent.set(p, stat(`/proc/${p}/stat`).ppid); } catch { /* gone */ } }
  const out = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [p, pp] of parent) if (!out.has(p) && out.has(pp)) { out.add(p); grew = true; }
  }
  return [...out];
}
// Ticks per thread, so a thread that ends or starts meanwhile counts only for its own time.
function threadTicks(pids) {
  const m = new Map();
  for (const p of pids) {
    let tasks = [];
    try { tasks = readdirSync(`/proc/${p}/task`); } catch { continue; }
    for (const t of tasks) { try { m.set(`${p}/${t}`, stat(`/proc/${p}/task/${t}/stat`).ticks); } catch { /* gone */ } }
  }
  return m;
}
// Percent of one core used by `pids()` and by the sound server over the window.
async function cpu(pids, pulse) {
  const a = threadTicks([...pids(), pulse]);
  const t0 = performance.now();
  await sleep(SECONDS * 1000);
  const b = threadTicks([...pids(), pulse]);
  const s = (performance.now() - t0) / 1000;
  let own = 0;
  let server = 0;
  for (const [k, v] of b) {
    const d = v - (a.get(k) ?? 0);
    if (k.startsWith(`${pulse}/`)) server += d; else own += d;
  }
  const pct = (x) => (100 * x) / TICKS / s;
  return { own: pct(own), server: pct(server), total: pct(own + server) };
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Resident and proportional set sizes of a process, in MiB, and the resident part no file backs
// (file pages come and go with the machine's other work).
function memory(pid) {
  const kb = (name, text) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  try {
    const r = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return { rss: kb('Rss', r) / 1024, pss: kb('Pss', r) / 1024, anon: kb('Anonymous', r) / 1024 };
  } catch { return null; }
}
const comm = (pid) => { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; } };
// A program's processes by names that hold across its instances: the command, numbered in the
// order they started where it has several.
function named(pids) {
  const started = (p) => { try { return Number(readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ')[19]); } catch { return Infinity; } };
  const procs = pids.map((p) => [comm(p), p, started(p)]).sort((a, b) => a[2] - b[2]);
  const seen = {};
  return procs.map(([c, p]) => {
    seen[c] = (seen[c] ?? 0) + 1;
    return [procs.filter(([d]) => d === c).length > 1 ? `${c} ${seen[c]}` : c, p];
  });
}
// MiB a minute: the least-squares slope of [minute, MiB] samples.
function slope(xs) {
  const n = xs.length;
  const mx = xs.reduce((a, [x]) => a + x, 0) / n;
  const my = xs.reduce((a, [, y]) => a + y, 0) / n;
  const sxx = xs.reduce((a, [x]) => a + (x - mx) ** 2, 0);
  return sxx ? xs.reduce((a, [x, y]) => a + (x - mx) * (y - my), 0) / sxx : 0;
}

const received = [];
const mock = await startService((req, res, body) => {
  received.push({ at: Date.now(), bytes: body.length });
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end('{"text":"ok"}');
}, PORT);
const sound = await startSoundServer(mkdtempSync(join(tmpdir(), 'meeting-bench-pulse-')), [
  'load-module module-null-sink sink_name=speaker format=float32le rate=48000 channels=2',
  'load-module module-null-sink sink_name=micfeed format=float32le rate=48000 channels=2',
  'load-module module-remap-source source_name=vmic master=micfeed.monitor',
  'set-default-sink speaker', 'set-default-source vmic']);
// Brown noise shaped like speech: syllable-rate bursts (4 Hz tremolo) band-limited to the voice.
const voice = spawn('sh', ['-c', `sox -q -n -r 48000 -c 2 -b 16 -e signed -t raw - synth 100000 brownnoise tremolo 4 90 sinc 100-3400 | ` +
  `pacat -s '${sound.address}' -d micfeed --rate=48000 --channels=2 --format=s16le`], { stdio: 'ignore', detached: true });
const driver = await startDriver({ WHISPER_API_KEY: 'bench-key', PULSE_SERVER: sound.address });
let s;
let idle;
let r;
let home;
const { pageClick } = viewHelpers(() => s, tmpdir());
const pulse = sound.pid;
const program = () => tree(driver.proc.pid).filter((p) => p !== driver.proc.pid);
const clickText = (text) => s.exec(`[...document.querySelectorAll("button")].find((b) => b.textContent === arguments[0]).click(); return true`, text);
try {
  s = await newSession(driver);
  await ready(s);
  await until('the navigation', () => s.exec('return !!document.querySelector(".cv-nav")'));
  await s.exec('localStorage.setItem("corvanta.meeting.chunkSeconds", "15"); location.hash = "#/meeting"; return true');
  await until('the meeting view', () => s.exec('return !!document.querySelector(".cv-meeting")'));
  await pageClick('Open the overlay on Start');
  await pageClick('Start');
  const t = await until('the first chunk, encoded and sent', () => s.exec(`const e = performance.getEntriesByName("meeting chunk encoded")[0];
    const m = performance.getEntriesByName("meeting chunk sent")[0];
    return e && m ? [e.duration, performance.timeOrigin + m.startTime] : null;`), 40000, 200);
  const got = await until('the chunk at the mock', () => received[0], 10000);
  console.log(`meeting chunk of 15 s: encoded and muxed in the page in ${t[0].toFixed(0)} ms; ` +
    `${got.bytes} bytes uploaded, page send to mock receipt ${(got.at - t[1]).toFixed(0)} ms`);
  await clickText('Stop');
  await until('the meeting stopped', () => s.exec('return document.body.innerText.includes("Recording stopped.")'));
  await pageClick('Open the overlay on Start');  // back on: the meeting as a user starts it

  // The engine's own share: a microphone stream, then one with an audio context (no node).
  const mic = '{ audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false } }';
  const engine = [
    ['engine: microphone stream alone', `async () => { window.__b = { s: await navigator.mediaDevices.getUserMedia(${mic}) }; }`],
    ['engine: microphone stream and an audio context', `async () => { const s = await navigator.mediaDevices.getUserMedia(${mic});
      const c = new AudioContext({ sampleRate: 48000 }); await c.resume(); c.createMediaStreamSource(s); window.__b = { s, c }; }`],
    // The engine's own encoder, the other way a page can record without an audio context.
    ['engine: microphone stream and its own encoder (MediaRecorder, 1 s slices)', `async () => {
      const s = await navigator.mediaDevices.getUserMedia(${mic});
      if (typeof MediaRecorder === 'undefined') { window.__b = { s }; return 'no MediaRecorder in this engine'; }
      const r = new MediaRecorder(s); window.__b = { s, r, bytes: 0 }; r.ondataavailable = (e) => { window.__b.bytes += e.data.size; }; r.start(1000);
      const webm = MediaRecorder.isTypeSupported('audio/webm;codecs=opus') ? 'can' : 'cannot';
      return 'recording ' + (r.mimeType || 'its default type') + '; it ' + webm + ' record Opus in WebM'; }`],
    // What the meeting asks of it, so the meeting's rows have their own encoder beside them.
    ['engine: microphone stream and its own encoder as the meeting sets it (Opus in MP4, 32 kbit/s, 1 s slices, each read)', `async () => {
      const s = await navigator.mediaDevices.getUserMedia(${mic});
      const type = 'audio/mp4;codecs=opus';
      if (typeof MediaRecorder === 'undefined' || !MediaRecorder.isTypeSupported(type)) { window.__b = { s }; return 'not given by this engine'; }
      const r = new MediaRecorder(s, { mimeType: type, audioBitsPerSecond: 32000 });
      window.__b = { s, r, bytes: 0 }; r.ondataavailable = (e) => { window.__b.bytes += e.data.size; void e.data.arrayBuffer(); }; r.start(1000); }`],
  ];
  const stopEngine = `async () => { if (__b.r && __b.r.state !== 'inactive') __b.r.stop();
    __b.s.getTracks().forEach((t) => t.stop()); if (__b.c) await __b.c.close(); }`;
  // The captures Start can choose; the audio context where the engine's recorder is said not to serve.
  const captures = [
    ['meeting recording through the engine\'s recorder', 'MediaRecorder.isTypeSupported = window.__supported ?? MediaRecorder.isTypeSupported'],
    ['meeting recording through the audio context', 'window.__supported ??= MediaRecorder.isTypeSupported; MediaRecorder.isTypeSupported = () => false'],
  ];
  const rows = { floor: [], server: {}, own: {}, ...Object.fromEntries([...captures, ...engine].map(([n]) => [n, []])) };
  const said = {};
  const processes = new Map();  // pid -> the largest memory seen while a meeting recorded
  const startMeeting = async () => {
    await clickText('Start');
    await until('recording', () => s.exec('return document.querySelector(".cv-meeting [role=status]").textContent === "Recording"'), 15000);
  };
  const stopMeeting = async () => {
    await clickText('Stop');
    await until('the meeting stopped', () => s.exec('return document.body.innerText.includes("Recording stopped.")'));
  };
  for (let r = 0; r < ROUNDS; r++) {
    const parec = spawn('parec', ['-s', sound.address, '-d', 'vmic'], { stdio: 'ignore' });
    await sleep(1000);
    rows.floor.push((await cpu(() => [parec.pid], pulse)).total);
    parec.kill();
    for (const [name, choose] of captures) {
      await s.exec(`${choose}; return true`);
      const before = received.length;
      await startMeeting();
      await sleep(3000);  // past the start: the overlay drawn, the capture running
      const m = await cpu(program, pulse);
      rows[name].push(m.total);
      (rows.own[name] ??= []).push(m.own);
      (rows.server[name] ??= []).push(m.server);
      for (const p of program()) {
        const mem = memory(p);
        if (mem && (!processes.has(p) || processes.get(p).rss < mem.rss)) processes.set(p, mem);
      }
      await stopMeeting();
      if (SECONDS >= 15 && received.length === before) throw new Error(`${name}: no chunk reached the mock while the meeting recorded`);
    }
    await s.exec(`${captures[0][1]}; return true`);  // the engine's own answer again, for its rows
    for (const [name, start] of engine) {
      const r2 = await s.run(start);
      if (r2.err !== undefined) throw new Error(`${name}: ${JSON.stringify(r2.err)}`);
      if (typeof r2.ok === 'string') said[name] = r2.ok;
      await sleep(1000);
      const used = (await cpu(program, pulse)).total;
      // An encoder that delivered nothing in its window did not work: its time would flatter it.
      const delivered = (await s.run('() => window.__b.r ? window.__b.bytes : null')).ok;
      if (delivered === 0) said[name] = `${said[name] ? said[name] + '; ' : ''}it delivered no bytes: not timed`;
      else rows[name].push(used);
      await s.run(stopEngine);
    }
  }
  const floor = median(rows.floor);
  const bare = median(rows[engine[0][0]]);
  const recorder = rows[engine[3][0]].length ? median(rows[engine[3][0]]) : NaN;
  // The ratios to the bare stream and to the engine's recorder as the meeting sets it first, in
  // one column each for every row; a row with no figure was not timed (its note says why).
  const line = (name, v) => console.log(v === undefined ? `    not timed | ${name}` :
    `  ${(v / bare).toFixed(2).padStart(5)}x bare stream | ${(v / recorder).toFixed(2).padStart(5)}x recorder as the meeting sets it | ` +
    `${v.toFixed(2).padStart(5)} % of one core | ${(v / floor).toFixed(0).padStart(2)}x plain capture | ${name}`);
  const spread = (name) => {
    const v = rows[name].map((x, i) => x / rows[engine[0][0]][i]).filter(Number.isFinite).sort((a, b) => a - b);
    return v.length > 1 ? `, rounds ${v[0].toFixed(2)}-${v.at(-1).toFixed(2)}x bare` : '';
  };
  console.log(`meeting CPU over ${SECONDS} s with the overlay, median of ${ROUNDS}, ${load()}, speech-like noise at the microphone: ` +
    `plain capture stream (parec and the sound server) ${floor.toFixed(2)} % of one core; goals: a meeting <= 1.2x the engine's recorder as the meeting sets it`);
  for (const [name] of captures) {
    line(`${name} (the program's tree and the sound server: ${median(rows.own[name]).toFixed(2)} % and ` +
      `${median(rows.server[name]).toFixed(2)} %${spread(name)})`, median(rows[name]));
  }
  for (const [name] of engine) line(`${name}${said[name] ? ` (${said[name]})` : ''}${spread(name) ? ` (${spread(name).slice(2)})` : ''}`, median(rows[name]));
  console.log('memory of each of the program\'s processes while a meeting recorded (the largest seen):');
  for (const [p, m] of processes) console.log(`  ${comm(p)} (${p}): ${m.rss.toFixed(0)} MiB resident, ${m.pss.toFixed(0)} MiB proportional`);

  // The long meeting: each process's resident memory each minute, through the capture Start
  // chooses, beside a second instance of the program idle on the same page for the same minutes
  // (data folders of its own), so what the engine gains by itself is told from the meeting's own.
  if (MINUTES > 0) {
    home = mkdtempSync(join(tmpdir(), 'corvanta-idle-'));
    idle = await startDriver({ WHISPER_API_KEY: 'bench-key', PULSE_SERVER: sound.address, HOME: home, XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'), XDG_DATA_HOME: join(home, 'data') });
    r = await newSession(idle);
    await ready(r);
    await r.exec('location.hash = "#/meeting"; return true');
    await until('the idle reference\'s meeting view', () => r.exec('return !!document.querySelector(".cv-meeting")'));
    await startMeeting();
    const runs = [['meeting', named(program())], ['idle reference', named(tree(idle.proc.pid).filter((p) => p !== idle.proc.pid))]];
    const samples = runs.map(([, procs]) => procs.map(() => []));
    const sample = (minute) => {
      runs.forEach(([, procs], i) => procs.forEach(([, p], j) => { const m = memory(p); if (m) samples[i][j].push([minute, m]); }));
      console.log(`minute ${minute} (load ${loadavg()[0].toFixed(1)}): ` + runs.map(([what, procs], i) => `${what} ` + procs.map(([name], j) => {
        const m = samples[i][j].at(-1);
        return m?.[0] === minute ? `${name} ${m[1].rss.toFixed(0)} (${m[1].anon.toFixed(0)})` : `${name} gone`;
      }).join(', ')).join('; ') + ' MiB resident (of it anonymous)');
    };
    sample(0);
    for (let minute = 1; minute <= MINUTES; minute++) {
      await sleep(60000);
      sample(minute);
    }
    await stopMeeting();
    // The first minute holds the start's one-off costs (the first chunk's work compiled, buffers
    // taken); the slope is of what follows.
    const from = MINUTES >= 3 ? 1 : 0;
    console.log(`memory over ${MINUTES} min, least-squares slope of the samples from minute ${from} on:`);
    runs.forEach(([what, procs], i) => procs.forEach(([name], j) => {
      const xs = samples[i][j].filter(([x]) => x >= from);
      if (xs.length < 2) return;
      const of = (k) => slope(xs.map(([x, m]) => [x, m[k]])).toFixed(2);
      console.log(`  ${what}: ${name} ${xs[0][1].rss.toFixed(0)} -> ${xs.at(-1)[1].rss.toFixed(0)} MiB resident, ` +
        `${of('rss')} MiB a minute; anonymous ${xs[0][1].anon.toFixed(0)} -> ${xs.at(-1)[1].anon.toFixed(0)} MiB, ${of('anon')} MiB a minute`);
    }));
  }
} finally {
  if (r) await r.quit();
  if (idle) await idle.stop();
  if (home) rmSync(home, { recursive: true, force: true });
  if (s) await s.quit();
  await driver.stop();
  mock.close();
  try { process.kill(-voice.pid); } catch { /* gone */ }
  sound.stop();
}
