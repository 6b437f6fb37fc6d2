// The bridge's two paths in the real program: calls over the threshold, and calls with byte
// arrays, travel as request bodies to the program's loopback endpoint, with the message path's
// checks and texts; events reach the page in batches.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request as httpRequest } from 'node:http';
import { connect } from 'node:net';
import { readFileSync, statSync, openSync, readSync, closeSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { openSession, closeSession, ready, sleep, startRemotePage, until, bridgeOrigin } from './harness.mjs';

const LIMIT = 64 * 1024;  // the bridge's threshold, in characters of argument text
const BYTE_RUN = 16 * 1024;  // a plain array of bytes this long crosses as bytes
let driver;
let s;
let endpoint;  // the loopback endpoint's origin

before(async () => {
  ({ driver, s } = await openSession({ binary: process.env.CORVANTA_HOSTED_BIN }));
  endpoint = await bridgeOrigin(driver);
});
after(() => closeSession(driver, s));

// Runs `body` (an async function of `call`) in the page; `call` settles to { ok } or { err }.
const inPage = (body, ...args) => s.run(`async (...args) => {
  const call = (c, a) => window.corvantaBridge.invoke(c, a).then((v) => ({ ok: v }), (e) => ({ err: e }));
  return { result: await (${body})(call, ...args) };
}`, ...args).then((r) => r.ok);

test('arguments and answers of every size cross whole, arguments over the bulk path above the threshold', async () => {
  // `arg`: the argument text's length; `answer`: the answer string's, whose envelope
  // ({"ok":true,"value":"..."}) is 22 bytes longer.
  const rows = [
    { name: 'empty', arg: 0, answer: 0 },
    { name: 'just under', arg: LIMIT, answer: LIMIT - 22 },
    { name: 'just over', arg: LIMIT + 1, answer: LIMIT - 21 },
    { name: '10 MiB', arg: 10 * 1024 * 1024, answer: 10 * 1024 * 1024 },
  ];
  for (const row of rows) {
    const r = await inPage(async (call, n, answer) => {
      const head = JSON.stringify({ text: '' }).length;
      // Multi-byte characters: the threshold counts the page's characters, not bytes.
      const text = n ? 'é€x'.repeat(n).slice(0, Math.max(0, n - head)) : '';
      const length = await call('length_of', { text });
      const back = await call('text_of_size', { n: answer });
      return { sent: JSON.stringify({ text }).length, length, back: typeof back.ok === 'string' ? back.ok.length : back,
        exact: back.ok === 'x'.repeat(answer),
        bytes: new TextEncoder().encode(text).length };
    }, row.arg, row.answer);
    const { sent, length, back, exact, bytes } = r.result;
    if (row.arg) assert.equal(sent, Math.max(row.arg, 11), row.name);
    assert.deepEqual(length, { ok: bytes }, row.name);
    assert.equal(back, row.answer, row.name);
    assert.ok(exact, row.name);
  }
});

test('byte arrays in arguments arrive as the arrays of numbers their text would be', async () => {
  // Each row builds its value in the page; the command sees it as JSON.stringify would write it,
  // with typed arrays as arrays.
  const rows = [
    ['empty typed array', 'new Uint8Array(0)'],
    ['small typed array', 'new Uint8Array([0, 9, 10, 99, 100, 255])'],
    ['a view into a buffer', 'new Uint8Array(new Uint8Array([1, 2, 3, 4, 5]).buffer, 1, 3)'],
    ['plain bytes just under the run', `Array.from({ length: ${BYTE_RUN - 1} }, (_, i) => i & 255)`],
    ['plain bytes at the run', `Array.from({ length: ${BYTE_RUN} }, (_, i) => i & 255)`],
    ['a long array that is not all bytes', `Array.from({ length: ${BYTE_RUN} }, (_, i) => i === 7 ? 256 : i & 255)`],
    ['a long array with a hole and -0', `(() => { const a = Array.from({ length: ${BYTE_RUN} }, (_, i) => i & 255); a[3] = -0; delete a[5]; return a; })()`],
    ['the same bytes twice, nested', '(() => { const b = new Uint8Array([7, 8]); return { a: [b, { b }], c: "\\u0000x:0" }; })()'],
    ['typed arrays of other kinds keep their text', 'new Float32Array([1.5, 2])'],
    ['10 MiB typed array', 'Uint8Array.from({ length: 10 * 1024 * 1024 }, (_, i) => (i * 7) & 255)'],
  ];
  for (const [name, make] of rows) {
    const r = await inPage(async (call, make) => {
      // eslint-disable-next-line no-eval
      const value = (0, eval)(make);
      const expected = JSON.stringify(value, (k, v) => (v instanceof Uint8Array ? Array.from(v) : v));
      const back = await call('echo', { value });
      return { same: 'ok' in back && JSON.stringify(back.ok) === expected, err: back.err ?? null };
    }, make);
    assert.deepEqual(r.result, { same: true, err: null }, name);
  }
});

test('a command that takes bytes reads the same bytes from text and from bytes', async () => {
  // Each row: the same bytes as a short plain array (text), a Uint8Array and a long plain array
  // (bytes), and beside text over the threshold; every kind must answer the text's answer.
  const r = await inPage(async (call, limit, run) => {
    const rows = {};
    for (const n of [0, 3, run, 1 << 20]) {
      const plain = Array.from({ length: n }, (_, i) => (i * 31) & 255);
      const short = plain.slice(0, 3);
      const ways = [
        { data: short },
        { data: new Uint8Array(short) },
        { data: new Uint8Array(plain) },
        { data: plain },
        { data: new Uint8Array(plain), pad: 'p'.repeat(limit + 10) },
      ];
      const answers = await Promise.all(ways.map((a) => call('bytes_of', a)));
      rows[n] = {
        short: JSON.stringify(answers[0]) === JSON.stringify({ ok: short }) && JSON.stringify(answers[1]) === JSON.stringify(answers[0]),
        long: answers.slice(2).map((a) => JSON.stringify(a) === JSON.stringify({ ok: plain })),
      };
    }
    // Bytes where a command takes another kind: the text's refusal, word for word.
    const kinds = await Promise.all([call('length_of', { text: [1, 2] }), call('length_of', { text: new Uint8Array([1, 2]) }),
      call('answer_after', { ms: [1] }), call('answer_after', { ms: new Uint8Array([1]) })]);
    return { rows, kinds: [kinds[0].err, kinds[1].err, kinds[2].err, kinds[3].err] };
  }, LIMIT, BYTE_RUN);
  for (const [n, row] of Object.entries(r.result.rows)) assert.deepEqual(row, { short: true, long: [true, true, true] }, `${n} bytes`);
  const [text, bytes, ms, msBytes] = r.result.kinds;
  assert.match(text, /expected a string, got an array/);
  assert.equal(bytes, text);
  assert.match(ms, /expected an integer, got an array/);
  assert.equal(msBytes, ms);
});

test('refusals and errors read the same on both paths', async () => {
  const r = await inPage(async (call, limit, endpoint) => {
    const pad = 'p'.repeat(limit + 10);
    // The view's own address on the endpoint, as its last call over it went.
    await call('length_of', { text: pad });
    const callUrl = performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.startsWith(endpoint + '/call/')).pop();
    const raw = (cmd, args) => Promise.all([
      window.webkit.messageHandlers.corvanta.postMessage({ key: 'guess', cmd, args: JSON.stringify(args) })
        .then(() => 'resolved', (e) => JSON.parse(e.message)),
      fetch(callUrl, { method: 'POST', body: 'guess\n' + JSON.stringify(cmd) + '\n[""]\n' + JSON.stringify(args) })
        .then((res) => res.json()),
    ]);
    let deep = 1;
    for (let i = 0; i < 128; i++) deep = [deep];
    // The message path, the text over the threshold, and bytes.
    const both = (c, a) => Promise.all([call(c, a), call(c, { ...a, pad }), call(c, { ...a, bytes: new Uint8Array(3) })]);
    return {
      key: await raw('logout', { pad }),
      acl: await both('plugin:window|set_size', {}),
      depth: await both('logout', { deep }),
      decode: await both('set_always_on_top', { alwaysOnTop: 'true' }),
      unknown: await both('no_such_command', {}),
      answer: await both('answer_after', { ms: 1 }),
    };
  }, LIMIT, endpoint);
  const { key, acl, depth, decode, unknown, answer } = r.result;
  assert.deepEqual(key, [{ ok: false, error: 'Command logout not allowed by ACL' }, { ok: false, error: 'Command logout not allowed by ACL' }]);
  const thrice = (v) => [v, v, v];
  assert.deepEqual(acl, thrice({ err: 'Command plugin:window|set_size not allowed by ACL' }));
  assert.deepEqual(depth, thrice({ err: 'invalid args: nesting deeper than 128 levels' }));
  assert.equal(typeof decode[0].err, 'string');
  assert.deepEqual(decode, thrice(decode[0]));
  assert.deepEqual(unknown, thrice({ err: 'Command no_such_command not found' }));
  assert.deepEqual(answer, thrice({ ok: 1 }));
});

// The view's own path on the endpoint (its channel), as its last call over it went.
const callPath = async () => (await inPage(async (call, limit, endpoint) => {
  await call('length_of', { text: 'p'.repeat(limit + 10) });
  const sent = performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.startsWith(endpoint + '/call/'));
  return new URL(sent.pop()).pathname;
}, LIMIT, endpoint)).result;

// A POST to the endpoint from outside the page: the status, the answer and its CORS header.
const postFromOutside = (path, body, headers) => new Promise((resolve, reject) => {
  const req = httpRequest(endpoint + path, { method: 'POST', headers }, (res) => {
    let text = '';
    res.on('data', (d) => { text += d; });
    res.on('end', () => resolve({ status: res.statusCode, allow: res.headers['access-control-allow-origin'], body: JSON.parse(text) }));
  });
  req.on('error', reject);
  req.end(body);
});

test('a remote page or another program is refused: the message path with its text, the endpoint at the headers', async () => {
  const body = 'guess\n"get_app_version"\n[""]\n' + JSON.stringify({ pad: 'p'.repeat(70000) });
  const refused = { ok: false, error: 'Command get_app_version not allowed by ACL' };
  const unread = { ok: false, error: 'request refused' };
  const srv = await startRemotePage();
  const remote = `http://127.0.0.1:${srv.address().port}`;
  try {
    await s.exec(`location.href = arguments[0]`, `${remote}/`);
    await until('the remote page', async () => (await s.exec('return location.protocol').catch(() => '')).startsWith('http'), 5000);
    const r = (await s.run(`async (body, endpoint) => Promise.all([
        window.webkit.messageHandlers.corvanta.postMessage({ key: 'guess', cmd: 'get_app_version', args: '{}' })
          .then(() => 'resolved', (e) => JSON.parse(e.message)),
        // Only the app's own origin may read the endpoint's answers.
        fetch(endpoint + '/call/guess', { method: 'POST', body }).then((res) => res.text(), () => 'unreadable'),
      ])`, body, endpoint)).ok;
    assert.deepEqual(r, [refused, 'unreadable']);
  } finally {
    srv.close();
    await s.exec(`location.href = 'app://localhost/'`);
    await ready(s);
  }
  // At the view's own channel: only the origin is wrong.
  const path = await callPath();
  for (const [name, headers] of [['a remote origin', { Origin: remote }], ['no origin', {}], ['a lookalike origin', { Origin: 'app://localhost.evil' }]]) {
    const r = await postFromOutside(path, body, headers);
    assert.deepEqual(r, { status: 403, allow: 'app://localhost', body: unread }, name);
  }
  const garbled = await postFromOutside(path, 'no layout', { Origin: remote });
  assert.deepEqual(garbled.body, unread);
});

test('byte answers reach the page as the value their text gives, on both paths', async () => {
  const r = await inPage(async (call, limit, endpoint) => {
    const rows = {};
    const fetched = () => performance.getEntriesByType('resource').filter((e) => e.name.startsWith(endpoint + '/answer/')).length;
    // Under the threshold an answer stays text; from it on its bytes cross as bytes.
    for (const n of [0, 1000, 16 * 1024, 1 << 20, 10 << 20]) {
      const asText = await call('bytes_answer', { n, text: true });
      const before = fetched();
      const asBytes = await call('bytes_answer', { n });
      const byFetch = fetched() - before;
      const overBulk = await call('bytes_answer', { n, pad: 'p'.repeat(limit + 10) });
      const want = JSON.stringify(asText);
      rows[n] = { array: Array.isArray(asBytes.ok && asBytes.ok.data), message: JSON.stringify(asBytes) === want,
        bulk: JSON.stringify(overBulk) === want, length: asText.ok && asText.ok.again.length, byFetch };
    }
    return rows;
  }, LIMIT, endpoint);
  for (const [n, row] of Object.entries(r.result)) {
    const byFetch = Number(n) * 2 >= 16 * 1024 ? 1 : 0;
    assert.deepEqual(row, { array: true, message: true, bulk: true, length: Number(n), byFetch }, `${n} bytes`);
  }
});

test('large answers are fetched once from the endpoint and arrive as the value they are, at every shape', async () => {
  const r = await inPage(async (call, limit, endpoint) => {
    const fetched = () => performance.getEntriesByType('resource').filter((e) => e.name.startsWith(endpoint + '/answer/')).length;
    // The value the command makes, made here the same way.
    const tree = (top, folders, files) => {
      const leaves = Array.from({ length: files }, (_, k) => ({ children: null, name: `f${k}`, size: k }));
      const middle = Array.from({ length: folders }, (_, k) => ({ children: leaves, name: `d${k}` }));
      return Array.from({ length: top }, (_, k) => ({ children: middle, name: `t${k}` }));
    };
    const rows = {};
    for (const [name, shape] of [['small', [1, 2, 3]], ['just over the threshold', [1, 40, 40]],
      ['spread, 20 MB', [100, 10, 400]], ['one top folder, 20 MB', [1, 1000, 400]]]) {
      const [top, folders, files] = shape;
      const before = fetched();
      let settled = 0;
      const got = await window.corvantaBridge.invoke('tree_answer', { top, folders, files }).finally(() => { settled++; });
      const byFetch = fetched() - before;
      const text = JSON.stringify(got);
      const overBulk = await call('tree_answer', { top, folders, files, pad: 'p'.repeat(limit + 10) });
      await new Promise((r) => setTimeout(r, 50));
      rows[name] = { equal: text === JSON.stringify(tree(top, folders, files)), bulk: JSON.stringify(overBulk.ok) === text,
        byFetch, settled, large: text.length > limit };
    }
    return rows;
  }, LIMIT, endpoint);
  for (const [name, row] of Object.entries(r.result)) {
    assert.deepEqual(row, { equal: true, bulk: true, byFetch: row.large ? 1 : 0, settled: 1, large: row.large }, name);
  }
  assert.equal(r.result['spread, 20 MB'].large, true);
});

test('an event no listener of the page knows leaves the rest of its batch to theirs', async () => {
  const r = (await s.run(`async () => {
    const got = [];
    const un = await window.corvantaBridge.listen('heard', (e) => got.push(e.payload));
    window.__corvantaEvent([['unheard', 0], ['heard', 1], ['unheard', 2], ['heard', 3]]);
    await un();
    return got;
  }`)).ok;
  assert.deepEqual(r, [1, 3]);
});

test('a reload with a bulk call and a large answer in flight drops their answers, and the page goes on', async () => {
  await s.exec(`window.__late = {};
    const keep = (name) => (v) => { window.__late[name] = v; };
    window.corvantaBridge.invoke('answer_after', { ms: 1500, pad: 'p'.repeat(${LIMIT} * 2) }).then(keep('call'), keep('call'));
    window.corvantaBridge.invoke('text_of_size', { n: ${LIMIT} * 4, ms: 1500 }).then(keep('answer'), keep('answer'));`);
  await sleep(300);
  await s.exec('location.reload()');
  await sleep(2500);
  await ready(s);
  assert.equal(await s.exec('return window.__late === undefined'), true);
  const r = await inPage(async (call, limit) => [
    await call('text_of_size', { n: limit * 4 }).then((v) => v.ok && v.ok.length),
    await call('length_of', { text: 'y'.repeat(limit * 2) }),
  ], LIMIT);
  assert.deepEqual(r.result, [LIMIT * 4, { ok: LIMIT * 2 }]);
});

test('10,000 events reach two listeners whole and in order, in few evaluations', async () => {
  const r = (await s.run(`async () => {
    const a = [], b = [];
    let turns = 0, inTurn = false;
    let unA;
    const done = new Promise((resolve) => {
      const onB = (e) => {
        if (!inTurn) { turns++; inTurn = true; queueMicrotask(() => { inTurn = false; }); }
        b.push(e.payload);
        if (e.payload === 9999) resolve();
      };
      window.__unB = window.corvantaBridge.listen('burst', onB);
    });
    unA = await window.corvantaBridge.listen('burst', (e) => {
      a.push(e.payload);
      // Unlistened in the middle of a batch: nothing after this event.
      if (e.payload === 5000) unA();
    });
    const unB = await window.__unB;
    const unThrow = await window.corvantaBridge.listen('burst', () => { throw new Error('a listener that fails'); });
    await window.corvantaBridge.invoke('emit_burst', { event: 'burst', count: 10000 });
    await Promise.race([done, new Promise((r) => setTimeout(r, 20000))]);
    await new Promise((r) => setTimeout(r, 200));
    await unB(); await unThrow();
    const inOrder = (v) => v.every((x, i) => x === i);
    return { a: a.length, aOrder: inOrder(a), b: b.length, bOrder: inOrder(b), turns };
  }`)).ok;
  assert.deepEqual({ ...r, turns: undefined }, { a: 5001, aOrder: true, b: 10000, bOrder: true, turns: undefined });
  assert.ok(r.turns >= 1 && r.turns <= 1000, `events arrived in ${r.turns} evaluations`);
});

// One hostile request from a plain socket: the status line the program answers (none when it
// closes first) and how much of the body it took before it closed.
const hostile = (port, head, { bytes = 0, chunks = false } = {}) => new Promise((resolve) => {
  const sock = connect(port, '127.0.0.1');
  let answer = '', sent = 0;
  const block = chunks ? Buffer.concat([Buffer.from('10000\r\n'), Buffer.alloc(0x10000), Buffer.from('\r\n')]) : Buffer.alloc(1 << 16);
  const pump = () => {
    while (sent < bytes && !sock.destroyed) {
      sent += block.length;
      if (!sock.write(block)) return sock.once('drain', pump);
    }
  };
  sock.on('connect', () => { sock.write(head); pump(); });
  sock.on('data', (d) => { answer += d.toString('latin1'); });
  sock.on('error', () => {});
  sock.on('close', () => resolve({ status: Number(answer.slice(9, 12)) || 0, sent }));
  setTimeout(() => sock.destroy(), 20000);
});

const rssOf = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

// A WAV whose header says what the file holds: RIFF size and data size agree with its length.
const wavOk = (path) => {
  const fd = openSync(path, 'r');
  const h = Buffer.alloc(44);
  readSync(fd, h, 0, 44, 0);
  closeSync(fd);
  const size = statSync(path).size;
  return h.toString('latin1', 0, 4) === 'RIFF' && h.readUInt32LE(4) === size - 8 && h.readUInt32LE(40) === size - 44 && size > 44;
};

test('hostile requests to the endpoint are refused or closed unread while the page calls and a recording go on', async (t) => {
  const port = Number(new URL(endpoint).port);
  const pid = execFileSync('pgrep', ['-P', String(driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  // The page calls through the endpoint (text over the threshold) the whole time.
  await s.exec(`window.__calls = { ok: 0, failed: [] }; window.__stop = false;
    (async () => {
      while (!window.__stop) {
        await window.corvantaBridge.invoke('length_of', { text: 'y'.repeat(${LIMIT} * 2) })
          .then((n) => { if (n === ${LIMIT} * 2) window.__calls.ok++; else window.__calls.failed.push(n); },
            (e) => window.__calls.failed.push(String(e)));
        await new Promise((r) => setTimeout(r, 50));
      }
    })(); return true`);
  const recording = await inPage(async (call) => call('native_audio_start', {}));
  assert.deepEqual(recording.result, { ok: true });
  const before = rssOf(pid);
  const head = (path, headers) => `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n${headers}\r\n`;
  const rows = [
    ['4 GiB announced', head('/call/guess', 'Content-Length: 4294967296\r\n'), { bytes: 256 << 20 }, 403],
    ['1 GiB announced', head('/call/guess', 'Origin: http://example.org\r\nContent-Length: 1073741824\r\n'), { bytes: 256 << 20 }, 403],
    ['a chunked body with no end', head('/call/guess', 'Transfer-Encoding: chunked\r\n'), { bytes: 256 << 20, chunks: true }, 403],
    ['Content-Length -1', head('/call/guess', 'Content-Length: -1\r\n'), { bytes: 64 << 20 }, 400],
    ['Content-Length 2^64+1', head('/call/guess', 'Content-Length: 18446744073709551617\r\n'), { bytes: 64 << 20 }, 400],
  ];
  for (const [name, h, opts, status] of rows) {
    const r = await hostile(port, h, opts);
    assert.equal(r.status, status, name);
    assert.ok(r.sent < opts.bytes / 2, `${name}: ${r.sent} bytes taken`);
  }
  // 10,000 connections that never send, at most 500 open at once: each is closed by the program.
  let closed = 0, open = 0;
  const t0 = performance.now();
  await new Promise((resolve) => {
    let started = 0;
    const more = () => {
      while (open < 500 && started < 10000) {
        started++; open++;
        const c = connect(port, '127.0.0.1');
        c.on('error', () => {});
        c.on('close', () => { open--; closed++; if (closed === 10000) resolve(); else more(); });
      }
    };
    more();
  });
  const idleSeconds = (performance.now() - t0) / 1000;
  const grown = rssOf(pid) - before;
  await sleep(500);
  const calls = (await s.run('async () => { window.__stop = true; await new Promise((r) => setTimeout(r, 200)); return window.__calls; }')).ok;
  const stopped = await inPage(async (call) => call('native_audio_stop', {}));
  t.diagnostic(`resident memory +${(grown / 1e6).toFixed(1)} MB; 10,000 idle connections closed in ${idleSeconds} s; ` +
    `${calls.ok} page calls answered meanwhile`);
  assert.equal(closed, 10000);
  assert.ok(idleSeconds < 60, `idle connections closed in ${idleSeconds} s`);
  assert.ok(grown < 50 << 20, `resident memory grew by ${grown} bytes`);
  assert.deepEqual(calls.failed, []);
  assert.ok(calls.ok >= 5, `${calls.ok} page calls answered meanwhile`);
  assert.equal(typeof stopped.result.ok, 'string');
  assert.ok(wavOk(stopped.result.ok), 'the recording is a valid WAV');
});

// A connection that sends `text` and then nothing, at the view's own channel from the page's origin.
const openAt = (port, text) => new Promise((resolve) => {
  const c = connect(port, '127.0.0.1', () => { c.write(text); resolve(c); });
  c.on('error', () => {});
});

test('heads announcing the largest call take no memory, and bodies held midway leave room for the page\'s calls', async (t) => {
  const port = Number(new URL(endpoint).port);
  const pid = execFileSync('pgrep', ['-P', String(driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  const path = await callPath();
  const head = (length) => `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: app://localhost\r\nContent-Length: ${length}\r\n\r\n`;
  const before = rssOf(pid);
  const announced = await Promise.all([0, 1, 2, 3].map(() => openAt(port, head(256 << 20))));
  await sleep(1000);
  const grown = rssOf(pid) - before;
  announced.forEach((c) => c.destroy());
  // As many as the endpoint keeps, each in the middle of its body.
  const held = await Promise.all(Array.from({ length: 64 }, () => openAt(port, head(100000) + 'x'.repeat(1000))));
  await sleep(300);
  const calls = await inPage(async (call, limit) => {
    const out = [];
    for (let i = 0; i < 5; i++) out.push(await call('length_of', { text: 'y'.repeat(limit * 2) }));
    return out;
  }, LIMIT);
  held.forEach((c) => c.destroy());
  t.diagnostic(`four heads of 256 MiB: resident memory +${(grown / 1e6).toFixed(1)} MB`);
  assert.ok(grown < 100e6, `resident memory grew by ${grown} bytes`);
  assert.deepEqual(calls.result, Array(5).fill({ ok: LIMIT * 2 }));
});

test('a call over the endpoint that answers after the idle time is answered once and run once', async (t) => {
  const port = Number(new URL(endpoint).port);
  // Its connection lost while it runs: the page sends it again, and it is run once, answered once.
  await s.exec(`window.__lost = window.corvantaBridge.invoke('answer_after', { ms: 4000, tag: 'lost', pad: 'p'.repeat(${LIMIT} * 2) })
    .then((v) => ({ ok: v }), (e) => ({ err: e })); return true`);
  await sleep(1500);
  let killed = '';
  try {
    killed = execFileSync('ss', ['-K', '-tn', 'state', 'established', `( dport = :${port} )`], { encoding: 'utf8' });
  } catch (e) {
    killed = '';
  }
  const lost = await inPage(async (call) => ({ answer: await window.__lost, runs: await call('runs_of', { tag: 'lost' }) }));
  if (killed.includes(`:${port}`)) assert.deepEqual(lost.result, { answer: { ok: 4000 }, runs: { ok: 1 } });
  else t.diagnostic('no connection could be cut here (ss -K needs the right to): the resend is not tried');
  // Past the idle time on one connection: one request, sent when the call was.
  const r = await inPage(async (call, limit, endpoint) => {
    const since = performance.now();
    const answer = await call('answer_after', { ms: 12000, tag: 'past-idle', pad: 'p'.repeat(limit * 2) });
    // The page's requests to the endpoint meanwhile, by their resource timing.
    const sent = performance.getEntriesByType('resource').filter((e) => e.name.startsWith(endpoint + '/call/') && e.startTime >= since)
      .map((e) => ({ start: Math.round(e.startTime - since), took: Math.round(e.duration) }));
    return { answer, runs: await call('runs_of', { tag: 'past-idle' }), sent };
  }, LIMIT, endpoint);
  const { answer, runs, sent } = r.result;
  assert.deepEqual({ answer, runs }, { answer: { ok: 12000 }, runs: { ok: 1 } });
  assert.equal(sent.filter((e) => e.took >= 11000).length, 1, JSON.stringify(sent));
  assert.ok(sent.every((e) => e.start < 3000), `sent again: ${JSON.stringify(sent)}`);
});

test('a neighbour that holds connections and the body budget with the view\'s channel makes the page wait seconds at most', async (t) => {
  const port = Number(new URL(endpoint).port);
  const path = await callPath();
  const head = (length) => `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: app://localhost\r\nContent-Length: ${length}\r\n\r\n`;
  const refusedCall = 'guess\n"length_of"\n[""]\n{}';
  // As many as the endpoint keeps, each answered once (refused by the key) and then trickling a
  // body; those the endpoint closed to make room for the others are left out.
  const served = (await Promise.all(Array.from({ length: 64 }, () => new Promise((resolve) => {
    const c = connect(port, '127.0.0.1', () => c.write(head(refusedCall.length) + refusedCall));
    c.on('error', () => {});
    c.on('close', () => resolve(null));
    c.once('data', () => { c.write(head(100000)); resolve(c); });
  })))).filter((c) => c);
  t.diagnostic(`${served.length} served connections trickle`);
  assert.ok(served.length >= 32, `${served.length} served connections`);
  // The largest call trickling as the oldest body, and a filler of the rest of the budget but a MiB.
  const lead = await openAt(port, head(256 << 20) + 'x'.repeat(1 << 20));
  await sleep(200);
  const filler = await openAt(port, head(256 << 20));
  await new Promise((resolve) => filler.write(Buffer.alloc(255 << 20), resolve));
  const trickle = setInterval(() => { for (const c of [...served, lead, filler]) if (!c.destroyed) c.write('t'); }, 500);
  try {
    const r = await inPage(async (call, limit) => {
      const t0 = performance.now();
      const big = await call('length_of', { text: 'b'.repeat(2 << 20) });
      const took = performance.now() - t0;
      const more = [];
      for (let i = 0; i < 4; i++) more.push(await call('length_of', { text: 'y'.repeat(limit * 2) }));
      return { big, took, more };
    }, LIMIT);
    t.diagnostic(`the 2 MiB call answered in ${Math.round(r.result.took)} ms`);
    assert.deepEqual(r.result.big, { ok: 2 << 20 });
    assert.ok(r.result.took < 8000, `the 2 MiB call took ${r.result.took} ms`);
    assert.deepEqual(r.result.more, Array(4).fill({ ok: LIMIT * 2 }));
  } finally {
    clearInterval(trickle);
    for (const c of [...served, lead, filler]) c.destroy();
  }
});

test('a flood of one-byte connections from a process with no secret fails none of the page\'s calls', async (t) => {
  const port = Number(new URL(endpoint).port);
  let stop = false, opened = 0;
  const held = [];
  const flood = async () => {
    while (!stop) {
      await new Promise((resolve) => {
        const c = connect(port, '127.0.0.1', () => { c.write('P'); resolve(); });
        c.on('error', resolve);
        setTimeout(resolve, 1000);
        held.push(c);
        opened++;
        if (held.length > 200) held.shift().destroy();
      });
    }
  };
  const floods = [flood(), flood()];
  try {
    const r = await inPage(async (call, limit) => {
      const failed = [];
      let answered = 0;
      const until = performance.now() + 8000;
      while (performance.now() < until) {
        const burst = await Promise.all(Array.from({ length: 8 }, () => call('length_of', { text: 'y'.repeat(limit * 2) })));
        for (const b of burst) if (b.ok === limit * 2) answered++; else failed.push(b);
      }
      return { answered, failed };
    }, LIMIT);
    t.diagnostic(`${r.result.answered} page calls answered among ${opened} connections of the flood`);
    assert.deepEqual(r.result.failed, []);
    assert.ok(r.result.answered >= 16, `${r.result.answered} page calls answered`);
  } finally {
    stop = true;
    await Promise.all(floods);
    held.forEach((c) => c.destroy());
  }
  assert.ok(opened > 256, `the flood opened ${opened} connections`);
});
