// The interface's start and size: start of the program to the first paint of the home view
// (target under 700 ms), and the main module's size, raw and brotli-compressed. Beside it, in
// turns in the same run, a bare web view (bench/helpers/bare_webview) answering the same built
// front end from memory: its first paint, and the speech runtime's wasm (13 MB) fetched by the
// page in each. Which of the two starts first alternates by round; every row gives its ratio, the
// spread of the rounds' ratios and the load.
// Usage: [taskset -c LIST] CORVANTA_BIN=build/corvanta CORVANTA_UI_DIST=build/ui-dist \
//   CORVANTA_BARE_WEBVIEW=build/bench/helpers/bare_webview node bench/ui_bench.mjs [starts] [fetches]
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { startDriver, newSession, ready, until } from '../tests/e2e/harness.mjs';
import { median, ratio, load, inTurns } from './report.mjs';

const starts = Number(process.argv[2] ?? 5);
const fetches = Number(process.argv[3] ?? 3);
const dist = process.env.CORVANTA_UI_DIST;
const bare = process.env.CORVANTA_BARE_WEBVIEW;
if (dist) {
  const name = readdirSync(join(dist, 'assets')).find((f) => /^index-.*\.js$/.test(f));
  const main = readFileSync(join(dist, 'assets', name));
  const br = brotliCompressSync(main, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  console.log(`main module: ${main.length} bytes raw, ${br.length} bytes brotli (quality 11)`);
}

// The speech runtime's wasm, the largest file the page fetches when it transcribes.
const assetKey = '/onnx/ort-wasm-simd-threaded.wasm';
const asset = dist ? { key: assetKey, size: statSync(join(dist, assetKey)).size } : null;

const rows = { ours: { total: [], inPage: [], fetch: [] }, bare: { total: [], inPage: [], fetch: [] } };

// The first contentful paint is the home view: the page draws nothing before it mounts.
const paintProbe = `const p = performance.getEntriesByName('first-contentful-paint')[0];
  return p && document.querySelector('.cv-nav') ? [performance.timeOrigin + p.startTime, p.startTime] : null;`;

// Each fetch asks anew (a query the scheme ignores) and reads the body whole.
const fetchBody = `async (url, n) => {
  const times = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    const body = await (await fetch(url + '?n=' + i, { cache: 'no-store' })).arrayBuffer();
    times.push([performance.now() - t, body.byteLength]);
  }
  return times;
}`;

async function measure(driver, which) {
  const t0 = Date.now();  // the driver starts the program when the session is asked for
  const s = which === 'ours'
    ? await newSession(driver)
    : await newSession(driver, { binary: bare, args: ['--serve', dist, '--automation'], browserName: 'bare web view' });
  try {
    if (which === 'ours') await ready(s);
    const paint = await until(`the first paint of the home view (${which})`, () => s.exec(paintProbe), 10000);
    rows[which].total.push(paint[0] - t0);
    rows[which].inPage.push(paint[1]);
    if (asset) {
      const r = await s.run(fetchBody, `app://localhost${asset.key}`, fetches);
      if (r.err !== undefined) throw new Error(`fetch of ${asset.key} failed (${which}): ${JSON.stringify(r.err)}`);
      for (const [ms, bytes] of r.ok) {
        if (bytes !== asset.size) throw new Error(`${asset.key}: ${bytes} bytes fetched (${which}), ${asset.size} built`);
        rows[which].fetch.push(ms);
      }
    }
  } finally {
    await s.quit();
  }
}

// The program paints on the CPU unless the environment says otherwise; the bare web view gets
// the same setting, so both run the same engine's renderer.
const driver = await startDriver({ WEBKIT_SKIA_ENABLE_CPU_RENDERING: process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ?? '1' });
try {
  for (let i = 0; i < starts; i++) {
    if (bare && dist) await inTurns(i, () => measure(driver, 'ours'), () => measure(driver, 'bare'));
    else await measure(driver, 'ours');
  }
} finally {
  await driver.stop();
}
const ours = rows.ours;
console.log(`start to first paint of the home view, ${starts} starts: median ${median(ours.total).toFixed(0)} ms ` +
  `(page load to paint ${median(ours.inPage).toFixed(0)} ms; target: under 700 ms), ${load()}`);
if (bare && dist) {
  const b = rows.bare;
  const line = (what, o, r) => console.log(`${what}: ours ${median(o).toFixed(1)} ms, bare web view ${median(r).toFixed(1)} ms, ` +
    `ratio ${ratio(o, r)} (target <= 1.1x), ${load()}`);
  line('start to first contentful paint', ours.total, b.total);
  line('page load to first contentful paint', ours.inPage, b.inPage);
  if (asset) line(`fetch of ${asset.key} (${asset.size} bytes), ${ours.fetch.length} each`, ours.fetch, b.fetch);
}
