// Self-update end to end on Linux: scripts/release.sh (what `./run release` runs) packs and signs
// version N+1 (build/tessaly_next) with the build tree's throwaway test key, a loopback HTTP server
// serves its manifest and archive, and version N (build/tessaly_testkey, trusting that key),
// installed in a fake HOME's ~/.local/share/tessaly, runs `--update`. The relaunched program must
// be N+1: it asks for the manifest as tessaly/N+1, and the installed executable says N+1.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync,
  writeFileSync,
} from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { TESSALY_BIN } from './lib/server.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = path.dirname(TESSALY_BIN);
const OLD_BIN = path.join(BUILD, 'tessaly_testkey');
const NEXT_BIN = path.join(BUILD, 'tessaly_next');
const TEST_KEY = path.join(BUILD, 'update-test-key', 'key.pem');
// The application's module, which the release carries beside the executable (in a build with
// the application).
const MODULE = path.join(BUILD, 'libtessaly-app.so');
const HAS_APP = existsSync(MODULE);
const INSTALLED_FILES = [...(HAS_APP ? ['libtessaly-app.so'] : []), 'tessaly', 'tessaly-install.json'];
const ready = [OLD_BIN, NEXT_BIN, TEST_KEY].every((p) => existsSync(p));

let tmp, server, base;
const requests = []; // {path, agent}
const routes = new Map(); // url path -> Buffer
const stalls = new Set(); // url paths answered with a first piece of a long body, then nothing
const stalled = []; // their responses, ended after the tests

before(async () => {
  if (!ready) return;
  tmp = mkdtempSync(path.join(os.tmpdir(), 'tessaly-e2e-update-'));
  server = http.createServer((req, res) => {
    requests.push({ path: req.url, agent: req.headers['user-agent'] ?? '' });
    if (stalls.has(req.url)) {
      res.writeHead(200, { 'Content-Length': 50 << 20 });
      res.write(Buffer.alloc(256 << 10, 'z'));
      stalled.push(res);
      return;
    }
    const body = routes.get(req.url);
    res.writeHead(body ? 200 : 404, { 'Content-Length': body ? body.length : 0 });
    res.end(body ?? '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(() => {
  for (const res of stalled) res.destroy();
  server?.close();
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

function versionOf(bin) {
  const r = spawnSync(bin, ['--version'], { encoding: 'utf8', timeout: 30_000 });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim().replace(/^tessaly /, '');
}

/** Runs bin without blocking: the HTTP server above answers from this same process. */
function run(bin, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'], timeout: 120_000 });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });
}

/**
 * Installs version N (bin) into installDir as an installed app: the executable, a module whose
 * bytes differ from the build's (so that the update's module can be told from it) and the marker.
 */
function installOld(installDir, bin, version) {
  mkdirSync(installDir, { recursive: true });
  copyFileSync(bin, path.join(installDir, 'tessaly'));
  chmodSync(path.join(installDir, 'tessaly'), 0o755);
  if (HAS_APP) {
    writeFileSync(path.join(installDir, 'libtessaly-app.so'),
      Buffer.concat([readFileSync(MODULE), Buffer.from('older module')]));
  }
  writeFileSync(path.join(installDir, 'tessaly-install.json'),
    JSON.stringify({ asset: 'linux-x86_64', version }) + '\n');
}

/** Lists a folder, or [] when it is missing. */
function list(dir) {
  return existsSync(dir) ? readdirSync(dir).sort() : [];
}

async function waitFor(what, check, ms = 60_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

/** base64 of the Ed25519 signature of file with the build tree's test key. */
function sign(file) {
  const r = spawnSync('sh', ['-c', 'openssl pkeyutl -sign -rawin -inkey "$1" -in "$2" | base64 -w0',
    'sh', TEST_KEY, file], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

/**
 * A zip correctly signed with the test key whose top level holds entries (relative path ->
 * Buffer, or a file path to copy; executables get mode 0755), served at /<name>; returns the
 * manifest asset for it.
 */
function signedArchive(name, entries) {
  const stage = path.join(tmp, `stage-${name}`);
  for (const [rel, content] of Object.entries(entries)) {
    const to = path.join(stage, rel);
    mkdirSync(path.dirname(to), { recursive: true });
    writeFileSync(to, typeof content === 'string' ? readFileSync(content) : content);
    chmodSync(to, path.basename(rel) === 'tessaly' ? 0o755 : 0o644);
  }
  const zipPath = path.join(tmp, name);
  const zipped = spawnSync('zip', ['-q', '-X', '-r', zipPath, ...readdirSync(stage)],
    { cwd: stage, encoding: 'utf8' });
  assert.equal(zipped.status, 0, zipped.stderr);
  const bytes = readFileSync(zipPath);
  routes.set(`/${name}`, bytes);
  return {
    url: `${base}/${name}`, sha256: createHash('sha256').update(bytes).digest('hex'),
    signature: sign(zipPath),
  };
}

/** The files of a release folder `tessaly/` around the executable exe (a path or bytes). */
function releaseFolder(exe, version, top = 'tessaly') {
  return {
    [`${top}/tessaly`]: exe,
    [`${top}/tessaly-install.json`]: Buffer.from(JSON.stringify({ asset: 'linux-x86_64', version }) + '\n'),
    ...(HAS_APP ? { [`${top}/libtessaly-app.so`]: MODULE } : {}),
  };
}

const escapeRe = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Bytes that no character of a terminal's control set is among (but the final line feed). */
function assertPrintable(text, what) {
  assert.ok(!/[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e]/u.test(text),
    `${what} holds a control character: ${JSON.stringify(text)}`);
}

test('an installed version N updates itself to a signed N+1 and relaunches it', { skip: !ready && 'tessaly_testkey, tessaly_next or the test key is missing (a test build makes them)' }, async () => {
  const oldVersion = versionOf(OLD_BIN);
  const newVersion = versionOf(NEXT_BIN);
  assert.notEqual(oldVersion, newVersion);

  // The release, packed by the same script as `./run release`.
  const out = path.join(tmp, 'release');
  const rel = spawnSync('bash', [path.join(ROOT, 'scripts/release.sh'), '--version', newVersion,
    '--key', TEST_KEY, '--binary', NEXT_BIN, '--out', out, '--base-url', base], {
    encoding: 'utf8', timeout: 120_000,
  });
  assert.equal(rel.status, 0, rel.stdout + rel.stderr);
  const archiveName = `tessaly-${newVersion}-linux-x86_64.zip`;
  const manifest = JSON.parse(readFileSync(path.join(out, 'latest.json'), 'utf8'));
  assert.equal(manifest.assets['linux-x86_64'].url, `${base}/${archiveName}`);
  const archive = readFileSync(path.join(out, archiveName));
  routes.set(`/${archiveName}`, archive);

  // Version N installed in a fake HOME.
  const home = path.join(tmp, 'home');
  const shareDir = path.join(home, '.local', 'share');
  const installDir = path.join(shareDir, 'tessaly');
  installOld(installDir, OLD_BIN, oldVersion);
  const tmpdir = path.join(tmp, 'tmpdir');
  mkdirSync(tmpdir);
  const env = {
    PATH: process.env.PATH, HOME: home, TMPDIR: tmpdir,
    TESSALY_UPDATE_URL: `${base}/latest.json`,
  };
  const installed = path.join(installDir, 'tessaly');
  const oldBytes = readFileSync(installed);
  const oldModule = HAS_APP && readFileSync(path.join(installDir, 'libtessaly-app.so'));

  // A manifest whose signature belongs to other bytes: refused, nothing changes.
  const forged = structuredClone(manifest);
  writeFileSync(path.join(tmp, 'other'), 'other bytes');
  const otherSig = spawnSync('sh', ['-c',
    'openssl pkeyutl -sign -rawin -inkey "$1" -in "$2" | base64 -w0', 'sh', TEST_KEY,
    path.join(tmp, 'other')], { encoding: 'utf8' });
  assert.equal(otherSig.status, 0, otherSig.stderr);
  assert.equal(otherSig.stdout.length, 88, otherSig.stdout);
  forged.assets['linux-x86_64'].signature = otherSig.stdout;
  routes.set('/latest.json', Buffer.from(JSON.stringify(forged)));
  let r = await run(installed, ['--update'], env);
  assert.equal(r.status, 1, r.stdout + r.stderr);
  assert.equal(r.stdout, `Version ${newVersion} is available (you have ${oldVersion}).\n` +
    'Update failed: update signature does not match the archive: refusing to install it\n');
  assert.deepEqual(readFileSync(installed), oldBytes);
  if (HAS_APP) assert.deepEqual(readFileSync(path.join(installDir, 'libtessaly-app.so')), oldModule);
  assert.deepEqual(list(shareDir), ['tessaly']);
  assert.deepEqual(list(installDir), INSTALLED_FILES);
  assert.deepEqual(list(tmpdir), [], 'the failed update left its temporary folder behind');

  // A release signed with the right key that leaves out the application's module, which the
  // installed app has: refused before anything is swapped.
  if (HAS_APP) {
    const stage = path.join(tmp, 'no-module');
    mkdirSync(path.join(stage, 'tessaly'), { recursive: true });
    copyFileSync(NEXT_BIN, path.join(stage, 'tessaly', 'tessaly'));
    chmodSync(path.join(stage, 'tessaly', 'tessaly'), 0o755);
    writeFileSync(path.join(stage, 'tessaly', 'tessaly-install.json'),
      JSON.stringify({ asset: 'linux-x86_64', version: newVersion }) + '\n');
    const cutName = `no-module-${archiveName}`;
    const cutZip = path.join(tmp, cutName);
    const zipped = spawnSync('zip', ['-q', '-X', '-r', cutZip, 'tessaly'], { cwd: stage, encoding: 'utf8' });
    assert.equal(zipped.status, 0, zipped.stderr);
    const cutSig = spawnSync('sh', ['-c',
      'openssl pkeyutl -sign -rawin -inkey "$1" -in "$2" | base64 -w0', 'sh', TEST_KEY, cutZip],
    { encoding: 'utf8' });
    assert.equal(cutSig.status, 0, cutSig.stderr);
    const cut = structuredClone(manifest);
    cut.assets['linux-x86_64'] = {
      url: `${base}/${cutName}`,
      sha256: createHash('sha256').update(readFileSync(cutZip)).digest('hex'),
      signature: cutSig.stdout,
    };
    routes.set(`/${cutName}`, readFileSync(cutZip));
    routes.set('/latest.json', Buffer.from(JSON.stringify(cut)));
    r = await run(installed, ['--update'], env);
    assert.equal(r.status, 1, r.stdout + r.stderr);
    assert.ok(requests.some((q) => q.path === `/${cutName}`), 'the archive was not fetched');
    assert.match(r.stdout, new RegExp('Update failed: downloaded app failed verification: ' +
      '\\S*/tessaly/libtessaly-app\\.so is missing or not a regular file\n$'));
    assert.deepEqual(readFileSync(installed), oldBytes);
    assert.deepEqual(readFileSync(path.join(installDir, 'libtessaly-app.so')), oldModule);
    assert.deepEqual(list(shareDir), ['tessaly']);
    assert.deepEqual(list(installDir), INSTALLED_FILES);
    assert.deepEqual(list(tmpdir), [], 'the refused update left its temporary folder behind');
  }

  routes.set('/latest.json', readFileSync(path.join(out, 'latest.json')));

  // A copy outside the install folder (the build tree) is told where updates work, installs nothing.
  const fetchedBefore = requests.filter((q) => q.path.endsWith('.zip')).length;
  r = await run(TESSALY_BIN, ['--update'], env);
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.equal(r.stdout, `Version ${newVersion} is available, but auto-update only works from ` +
    `the installed app in ${installDir}.\n`);
  assert.equal(requests.filter((q) => q.path.endsWith('.zip')).length, fetchedBefore);

  // What an earlier update killed before its swap left beside the install folder: removed by the
  // next one.
  mkdirSync(path.join(shareDir, '.tessaly-staged-k1lled', 'share'), { recursive: true });
  writeFileSync(path.join(shareDir, '.tessaly-staged-k1lled', 'tessaly'), 'an older copy');

  // The installed copy checks, then updates.
  r = await run(installed, ['--check-update'], env);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, `Version ${newVersion} is available (you have ${oldVersion}).\n`);

  r = await run(installed, ['--update'], env);
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.match(r.stdout, new RegExp(`^Version ${newVersion.replaceAll('.', '\\.')} is available`));
  assert.match(r.stdout, new RegExp(`Installing version ${newVersion.replaceAll('.', '\\.')}`));
  assert.ok(requests.some((q) => q.path === `/${archiveName}` && q.agent === `tessaly/${oldVersion}`));

  // The relaunched program (`--check-update`) asks for the manifest as N+1.
  await waitFor(`a manifest request from tessaly/${newVersion}`, () =>
    requests.some((q) => q.path === '/latest.json' && q.agent === `tessaly/${newVersion}`));
  assert.equal(versionOf(installed), newVersion);
  assert.deepEqual(readFileSync(installed), readFileSync(NEXT_BIN));
  // The release's module came with it.
  assert.deepEqual(list(installDir), INSTALLED_FILES);
  if (HAS_APP) {
    assert.deepEqual(readFileSync(path.join(installDir, 'libtessaly-app.so')), readFileSync(MODULE));
  }
  assert.deepEqual(JSON.parse(readFileSync(path.join(installDir, 'tessaly-install.json'), 'utf8')),
    { asset: 'linux-x86_64', version: newVersion });
  // The relaunched program's own words, in the swap script's log.
  const swapDirs = list(tmpdir).filter((d) => d.startsWith('tessaly-swap-'));
  assert.equal(swapDirs.length, 1, list(tmpdir).join(' '));
  const swapLog = path.join(tmpdir, swapDirs[0], 'relaunch.log');
  await waitFor('the relaunched program\'s output', () =>
    existsSync(swapLog) && readFileSync(swapLog, 'utf8').includes(`You're up to date (v${newVersion}).`));
  assert.deepEqual(list(tmpdir), swapDirs, 'the update left its download folder behind');
  // The installed program exchanged the two folders in one step (`--swap-exchange`): the script
  // logged no fallback and no failure.
  assert.doesNotMatch(readFileSync(swapLog, 'utf8'), /tessaly update:/);
  // The swap touched the install folder only: no staged copy or backup is left beside it.
  await waitFor('the swap to finish', () => list(shareDir).length === 1);
  assert.deepEqual(list(shareDir), ['tessaly']);
  r = await run(installed, ['--check-update'], env);
  assert.equal(r.stdout, `You're up to date (v${newVersion}).\n`);
});

// The application's form: the menu-bar app runs `--update --wait-pid <its pid> --json` as a
// child and reads one JSON object; the swap waits for the app (here a stand-in process), not for
// the child, and then starts the new version as the application.
test('the application\'s child installs N+1 once the application has ended', { skip: !ready && 'tessaly_testkey, tessaly_next or the test key is missing (a test build makes them)' }, async () => {
  const oldVersion = versionOf(OLD_BIN);
  const newVersion = versionOf(NEXT_BIN);
  const out = path.join(tmp, 'release-app');
  const rel = spawnSync('bash', [path.join(ROOT, 'scripts/release.sh'), '--version', newVersion,
    '--key', TEST_KEY, '--binary', NEXT_BIN, '--out', out, '--base-url', base], {
    encoding: 'utf8', timeout: 120_000,
  });
  assert.equal(rel.status, 0, rel.stdout + rel.stderr);
  const archiveName = `tessaly-${newVersion}-linux-x86_64.zip`;
  routes.set(`/${archiveName}`, readFileSync(path.join(out, archiveName)));
  routes.set('/app-latest.json', readFileSync(path.join(out, 'latest.json')));

  const home = path.join(tmp, 'home-app');
  const shareDir = path.join(home, '.local', 'share');
  const installDir = path.join(shareDir, 'tessaly');
  const installed = path.join(installDir, 'tessaly');
  installOld(installDir, OLD_BIN, oldVersion);
  const tmpdir = path.join(tmp, 'tmpdir-app');
  mkdirSync(tmpdir);
  // The relaunched application finds no tray here and ends with its stop message.
  const env = {
    PATH: process.env.PATH, HOME: home, TMPDIR: tmpdir, QT_QPA_PLATFORM: 'offscreen',
    TESSALY_UPDATE_URL: `${base}/app-latest.json`,
  };

  let r = await run(installed, ['--check-update', '--json'], env);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), {
    ok: true, running: oldVersion, version: newVersion, bundled: true, location: installDir,
    status: `Version ${newVersion} is available (you have ${oldVersion}).`,
  });
  r = await run(installed, ['--check-update', '--wait-pid', '1'], env);
  assert.equal(r.status, 2);
  assert.equal(r.stderr, 'tessaly --check-update: unknown option --wait-pid\n');

  const app = spawn('sleep', ['600'], { stdio: 'ignore' });
  try {
    r = await run(installed, ['--update', '--wait-pid', String(app.pid), '--json'], env);
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.equal(r.stdout.split('\n').filter(Boolean).length, 1, r.stdout);
    const report = JSON.parse(r.stdout);
    assert.equal(report.ok, true);
    assert.equal(report.installing, newVersion);
    assert.equal(report.target, installDir);
    // The child has ended; the application has not: nothing is swapped yet.
    await new Promise((res) => setTimeout(res, 1000));
    assert.equal(versionOf(installed), oldVersion);
  } finally {
    app.kill();
  }
  await waitFor('the swap after the application ended', () =>
    existsSync(installed) && readFileSync(installed).equals(readFileSync(NEXT_BIN)) &&
    list(shareDir).length === 1);
  assert.deepEqual(list(shareDir), ['tessaly']);
  assert.equal(versionOf(installed), newVersion);
  assert.deepEqual(list(installDir), INSTALLED_FILES);
  if (HAS_APP) {
    assert.deepEqual(readFileSync(path.join(installDir, 'libtessaly-app.so')), readFileSync(MODULE));
  }
});

test('the build\'s own executable does not trust the test key', { skip: !ready && 'no test key' }, () => {
  const publicKey = readFileSync(path.join(BUILD, 'update-test-key', 'public.txt'), 'utf8').trim();
  assert.equal(publicKey.length, 44);
  assert.ok(readFileSync(OLD_BIN).includes(publicKey), 'the key is not where the test looks for it');
  assert.ok(!readFileSync(TESSALY_BIN).includes(publicKey));
});

const SKIP = !ready && 'tessaly_testkey, tessaly_next or the test key is missing (a test build makes them)';

/** Version N+1 installed in a fresh fake HOME, with the environment that asks manifestPath. */
function installNext(label, manifestPath) {
  const home = path.join(tmp, `home-${label}`);
  const shareDir = path.join(home, '.local', 'share');
  const installDir = path.join(shareDir, 'tessaly');
  installOld(installDir, NEXT_BIN, versionOf(NEXT_BIN));
  const tmpdir = path.join(tmp, `tmpdir-${label}`);
  mkdirSync(tmpdir);
  const env = {
    PATH: process.env.PATH, HOME: home, TMPDIR: tmpdir, TESSALY_UPDATE_URL: `${base}${manifestPath}`,
  };
  const installed = path.join(installDir, 'tessaly');
  const before = Object.fromEntries(INSTALLED_FILES.map((f) => [f, readFileSync(path.join(installDir, f))]));
  /** The install folder byte for byte as before, nothing beside it, no working folder left. */
  const assertIntact = () => {
    for (const f of INSTALLED_FILES) assert.deepEqual(readFileSync(path.join(installDir, f)), before[f], f);
    assert.deepEqual(list(installDir), INSTALLED_FILES);
    assert.deepEqual(list(shareDir), ['tessaly']);
    assert.deepEqual(list(tmpdir), [], 'the refused update left its working folder behind');
  };
  return { env, installed, installDir, tmpdir, assertIntact };
}

// Signed by the right key is not enough: the archive must hold one folder whose program starts
// and says it is the version the manifest promised, newer than the running one. Each is refused
// before the swap, and the running N+1 stays byte for byte.
test('a signed archive that is not what the manifest promised is refused before the swap', { skip: SKIP }, async () => {
  const oldVersion = versionOf(OLD_BIN);
  const nextVersion = versionOf(NEXT_BIN);
  // 64 bytes: an x86-64 ELF header that passes the look at the file, and no program.
  const stub = Buffer.alloc(64);
  Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1]).copy(stub);
  stub[16] = 2; stub[18] = 62; stub[20] = 1;
  const cases = [
    {
      name: 'rollback: a correctly signed older release served as 9.0.0',
      entries: releaseFolder(OLD_BIN, oldVersion),
      want: `Update failed: downloaded app failed verification: the archive holds version ${oldVersion}, not the 9.0.0 that the manifest names`,
    },
    {
      name: 'two top folders',
      entries: { ...releaseFolder(NEXT_BIN, '9.0.0'), ...releaseFolder(NEXT_BIN, '9.0.0', 'other') },
      want: 'Update failed: the archive\'s top level is not exactly one folder: it holds "other", "tessaly"',
    },
    {
      name: 'a file beside the folder',
      entries: { ...releaseFolder(NEXT_BIN, '9.0.0'), 'README.txt': Buffer.from('read me') },
      want: 'Update failed: the archive\'s top level is not exactly one folder: it holds "README.txt", "tessaly"',
    },
    {
      name: 'an executable that cannot run',
      entries: releaseFolder(stub, '9.0.0'),
      want: new RegExp('^Update failed: downloaded app failed verification: (could not run )?' +
        `${escapeRe(tmp)}/tmpdir-[^ ]*/tessaly-update-\\w+/extract/tessaly/tessaly --version`),
    },
  ];
  for (const [i, c] of cases.entries()) {
    const manifestPath = `/promise-${i}.json`;
    const asset = signedArchive(`promise-${i}.zip`, c.entries);
    routes.set(manifestPath, Buffer.from(JSON.stringify({ version: '9.0.0', assets: { 'linux-x86_64': asset } })));
    const app = installNext(`promise-${i}`, manifestPath);
    const r = await run(app.installed, ['--update'], app.env);
    assert.equal(r.status, 1, `${c.name}: ${r.stdout}${r.stderr}`);
    const [status, failure, ...rest] = r.stdout.split('\n');
    assert.equal(status, `Version 9.0.0 is available (you have ${nextVersion}).`, c.name);
    if (c.want instanceof RegExp) assert.match(failure, c.want, c.name);
    else assert.equal(failure, c.want, c.name);
    assert.deepEqual(rest, [''], c.name);
    assert.ok(requests.some((q) => q.path === `/promise-${i}.zip`), `${c.name}: the archive was not fetched`);
    app.assertIntact();
  }
});

// A version that does not read as one is a failed check that names it, and nothing the manifest
// holds reaches the terminal raw: not in the line people read, not in the JSON the app reads.
test('--check-update fails on versions that do not parse and escapes what the manifest sends', { skip: SKIP }, async () => {
  const cases = [
    { body: '{"version":"abc"}', want: 'Update check failed: manifest version "abc" is not a version number like 1.2.3' },
    {
      body: '{"version":"99999999999999999999.0.0"}',
      want: 'Update check failed: manifest version "99999999999999999999.0.0" is not a version number like 1.2.3',
    },
    {
      body: JSON.stringify({ version: '\u001b[2J\u001b[H9.0.0\nYou\'re up to date (v9.9.9).\u009b31m' }),
      want: 'Update check failed: manifest version "\\x1b[2J\\x1b[H9.0.0\\nYou\'re up to date (v9.9.9).\\u009b31m" is not a version number like 1.2.3',
    },
    // Not JSON: whatever the parser quotes from it is escaped too.
    { body: Buffer.from('{"version": \u001b[2J}'), want: /^Update check failed: decode manifest: / },
    { body: Buffer.from([...Buffer.from('{"version":"1.0.0'), 0xff, 0x1b, ...Buffer.from('"}')]), want: /^Update check failed: decode manifest: / },
  ];
  const app = installNext('garbled', '/garbled.json');
  for (const c of cases) {
    routes.set('/garbled.json', Buffer.from(c.body));
    let r = await run(app.installed, ['--check-update'], app.env);
    assert.equal(r.status, 1, r.stdout + r.stderr);
    assertPrintable(r.stdout.replace(/\n$/, ''), String(c.body));
    const line = r.stdout.replace(/\n$/, '');
    if (c.want instanceof RegExp) assert.match(line, c.want);
    else assert.equal(line, c.want);
    assert.doesNotMatch(line, /^You're up to date/);
    r = await run(app.installed, ['--check-update', '--json'], app.env);
    assert.equal(r.status, 1, r.stdout + r.stderr);
    const report = JSON.parse(r.stdout);
    assert.equal(report.ok, false);
    assert.equal(report.status, line);
    assert.equal(`Update check failed: ${report.error}`, line);
    assertPrintable(r.stdout.replace(/\n$/, ''), `JSON of ${String(c.body)}`);
  }
  app.assertIntact();
});

// "bundled" answers one question, whether this copy runs from the installed app (the one that can
// install updates), and answers it the same with or without a newer version.
test('--check-update --json says "bundled" the same whether or not an update exists', { skip: SKIP }, async () => {
  const nextVersion = versionOf(NEXT_BIN);
  routes.set('/bundled-none.json', Buffer.from(JSON.stringify({ version: nextVersion })));
  routes.set('/bundled-newer.json', Buffer.from(JSON.stringify({
    version: '9.0.0', assets: { 'linux-x86_64': { url: `${base}/none.zip`, sha256: '00', signature: 'AA==' } },
  })));
  const app = installNext('bundled', '/bundled-none.json');
  const cases = [
    { bin: app.installed, manifest: '/bundled-none.json', version: null, bundled: true },
    { bin: app.installed, manifest: '/bundled-newer.json', version: '9.0.0', bundled: true },
    { bin: NEXT_BIN, manifest: '/bundled-none.json', version: null, bundled: false },
    { bin: NEXT_BIN, manifest: '/bundled-newer.json', version: '9.0.0', bundled: false },
  ];
  for (const c of cases) {
    const r = await run(c.bin, ['--check-update', '--json'], { ...app.env, TESSALY_UPDATE_URL: `${base}${c.manifest}` });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    const report = JSON.parse(r.stdout);
    assert.equal(report.version, c.version, `${c.bin} ${c.manifest}`);
    assert.equal(report.bundled, c.bundled, `${c.bin} ${c.manifest}`);
  }
  app.assertIntact();
});

// The download stops at the size the manifest declares; a download killed half-way leaves its
// working folder, which the next update removes.
test('the download keeps to the declared size, and a killed one leaves nothing after the next run', { skip: SKIP }, async () => {
  const nextVersion = versionOf(NEXT_BIN);
  const asset = signedArchive('sized.zip', releaseFolder(NEXT_BIN, '9.0.0'));
  const archiveSize = routes.get('/sized.zip').length;
  routes.set('/sized.json', Buffer.from(JSON.stringify({
    version: '9.0.0', assets: { 'linux-x86_64': { ...asset, size: 1000 } },
  })));
  const app = installNext('sized', '/sized.json');
  let r = await run(app.installed, ['--update'], app.env);
  assert.equal(r.status, 1, r.stdout + r.stderr);
  assert.ok(archiveSize > 1000);
  assert.equal(r.stdout, `Version 9.0.0 is available (you have ${nextVersion}).\n` +
    `Update failed: download ${asset.url}: the answer is longer than the 1000 bytes the manifest declares\n`);
  app.assertIntact();

  // Killed while the answer trickles in.
  stalls.add('/stalled.zip');
  routes.set('/sized.json', Buffer.from(JSON.stringify({
    version: '9.0.0', assets: { 'linux-x86_64': { ...asset, url: `${base}/stalled.zip` } },
  })));
  const child = spawn(app.installed, ['--update'], { env: app.env, stdio: 'ignore' });
  const download = () => {
    const dirs = list(app.tmpdir).filter((d) => d.startsWith('tessaly-update-'));
    const zip = dirs.length === 1 && path.join(app.tmpdir, dirs[0], 'update.zip');
    return zip && existsSync(zip) && readFileSync(zip).length > 0 ? dirs[0] : null;
  };
  try {
    await waitFor('the download to start', () => download() !== null);
  } finally {
    child.kill('SIGKILL');
  }
  await new Promise((res) => child.on('close', res));
  const leftover = download();
  assert.ok(leftover, 'the killed download left nothing to clean');
  assert.deepEqual(list(app.tmpdir), [leftover]);

  // The next run, which fails for a reason of its own, removes it.
  routes.set('/sized.json', Buffer.from(JSON.stringify({
    version: '9.0.0', assets: { 'linux-x86_64': { ...asset, url: `${base}/gone.zip` } },
  })));
  r = await run(app.installed, ['--update'], app.env);
  assert.equal(r.status, 1, r.stdout + r.stderr);
  assert.match(r.stdout, new RegExp(`Update failed: download ${base}/gone.zip: HTTP 404\n$`));
  app.assertIntact();
});
