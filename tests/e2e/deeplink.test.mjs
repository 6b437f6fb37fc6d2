// Sign-in returns reach the running instance: a second launch forwards its URL and exits.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { openSession, closeSession, searchWindows, BIN } from './harness.mjs';

let driver;
let s;

before(async () => ({ driver, s } = await openSession()));
after(() => closeSession(driver, s));

function launch(args) {
  return new Promise((resolve) => {
    const started = performance.now();
    const p = spawn(BIN, args, { stdio: 'ignore', env: { ...process.env } });
    const timer = setTimeout(() => p.kill('SIGKILL'), 15000);
    p.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, ms: performance.now() - started }); });
  });
}

test('a second launch with a sign-in URL relays code and state to the first page', async () => {
  await s.run(`async () => {
    window.__got = [];
    await window.corvantaBridge.listen('oauth-callback', (e) => window.__got.push(JSON.stringify(e.payload)));
  }`);
  const second = await launch(['corvanta://oauth/callback?code=a+b%2B&state=xyz%C3%A9']);
  assert.equal(second.code, 0);
  assert.ok(second.ms < 10000, `second launch took ${second.ms} ms`);
  const got = await s.run(`async () => {
    for (let i = 0; i < 200 && window.__got.length === 0; i++) await new Promise((r) => setTimeout(r, 25));
    return window.__got;
  }`);
  assert.deepEqual(got.ok, ['{"code":"a b+","state":"xyzé"}']);
  const current = await s.invoke('plugin:deep-link|get_current', {});
  assert.deepEqual(current, { ok: ['corvanta://oauth/callback?code=a+b%2B&state=xyz%C3%A9'] });
  // The second launch opened no window of its own: one main window on the display.
  const ids = searchWindows('--onlyvisible', '--name', '^Corvanta AI$');
  assert.equal(ids.length, 1);
});
