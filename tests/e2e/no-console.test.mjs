// No console answering: the plugin is installed in the library but was never imported into the
// show, so the simulator receives every command line and finds no plugin to run, as a console
// does. Reads fail after their
// 5000 ms with the bridge's time-out message; a write goes out and only its read-back fails; the
// bridge serialises the two, so the second waits for the first.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { CLIENTS, SERVER_PLATFORM, TESSALY_BIN, connect, resultText } from './lib/server.mjs';
import { OscSink } from './lib/osc-sink.mjs';
import { consolePaths, makeConsoleRoot, runInstaller, startConsole } from './lib/sim.mjs';

let con;
let session;

before(async () => {
  con = await startConsole({ importPlugin: false });
  session = await connect(CLIENTS[0], con.env());
});

after(async () => {
  await session?.close();
  await con?.close();
});

const timeOut = (shared) =>
  'read-back timed out after 5000ms. Check that the Tessaly plugin is imported into the Plugins ' +
  'pool and runs on trigger "Plugin \\"Tessaly\\"", that it was imported again after any update ' +
  `and its BASE path matches MA3_SHARED_DIR (${shared}), and that the console's OSC input has no ` +
  'prefix (or MA3_OSC_ADDRESS is /<prefix>/cmd).';

function requestFile() {
  return readFileSync(path.join(con.shared, 'request.txt'), 'utf8').split('\n');
}

test('a read and a write started together: both time out after 5 s, one after the other', async () => {
  const logBefore = con.commandLog().length;
  const start = performance.now();
  const read = session.client
    .callTool({
      name: 'ma3_get_props',
      arguments: { addresses: ['Macro 1.1'], properties: ['Command'] },
    })
    .then((result) => ({ result, elapsed: performance.now() - start }));
  // The read's request is out: the write's line goes to the console at once, its read-back waits.
  await con.sim.until(() => {
    try {
      return requestFile()[1] === 'get_props_batch';
    } catch {
      return false;
    }
  }, 'the read request');
  assert.deepEqual(requestFile().slice(2), ['Command', 'Macro 1.1']);
  const write = session.client
    .callTool({
      name: 'ma3_store_cue',
      arguments: { cue: 3, sequence: 2, name: 'Late', mode: 'merge' },
    })
    .then((result) => ({ result, elapsed: performance.now() - start }));
  await con.sim.waitFor(
    (l) => /^\[ma3sim\] Store Sequence 2 Cue 3 "Late" \/Merge -> ok\b/.test(l),
    'the store line',
    4000,
  );

  const first = await read;
  assert.equal(first.result.isError, true);
  assert.equal(resultText(first.result), timeOut(con.shared));
  assert.ok(first.elapsed >= 4990, `the read failed after ${first.elapsed} ms`);

  const second = await write;
  assert.ok(!second.result.isError, 'the command went out: not an error');
  assert.equal(
    resultText(second.result),
    `Sent 1 command(s), but reading the result back failed: ${timeOut(con.shared)}`,
  );
  assert.ok(second.elapsed >= 9990, `the read-back waited for the read: ${second.elapsed} ms`);
  assert.deepEqual(requestFile().slice(1), ['inspect_cues', '2', '3']);

  // Both triggers reached the console, which has no such plugin in its show.
  const triggers = con.sim.lines.filter((l) => l.startsWith('[ma3sim] Plugin "Tessaly" -> '));
  assert.equal(triggers.length, 2, triggers.join('\n'));
  for (const line of triggers) {
    assert.match(line, /-> Error: Plugin "Tessaly" does not exist in the Plugins pool/);
  }
  const logged = con.commandLog().slice(logBefore);
  assert.deepEqual(
    logged.map((e) => [e.kind, e.command, e.success, e.error]),
    [
      ['write', 'Store Sequence 2 Cue 3 "Late" /Merge', true, undefined],
      ['query', 'get_props_batch', false, timeOut(con.shared)],
      ['query', 'inspect_cues', false, timeOut(con.shared)],
    ],
  );
});

test('the server goes on serving: a write without read-back answers at once', async () => {
  const result = await session.client.callTool({
    name: 'ma3_store_cue',
    arguments: { cue: 4, mode: 'merge' },
  });
  assert.equal(resultText(result), `Sent 1 command(s) via /cmd -> 127.0.0.1:${con.sim.port}.`);
  await con.sim.waitFor(
    (l) => /^\[ma3sim\] Store Cue 4 \/Merge -> ok\b/.test(l),
    'the store',
  );
});

// No console on this computer at all: nothing of ours may create grandMA3 onPC's library folder,
// or the checklist would take the console for installed. Tessaly's own files (the registration
// and start markers, the command log) go to its state folder instead, where the checklist finds
// them.
describe('no console library', () => {
  let root;

  before(() => {
    root = makeConsoleRoot('tessaly-no-library-');
  });

  after(() => root?.remove());

  test('register, serve, query: no console folder appears, the checklist says so', async () => {
    const paths = consolePaths(root.home);
    const state = path.join(root.home, '.config', 'Tessaly');
    const registered = runInstaller(root.home, {}, ['--register-claude']);
    assert.equal(registered.status, 0, registered.stderr);

    // Something listens on the port, so the read gets as far as the missing library.
    const sink = await OscSink.open();
    const session = await connect(CLIENTS[0], {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: root.home,
      MA3_OSC_PORT: String(sink.port),
    });
    let result;
    try {
      result = await session.client.callTool({
        name: 'ma3_get_props',
        arguments: { addresses: ['Macro 1.1'], properties: ['Command'] },
      });
    } finally {
      await session.close();
      await sink.close();
    }
    assert.deepEqual(sink.received, [], 'no trigger was sent');
    const refusal =
      `grandMA3 onPC's library ${paths.library} does not exist, so ${paths.shared} inside it ` +
      'was not created. Install grandMA3 onPC and start it once, or set MA3_SHARED_DIR to a ' +
      'folder outside it.';
    assert.equal(result.isError, true);
    assert.equal(resultText(result), refusal);
    assert.match(
      session.stderr(),
      /\[Tessaly\] warmup failed \(non-fatal\): grandMA3 onPC's library /,
    );
    assert.ok(!existsSync(path.join(root.home, 'MALightingTechnology')), 'no console folder');

    // The own files are in the state folder: both markers and the logged query.
    assert.deepEqual(readdirSync(state).sort(), [
      'commands.jsonl',
      'commands.jsonl.lock',
      'mcp-alive.json',
      'tessaly-config-written.json',
    ]);
    const logged = readFileSync(path.join(state, 'commands.jsonl'), 'utf8')
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l));
    assert.deepEqual(
      logged.map((e) => [e.kind, e.command, e.success, e.error]),
      [['query', 'get_props_batch', false, refusal]],
    );

    const status = runInstaller(root.home, {}, ['--setup-status']);
    assert.equal(status.status, 0, status.stderr);
    assert.match(
      status.stdout,
      /\[blocked\] Copy the plugin into MA3\n {4}grandMA3 onPC not found/,
    );
    // The markers were found where they were written: registered, and the server started since.
    assert.match(status.stdout, /\[done\] Register with Claude Desktop\n/);
    assert.match(status.stdout, /\[done\] Restart Claude Desktop\n/);

    const install = runInstaller(root.home);
    assert.equal(install.status, 1);
    assert.equal(
      install.stdout + install.stderr,
      'install plugin: MA3 plugin directory not found (looked for grandMA3 onPC\'s library in ' +
        `${paths.library})\n`,
    );
    assert.ok(!existsSync(path.join(root.home, 'MALightingTechnology')), 'still no console folder');
  });

  // On Windows the console's main folder is %ProgramData%\MALightingTechnology whatever the home
  // (under wine without the launcher's HOME: the prefix's C:\ProgramData).
  test('without HOME the installer looks in the password database home', (t) => {
    const windows = SERVER_PLATFORM === 'win32';
    const library = windows
      ? 'C:/ProgramData/MALightingTechnology/gma3_library'
      : path.join(os.userInfo().homedir, 'MALightingTechnology', 'gma3_library');
    if (!windows && existsSync(library)) return t.skip('this user has a console library');
    const result = spawnSync(TESSALY_BIN, ['--install-plugin'], {
      env: { PATH: process.env.PATH ?? '/usr/bin:/bin' },
      encoding: 'utf8',
      timeout: 20000,
    });
    assert.equal(result.status, 1);
    assert.equal(
      result.stdout + result.stderr,
      'install plugin: MA3 plugin directory not found (looked for grandMA3 onPC\'s library in ' +
        `${library})\n`,
    );
    assert.ok(!existsSync(path.join(os.userInfo().homedir, 'MALightingTechnology')));
  });
});
