// The bridge's two paths in the real program: calls over the threshold travel as request bodies
// to the app's scheme, with the message path's checks and texts; events reach the page in batches.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, closeSession, ready, sleep, startRemotePage, until } from './harness.mjs';

const LIMIT = 64 * 1024;  // the bridge's threshold, in characters of argument text
let driver;
let s;

before(async () => ({ driver, s } = await openSession({ binary: process.env.CORVANTA_HOSTED_BIN })));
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

test('refusals and errors read the same on both paths', async () => {
  const r = await inPage(async (call, limit) => {
    const pad = 'p'.repeat(limit + 10);
    const raw = (cmd, args) => Promise.all([
      window.webkit.messageHandlers.corvanta.postMessage({ key: 'guess', cmd, args: JSON.stringify(args) })
        .then(() => 'resolved', (e) => JSON.parse(e.message)),
      fetch('app://localhost/.bridge/call', { method: 'POST', body: 'guess\n' + JSON.stringify(cmd) + '\n' + JSON.stringify(args) })
        .then((res) => res.json()),
    ]);
    let deep = 1;
    for (let i = 0; i < 128; i++) deep = [deep];
    const both = (c, a) => Promise.all([call(c, a), call(c, { ...a, pad })]);
    return {
      key: await raw('logout', { pad }),
      acl: await both('plugin:window|set_size', {}),
      depth: await both('logout', { deep }),
      decode: await both('set_always_on_top', { alwaysOnTop: 'true' }),
      unknown: await both('no_such_command', {}),
      answer: await both('answer_after', { ms: 1 }),
    };
  }, LIMIT);
  const { key, acl, depth, decode, unknown, answer } = r.result;
  assert.deepEqual(key, [{ ok: false, error: 'Command logout not allowed by ACL' }, { ok: false, error: 'Command logout not allowed by ACL' }]);
  assert.deepEqual(acl, [{ err: 'Command plugin:window|set_size not allowed by ACL' }, { err: 'Command plugin:window|set_size not allowed by ACL' }]);
  assert.deepEqual(depth, [{ err: 'invalid args: nesting deeper than 128 levels' }, { err: 'invalid args: nesting deeper than 128 levels' }]);
  assert.equal(typeof decode[0].err, 'string');
  assert.deepEqual(decode[1], decode[0]);
  assert.deepEqual(unknown, [{ err: 'Command no_such_command not found' }, { err: 'Command no_such_command not found' }]);
  assert.deepEqual(answer, [{ ok: 1 }, { ok: 1 }]);
});

test('a remote page is refused on the bulk path with the message path\'s text', async () => {
  const srv = await startRemotePage();
  try {
    await s.exec(`location.href = arguments[0]`, `http://127.0.0.1:${srv.address().port}/`);
    await until('the remote page', async () => (await s.exec('return location.protocol').catch(() => '')).startsWith('http'), 5000);
    const r = (await s.run(`async () => {
      const body = 'guess\\n"get_app_version"\\n' + JSON.stringify({ pad: 'p'.repeat(70000) });
      return Promise.all([
        window.webkit.messageHandlers.corvanta.postMessage({ key: 'guess', cmd: 'get_app_version', args: '{}' })
          .then(() => 'resolved', (e) => JSON.parse(e.message)),
        fetch('app://localhost/.bridge/call', { method: 'POST', body }).then((res) => res.json(), (e) => 'failed: ' + e.message),
      ]);
    }`)).ok;
    const refused = { ok: false, error: 'Command get_app_version not allowed by ACL' };
    assert.deepEqual(r, [refused, refused]);
  } finally {
    srv.close();
    await s.exec(`location.href = 'app://localhost/'`);
    await ready(s);
  }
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
