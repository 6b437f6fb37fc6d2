// The interface's start and size: start of the program to the first paint of the home view
// (target under 700 ms), and the main module's size, raw and brotli-compressed.
// Usage: CORVANTA_BIN=build/corvanta CORVANTA_UI_DIST=build/ui-dist node bench/ui_bench.mjs [starts]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { startDriver, newSession, ready, until } from '../tests/e2e/harness.mjs';

const starts = Number(process.argv[2] ?? 5);
const dist = process.env.CORVANTA_UI_DIST;
if (dist) {
  const main = readFileSync(join(dist, 'assets', 'index-BMxpfiqL.js'));
  const br = brotliCompressSync(main, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  console.log(`main module: ${main.length} bytes raw, ${br.length} bytes brotli (quality 11)`);
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const total = [];
const inPage = [];
const driver = await startDriver();
try {
  for (let i = 0; i < starts; i++) {
    const t0 = Date.now();  // the driver starts the program when the session is asked for
    const s = await newSession(driver);
    try {
      await ready(s);
      // The first contentful paint is the home view: the page draws nothing before it mounts.
      const paint = await until('the first paint of the home view', () => s.exec(`const p = performance.getEntriesByName('first-contentful-paint')[0];
        return p && document.querySelector('.cv-nav') ? [performance.timeOrigin + p.startTime, p.startTime] : null;`), 10000);
      total.push(paint[0] - t0);
      inPage.push(paint[1]);
    } finally {
      await s.quit();
    }
  }
} finally {
  await driver.stop();
}
console.log(`start to first paint of the home view, ${starts} starts: median ${median(total).toFixed(0)} ms ` +
  `(page load to paint ${median(inPage).toFixed(0)} ms; target: under 700 ms)`);
