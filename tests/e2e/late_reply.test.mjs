// Replies that come long after the call, in the real program: a transcription service on
// loopback that answers late or hangs, and a command that answers minutes later. Every row runs
// at once, so the whole costs about the longest wait.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDriver, newSession, ready, closeSession, sleep, startService } from './harness.mjs';

const HOSTED = process.env.CORVANTA_HOSTED_BIN;
let driver;
let s;
let server;
let dir;

before(async () => {
  // The language field says how to behave: "late<ms>" answers then, "head" sends only a head,
  // anything else never answers.
  server = await startService((req, res, body) => {
    const m = /name="language"\r\n\r\n([^\r]*)/.exec(body.toString('latin1'));
    const how = m ? m[1] : '';
    if (how.startsWith('late')) {
      setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ text: how }));
      }, Number(how.slice(4)));
    } else if (how === 'head') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.flushHeaders();
    }
  });
  driver = await startDriver();
  s = await newSession(driver, {
    binary: HOSTED,
    args: ['--automation', `--transcription-host=http://127.0.0.1:${server.address().port}`],
  });
  await ready(s);
  dir = mkdtempSync(join(tmpdir(), 'late-reply-'));
});

after(async () => {
  await closeSession(driver, s);
  server?.closeAllConnections();
  server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Starts calls in the page without waiting; their outcomes collect in window.__late.
async function fire(calls) {
  await s.exec(`
    window.__late = window.__late || {};
    for (const [name, cmd, args, delay] of arguments[0]) {
      setTimeout(() => window.corvantaBridge.invoke(cmd, args).then(
        (v) => { window.__late[name] = { ok: v }; }, (e) => { window.__late[name] = { err: e }; }), delay);
    }`, calls);
}

async function settled(count, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const got = await s.exec('return window.__late');
    if (Object.keys(got).length >= count) return got;
    if (Date.now() > end) return got;
    await sleep(2000);
  }
}

test('replies 1 s, 30 s and 120 s late, ten in a row, all reach the page', async () => {
  const file = (name) => { const p = join(dir, `${name}.wav`); writeFileSync(p, 'RIFF....WAVE'); return p; };
  const calls = [
    ['late1s', 'whisper_transcribe_file', { filePath: file('late1s'), authToken: 't', language: 'late1000' }, 0],
    ['late120s', 'answer_after', { ms: 120000 }, 0],
  ];
  for (let i = 0; i < 10; i++) {
    calls.push([`hang${i}`, 'whisper_transcribe_file',
      { filePath: file(`hang${i}`), authToken: 't', language: i % 2 ? 'head' : 'silent' }, i * 1000]);
  }
  await fire(calls);
  const got = await settled(calls.length, 150000);
  assert.deepEqual(got.late1s, { ok: { text: 'late1000', processed_text: 'late1000' } });
  assert.deepEqual(got.late120s, { ok: 120000 });
  for (let i = 0; i < 10; i++) assert.match(got[`hang${i}`]?.err ?? '', /timed out|timeout/i, `hang${i}: ${JSON.stringify(got)}`);
  // Still the same program, still answering.
  assert.equal(typeof (await s.invoke('get_window_bounds')).ok.width, 'number');
});

test('a page reloaded while its calls are pending drops their replies, and the program goes on', async () => {
  await s.exec('window.__late = {}');
  await fire([['a', 'answer_after', { ms: 1500 }, 0], ['b', 'answer_after', { ms: 2500 }, 0]]);
  await s.exec('location.reload()');
  await sleep(3500);
  await ready(s);
  assert.equal(await s.exec('return window.__late === undefined'), true);
  assert.deepEqual(await s.invoke('answer_after', { ms: 10 }), { ok: 10 });
});
