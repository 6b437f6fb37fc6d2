// Hotkeys in the real program: a key combination pressed with xdotool starts and stops the
// recorder with its tone on the speaker, or asks the page to start dictation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { openSession, closeSession, sleep } from './harness.mjs';

let driver;
let s;

before(async () => {
  ({ driver, s } = await openSession());
  await s.run(`async () => {
    window.__events = [];
    for (const name of ['recording-started', 'recording-stopped', 'shortcut-triggered', 'vad:start-requested',
                        'vad:stopped', 'vad:ready']) {
      await window.corvantaBridge.listen(name, (e) => {
        window.__events.push([name, e.payload]);
        if (name === 'vad:start-requested') window.corvantaBridge.invoke('vad_native_start', { language: 'en' });
      });
    }
  }`);
});

after(async () => { await closeSession(driver, s); });

async function waitFor(name, count = 1) {
  const r = await s.run(`async (name, count) => {
    for (let i = 0; i < 400; i++) {
      const seen = window.__events.filter(([n]) => n === name);
      if (seen.length >= count) return seen[count - 1][1];
      await new Promise((r) => setTimeout(r, 25));
    }
    return { missing: name };
  }`, name, count);
  assert.ok(!r.err, JSON.stringify(r));
  assert.ok(!(r.ok && r.ok.missing), `no ${name} event`);
  return r.ok;
}

// Power of one frequency in a block of samples (Goertzel).
function power(x, hz, rate) {
  const k = 2 * Math.cos((2 * Math.PI * hz) / rate);
  let s1 = 0; let s2 = 0;
  for (const v of x) { const s0 = v + k * s1 - s2; s2 = s1; s1 = s0; }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

test('a hotkey starts and stops the recorder, with the start tone on the speaker', async () => {
  const reg = await s.invoke('shortcut_register',
    { config: { accelerator: 'Ctrl+Shift+F9', action: 'toggle', enabled: true } });
  assert.deepEqual(reg, { ok: true });

  const rec = spawn('parec', ['-d', 'speaker.monitor', '--format=float32le', '--rate=48000', '--channels=1', '--raw']);
  const chunks = [];
  let bytes = 0;
  rec.stdout.on('data', (c) => { chunks.push(c); bytes += c.length; });
  // The monitor streams silence once it runs; press only then, so the tone cannot come too early.
  for (let i = 0; i < 200 && bytes < 48000; i++) await sleep(25);
  const before = bytes;
  execFileSync('xdotool', ['key', 'ctrl+shift+F9']);
  await waitFor('recording-started');
  // A second of monitor audio after the press holds the whole tone, however loaded the machine.
  for (let i = 0; i < 400 && bytes < before + 4 * 48000; i++) await sleep(25);
  rec.kill();
  execFileSync('xdotool', ['key', 'ctrl+shift+F9']);
  const stopped = await waitFor('recording-stopped');
  const wav = readFileSync(stopped.filePath);
  assert.equal(wav.toString('ascii', 0, 4), 'RIFF');
  assert.equal(wav.readUInt32LE(24), 16000);
  assert.equal(wav.readUInt16LE(22), 1);

  const buf = Buffer.concat(chunks);
  const x = new Float32Array(buf.buffer, buf.byteOffset, Math.floor(buf.length / 4));
  const start = x.findIndex((v) => Math.abs(v) > 0.01);
  assert.ok(start >= 0, 'no tone on the speaker monitor');
  const block = x.subarray(start, start + 4800);
  assert.ok(power(block, 432, 48000) > 20 * power(block, 528, 48000), 'the start tone is not 432 Hz');
});

test('in voice-activity mode a press asks the page to start dictation and the next stops it', async () => {
  assert.deepEqual(await s.invoke('vad_set_mode', { enabled: true }), { ok: true });
  execFileSync('xdotool', ['key', 'ctrl+shift+F9']);
  assert.deepEqual(await waitFor('vad:start-requested'), {});
  await waitFor('vad:ready');
  const running = await s.invoke('vad_native_status', {});
  assert.equal(running.ok.is_running, true);
  execFileSync('xdotool', ['key', 'ctrl+shift+F9']);
  assert.deepEqual(await waitFor('vad:stopped'), { reason: 'shortcut' });
  assert.equal((await s.invoke('vad_native_status', {})).ok.is_running, false);
});
