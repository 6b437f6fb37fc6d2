// Screen pictures from the page of the real program, and an analysis without a service key.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { startDriver, newSession, ready, closeSession } from './harness.mjs';

let driver;
let s;

before(async () => {
  driver = await startDriver({ OPENAI_API_KEY: undefined, CORVANTA_OPENAI_KEY: undefined });
  s = await newSession(driver);
  await ready(s);
});
after(() => closeSession(driver, s));

// Width, height and the inflated scanlines of an 8-bit RGBA PNG file.
function decodePng(bytes) {
  const buf = Buffer.from(bytes);
  assert.deepEqual([...buf.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
  let at = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'bit depth');
      assert.equal(data[9], 6, 'colour type RGBA');
    }
    if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  assert.equal(raw.length, height * (1 + width * 4));
  return { width, height };
}

test('capture_screenshot gives the page a PNG of the whole screen', async () => {
  // The capture's time lies within the call, however long a busy machine makes it.
  const called = Date.now() / 1000;
  const r = await s.invoke('capture_screenshot', {});
  const answered = Date.now() / 1000;
  assert.ok(r.ok, JSON.stringify(r.err));
  assert.equal(r.ok.format, 'png');
  assert.deepEqual(decodePng(r.ok.data), { width: 2560, height: 1600 });
  assert.equal(r.ok.width, 2560);
  assert.ok(r.ok.timestamp >= Math.floor(called) && r.ok.timestamp <= answered, `${r.ok.timestamp} not in [${called}, ${answered}]`);

  const a = await s.invoke('analyze_screenshot', { imageData: r.ok.data });
  assert.deepEqual(a, { err: 'OpenAI API key not found. Set OPENAI_API_KEY environment variable.' });
});
