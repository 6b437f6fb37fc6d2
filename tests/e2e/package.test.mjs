// The Debian package: its files pass the desktop's validators and lintian; installed (as root)
// it runs from /usr/bin, handles the sign-in scheme, and a purge leaves none of its files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDriver, newSession, ready, closeSession, sleep } from './harness.mjs';

const DEB = process.env.CORVANTA_DEB;
const BUILD = process.env.CORVANTA_BUILD;
const ROOT = process.getuid() === 0;
const INSTALLED = '/usr/bin/corvanta';

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...opts });
  return { code: r.status, out: `${r.stdout ?? ''}${r.stderr ?? ''}`, stdout: r.stdout ?? '' };
}
const installed = () => run('dpkg-query', ['-W', '-f', '${Status}', 'corvanta']).stdout.includes('ok installed');
const purge = () => run('apt-get', ['-o', 'DPkg::Lock::Timeout=600', 'purge', '-y', 'corvanta']);

// Private user folders, so no launcher or default of the user's takes part.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvanta-package-'));
const userEnv = {
  ...process.env,
  XDG_CONFIG_HOME: path.join(home, 'config'),
  XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CACHE_HOME: path.join(home, 'cache'),
};

let files = [];

before(() => {
  assert.ok(DEB && fs.existsSync(DEB), `no package at ${DEB}`);
  if (!ROOT) return;
  if (installed()) purge();  // left by an interrupted run
  const dir = path.dirname(DEB);
  // apt takes the package's folder as its archive folder, so nothing is looked up or fetched.
  const r = run('apt-get', ['-o', 'DPkg::Lock::Timeout=600', 'install', '-y', '--no-download',
    '-o', `Dir::Cache::Archives=${dir}/`, `./${path.basename(DEB)}`], { cwd: dir });
  assert.equal(r.code, 0, r.out);
  files = run('dpkg-query', ['-L', 'corvanta']).stdout.split('\n').filter((f) => f && fs.statSync(f).isFile());
});

after(() => {
  if (!ROOT) return;
  // Also after a failure: the machine keeps nothing of the package.
  if (installed()) {
    const r = purge();
    assert.equal(r.code, 0, r.out);
  }
  const left = files.filter((f) => fs.existsSync(f));
  assert.deepEqual(left, [], 'files left after the purge');
  assert.ok(!installed());
});

test('the launcher, the metadata and the package pass their validators', () => {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'corvanta-deb-'));
  execFileSync('dpkg-deb', ['-x', DEB, tree]);
  const desktop = run('desktop-file-validate', [path.join(tree, 'usr/share/applications/com.corvanta.assistant.desktop')]);
  assert.deepEqual([desktop.code, desktop.out], [0, '']);
  const meta = run('appstreamcli', ['validate', '--no-net', path.join(tree, 'usr/share/metainfo/com.corvanta.assistant.metainfo.xml')]);
  assert.equal(meta.code, 0, meta.out);
  assert.equal(meta.out.trim(), '✔ Validation was successful.');
  const lint = run('lintian', ['--fail-on', 'error,warning', DEB]);
  assert.equal(lint.code, 0, lint.out);
  assert.deepEqual(lint.out.split('\n').filter((l) => /^[EW]: /.test(l)), []);
  // The packaged executable is stripped; the build tree's is not.
  assert.doesNotMatch(run('file', [path.join(tree, 'usr/bin/corvanta')]).out, /not stripped/);
  fs.rmSync(tree, { recursive: true, force: true });
});

async function withSession(binary, fn) {
  const driver = await startDriver(userEnv);
  let s;
  try {
    s = await newSession(driver, { binary });
    await ready(s);
    await fn(s);
  } finally {
    await closeSession(driver, s);
  }
}

test('the build tree\'s program names the NSIS installer as its package type', async () => {
  await withSession(path.join(BUILD, 'corvanta'), async (s) => {
    assert.deepEqual(await s.invoke('plugin:app|bundle_type', {}), { ok: 'nsis' });
  });
});

test('installed, the program shows its interface, is a .deb and takes sign-in returns', { skip: !ROOT && 'needs root' }, async () => {
  assert.ok(fs.existsSync(INSTALLED));
  const handler = run('xdg-mime', ['query', 'default', 'x-scheme-handler/corvanta'], { env: userEnv });
  assert.equal(handler.stdout.trim(), 'com.corvanta.assistant.desktop', handler.out);

  await withSession(INSTALLED, async (s) => {
    assert.deepEqual(await s.invoke('plugin:app|bundle_type', {}), { ok: 'deb' });
    // Mounted: the home view with its navigation and the dictation section.
    let mounted = false;
    for (let i = 0; i < 400 && !mounted; i++) {
      mounted = await s.exec(`const root = document.getElementById("root");
        return !!root.querySelector('nav[aria-label="Main"]') && root.innerText.includes("Ready to dictate.")`);
      if (!mounted) await sleep(25);
    }
    assert.ok(mounted, 'the interface did not mount');
    await sleep(300);  // one paint after the last change
    fs.writeFileSync(path.join(BUILD, 'package-installed.png'), await s.screenshot());

    await s.run(`async () => {
      window.__got = [];
      await window.corvantaBridge.listen('oauth-callback', (e) => window.__got.push(e.payload));
    }`);
    const open = run('gio', ['open', 'corvanta://oauth/callback?code=from-gio&state=s42'], { env: userEnv, timeout: 15000 });
    assert.equal(open.code, 0, open.out);
    const got = await s.run(`async () => {
      for (let i = 0; i < 400 && window.__got.length === 0; i++) await new Promise((r) => setTimeout(r, 25));
      return window.__got;
    }`);
    assert.deepEqual(got.ok, [{ code: 'from-gio', state: 's42' }]);
  });
});
