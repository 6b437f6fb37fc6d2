// Failures planted in the real program, read in each view's alert: in words, with the next step,
// the core's own text folded away. Signed out, no transcription key, no browser or file manager,
// no settings programs, the chat service refusing and then gone. And the meeting-mode switch,
// whose refused argument the page used to drop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeSession, startService, until } from './harness.mjs';
import { openViews, viewHelpers } from './ui-support.mjs';

const PORT = Number(process.env.CORVANTA_E2E_PORT);
if (!PORT) throw new Error('CORVANTA_E2E_PORT is not set');
const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');

let driver;
let s;
let dir;
let chatServer = null;
let chatReply = { status: 401, body: '{"error":{"message":"bad key"}}' };
const { go, pageText, waitText, click, clickAndPick, shot } = viewHelpers(() => s, SHOTS);

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ui-failures-'));
  mkdirSync(SHOTS, { recursive: true });
  chatServer = await startService((req, res) => {
    res.writeHead(chatReply.status, { 'Content-Type': 'application/json' });
    res.end(chatReply.body);
  }, PORT + 2);
  // Nothing serves the model host: a download finds no server there.
  ({ driver, s } = await openViews(dir, { WHISPER_API_KEY: undefined, OPENAI_API_KEY: 'chat-key' }));
});

after(async () => {
  await closeSession(driver, s);
  chatServer?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The visible text of the alert in the section of that title, once there is one.
async function alertIn(title) {
  const text = await until(() => s.exec(`const sec = [...document.querySelectorAll('.cv-section')]
    .find((e) => e.querySelector('h2')?.textContent === arguments[0]);
    return sec?.querySelector('[role=alert]')?.innerText ?? null`, title));
  assert.ok(text, `no alert in ${title}:\n${await pageText()}`);
  return text;
}

// Words a person reads, and none of the raw reply.
function inWords(text, ...words) {
  for (const w of words) assert.ok(text.includes(w), `"${w}" missing from:\n${text}`);
  assert.ok(!text.includes('{"error"'), `raw reply shown:\n${text}`);
}

test('signed out: dictation says it needs sign-in before recording, and a transcription says so when it fails', async () => {
  await go('#/');
  await waitText('Dictation needs sign-in');
  await shot('failure-dictation-hint');
  const wav = join(dir, 'upload.wav');
  execFileSync('espeak-ng', ['-w', wav, 'Hello.']);
  await s.type(await s.find('input[type=file]'), wav);
  const alert = await alertIn('Recorder');
  inWords(alert, 'Transcription needs sign-in.', 'Sign in, then try again.', 'Go to Account', 'Full error text');
  assert.ok(!alert.includes('WHISPER_API_KEY'), alert);
  // The core's own text is one click away.
  await s.click(await s.byName('summary', 'Full error text'));
  assert.ok((await alertIn('Recorder')).includes('No auth_token provided and WHISPER_API_KEY not set'));
  await shot('failure-dictation');
  await s.click(await s.byName('a', 'Go to Account'));
  assert.ok(await until(async () => (await s.exec('return location.hash')) === '#/signin'), 'the link did not lead to Account');
});

test('the chat service: a refused key and then no service, in words with the next step', async () => {
  await go('#/screen');
  await click('Capture screen');
  assert.ok(await until(() => s.exec('return !!document.querySelector(".cv-shot img")')), 'no capture');
  chatReply = { status: 401, body: '{"error":{"message":"bad key"}}' };
  await click('Analyze screenshot');
  inWords(await alertIn('Screen'), 'The AI service did not accept the request: bad key.', 'OPENAI_API_KEY');
  assert.ok(!(await pageText()).includes('{"error"'));
  await shot('failure-screen');

  await new Promise((r) => chatServer.close(r));
  chatServer = null;
  await click('Analyze screenshot');
  assert.ok(await until(async () => (await alertIn('Screen')).includes('could not be reached')), await pageText());
  inWords(await alertIn('Screen'), 'The AI service could not be reached.', 'Check the network connection');
  await s.type(await s.find('textarea'), 'We talked.');
  await click('Summarize');
  inWords(await alertIn('Transcript summary'), 'The AI service could not be reached.', 'Check the network connection');
});

test('each planted failure shows in its view\'s alert', async () => {
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'unwatchable-')));
  // A folder below it whose path is too long to watch: the tree reads, the watch fails.
  let deep = join(root, 'deep');
  while (deep.length < 4200) deep = join(deep, 'f'.repeat(240));
  execFileSync('mkdir', ['-p', deep]);
  writeFileSync(join(root, 'a.txt'), 'plain');
  const cases = [
    ['#/settings', 'Microphone', () => click('Open sound settings'), ['The sound settings could not be opened.', 'desktop']],
    ['#/settings', 'Speech model', async () => {
      await s.exec(`const sel = [...document.querySelectorAll('select')].find((x) => [...x.options].some((o) => o.value === 'tiny'));
        sel.value = 'tiny'; sel.dispatchEvent(new Event('change', { bubbles: true }));`);
      await click('Download model');
    }, ['The model server could not be reached.', 'Check the network connection']],
    ['#/settings', 'Provider key', async () => {
      await s.type(await s.find('input[type=password]'), 'sk-not-a-provider-key');
      await click('Store key');
    }, ['This is not a provider key: a provider key starts with', 'Check the key']],
    ['#/screen', 'Screen', async () => {
      await click('Capture screen');
      assert.ok(await until(() => s.exec('return !!document.querySelector(".cv-shot img")')), 'no capture');
      await click('Save screenshot');
      await click('Show folder');
    }, ['The folder could not be shown', 'file manager']],
    ['#/signin', null, () => click('Sign in with your account provider'), ['The web browser could not be opened.']],
    ['#/meeting', 'Overlay', () => click('Move overlay up'), ['No overlay is open.', 'Open the overlay first.']],
    ['#/files', 'Folder', () => clickAndPick('Choose folder', root), ['will not show up by themselves', 'Choose the folder again']],
  ];
  try {
    for (const [hash, section, act, words] of cases) {
      await go(hash);
      await act();
      const text = section ? await alertIn(section)
        : await until(() => s.exec('return document.querySelector(".cv-view [role=alert]")?.innerText ?? null'));
      assert.ok(text, `${hash}: no alert`);
      inWords(text, ...words);
      if (hash === '#/settings' && section === 'Microphone') await shot('failure-settings');
      if (section === 'Provider key') {
        // The refused key stays to be mended, and the words name no service the program shows nowhere else.
        assert.equal(await s.exec('return document.querySelector("input[type=password]").value'), 'sk-not-a-provider-key');
        assert.ok(!text.split('Full error text')[0].includes('Grok'), text);
      }
      if (hash === '#/signin') {
        assert.ok(!(await pageText()).includes('Waiting for your account provider'), 'still waiting for a browser that never opened');
        await shot('failure-account');
      }
      if (hash === '#/meeting') await shot('failure-meeting');
      if (hash === '#/files') {
        assert.ok(await until(() => s.exec('return [...document.querySelectorAll("[role=tree] button")].some((b) => b.textContent === "a.txt")')),
          'the tree was not shown');
        await shot('failure-files');
      }
    }
  } finally {
    execFileSync('rm', ['-rf', root]);
  }
});

test('the meeting-mode switch sends what the command reads, and its state comes back after a reload', async () => {
  await go('#/meeting');
  const sw = () => s.find('[role=switch][aria-label="Meeting mode"]');
  const mode = async () => (await s.invoke('get_meeting_status', {})).ok.meeting_mode;
  assert.equal(await mode(), false);
  await s.click(await sw());
  assert.ok(await until(async () => (await mode()) === true), 'meeting mode did not turn on');
  assert.equal(await s.attr(await sw(), 'aria-checked'), 'true');
  assert.equal(await s.exec('return document.querySelector(".cv-meeting > [role=alert]")'), null);
  await s.exec('window.__old = true; location.reload()');
  assert.ok(await until(() => s.exec('return !window.__old && !!document.querySelector(".cv-meeting")')), 'the reload never finished');
  assert.ok(await until(async () => (await s.attr(await sw(), 'aria-checked')) === 'true'), 'the switch came back off');
  await s.click(await sw());
  assert.ok(await until(async () => (await mode()) === false), 'meeting mode did not turn off');
});
