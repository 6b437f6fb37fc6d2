// The real program under Xvfb: the page keeps a prompt sealed under this machine's own
// identifier, and reads the customer configuration, with the data folder in a scratch folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeSession, startDriver, newSession, ready } from './harness.mjs';

const data = mkdtempSync(join(tmpdir(), 'corvanta-e2e-store-'));
const folder = join(data, 'com.corvanta.assistant');
const promptFile = join(folder, 'transcription-prompt.enc');
let driver;
let s;

before(async () => {
  driver = await startDriver({ XDG_DATA_HOME: data });
  s = await newSession(driver);
  await ready(s);
});
after(async () => {
  await closeSession(driver, s);
  rmSync(data, { recursive: true, force: true });
});

test('a prompt is set, read back and deleted', async () => {
  const prompt = 'Meeting notes: café ✓';
  assert.deepEqual(await s.invoke('transcription_prompt_set', { prompt }),
    { ok: { success: true, message: 'Transcription prompt saved successfully' } });
  const st = statSync(promptFile);
  assert.equal(st.size, Buffer.byteLength(prompt) + 28);
  assert.equal(st.mode & 0o777, 0o600);
  assert.deepEqual(await s.invoke('transcription_prompt_get', {}), { ok: prompt });
  assert.deepEqual(await s.invoke('transcription_prompt_delete', {}),
    { ok: { success: true, message: 'Transcription prompt deleted successfully' } });
  assert.equal(existsSync(promptFile), false);
  assert.deepEqual(await s.invoke('transcription_prompt_get', {}), { ok: null });
});

test('the default configuration reaches the page with its keys in order', async () => {
  const text = (await s.run("() => window.corvantaBridge.invoke('get_config').then(JSON.stringify)")).ok;
  assert.equal(text, '{"customer":"default","features":{"meetings":true,"screenshots":true,"transcription":true},'
    + '"ui":{"language":"en","theme":"light"}}');
});
