// The real program on the test desktop: the page puts a transcript on the clipboard and reads
// it back, reads images (as numbers, or as bytes when it asks), is told in words of images it
// cannot read, and asks whether the microphone may be used.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, closeSession, sleep } from './harness.mjs';
import { pngClaiming } from './claimed_png.mjs';

const dir = mkdtempSync(join(tmpdir(), 'e2e-clipboard-'));
after(() => rmSync(dir, { recursive: true, force: true }));

// xclip serves the file as `type` until the clipboard is taken again.
function offer(bytes, type = 'image/png') {
  const file = join(dir, 'offered');
  writeFileSync(file, bytes);
  execFileSync('xclip', ['-selection', 'clipboard', '-t', type, '-i', file], { stdio: 'ignore' });
}


let driver;
let s;

// The program's resident memory, in bytes.
function programRss() {
  const pid = execFileSync('pgrep', ['-P', String(driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
}

before(async () => {
  ({ driver, s } = await openSession());
});
after(async () => {
  await closeSession(driver, s);
});

test('a transcript copied by the page is on the clipboard and reads back', async () => {
  const transcript = 'Speaker 1: café at 10 ✓\nSpeaker 2: agreed';
  assert.deepEqual(await s.invoke('clipboard_copy', { content: transcript }), { ok: true });
  const seen = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8' });
  assert.equal(seen, transcript);
  // As the page sees it, keys in their order.
  const text = (await s.run("() => window.corvantaBridge.invoke('clipboard_read', {}).then(JSON.stringify)")).ok;
  const m = /^\{"text":(.*),"html":null,"image":null,"timestamp":(\d+)\}$/s.exec(text);
  assert.ok(m, text);
  assert.equal(JSON.parse(m[1]), transcript);
  assert.ok(Math.abs(Number(m[2]) - Date.now() / 1000) < 5);
});

// 32 KiB of pixels: byte arrays from 16 KiB on cross as bytes.
test('an image reads as numbers, or as bytes when the page asks for them', async () => {
  const png = join(dir, 'small.png');
  execFileSync('convert', ['-size', '128x64', 'gradient:red-blue', '-depth', '8', 'PNG32:' + png]);
  const want = execFileSync('convert', [png, '-depth', '8', 'rgba:-']);
  offer(readFileSync(png));
  const got = (await s.run(`async () => {
    const plain = await window.corvantaBridge.invoke('clipboard_read', {});
    const bytes = await window.corvantaBridge.invoke('clipboard_read', {}, { bytes: true });
    return [Array.isArray(plain.image), plain.image.join(','), bytes.image instanceof Uint8Array,
      Array.from(bytes.image).join(','), Object.keys(bytes).join(',')];
  }`)).ok;
  assert.deepEqual(got, [true, Array.from(want).join(','), true, Array.from(want).join(','), 'text,html,image,timestamp']);
});

test('an image too large, cut short or never finished is an error in words', async () => {
  const whole = join(dir, 'whole.png');
  execFileSync('convert', ['-size', '300x200', 'plasma:', '-depth', '8', 'PNG32:' + whole]);
  const cut = readFileSync(whole).subarray(0, 5000);
  const tooLarge = 'The image on the clipboard is too large to read: ';
  const unreadable = 'The image on the clipboard cannot be read: ';
  const cases = [
    { name: 'a 16384 x 16384 bomb', bytes: pngClaiming(16384, 16384), error: tooLarge + '16384 x 16384' },
    { name: 'one pixel over the cap', bytes: pngClaiming(673, 24929), error: tooLarge + '673 x 24929' },
    { name: 'a PNG cut short', bytes: cut, error: unreadable },
  ];
  for (const c of cases) {
    offer(c.bytes);
    const r = await s.invoke('clipboard_read', {});
    assert.ok(typeof r.err === 'string' && r.err.startsWith(c.error), `${c.name}: ${JSON.stringify(r)}`);
  }
  // A program that never finishes handing its image over, in the format read here and in one
  // the platform's decoder reads: an error in words, and what it sent is let go.
  for (const type of ['image/png', 'image/bmp']) {
    const owner = spawn(join(process.env.CORVANTA_BUILD, 'tests', 'helpers', 'clipboard_owner'), [type],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      await new Promise((resolve, reject) => {
        owner.stdout.on('data', (d) => { if (String(d).includes('ready')) resolve(); });
        owner.on('exit', (code) => reject(new Error(`the owner ended: ${code}`)));
      });
      const before = programRss();
      const r = await s.invoke('clipboard_read', {});
      assert.ok(typeof r.err === 'string' && r.err.startsWith(unreadable), `${type}: ${JSON.stringify(r)}`);
      await sleep(3000);
      const grown = programRss() - before;
      assert.ok(grown < 100 << 20, `${type}: the program holds ${grown >> 20} MiB more after the read`);
    } finally {
      owner.kill();
    }
  }
});

// Formats other than PNG go over the same capped reader, decoded by the platform's decoder.
test('an image offered only as a BMP reads', async () => {
  const bmp = join(dir, 'small.bmp');
  execFileSync('convert', ['-size', '8x4', 'gradient:red-blue', '-depth', '8', 'BMP3:' + bmp]);
  const want = execFileSync('convert', [bmp, '-depth', '8', 'rgba:-']);
  offer(readFileSync(bmp), 'image/bmp');
  const r = await s.invoke('clipboard_read', {});
  assert.deepEqual(r.ok?.image, Array.from(want), JSON.stringify(r).slice(0, 300));
});

test('the desktop microphone counts as granted', async () => {
  // The session's default source "vmic" is a remap source, not a sink's monitor.
  assert.deepEqual(await s.invoke('check_microphone_permission', {}), {
    ok: {
      success: true,
      status: 'granted',
      message: 'Microphone permission granted',
      permission_granted: true,
      requires_action: false,
    },
  });
});
