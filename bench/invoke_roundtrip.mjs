// Round trip page -> core -> page of a small command in the real program; reports the median.
// Usage: CORVANTA_BIN=build/corvanta node bench/invoke_roundtrip.mjs [calls]
import { startDriver, newSession, ready } from '../tests/e2e/harness.mjs';
import { load } from './report.mjs';

const calls = Number(process.argv[2] ?? 500);
const driver = await startDriver();
let s;
try {
  s = await newSession(driver);
  await ready(s);
  const r = await s.run(`async (n) => {
    // The page clock is coarse (about 1 ms): time batches of calls, take the per-call median.
    const batch = 20, t = [];
    for (let i = 0; i < 20; i++) await window.corvantaBridge.invoke('logout');
    for (let b = 0; b < Math.max(1, Math.floor(n / batch)); b++) {
      const a = performance.now();
      for (let i = 0; i < batch; i++) await window.corvantaBridge.invoke('logout');
      t.push((performance.now() - a) / batch);
    }
    t.sort((x, y) => x - y);
    return { median: t[Math.floor(t.length / 2)], p90: t[Math.floor(t.length * 0.9)], min: t[0] };
  }`, calls);
  const { median, p90, min } = r.ok;
  console.log(`invoke round trip (logout), ${calls} calls: median ${median.toFixed(3)} ms, p90 ${p90.toFixed(3)} ms, min ${min.toFixed(3)} ms (target: median < 1 ms), ${load()}`);
} finally {
  if (s) await s.quit();
  await driver.stop();
}
