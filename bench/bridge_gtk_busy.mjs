// CPU time the program's GTK (main) thread spends per call: a 10 MiB byte-array argument and a
// small command, from the thread's scheduler statistics, less what an empty driver call costs.
// Usage: CORVANTA_BIN=build/corvanta node bench/bridge_gtk_busy.mjs [calls]
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { startDriver, newSession, ready } from '../tests/e2e/harness.mjs';

const calls = Number(process.argv[2] ?? 5);
const driver = await startDriver();
let s;
try {
  s = await newSession(driver);
  await ready(s);
  const pid = execFileSync('pgrep', ['-P', String(driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  const cpuNs = () => Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]);
  const busy = async (body) => {
    const a = cpuNs();
    await s.run(body);
    return (cpuNs() - a) / 1e6;
  };
  const median = (v) => v.sort((x, y) => x - y)[Math.floor(v.length / 2)];
  await s.exec('window.__big = Array.from(new Uint8Array(10 * 1024 * 1024), (_, i) => i & 255)');
  const empty = [], big = [], small = [];
  for (let i = 0; i < calls; i++) {
    empty.push(await busy('() => null'));
    big.push(await busy("() => window.corvantaBridge.invoke('logout', { data: window.__big })"));
    small.push(await busy(`async () => { for (let i = 0; i < 100; i++) await window.corvantaBridge.invoke('logout'); }`));
  }
  const e = median(empty);
  console.log(`GTK thread busy per call: 10 MiB byte array ${(median(big) - e).toFixed(2)} ms (target < 5 ms), ` +
    `small command ${((median(small) - e) / 100).toFixed(3)} ms; empty driver call ${e.toFixed(2)} ms, ${calls} runs`);
} finally {
  if (s) await s.quit();
  await driver.stop();
}
