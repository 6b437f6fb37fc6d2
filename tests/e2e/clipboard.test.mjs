// The real program on the test desktop: the page puts a transcript on the clipboard and reads
// it back, and asks whether the microphone may be used.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { openSession, closeSession } from './harness.mjs';

let driver;
let s;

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
