// Faults injected under the real server: the console dies in the middle of a query, the shared
// folder is read-only or removed while the server runs, the disk under the command log or under
// Claude Desktop's configuration is full, the exports folder cannot be read, and the process is
// killed while it writes the command log or the configuration. Each must give a clear message,
// leave the server serving (the next call works) and lose nothing that was already on disk.
//
// Covered elsewhere and not repeated here: no console at all (no-console.test.mjs); a full disk
// and a torn line under the command log's writer, and appenders racing across processes and trims
// (src/cmdlog/cmdlog_test.cpp); an unreadable exports folder by permissions for a user who is not
// root (src/exports/exports_test.cpp); a read-only Claude configuration and its folder
// (src/setup/claude_test.cpp).
//
// The full-disk and read-only cases mount a small tmpfs, so they run as root (as CI does) and are
// skipped with the reason otherwise.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  unlinkSync,
  writeFileSync,
} from 'node:fs';
import path from 'node:path';

import { OscSink } from './lib/osc-sink.mjs';
import {
  CLIENTS,
  RawServer,
  SERVER_PLATFORM,
  TESSALY_BIN,
  connect,
  makeSandbox,
  resultText,
  serverEnv,
  withServer,
} from './lib/server.mjs';
import { Simulator, startConsole } from './lib/sim.mjs';

// The Windows server under wine: the error texts of a read-only or full mount and of a file where
// a folder belongs are wine's own mapping of them, and a SIGKILL reaches wine's launcher, not the
// server. What a real Windows machine says is on docs/windows.md's list of checks.
const ON_WINE = SERVER_PLATFORM === 'win32';
const WINE_ERRORS = "wine maps this file system error to texts of its own";
const WINE_KILL = "under wine a signal ends the launcher, not the server";

const SDK = CLIENTS[0];
const isRoot = process.getuid?.() === 0;
const NEEDS_ROOT = 'mounting a tmpfs needs root (CI runs these as root)';

/** Mounts a tmpfs of `kib` KiB on `dir` (made if missing); returns the unmount function. */
function mountTmpfs(dir, kib, { readOnly = false } = {}) {
  mkdirSync(dir, { recursive: true });
  const options = `size=${kib}k,mode=0755${readOnly ? ',ro' : ''}`;
  const r = spawnSync('mount', ['-t', 'tmpfs', '-o', options, 'tmpfs', dir], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`mount tmpfs on ${dir}: ${r.stderr}`);
  return () => spawnSync('umount', [dir]);
}

/** Fills the file system of `dir` with a file named `.filler`; returns its path. */
function fillDisk(dir) {
  const filler = path.join(dir, '.filler');
  try {
    writeFileSync(filler, Buffer.alloc(64 << 20, 1));
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
    return filler;
  }
  throw new Error(`${dir} did not fill up`);
}

const call = async (session, name, args = {}) => {
  const result = await session.client.callTool({ name, arguments: args });
  return { text: resultText(result), isError: Boolean(result.isError) };
};

const logLines = (file) => {
  const text = readFileSync(file, 'utf8');
  assert.ok(text === '' || text.endsWith('\n'), 'the log ends with a whole line');
  const lines = text.split('\n').slice(0, -1);
  for (const line of lines) JSON.parse(line); // every line whole
  return lines;
};

const timedOut = (shared) =>
  'read-back timed out after 5000ms. Check that the Tessaly plugin is imported into the Plugins ' +
  'pool and runs on trigger "Plugin \\"Tessaly\\"", that it was imported again after any update ' +
  `and its BASE path matches MA3_SHARED_DIR (${shared}), and that the console's OSC input has no ` +
  'prefix (or MA3_OSC_ADDRESS is /<prefix>/cmd).';

describe('the console', () => {
  test('killed in the middle of a query: the time-out message, then a new console answers', async () => {
    const con = await startConsole({ args: ['--answer-delay-ms', '3000'] });
    let session;
    let sim;
    try {
      session = await connect(SDK, con.env());
      const port = con.sim.port;
      const pending = call(session, 'ma3_list_sequences');
      // The request is written before the trigger goes out; the console holds each plugin run
      // for 3 s, so it dies with the query in its hands.
      await con.sim.until(() => existsSync(path.join(con.shared, 'request.txt')), 'the request');
      await new Promise((r) => setTimeout(r, 200));
      con.sim.child.kill('SIGKILL');
      assert.deepEqual(await pending, { text: timedOut(con.shared), isError: true });

      // A console on the same port again, its show holding the imported plugin: the same server
      // reads through it.
      sim = await Simulator.start({
        home: path.join(con.root, 'home'),
        args: ['--port', String(port), '--import-plugin', 'Tessaly'],
      });
      const again = await call(session, 'ma3_list_sequences');
      assert.equal(again.isError, false, again.text);
      assert.match(again.text, /^count=\d+/);
      const queries = con.commandLog().filter((e) => e.kind === 'query');
      assert.deepEqual(
        queries.map((e) => [e.command, e.success]),
        [['list_sequences', false], ['list_sequences', true]],
      );
    } finally {
      await session?.close();
      await sim?.stop();
      await con.close();
    }
  });
});

describe('the shared folder', () => {
  test('read-only: reads fail with the file error, writes still go out, then it recovers', async (t) => {
    if (ON_WINE) return t.skip(WINE_ERRORS);
    if (!isRoot) return t.skip(NEEDS_ROOT);
    const con = await startConsole();
    let session;
    let unmount;
    try {
      unmount = mountTmpfs(con.shared, 64, { readOnly: true });
      session = await connect(SDK, con.env());
      const read = await call(session, 'ma3_list_sequences');
      assert.equal(read.isError, true);
      assert.equal(
        read.text,
        `open ${path.join(con.shared, 'request.txt')}: read-only file system`,
      );
      const write = await call(session, 'ma3_set_dimmer', { value: 40 });
      assert.deepEqual(write, { text: `Sent 1 command(s) via /cmd -> 127.0.0.1:${con.sim.port}.`, isError: false });
      await con.sim.waitFor((l) => l.startsWith('[ma3sim] At 40 -> '), 'the write');
      assert.match(session.stderr(), /\[Tessaly\] command log append failed: .*read-only file system/);

      unmount();
      unmount = undefined;
      const after = await call(session, 'ma3_list_sequences');
      assert.equal(after.isError, false, after.text);
      assert.deepEqual(
        con.commandLog().map((e) => [e.kind, e.command, e.success]),
        [['query', 'list_sequences', true]],
      );
    } finally {
      unmount?.();
      await session?.close();
      await con.close();
    }
  });

  test('removed while the server runs: the next read and write make it again', async () => {
    const con = await startConsole();
    let session;
    try {
      session = await connect(SDK, con.env());
      assert.equal((await call(session, 'ma3_list_sequences')).isError, false);
      rmSync(con.shared, { recursive: true, force: true });
      const read = await call(session, 'ma3_list_sequences');
      assert.equal(read.isError, false, read.text);
      assert.equal((await call(session, 'ma3_set_dimmer', { value: 30 })).isError, false);
      assert.deepEqual(
        con.commandLog().map((e) => [e.kind, e.command, e.success]),
        [
          ['query', 'list_sequences', true],
          ['write', 'At 30', true],
        ],
      );
    } finally {
      await session?.close();
      await con.close();
    }
  });
});

describe('a full disk', () => {
  test('under the command log: the tool still works, the log keeps its lines whole', async (t) => {
    if (ON_WINE) return t.skip(WINE_ERRORS);
    if (!isRoot) return t.skip(NEEDS_ROOT);
    const sink = await OscSink.open();
    const sandbox = makeSandbox();
    let session;
    let unmount;
    try {
      unmount = mountTmpfs(sandbox.shared, 64);
      session = await connect(SDK, serverEnv(sandbox, sink.port));
      for (const value of [1, 2, 3]) await call(session, 'ma3_set_dimmer', { value });
      const filler = fillDisk(sandbox.shared);
      // The log's last page may still have room for a few lines: write until one does not fit.
      const failure = `[Tessaly] command log append failed: write ${sandbox.commandLogPath}: no space left on device`;
      let before;
      let value = 3;
      while (!session.stderr().includes(failure) && value < 200) {
        before = readFileSync(sandbox.commandLogPath, 'utf8');
        const full = await call(session, 'ma3_set_dimmer', { value: ++value });
        assert.deepEqual(full, { text: `Sent 1 command(s) via /cmd -> 127.0.0.1:${sink.port}.`, isError: false });
      }
      assert.ok(session.stderr().includes(failure), session.stderr());
      assert.equal(readFileSync(sandbox.commandLogPath, 'utf8'), before, 'no partial line, nothing lost');

      unlinkSync(filler);
      await call(session, 'ma3_set_dimmer', { value: -5 });
      const logged = logLines(sandbox.commandLogPath).map((l) => JSON.parse(l).command);
      const sentBefore = Array.from({ length: value - 1 }, (_, i) => `At ${i + 1}`);
      assert.deepEqual(logged, [...sentBefore, 'At -5'], 'every entry but the one that did not fit');
      assert.deepEqual(await sink.takeCommands(value + 1), [...sentBefore, `At ${value}`, 'At -5']);
    } finally {
      await session?.close();
      unmount?.();
      await sink.close();
      sandbox.remove();
    }
  });

  test('under the Claude configuration: registration fails clearly, the file is untouched', async (t) => {
    if (ON_WINE) return t.skip(WINE_ERRORS);
    if (!isRoot) return t.skip(NEEDS_ROOT);
    const sandbox = makeSandbox();
    const configHome = path.join(sandbox.root, 'config');
    const claudeDir = path.join(configHome, 'Claude');
    const config = path.join(claudeDir, 'claude_desktop_config.json');
    const env = { PATH: process.env.PATH, HOME: sandbox.home, XDG_CONFIG_HOME: configHome };
    const register = () => spawnSync(TESSALY_BIN, ['--register-claude'], { env, encoding: 'utf8' });
    let unmount;
    try {
      unmount = mountTmpfs(configHome, 64);
      mkdirSync(claudeDir);
      const original = `${JSON.stringify({ mcpServers: { other: { command: '/bin/other' } }, theme: 'dark' }, null, 2)}\n`;
      writeFileSync(config, original);
      const filler = fillDisk(configHome);

      const failed = register();
      assert.equal(failed.status, 1);
      assert.match(failed.stderr, /^Registration failed: .*no space left on device\n$/);
      assert.equal(readFileSync(config, 'utf8'), original);
      assert.deepEqual(readdirSync(claudeDir), ['claude_desktop_config.json'], 'no temporary file left');

      unlinkSync(filler);
      const done = register();
      assert.equal(done.status, 0, done.stderr);
      const after = JSON.parse(readFileSync(config, 'utf8'));
      assert.deepEqual(Object.keys(after.mcpServers).sort(), ['Tessaly', 'other']);
      assert.equal(after.theme, 'dark');
    } finally {
      unmount?.();
      sandbox.remove();
    }
  });
});

test('an exports folder that cannot be read: a clear error from every reading tool, then it serves on', async (t) => {
  if (ON_WINE) return t.skip(WINE_ERRORS);
  await withServer(SDK, {}, async ({ session, sandbox }) => {
    const exportsDir = path.join(sandbox.shared, 'exports');
    mkdirSync(sandbox.shared, { recursive: true });
    writeFileSync(exportsDir, 'a file where the folder belongs');
    const cases = [
      ['ma3_read_export', {}],
      ['ma3_read_export', { filename: 'patch.csv' }],
      ['ma3_read_xml_file', { filename: 'Sequence_3.xml' }],
    ];
    for (const [name, args] of cases) {
      const r = await call(session, name, args);
      assert.equal(r.isError, true, `${name}: ${r.text}`);
      assert.match(r.text, new RegExp(`${exportsDir}.*not a directory`), `${name}: ${r.text}`);
    }
    // A folder where an export file belongs.
    unlinkSync(exportsDir);
    mkdirSync(path.join(exportsDir, 'Sequence_3.xml'), { recursive: true });
    const dir = await call(session, 'ma3_read_xml_file', { filename: 'Sequence_3.xml' });
    assert.equal(dir.isError, true);
    assert.match(dir.text, /Sequence_3\.xml.*(is a directory|not a plain file|only plain files)/, dir.text);
    assert.equal((await call(session, 'ma3_set_dimmer', { value: 1 })).isError, false);
  });
});

test('a FIFO at mcp-alive.json: the server still answers initialize, says so, and a signal ends it', { timeout: 60_000 }, async (t) => {
  if (ON_WINE) return t.skip('no FIFOs on Windows');
  const sink = await OscSink.open();
  const sandbox = makeSandbox();
  let server;
  try {
    // The console's side writes into the shared folder too: whatever sits at the marker's name.
    mkdirSync(sandbox.shared, { recursive: true });
    const marker = path.join(sandbox.shared, 'mcp-alive.json');
    assert.equal(spawnSync('mkfifo', [marker]).status, 0);
    server = new RawServer(serverEnv(sandbox, sink.port));
    await server.ready();
    const init = await server.initialize();
    assert.equal(init.result.serverInfo.name, 'Tessaly');
    assert.ok(
      server.stderrText.includes(
        `[Tessaly] could not write MCP marker (non-fatal): write ${marker}: not a regular file\n`,
      ),
      server.stderrText,
    );
    const call = await server.request('tools/call', { name: 'ma3_set_dimmer', arguments: { value: 5 } });
    assert.equal(call.result.isError ?? false, false, JSON.stringify(call));
    assert.deepEqual(await sink.takeCommands(1), ['At 5']);
    assert.ok(statSync(marker).isFIFO(), 'the FIFO is left as it was');
    assert.deepEqual(await server.kill('SIGTERM'), { code: 1, signal: null });
    assert.match(server.stderrText, /^\[Tessaly\] server error: serving cancelled by signal SIGTERM$/m);
  } finally {
    if (server?.child.exitCode === null) server.child.kill('SIGKILL');
    await sink.close();
    sandbox.remove();
  }
});

describe('killed while writing', () => {
  test('the command log: after a SIGKILL at any point every line is whole and none is lost', async () => {
    const sink = await OscSink.open();
    const sandbox = makeSandbox();
    try {
      const env = serverEnv(sandbox, sink.port);
      let before = '';
      let value = 0;
      for (const delayMs of [0, 2, 5, 10, 20, 40, 80]) {
        const server = new RawServer(env);
        await server.ready();
        await server.initialize();
        for (let i = 0; i < 200; i++) {
          server.writeLine({
            jsonrpc: '2.0',
            id: i,
            method: 'tools/call',
            params: { name: 'ma3_set_dimmer', arguments: { value: ++value } },
          });
        }
        await new Promise((r) => setTimeout(r, delayMs));
        await server.kill('SIGKILL');
        const after = existsSync(sandbox.commandLogPath) ? readFileSync(sandbox.commandLogPath, 'utf8') : '';
        assert.ok(after.startsWith(before), `delay ${delayMs} ms: entries already on disk were lost`);
        if (after !== '') logLines(sandbox.commandLogPath);
        before = after;
      }
      // The next start appends after whatever the kills left.
      const session = await connect(SDK, env);
      await call(session, 'ma3_set_dimmer', { value: -1 });
      await session.close();
      const lines = logLines(sandbox.commandLogPath);
      assert.ok(readFileSync(sandbox.commandLogPath, 'utf8').startsWith(before));
      assert.equal(JSON.parse(lines.at(-1)).command, 'At -1');
    } finally {
      await sink.close();
      sandbox.remove();
    }
  });

  test('the Claude configuration: after a SIGKILL at any point the file is the old or the new one', async (t) => {
    if (ON_WINE) return t.skip(WINE_KILL);
    const sandbox = makeSandbox();
    const configHome = path.join(sandbox.root, 'config');
    const config = path.join(configHome, 'Claude', 'claude_desktop_config.json');
    mkdirSync(path.dirname(config), { recursive: true });
    const other = { command: '/bin/other', args: ['x'] };
    writeFileSync(config, `${JSON.stringify({ mcpServers: { other }, theme: 'dark' }, null, 2)}\n`);
    const env = { PATH: process.env.PATH, HOME: sandbox.home, XDG_CONFIG_HOME: configHome };
    const run = (flag, killAfterMs) =>
      new Promise((resolve) => {
        const child = spawn(TESSALY_BIN, [flag], { env, stdio: 'ignore' });
        const timer = setTimeout(() => child.kill('SIGKILL'), killAfterMs);
        child.on('exit', (code, signal) => {
          clearTimeout(timer);
          resolve({ code, signal });
        });
      });
    try {
      let kills = 0;
      let registered;
      for (let round = 0; round < 40; round++) {
        const flag = round % 2 === 0 ? '--register-claude' : '--unregister-claude';
        const { signal, code } = await run(flag, round % 10);
        if (signal === 'SIGKILL') kills++;
        else assert.equal(code, 0, `${flag} exited ${code}`);
        const now = JSON.parse(readFileSync(config, 'utf8')); // whole JSON, never a mix
        assert.deepEqual(now.mcpServers.other, other);
        assert.equal(now.theme, 'dark');
        if (now.mcpServers.Tessaly) {
          registered ??= now.mcpServers.Tessaly;
          assert.deepEqual(now.mcpServers.Tessaly, registered);
        }
      }
      assert.ok(kills > 0, 'some runs were killed before they ended');
      // Whatever the kills left beside the file, the next run works.
      const r = spawnSync(TESSALY_BIN, ['--register-claude'], { env, encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
      assert.ok(JSON.parse(readFileSync(config, 'utf8')).mcpServers.Tessaly);
    } finally {
      sandbox.remove();
    }
  });
});
