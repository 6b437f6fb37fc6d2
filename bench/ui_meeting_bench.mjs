// Meeting audio in the page: encoding and muxing one 15-second chunk (Opus in WebM), and the
// chunk's trip to the transcription mock as a byte-array argument (from the page's send to the
// mock's receipt of the whole upload).
// Usage: CORVANTA_BIN=build/corvanta-e2e CORVANTA_E2E_PORT=$(cat build/e2e-port) node bench/ui_meeting_bench.mjs
import { tmpdir } from 'node:os';
import { startDriver, newSession, ready, startService, until } from '../tests/e2e/harness.mjs';
import { viewHelpers } from '../tests/e2e/ui-support.mjs';

const PORT = Number(process.env.CORVANTA_E2E_PORT);
if (!PORT) throw new Error('CORVANTA_E2E_PORT is not set');
const received = [];
const mock = await startService((req, res, body) => {
  received.push({ at: Date.now(), bytes: body.length });
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end('{"text":"ok"}');
}, PORT);
const driver = await startDriver({ WHISPER_API_KEY: 'bench-key' });
let s;
const { pageClick } = viewHelpers(() => s, tmpdir());
try {
  s = await newSession(driver);
  await ready(s);
  await until('the navigation', () => s.exec('return !!document.querySelector(".cv-nav")'));
  await s.exec('localStorage.setItem("corvanta.meeting.chunkSeconds", "15"); location.hash = "#/meeting"; return true');
  await until('the meeting view', () => s.exec('return !!document.querySelector(".cv-meeting")'));
  await pageClick('Open the overlay on Start');
  await pageClick('Start');
  const t = await until('the first chunk, encoded and sent', () => s.exec(`const e = performance.getEntriesByName("meeting chunk 1 encoded")[0];
    const m = performance.getEntriesByName("meeting chunk 1 sent")[0];
    return e && m ? [e.duration, performance.timeOrigin + m.startTime] : null;`), 40000, 200);
  const got = await until('the chunk at the mock', () => received[0], 10000);
  console.log(`meeting chunk of 15 s: encoded and muxed in the page in ${t[0].toFixed(0)} ms; ` +
    `${got.bytes} bytes uploaded, page send to mock receipt ${(got.at - t[1]).toFixed(0)} ms`);
  await s.exec('[...document.querySelectorAll("button")].find((b) => b.textContent === "Stop").click(); return true');
} finally {
  if (s) await s.quit();
  await driver.stop();
  mock.close();
}
