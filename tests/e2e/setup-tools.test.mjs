// Set-up from inside the chat: ma3_setup_status and ma3_install_plugin through the official
// client, against a console home of the simulator that starts without the plugin.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  existsSync,
  lstatSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';

import { OscSink } from './lib/osc-sink.mjs';
import { CLIENTS, SERVER_PLATFORM, connect, resultText } from './lib/server.mjs';
import { Simulator, consolePaths, makeConsoleRoot, runInstaller } from './lib/sim.mjs';

/** Makes a FIFO at `p` (mkfifo(1)). */
const mkfifo = (p) => assert.equal(spawnSync('mkfifo', [p]).status, 0, `mkfifo ${p}`);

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
    // The port this server sends to (the simulator's, not the default 8000), which the ping used.
    assert.notEqual(sim.port, 8000);
    assert.match(
      status,
      new RegExp(`\\n {2}\\[done\\] Enable OSC in MA3\\n {4}MA3 is receiving commands on port ${sim.port}\\.\\n`),
    );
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

describe('install: read-only mode, no console', () => {
  let root;

  before(() => {
    root = makeConsoleRoot('tessaly-setup-refusals-');
  });

  after(() => root?.remove());

  test('read-only mode: the checklist names the install, and it writes what the CLI writes', async () => {
    // Read-only guards the show: the library's files reach a show only when the user imports them.
    const home = `${root.root}/read-only`;
    mkdirSync(home);
    const paths = consolePaths(home);
    mkdirSync(paths.plugins, { recursive: true });
    const session = await connect(CLIENTS[0], envFor(home, 9, { MA3_READ_ONLY: 'true' }));
    try {
      const status = resultText(await call(session, 'ma3_setup_status'));
      assert.match(
        status,
        /\nRead-only mode is on \(MA3_READ_ONLY set\): every write to the console is refused\./,
      );
      assert.match(
        status,
        /\nNext: Copy the plugin into MA3\. To do it: call the tool ma3_install_plugin with confirm: true\.$/,
      );
      const result = await call(session, 'ma3_install_plugin', { confirm: true });
      assert.ok(!result.isError, resultText(result));
      assert.ok(resultText(result).startsWith(`Copied Tessaly.lua and Tessaly.xml into ${paths.plugins} `));
      const files = () =>
        ['Tessaly.lua', 'Tessaly.xml'].map((f) => readFileSync(`${paths.plugins}/${f}`, 'utf8'));
      const written = files();
      assert.match(written[0], new RegExp(`^local BASE = "${paths.shared}"$`, 'm'));
      const cli = runInstaller(home, { MA3_READ_ONLY: 'true' });
      assert.equal(cli.status, 0, cli.stderr);
      assert.deepEqual(files(), written, 'tessaly --install-plugin in read-only mode writes the same');
      assert.doesNotMatch(
        resultText(await call(session, 'ma3_setup_status')),
        /\[todo\] Copy the plugin into MA3/,
      );
    } finally {
      await session.close();
    }
  });

  test('no console, default shared folder: nothing of ours makes the console appear', async () => {
    const home = `${root.root}/no-console-default`;
    mkdirSync(home);
    const paths = consolePaths(home);
    // Something listens on the port, so the status's ping gets as far as the missing library.
    const sink = await OscSink.open();
    const session = await connect(CLIENTS[1], envFor(home, sink.port));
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
      assert.deepEqual(sink.received, [], 'nothing was sent');
    } finally {
      await session.close();
      await sink.close();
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

// What a careless or hostile hand leaves at the set-up paths: links and FIFOs at the plugin's
// names, a FIFO at Claude Desktop's configuration or at the server's marker. No set-up path writes
// through a link or waits on a FIFO; each answers at once (the harness bounds every run) and
// says what is in the way.
describe('links and FIFOs at the set-up paths', { skip: SERVER_PLATFORM === 'win32' && 'no FIFOs on Windows' }, () => {
  const LINK =
    'is a symbolic link; Tessaly writes its plugin files only as plain files in the plugin ' +
    'folder, never through a link. Nothing was written: remove the link, then copy the plugin again.';
  const FIFO =
    'is a FIFO (named pipe), not a plain file. Nothing was written: remove it, then copy the ' +
    'plugin again.';
  const cases = [
    {
      name: 'a link at Tessaly.lua to a file elsewhere',
      file: 'Tessaly.lua',
      make: (p, elsewhere) => {
        writeFileSync(`${elsewhere}/notes.lua`, '-- the user\'s own file\n');
        symlinkSync(`${elsewhere}/notes.lua`, p);
      },
      what: LINK,
    },
    {
      name: 'a dangling link at Tessaly.xml',
      file: 'Tessaly.xml',
      make: (p, elsewhere) => symlinkSync(`${elsewhere}/made-by-us.xml`, p),
      what: LINK,
    },
    { name: 'a FIFO at Tessaly.lua', file: 'Tessaly.lua', make: (p) => mkfifo(p), what: FIFO },
  ];

  for (const c of cases) {
    test(`${c.name}: the tool and --install-plugin refuse it; the status answers`, { timeout: 120_000 }, async () => {
      const root = makeConsoleRoot('tessaly-setup-hostile-');
      const paths = consolePaths(root.home);
      const elsewhere = `${root.root}/elsewhere`;
      mkdirSync(paths.plugins, { recursive: true });
      mkdirSync(elsewhere);
      const other = c.file === 'Tessaly.lua' ? 'Tessaly.xml' : 'Tessaly.lua';
      writeFileSync(`${paths.plugins}/${other}`, `old ${other}`);
      const target = `${paths.plugins}/${c.file}`;
      c.make(target, elsewhere);
      const outside = () => Object.fromEntries(readdirSync(elsewhere).map((f) => [f, readFileSync(`${elsewhere}/${f}`, 'utf8')]));
      const before = outside();
      const message = `copy ${c.file}: ${target} ${c.what}`;
      const session = await connect(CLIENTS[0], envFor(root.home, 9));
      try {
        const result = await call(session, 'ma3_install_plugin', { confirm: true });
        assert.equal(result.isError, true);
        assert.equal(resultText(result), `Not installed: ${message}`);
        const status = await call(session, 'ma3_setup_status');
        assert.ok(!status.isError, resultText(status));

        const cli = runInstaller(root.home);
        assert.equal(cli.status, 1);
        assert.equal(cli.stderr, `install plugin: ${message}\n`);
        const setup = runInstaller(root.home, {}, ['--setup-status']);
        assert.equal(setup.status, 0, setup.stderr);
        assert.match(setup.stdout, /Copy the plugin into MA3/);

        assert.deepEqual(outside(), before, 'nothing outside the plugin folder written or created');
        assert.deepEqual(readdirSync(paths.plugins).sort(), ['Tessaly.lua', 'Tessaly.xml']);
        assert.equal(readFileSync(`${paths.plugins}/${other}`, 'utf8'), `old ${other}`);
        assert.ok(lstatSync(target).isSymbolicLink() || lstatSync(target).isFIFO());
      } finally {
        await session.close();
        root.remove();
      }
    });
  }

  test('a FIFO at Claude Desktop\'s configuration and at the marker: status answers, registration refuses', { timeout: 60_000 }, () => {
    const root = makeConsoleRoot('tessaly-setup-fifo-');
    try {
      const paths = consolePaths(root.home);
      mkdirSync(paths.plugins, { recursive: true });
      mkdirSync(paths.shared, { recursive: true });
      const config = `${root.home}/.config/Claude/claude_desktop_config.json`;
      mkdirSync(`${root.home}/.config/Claude`, { recursive: true });
      mkfifo(config);
      mkfifo(`${paths.shared}/mcp-alive.json`);
      mkfifo(`${paths.shared}/tessaly-config-written.json`);

      const status = runInstaller(root.home, {}, ['--setup-status']);
      assert.equal(status.status, 0, status.stderr);
      assert.match(status.stdout, /\[todo\] Register with Claude Desktop\n/);

      const register = runInstaller(root.home, {}, ['--register-claude']);
      assert.equal(register.status, 1);
      assert.equal(
        register.stderr,
        `Registration failed: update Claude Desktop config: read ${config}: not a regular file\n`,
      );
      assert.ok(lstatSync(config).isFIFO(), 'left as it was');
      assert.deepEqual(readdirSync(`${root.home}/.config/Claude`), ['claude_desktop_config.json']);
    } finally {
      root.remove();
    }
  });
});

test('registering again names every value of the user\'s entry that Tessaly\'s replaced or dropped', { timeout: 60_000 }, () => {
  const root = makeConsoleRoot('tessaly-setup-register-');
  try {
    const dir = `${root.home}/.config/Claude`;
    const config = `${dir}/claude_desktop_config.json`;
    mkdirSync(dir, { recursive: true });
    const user = {
      mcpServers: {
        Tessaly: {
          command: '/old/tessaly',
          args: ['--mcp'],
          disabled: true,
          env: { MA3_OSC_PORT: '8001', MY_NOTE: 'kept' },
        },
      },
    };
    writeFileSync(config, `${JSON.stringify(user, null, 2)}\n`);
    const r = runInstaller(root.home, {}, ['--register-claude']);
    assert.equal(r.status, 0, r.stderr);
    const entry = JSON.parse(readFileSync(config, 'utf8')).mcpServers.Tessaly;
    assert.equal(entry.env.MA3_OSC_PORT, '8000');
    assert.equal(entry.env.MY_NOTE, 'kept');
    assert.equal('disabled' in entry, false);
    assert.equal(
      r.stdout,
      `Registered Tessaly in ${config}. Its entry there takes Tessaly's own values over yours: ` +
        `replaced command "/old/tessaly" with ${JSON.stringify(entry.command)}; dropped disabled: true; ` +
        'replaced MA3_OSC_PORT "8001" with "8000". Restart Claude Desktop to load it.\n',
    );
    // Nothing of the user's is left to override: the plain sentence.
    const again = runInstaller(root.home, {}, ['--register-claude']);
    assert.equal(again.stdout, `Registered Tessaly in ${config}. Restart Claude Desktop to load it.\n`);
  } finally {
    root.remove();
  }
});
