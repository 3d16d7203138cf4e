// The console side as a user meets it: `tessaly --install-plugin` puts the plugin into the console's
// library, the console (the simulator) runs that installed file on its trigger, the server's reads
// go through it, and the server's write tools change the show the console holds.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { CLIENTS, connect, resultText } from './lib/server.mjs';
import {
  assertRanOk,
  consolePaths,
  makeConsoleRoot,
  runInstaller,
  startConsole,
  whatTheConsoleRan,
} from './lib/sim.mjs';
import { parseRecordSet } from './lib/text-forms.mjs';

const DESCRIPTOR =
  '<?xml version="1.0" encoding="UTF-8"?>\n' +
  '<GMA3 DataVersion="2.4.2.2">\n' +
  '    <UserPlugin Name="Tessaly" Author="tessaly" Version="0.0.1">\n' +
  '        <ComponentLua Name="Tessaly" FileName="Tessaly.lua"/>\n' +
  '    </UserPlugin>\n' +
  '</GMA3>\n';

const installed = (plugins, shared, fingerprint) =>
  `copied Tessaly.lua + Tessaly.xml into ${plugins} (BASE=${shared}, fingerprint=${fingerprint}) — ` +
  'now, in grandMA3 onPC, import Tessaly from the library into the Plugins pool (again after every ' +
  'update: the show keeps its own copy), with an OSC input whose prefix is empty (or ' +
  'MA3_OSC_ADDRESS set to /<prefix>/cmd)\n';

/** The fingerprint of the Lua text as shipped: the installed text with its two lines put back. */
function shippedFingerprint(installedLua) {
  const shipped = installedLua
    .replace(/^local BASE = ".*"$/m, 'local BASE = "@MA3_SHARED_DIR@"')
    .replace(/^local FINGERPRINT = ".*"$/m, 'local FINGERPRINT = "dev"');
  return createHash('sha256').update(shipped).digest('hex').slice(0, 8);
}

describe('tessaly --install-plugin', () => {
  let root;

  before(() => {
    root = makeConsoleRoot('tessaly-install-');
  });

  after(() => root?.remove());

  /** A fresh home under the test folder. */
  const freshHome = (name) => {
    const home = path.join(root.root, name);
    mkdirSync(home);
    return home;
  };

  test('no console library: "install plugin: …", exit 1, and nothing that fakes a library', () => {
    const home = freshHome('no-console');
    // The default shared folder lies inside the library: making it would make a second run (and
    // the setup checklist) believe the console is installed.
    for (let run = 1; run <= 2; run++) {
      assert.deepEqual(runInstaller(home), {
        status: 1,
        stdout: '',
        stderr:
          'install plugin: MA3 plugin directory not found (looked for grandMA3 onPC\'s library ' +
          `in ${consolePaths(home).library})\n`,
      });
      assert.ok(!existsSync(path.join(home, 'MALightingTechnology')), `after run ${run}`);
    }
  });

  test('the library without its plugins folder: the write fails, exit 1', () => {
    const home = freshHome('no-plugins-folder');
    mkdirSync(consolePaths(home).library, { recursive: true });
    const run = runInstaller(home);
    assert.equal(run.status, 1);
    assert.equal(run.stdout, '');
    assert.match(run.stderr, /^install plugin: copy Tessaly\.lua: .+\n$/);
    assert.ok(!existsSync(consolePaths(home).plugins), 'the plugin folder is not created');
  });

  test('success: the message, BASE is the default shared folder whatever MA3_SHARED_DIR says', () => {
    const home = freshHome('we $& co');
    const paths = consolePaths(home);
    mkdirSync(paths.plugins, { recursive: true });
    const run = runInstaller(home, { MA3_SHARED_DIR: path.join(root.root, 'elsewhere') });
    const lua = readFileSync(path.join(paths.plugins, 'Tessaly.lua'), 'utf8');
    const fingerprint = shippedFingerprint(lua);
    assert.match(fingerprint, /^[0-9a-f]{8}$/);
    assert.deepEqual(run, { status: 0, stdout: '', stderr: installed(paths.plugins, paths.shared, fingerprint) });
    assert.match(
      lua,
      new RegExp(`^local BASE = "${paths.shared.replace(/[$&.]/g, '\\$&')}"$`, 'm'),
    );
    assert.match(lua, new RegExp(`^local FINGERPRINT = "${fingerprint}"$`, 'm'));
    assert.equal(readFileSync(path.join(paths.plugins, 'Tessaly.xml'), 'utf8'), DESCRIPTOR);
    assert.ok(statSync(paths.exports).isDirectory());
    assert.ok(!existsSync(path.join(root.root, 'elsewhere')));

    // Again: the same bytes.
    assert.equal(runInstaller(home).status, 0);
    assert.equal(readFileSync(path.join(paths.plugins, 'Tessaly.lua'), 'utf8'), lua);
  });

  test('--install-plugin before --mcp installs and exits; it does not serve', () => {
    const home = freshHome('both-flags');
    const paths = consolePaths(home);
    mkdirSync(paths.plugins, { recursive: true });
    const run = runInstaller(home, {}, ['--install-plugin', '--mcp']);
    assert.equal(run.status, 0);
    assert.equal(run.stdout, '');
    assert.ok(
      run.stderr.startsWith(`copied Tessaly.lua + Tessaly.xml into ${paths.plugins} (BASE=`),
      run.stderr,
    );
  });
});

describe('the installed plugin in the simulator', () => {
  let con;
  let session;

  before(async () => {
    con = await startConsole();
  });

  after(async () => {
    await session?.close();
    await con?.close();
  });

  test('ping: the console runs the installed file, which answers with its fingerprint', async () => {
    const fingerprint = /fingerprint=([0-9a-f]{8})\)/.exec(con.installerOutput)[1];
    const response = path.join(con.shared, 'response.json');
    writeFileSync(path.join(con.shared, 'request.txt'), 'e2e-ping-1\nping');
    rmSync(response, { force: true });
    const mark = con.sim.mark();
    con.sim.type('Plugin "Tessaly"');
    await con.sim.waitFor(
      (l) => l === "[ma3sim]   Printf: Tessaly: handled 'ping' id=e2e-ping-1",
      'the ping',
      5000,
      mark,
    );
    const text = readFileSync(response, 'utf8');
    assert.ok(text.startsWith('{"id":"e2e-ping-1","ok":true,"data":{'), text);
    assert.deepEqual(JSON.parse(text), {
      id: 'e2e-ping-1',
      ok: true,
      data: { pong: true, plugin: 'Tessaly', phase: 2, fingerprint },
    });

    // Without a request file the plugin says so and writes nothing.
    rmSync(path.join(con.shared, 'request.txt'));
    rmSync(response);
    con.sim.type('Plugin "Tessaly"');
    await con.sim.waitFor(
      (l) =>
        l ===
        `[ma3sim]   Printf: Tessaly: no request file at ${path.join(con.shared, 'request.txt')}`,
      'the missing-request line',
      5000,
      mark,
    );
    await con.sim.barrier();
    assert.ok(!existsSync(response));
  });

  test('a read tool through the real server reaches the plugin with the request id it wrote', async () => {
    session = await connect(CLIENTS[0], con.env());
    const { value: result, executed } = await whatTheConsoleRan(con.sim, () =>
      session.client.callTool({ name: 'ma3_list_sequences', arguments: {} }),
    );
    assert.equal(
      resultText(result),
      'count=4\nsequences:\ncueCount\tname\tno\n9\tMain Show\t1\n5\tBand Looks\t2\n3\tEffects\t3\n' +
        '2\tHouse Lights\t4',
    );
    assertRanOk(assert, executed, ['Plugin "Tessaly"']);
    const [id, query] = readFileSync(path.join(con.shared, 'request.txt'), 'utf8').split('\n');
    assert.match(id, /^\d+-(0|[1-9]\d{0,5})$/);
    assert.equal(query, 'list_sequences');
    assert.ok(
      con.sim.lines.includes(`[ma3sim]   Printf: Tessaly: handled 'list_sequences' id=${id}`),
    );
  });

  // [tool, arguments, the lines the console must execute]
  const WRITES = [
    ['ma3_select', { type: 'Fixture', spec: '1 Thru 4' }, ['Fixture 1 Thru 4']],
    ['ma3_set_dimmer', { value: 60 }, ['At 60']],
    [
      'ma3_set_attribute',
      { attribute: 'Pan', value: 45, selection: 'Group 3' },
      ['Group 3', 'Attribute "Pan" At 45'],
    ],
    [
      'ma3_playback',
      {
        actions: [
          { action: 'go', executor: '201' },
          { action: 'goto', executor: '201', cue: 3 },
          { action: 'off', executor: '203' },
        ],
      },
      ['Go+ Executor 201', 'Goto Cue 3 Executor 201', 'Off Executor 203'],
    ],
    ['ma3_set_fader', { items: [{ executor: '204', value: 50 }] }, ['Executor 204 At 50']],
  ];

  test('write tools: the console executes each line they send', async () => {
    const dest = `/cmd -> 127.0.0.1:${con.sim.port}`;
    for (const [tool, args, lines] of WRITES) {
      const { value: result, executed } = await whatTheConsoleRan(con.sim, () =>
        session.client.callTool({ name: tool, arguments: args }),
      );
      assert.equal(resultText(result), `Sent ${lines.length} command(s) via ${dest}.`, tool);
      assertRanOk(assert, executed, lines, tool);
    }
    // What the console now holds: the spots selected with Pan 45.
    const programmer = await session.client.callTool({
      name: 'ma3_get_programmer',
      arguments: { attributes: ['Pan'] },
    });
    const { rows } = parseRecordSet(resultText(programmer));
    assert.deepEqual(
      rows.map((r) => [r.fid, r['values.Pan']]),
      [201, 202, 203, 204, 205, 206, 207, 208].map((fid) => [String(fid), '45']),
    );
  });

  test('the console reports an unknown line; the tool can only say it was sent', async () => {
    const { value: result, executed } = await whatTheConsoleRan(con.sim, () =>
      session.client.callTool({ name: 'ma3_cmd', arguments: { commands: ['Foo'] } }),
    );
    assert.equal(resultText(result), `Sent 1 command(s) via /cmd -> 127.0.0.1:${con.sim.port}.`);
    assert.deepEqual(executed, ['[ma3sim] Foo -> Error: Illegal command "Foo"']);
  });

  test('a destructive line: refused (nothing reaches the console), then confirmed', async () => {
    const commands = ['Delete Group 8'];
    const refused = await whatTheConsoleRan(con.sim, () =>
      session.client.callTool({ name: 'ma3_cmd', arguments: { commands } }),
    );
    assert.equal(refused.value.isError, true);
    assert.deepEqual(refused.executed, []);
    const confirmed = await whatTheConsoleRan(con.sim, () =>
      session.client.callTool({ name: 'ma3_cmd', arguments: { commands, confirm: true } }),
    );
    assert.ok(!confirmed.value.isError);
    assertRanOk(assert, confirmed.executed, commands);
    const gone = await session.client.callTool({
      name: 'ma3_get_object',
      arguments: { address: 'Group 8' },
    });
    assert.equal(resultText(gone), 'MA3 query "get_object" failed: object not found: Group 8');
  });
});
