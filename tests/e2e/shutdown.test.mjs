// A stop signal ends the program as closing its window does: status 0, a recording in
// progress finalised, an upload in flight given up at once. A kill leaves the recording as a
// valid WAV of what it held.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchWithStatus, sleep, until } from './harness.mjs';

let dir;
const drivers = [];

before(() => { dir = mkdtempSync(join(tmpdir(), 'shutdown-')); });
after(async () => {
  for (const d of drivers) await d.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const launch = async (env = {}) => {
  const run = await launchWithStatus(dir, env);
  drivers.push(run.driver);
  return run;
};

test('SIGTERM while a recording starts leaves a finished WAV and status 0', async () => {
  const tmp = mkdtempSync(join(dir, 'rec-'));
  const { kill, exited, s } = await launch({ TMPDIR: tmp });
  await s.exec("window.corvantaBridge.invoke('native_audio_start', {}); return true");
  const name = await until('the recording file', () => readdirSync(tmp).find((f) => f.endsWith('.wav')), 10000, 20);
  kill('SIGTERM');
  const end = await exited;
  assert.equal(end.code, 0);
  const wav = readFileSync(join(tmp, name));
  assert.ok(wav.length >= 44, `only ${wav.length} bytes`);
  assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
  assert.equal(wav.readUInt32LE(4), wav.length - 8, 'RIFF size');
  assert.equal(wav.readUInt32LE(40), wav.length - 44, 'data size');
  assert.equal(statSync(join(tmp, name)).size, wav.length);
});

test('SIGKILL 6 s into a recording leaves a WAV that reads with at least 5 s', async () => {
  const tmp = mkdtempSync(join(dir, 'killed-'));
  const { kill, exited, s } = await launch({ TMPDIR: tmp });
  assert.deepEqual(await s.invoke('native_audio_start', {}), { ok: true });
  // The virtual microphone may deliver nothing for up to 2 s after a client connects: the 6 s
  // count from the first audio on disk.
  const name = await until('the recording file', () => readdirSync(tmp).find((f) => f.endsWith('.wav')), 10000, 20);
  const file = join(tmp, name);
  await until('audio in the recording', () => statSync(file).size > 44, 10000, 20);
  await sleep(6000);
  kill('SIGKILL');
  assert.equal((await exited).code, 128 + 9);
  const seconds = Number(execFileSync('soxi', ['-D', file], { encoding: 'utf8' }));
  assert.ok(seconds >= 5, `soxi reads ${seconds} s`);
  // Nothing but the samples follows the header's data size.
  assert.equal(readFileSync(file).readUInt32LE(40), statSync(file).size - 44);
});

test('SIGTERM while an upload waits for a late service exits at once with status 0', async () => {
  let got;
  let closedAt;
  const arrived = new Promise((r) => { got = r; });
  const server = createServer((req) => {  // never answers
    req.resume();
    req.socket.once('close', () => { closedAt = performance.now(); });
    got();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    const url = `http://127.0.0.1:${server.address().port}/api/v1/voice/transcribe`;
    const { kill, exited, s, log } = await launch({ WHISPER_API_URL: url, WHISPER_API_KEY: 'k' });
    const started = await s.invoke('vad_native_start', {});
    assert.deepEqual(started, { ok: true });
    // The virtual microphone delivers nothing for a moment after its first client connects.
    for (let i = 0; i < 250 && !(await s.invoke('vad_native_status', {})).ok.is_speech; i++) await sleep(20);
    assert.deepEqual(await s.invoke('vad_native_stop', {}), { ok: true });
    await Promise.race([arrived, sleep(10000).then(() => { throw new Error('no upload reached the service'); })]);
    const t0 = performance.now();
    kill('SIGTERM');
    const end = await exited;
    assert.equal(end.code, 0);
    // The grace for tasks in flight is 2 s; the upload gives up well within it (it looks about once
    // a second), so the service sees it go and nothing is left running when the grace is over.
    assert.ok(closedAt && closedAt - t0 < 2000, `the upload went ${closedAt - t0} ms after the signal`);
    assert.doesNotMatch(log(), /tasks still running at exit/);
    // The web engine's helpers then get up to 3 s of their own to end, which a busy machine takes.
    assert.ok(end.at - t0 < 5000, `exit took ${end.at - t0} ms`);
  } finally {
    server.closeAllConnections();
    server.close();
  }
});
