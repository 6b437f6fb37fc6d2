// A dictation whose upload fails is kept: the Dictation view offers Try again and Discard for
// it, also after a reload, against a loopback service that fails first and then works.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeSession, sleep, startService, until } from './harness.mjs';
import { openViews, viewHelpers } from './ui-support.mjs';

const PORT = Number(process.env.CORVANTA_E2E_PORT);
if (!PORT) throw new Error('CORVANTA_E2E_PORT is not set');
const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');

let driver;
let s;
let dir;
let service = null;
let failing = true;
const uploads = [];
const { go, pageText, waitText, click, shot } = viewHelpers(() => s, SHOTS);

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ui-dictation-'));
  mkdirSync(SHOTS, { recursive: true });
  service = await startService((req, res, body) => {
    uploads.push({ failing, bytes: body.length });
    if (failing) {
      res.writeHead(503, { 'Content-Type': 'text/plain' });
      res.end('service down');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ text: 'sent again', processed_text: 'Sent again.' }));
  }, PORT);
  ({ driver, s } = await openViews(dir, { WHISPER_API_URL: undefined, WHISPER_API_KEY: 'test-key' }));
});

after(async () => {
  await closeSession(driver, s);
  service?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function keptFolder() {
  const r = await s.invoke('get_app_data_dir', {});
  assert.ok(r.ok, JSON.stringify(r));
  return join(r.ok, 'dictation');
}
const keptFiles = (folder) => (existsSync(folder) ? readdirSync(folder).filter((n) => n.endsWith('.wav')) : []);

// One push-to-talk round that the service refuses.
async function failedDictation() {
  failing = true;
  const before = uploads.length;
  await go('#/');
  await click('Start dictation');
  await waitText('Hearing speech');  // the virtual microphone has delivered a frame
  await sleep(500);
  await click('Stop dictation');
  await waitText('Dictation of ');
  assert.equal(uploads.length, before + 1);
}

test('a failed dictation is kept; Try again transcribes it and deletes the file', async () => {
  const folder = await keptFolder();
  await failedDictation();
  assert.ok((await pageText()).includes('Dictation failed.'));
  const files = keptFiles(folder);
  assert.equal(files.length, 1, `kept: ${files}`);
  assert.equal(statSync(folder).mode & 0o777, 0o700);
  assert.equal(statSync(join(folder, files[0])).mode & 0o777, 0o600);
  await shot('dictation-kept');

  // A reload (as after a restart) still offers it.
  await s.exec('location.reload()');
  await waitText('Dictation of ');

  failing = false;
  await click('Try again');
  await waitText('Sent again.');
  assert.ok(await until(() => !keptFiles(folder).length), 'the kept file is still there');
  assert.ok(await until(async () => !(await pageText()).includes('Dictation of ')), 'still offered');
  assert.equal(uploads.at(-1).failing, false);
});

test('Discard deletes the kept dictation', async () => {
  const folder = await keptFolder();
  await failedDictation();
  assert.equal(keptFiles(folder).length, 1);
  const sent = uploads.length;
  await click('Discard');
  assert.ok(await until(() => !keptFiles(folder).length), 'the kept file is still there');
  assert.ok(await until(async () => !(await pageText()).includes('Dictation of ')), 'still offered');
  assert.equal(uploads.length, sent, 'Discard sends nothing');
});
