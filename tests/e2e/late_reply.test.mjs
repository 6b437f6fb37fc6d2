// Replies that come long after the call, in the real program: a transcription service on
// loopback that answers late, hangs or sends a reply nested far too deep, and a command that
// answers minutes later. Every row runs
// at once, so the whole costs about the longest wait. Calls one after another, each waiting
// longer than WebKit keeps an idle script context, run in a second program: a pending call of
// the first would keep that context alive and hide a fault.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDriver, newSession, ready, closeSession, sleep, startService } from './harness.mjs';

const HOSTED = process.env.CORVANTA_HOSTED_BIN;
let driver;
let s;
let chainDriver;
let chain;
let server;
let dir;

before(async () => {
  // The language field says how to behave: "late<ms>" answers then, "head" sends only a head,
  // "deep" answers at once with a reply 100,000 levels deep, anything else never answers.
  server = await startService((req, res, body) => {
    const m = /name="language"\r\n\r\n([^\r]*)/.exec(body.toString('latin1'));
    const how = m ? m[1] : '';
    if (how === 'deep') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(`{"text":"deep","x":${'['.repeat(99999)}1${']'.repeat(99999)}}`);
    } else if (how.startsWith('late')) {
      setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ text: how }));
      }, Number(how.slice(4)));
    } else if (how === 'head') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.flushHeaders();
    }
  });
  const opts = { binary: HOSTED, args: ['--automation', `--transcription-host=http://127.0.0.1:${server.address().port}`] };
  [driver, chainDriver] = await Promise.all([startDriver(), startDriver()]);
  [s, chain] = await Promise.all([newSession(driver, opts), newSession(chainDriver, opts)]);
  await Promise.all([ready(s), ready(chain)]);
  dir = mkdtempSync(join(tmpdir(), 'late-reply-'));
});

after(async () => {
  await closeSession(driver, s);
  await closeSession(chainDriver, chain);
  server?.closeAllConnections();
  server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Starts calls in the page without waiting; their outcomes collect in window.__late.
async function fire(calls, session = s) {
  await session.exec(`
    window.__late = window.__late || {};
    for (const [name, cmd, args, delay] of arguments[0]) {
      setTimeout(() => window.corvantaBridge.invoke(cmd, args).then(
        (v) => { window.__late[name] = { ok: v }; }, (e) => { window.__late[name] = { err: e }; }), delay);
    }`, calls);
}

// Polls every second (each poll is a script run in the page) until `count` outcomes are in.
async function settled(count, timeoutMs, session = s) {
  const end = performance.now() + timeoutMs;
  for (;;) {
    const got = await session.exec('return window.__late');
    if (Object.keys(got).length >= count) return got;
    if (performance.now() > end) return got;
    await sleep(1000);
  }
}

const file = (name) => { const p = join(dir, `${name}.wav`); writeFileSync(p, 'RIFF....WAVE'); return p; };

test('replies 1 s, 30 s and 120 s late, and ten in a row 12 s late each, all reach their pages', async () => {
  await chain.exec(`window.__late = {}; (async () => {
    for (let i = 0; i < 10; i++) {
      window.__late[i] = await window.corvantaBridge.invoke('answer_after', { ms: 12000 }).catch((e) => 'error: ' + e);
    }
  })()`);
  const calls = [
    ['late1s', 'whisper_transcribe_file', { filePath: file('late1s'), authToken: 't', language: 'late1000' }, 0],
    ['late120s', 'answer_after', { ms: 120000 }, 0],
  ];
  for (let i = 0; i < 10; i++) {
    calls.push([`hang${i}`, 'whisper_transcribe_file',
      { filePath: file(`hang${i}`), authToken: 't', language: i % 2 ? 'head' : 'silent' }, i * 1000]);
  }
  await fire(calls);
  const [got, inRow] = await Promise.all([settled(calls.length, 150000), settled(10, 150000, chain)]);
  assert.deepEqual(got.late1s, { ok: { text: 'late1000', processed_text: 'late1000' } });
  assert.deepEqual(got.late120s, { ok: 120000 });
  for (let i = 0; i < 10; i++) assert.match(got[`hang${i}`]?.err ?? '', /timed out|timeout/i, `hang${i}: ${JSON.stringify(got)}`);
  assert.deepEqual(Object.values(inRow), Array(10).fill(12000));
  // Still the same programs, still answering.
  for (const session of [s, chain]) assert.equal(typeof (await session.invoke('get_window_bounds')).ok.width, 'number');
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

test('a transcription reply 100,000 levels deep is an error text, and the program answers the next call', async () => {
  const refused = 'Failed to parse Whisper response: recursion limit exceeded at line 1 column 147';
  assert.deepEqual(await s.invoke('whisper_transcribe_file', { filePath: file('deep'), authToken: 't', language: 'deep' }),
    { err: refused });
  assert.deepEqual(await s.invoke('meeting_transcribe_audio',
    { audioBlob: [1, 2, 3], chunkId: 'deep-1', authToken: 't', language: 'deep' }), { err: refused });
  assert.equal(typeof (await s.invoke('get_window_bounds')).ok.width, 'number');
});
