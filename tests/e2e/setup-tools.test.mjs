// Set-up from inside the chat: ma3_setup_status and ma3_install_plugin through the official
// client, against a console home of the simulator that starts without the plugin.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';

import { CLIENTS, connect, resultText } from './lib/server.mjs';
import { Simulator, consolePaths, makeConsoleRoot, runInstaller } from './lib/sim.mjs';

const call = (session, name, args = {}) => session.client.callTool({ name, arguments: args });

/** The server's environment for a console home: the default shared folder, the simulator's port. */
const envFor = (home, port, extra = {}) => ({
  PATH: process.env.PATH ?? '/usr/bin:/bin',
  HOME: home,
  MA3_OSC_PORT: String(port),
  ...extra,
});

describe('set-up tools with the simulator', () => {
  let root;
  let paths;
  let sim;
  let session;

  before(async () => {
    root = makeConsoleRoot('tessaly-setup-');
    paths = consolePaths(root.home);
    mkdirSync(paths.plugins, { recursive: true }); // the console is installed, the plugin is not
    sim = await Simulator.start({ home: root.home });
    session = await connect(CLIENTS[1], envFor(root.home, sim.port));
  });

  after(async () => {
    await session?.close();
    await sim?.stop();
    root?.remove();
  });

  test('before the install: the copy step is open and names the tool', async () => {
    const result = await call(session, 'ma3_setup_status');
    const text = resultText(result);
    assert.ok(!result.isError, text);
    assert.match(text, /\n {2}\[todo\] Copy the plugin into MA3\n/);
    assert.match(text, /The console plugin did not answer: /);
    assert.match(
      text,
      new RegExp(
        '\\nNext: Copy the plugin into MA3\\. To do it: call the tool ma3_install_plugin with ' +
          'confirm: true\\.$',
      ),
    );
    assert.doesNotMatch(text, /Register with Claude Desktop/, 'the chat proves the Claude steps');
  });

  test('without confirm nothing is written', async () => {
    const result = await call(session, 'ma3_install_plugin', { confirm: false });
    assert.equal(result.isError, true);
    assert.match(resultText(result), /Call again with confirm: true\./);
    assert.deepEqual(readdirSync(paths.plugins), []);
  });

  test('install: what --install-plugin writes, the console steps, a working link', async () => {
    const result = await call(session, 'ma3_install_plugin', { confirm: true });
    const text = resultText(result);
    assert.ok(!result.isError, text);
    assert.ok(text.startsWith(`Copied Tessaly.lua and Tessaly.xml into ${paths.plugins} `), text);
    assert.match(text, new RegExp(`add an input on port ${sim.port} with "Receive Command" on`));
    assert.match(
      text,
      new RegExp(
        `at /cmd\\)\\. Leave its prefix empty, or set MA3_OSC_ADDRESS to /<prefix>/cmd: the ` +
          'console drops every message outside its prefix\\.\\n',
      ),
    );
    assert.match(
      text,
      /\n2\. Import Tessaly from the library into the Plugins pool \(a new, empty plugin does not load it\)\. After every update, import it again: the show keeps its own copy of the plugin\.\n/,
    );
    assert.doesNotMatch(text, /Note:/, 'the server and the plugin share the default folder');

    const files = () =>
      ['Tessaly.lua', 'Tessaly.xml'].map((f) => readFileSync(`${paths.plugins}/${f}`));
    const written = files();
    assert.match(written[0].toString(), new RegExp(`^local BASE = "${paths.shared}"$`, 'm'));
    const cli = runInstaller(root.home);
    assert.equal(cli.status, 0, cli.stderr);
    assert.deepEqual(
      files(),
      written,
      'byte for byte what tessaly --install-plugin writes',
    );

    // The console runs a plugin only once it is imported into the show, as the user does next.
    await sim.importPlugin();
    const status = resultText(await call(session, 'ma3_setup_status'));
    assert.match(status, /\n {2}\[done\] Enable OSC in MA3\n/);
    assert.match(status, /\n {2}\[done\] Load the plugin in MA3\n/);
    assert.match(status, /The console plugin answered \(fingerprint [0-9a-f]{8}\)\./);
    assert.match(status, /\nNext: nothing\. Setup is complete/);
  });

  test('an older copy loaded in the show: the status says to import it again', async () => {
    const luaPath = `${paths.plugins}/Tessaly.lua`;
    const current = readFileSync(luaPath, 'utf8');
    const fingerprint = /^local FINGERPRINT = "([0-9a-f]{8})"$/m.exec(current)[1];
    // The user imports the library's plugin into the show; the show then runs that copy.
    const reload = () => sim.importPlugin();
    // The show runs the copy it loaded; the library's file is current again afterwards, as after
    // an update that was not imported yet.
    writeFileSync(luaPath, current.replace(/^local FINGERPRINT = ".*"$/m, 'local FINGERPRINT = "0ld0c0py"'));
    await reload();
    writeFileSync(luaPath, current);
    try {
      const status = resultText(await call(session, 'ma3_setup_status'));
      assert.match(
        status,
        new RegExp(
          '\\nThe console plugin answered \\(fingerprint 0ld0c0py\\)\\. That is an older copy than ' +
            `this Tessaly's \\(${fingerprint}\\): the show keeps the plugin it imported, so import ` +
            'Tessaly from the library into the Plugins pool again\\.\\n',
        ),
      );
      assert.match(
        status,
        /\n {2}\[todo\] Load the plugin in MA3\n {4}MA3 has an older version of the plugin loaded: the show keeps its own copy\. Import Tessaly from the library into the Plugins pool again to pick up the new version\.\n/,
      );
    } finally {
      await reload();
    }
    assert.match(resultText(await call(session, 'ma3_setup_status')), /\nNext: nothing\. Setup is complete/);
  });
});

describe('install refusals', () => {
  let root;

  before(() => {
    root = makeConsoleRoot('tessaly-setup-refusals-');
  });

  after(() => root?.remove());

  test('read-only mode: refused, nothing written', async () => {
    const paths = consolePaths(root.home);
    mkdirSync(paths.plugins, { recursive: true });
    const session = await connect(CLIENTS[0], envFor(root.home, 9, { MA3_READ_ONLY: 'true' }));
    try {
      const result = await call(session, 'ma3_install_plugin', { confirm: true });
      assert.equal(result.isError, true);
      assert.match(resultText(result), /read-only mode .*refusing to install the plugin/);
      assert.deepEqual(readdirSync(paths.plugins), []);
    } finally {
      await session.close();
    }
  });

  test('no console, default shared folder: nothing of ours makes the console appear', async () => {
    const home = `${root.root}/no-console-default`;
    mkdirSync(home);
    const paths = consolePaths(home);
    const session = await connect(CLIENTS[1], envFor(home, 9));
    try {
      const result = await call(session, 'ma3_install_plugin', { confirm: true });
      assert.equal(result.isError, true);
      assert.match(
        resultText(result),
        new RegExp(
          `library was not found \\(looked in ${paths.library}\\)\\. Install grandMA3 onPC`,
        ),
      );
      const status = resultText(await call(session, 'ma3_setup_status'));
      assert.match(status, /\[blocked\] Copy the plugin into MA3\n {4}grandMA3 onPC not found/);
      assert.match(status, /The console plugin did not answer: grandMA3 onPC's library /);
      assert.ok(!existsSync(`${home}/MALightingTechnology`), 'no console folder');
      // The server's own files went to its state folder.
      assert.ok(existsSync(`${home}/.config/Tessaly/mcp-alive.json`));
      assert.ok(existsSync(`${home}/.config/Tessaly/commands.jsonl`));
    } finally {
      await session.close();
    }
  });

  test('no console on this computer: says where it looked, creates nothing', async () => {
    const home = `${root.root}/no-console`;
    mkdirSync(home);
    // A shared folder of its own, outside the home.
    const session = await connect(
      CLIENTS[2],
      envFor(home, 9, { MA3_SHARED_DIR: `${root.root}/shared` }),
    );
    try {
      const result = await call(session, 'ma3_install_plugin', { confirm: true });
      assert.equal(result.isError, true);
      assert.match(
        resultText(result),
        new RegExp(`library was not found \\(looked in ${consolePaths(home).library}\\)`),
      );
      assert.ok(!existsSync(`${home}/MALightingTechnology`));
      // The server stays up and answers the next call.
      const status = await call(session, 'ma3_setup_status');
      assert.match(
        resultText(status),
        /\[blocked\] Copy the plugin into MA3\n {4}grandMA3 onPC not found/,
      );
    } finally {
      await session.close();
    }
  });
});
