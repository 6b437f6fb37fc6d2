// The files view in the real program through WebDriver: the folder from the dialog, the tree,
// the preview, changes in the folder, a folder that cannot be read, and the folder kept while
// other views are shown. The program runs without root's reach past file modes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSession, closeSession, until, untilOrNot } from './harness.mjs';
import { viewHelpers } from './ui-support.mjs';

const SHOTS = join(process.env.CORVANTA_BUILD ?? tmpdir(), 'e2e-screenshots');
const IMG = '<img src=x onerror="window.__pwned=1">';
let driver;
let s;
const TOP = 'return [...document.querySelectorAll("[role=tree] [aria-level=\'1\'] > button")].map((b) => b.textContent)';
const PNG = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
  '1f15c4890000000d49444154789c63f8cfc0f01f0005000201a5f8e1e30000000049454e44ae426082', 'hex');
const { go, waitText, click, clickAndPick, shot, pwned, pageText } = viewHelpers(() => s, SHOTS);
const top = () => s.exec(TOP);
// The top entries once the tree shows them (the folder's name shows before its entries).
const shownTop = async () => { let t = []; await untilOrNot(async () => (t = await top()).length > 0, 10000); return t; };

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  ({ driver, s } = await openSession(undefined, { asUser: true }));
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
    assert.deepEqual(await shownTop(), ['▸ zeta', `${IMG}.txt`, 'a.txt']);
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


test('files: a folder that cannot be read after one that can, no preview for a PNG, sizes, kept across views', async () => {
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'files-view-')));
  const open = join(root, 'open');
  const closed = join(root, 'closed');
  try {
    mkdirSync(open);
    mkdirSync(closed);
    writeFileSync(join(open, 'dot.png'), PNG);
    writeFileSync(join(open, 'big.log'), Buffer.alloc(3_000_000, 97));
    writeFileSync(join(closed, 'secret.txt'), 'x');
    chmodSync(closed, 0);
    await go('#/files');
    await clickAndPick('Choose folder', open);
    await waitText(open);
    assert.deepEqual(await shownTop(), ['big.log', 'dot.png']);
    await waitText('3.0 MB');
    await click('dot.png');
    await waitText('No preview for this kind of file');
    assert.doesNotMatch(await pageText(), /UTF-8/);
    await click('big.log');
    await waitText('This file is too large to preview (3.0 MB; files up to 1 MB are shown).');

    await clickAndPick('Choose folder', closed);
    await waitText(`You have no permission to open the folder ${closed}.`);
    const text = await pageText();
    assert.doesNotMatch(text, /os error|Permission denied/);
    assert.ok(text.includes(closed));
    assert.deepEqual(await top(), [], 'the tree of the folder before is still shown');
    await shot('files-closed');

    // The folder outlives a visit to another view.
    await clickAndPick('Choose folder', open);
    await waitText('dot.png');
    await go('#/settings');
    await go('#/files');
    await waitText(open);
    assert.deepEqual(await shownTop(), ['big.log', 'dot.png']);
  } finally {
    chmodSync(closed, 0o755);
    rmSync(root, { recursive: true, force: true });
  }
});

test('files: links are listed as links and never followed; a slow preview shows its row reading', async () => {
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'files-links-')));
  const proj = join(root, 'proj');
  try {
    mkdirSync(join(root, 'outside'), { recursive: true });
    writeFileSync(join(root, 'outside', 'far.txt'), 'far');
    mkdirSync(proj);
    writeFileSync(join(proj, 'notes.txt'), 'the notes');
    writeFileSync(join(proj, 'big.txt'), 'a line of text that repeats\n'.repeat(10_400));  // 291 KB
    symlinkSync(join(root, 'outside'), join(proj, 'docs'));   // leaves the project folder
    symlinkSync(proj, join(proj, 'loop'));                    // followed, it would never end
    symlinkSync(join(proj, 'notes.txt'), join(proj, 'alias.txt'));
    symlinkSync(join(root, 'gone'), join(proj, 'dangling'));
    await go('#/files');
    await clickAndPick('Choose folder', proj);
    await waitText(proj);
    assert.deepEqual(await shownTop(), ['alias.txt', 'big.txt', 'dangling', 'docs', 'loop', 'notes.txt']);
    const hints = await s.exec('return Object.fromEntries([...document.querySelectorAll("[role=treeitem]")].map((r) => [r.querySelector("button").textContent, r.querySelector(".cv-hint").textContent.trim()]))');
    assert.deepEqual(hints, { 'alias.txt': 'link', 'big.txt': '291 KB', dangling: 'link', docs: 'link', loop: 'link', 'notes.txt': '9 bytes' });
    await click('docs');
    await waitText('This is a link to a folder. Links are not followed in this list');
    assert.doesNotMatch(await pageText(), /Path is a directory|far\.txt/);
    await shot('files-link-to-folder');
    await click('loop');
    await waitText('This is a link to a folder.');
    await click('dangling');
    await waitText('This is a link to something that is no longer there.');
    await click('alias.txt');
    assert.ok(await until(async () => (await s.exec('return document.querySelector("[aria-label=\\"File content\\"]")?.textContent ?? null')) === 'the notes'),
      'a link to a file previews the file');
    // The row clicked says it is being read until the preview is there.
    await s.exec(`window.__busyRows = [];
      new MutationObserver(() => { for (const r of document.querySelectorAll('[role=treeitem][aria-busy=true]')) window.__busyRows.push(r.querySelector('.cv-hint').textContent.trim()); })
        .observe(document.querySelector('[role=tree]'), { subtree: true, childList: true, attributes: true });
      return true`);
    await click('big.txt');
    assert.ok(await until(async () => ((await s.exec('return document.querySelector("[aria-label=\\"File content\\"]")?.textContent.length ?? 0')) > 290_000), 20000), 'no preview');
    assert.ok((await s.exec('return window.__busyRows')).includes('reading…'), 'the row never said it was being read');
    assert.equal(await s.exec('return document.querySelectorAll("[role=treeitem][aria-busy=true]").length'), 0);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
