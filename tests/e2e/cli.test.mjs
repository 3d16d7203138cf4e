// The executable's command line: --help names every flag, --version prints the project's version,
// and an argument it does not know is refused with the usage before any role starts.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { SERVER_INFO } from './lib/expected-tools.mjs';
import { SERVER_PLATFORM, TESSALY_BIN } from './lib/server.mjs';

// The Windows build has no self-updater (docs/windows.md): no update flags there.
const FLAGS = [
  '--mcp',
  '--install-plugin',
  '--setup-status',
  '--read-only',
  '--register-claude',
  '--unregister-claude',
  ...(SERVER_PLATFORM === 'win32' ? [] : ['--check-update', '--update']),
  '--version',
  '--help',
];

/** Runs the executable with a fresh, empty HOME so that no role can touch a real one. */
function run(args) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'tessaly-cli-'));
  try {
    const r = spawnSync(TESSALY_BIN, args, {
      env: { PATH: process.env.PATH, HOME: home },
      encoding: 'utf8',
      input: '',
      timeout: 30_000,
    });
    return { status: r.status, stdout: r.stdout, stderr: r.stderr, homeLeft: readdirSync(home) };
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

test('--help lists every flag on a line of its own, on standard output', () => {
  const r = run(['--help']);
  assert.equal(r.status, 0);
  assert.equal(r.stderr, '');
  const lines = r.stdout.trimEnd().split('\n');
  assert.match(lines[0], /^usage: tessaly/);
  assert.ok(lines.some((l) => /^ {2}\(no flag\) +\S/.test(l)), r.stdout);
  for (const flag of FLAGS) {
    assert.equal(lines.filter((l) => new RegExp(`^ {2}${flag} +\\S`).test(l)).length, 1, flag);
  }
  assert.equal(lines.length, 1 + 1 + FLAGS.length, r.stdout);
});

test('--version prints the project version', () => {
  assert.deepEqual(run(['--version']), {
    status: 0,
    stdout: `tessaly ${SERVER_INFO.version}\n`,
    stderr: '',
    homeLeft: [],
  });
});

test('an unknown argument prints the usage to standard error, exits 2 and does nothing', () => {
  const help = run(['--help']).stdout;
  for (const args of [['--bogus'], ['--mcp', '--bogus'], ['--bogus', '--install-plugin'], ['mcp']]) {
    const r = run(args);
    const bad = args.find((a) => !FLAGS.includes(a));
    assert.equal(r.status, 2, args.join(' '));
    assert.equal(r.stdout, '', args.join(' '));
    assert.equal(r.stderr, `tessaly: unknown argument ${bad}\n${help}`, args.join(' '));
    assert.deepEqual(r.homeLeft, [], args.join(' '));
  }
});

test('--read-only takes exactly one of on, off, status: anything else is the usage, exit 2', () => {
  for (const [args, got] of [
    [['--read-only'], ''],
    [['--read-only', 'yes'], ' (got "yes")'],
    [['--read-only', 'on', 'off'], ' (got "on" "off")'],
  ]) {
    const r = run(args);
    assert.deepEqual(r, {
      status: 2,
      stdout: '',
      stderr:
        `tessaly: --read-only takes one of on, off, status${got}\n` +
        'usage: tessaly --read-only on|off|status\n',
      homeLeft: [],
    });
  }
});

test('a build without the updater says so for its flags, exits 1 and does nothing', {
  skip: SERVER_PLATFORM === 'win32' ? false : 'this build has the updater (update.test.mjs)',
}, () => {
  for (const args of [['--update'], ['--check-update', '--json'], ['--mcp', '--update']]) {
    const flag = args.find((a) => a.endsWith('update'));
    const r = run(args);
    assert.deepEqual(r, {
      status: 1,
      stdout: '',
      stderr:
        `tessaly: ${flag}: updates are not available in this build; ` +
        'download the new release and install it over this one\n',
      homeLeft: [],
    }, args.join(' '));
  }
});
