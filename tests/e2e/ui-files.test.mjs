// The files view in the real program through WebDriver: the folder from the dialog, the tree,
// the preview, and changes in the folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, closeSession, until } from './harness.mjs';
import { viewHelpers } from './ui-support.mjs';

const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');
const IMG = '<img src=x onerror="window.__pwned=1">';
let driver;
let s;
const { go, waitText, click, clickAndPick, shot, pwned } = viewHelpers(() => s, SHOTS);

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  ({ driver, s } = await openSession());
  await s.implicitWait(5000);
  await until('the navigation', () => s.exec('return !!document.querySelector(".cv-nav")'));
});
after(() => closeSession(driver, s));

test('files: folders first, a hostile name shown literally, deeper folders, file-changed', async () => {
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'files-view-')));
  try {
    writeFileSync(join(root, 'a.txt'), 'plain');
    writeFileSync(join(root, `${IMG}.txt`), IMG);
    mkdirSync(join(root, 'zeta', 'l2', 'l3'), { recursive: true });
    writeFileSync(join(root, 'zeta', 'l2', 'l3', 'deep.txt'), 'deep');
    await go('#/files');
    await clickAndPick('Choose folder', root);
    await waitText(root);
    const top = () => s.exec('return [...document.querySelectorAll("[role=tree] > li > button")].map((b) => b.textContent)');
    assert.deepEqual(await top(), ['▸ zeta', `${IMG}.txt`, 'a.txt']);
    await click(`${IMG}.txt`);
    assert.ok(await until(async () => (await s.exec('return document.querySelector("[aria-label=\\"File content\\"]")?.textContent ?? null')) === IMG),
      'the preview never showed the content');
    assert.equal(await pwned(), null);
    await click('▸ zeta');
    await click('▸ l2');
    await click('▸ l3');  // read by a call of its own
    await s.byName('button', 'deep.txt');
    await shot('files');
    writeFileSync(join(root, 'new.txt'), 'fresh');
    // No click: the folder is watched, and the change brings the file in.
    assert.ok(await until(async () => (await top()).includes('new.txt'), 10000), 'a file made outside never showed up');
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

