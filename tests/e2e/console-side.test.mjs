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
      ['Group 3 Attribute "Pan" At 45'],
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
    // A word the guard does not know needs confirm; confirmed, it reaches the console.
    const { value: result, executed } = await whatTheConsoleRan(con.sim, () =>
      session.client.callTool({ name: 'ma3_cmd', arguments: { commands: ['Foo'], confirm: true } }),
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

/** Runs the plugin once through its request file (as the server does) and returns the response. */
async function pingPlugin(con, id) {
  const response = path.join(con.shared, 'response.json');
  writeFileSync(path.join(con.shared, 'request.txt'), `${id}\nping`);
  rmSync(response, { force: true });
  const mark = con.sim.mark();
  con.sim.type('Plugin "Tessaly"');
  const trigger = await con.sim.waitFor(
    (l) => l.startsWith('[ma3sim] Plugin "Tessaly" -> '),
    'the trigger',
    5000,
    mark,
  );
  await con.sim.barrier();
  return { trigger, response: existsSync(response) ? JSON.parse(readFileSync(response)) : null };
}

describe('the show runs the copy of the plugin it imported', () => {
  let con;
  let session;

  before(async () => {
    con = await startConsole({ importPlugin: false });
  });

  after(async () => {
    await session?.close();
    await con?.close();
  });

  test('not imported: no such plugin, the read fails; a library update needs a new import', async () => {
    const installedFingerprint = /fingerprint=([0-9a-f]{8})\)/.exec(con.installerOutput)[1];
    session = await connect(CLIENTS[0], con.env());
    const { value: read, executed } = await whatTheConsoleRan(con.sim, () =>
      session.client.callTool({ name: 'ma3_list_sequences', arguments: {} }),
    );
    assert.equal(read.isError, true);
    assert.match(resultText(read), /^read-back timed out after 5000ms\./);
    assert.deepEqual(executed, [
      '[ma3sim] Plugin "Tessaly" -> Error: Plugin "Tessaly" does not exist in the Plugins pool ' +
        '(import it from the library)',
    ]);
    assert.ok(!existsSync(path.join(con.shared, 'response.json')), 'nothing answered');

    await con.sim.importPlugin();
    const first = await pingPlugin(con, 'imported-1');
    assert.equal(first.response?.data?.fingerprint, installedFingerprint, first.trigger);

    // The library gets a new build; the show still runs the copy it took.
    const lua = path.join(con.plugins, 'Tessaly.lua');
    const updated = readFileSync(lua, 'utf8').replace(
      /^local FINGERPRINT = ".*"$/m,
      'local FINGERPRINT = "0ddba115"',
    );
    assert.match(updated, /"0ddba115"/);
    writeFileSync(lua, updated);
    const stale = await pingPlugin(con, 'stale-1');
    assert.equal(stale.response?.data?.fingerprint, installedFingerprint, stale.trigger);

    await con.sim.importPlugin();
    const fresh = await pingPlugin(con, 'fresh-1');
    assert.equal(fresh.response?.data?.fingerprint, '0ddba115', fresh.trigger);
    const again = await session.client.callTool({ name: 'ma3_list_sequences', arguments: {} });
    assert.ok(!again.isError, resultText(again));
  });
});

describe("the OSC line's prefix", () => {
  let con;

  before(async () => {
    con = await startConsole({ args: ['--osc-prefix', 'tess'] });
  });

  after(async () => {
    await con?.close();
  });

  test('MA3_OSC_ADDRESS=/tess/cmd reaches the console; the default /cmd is dropped', async () => {
    const prefixed = await connect(CLIENTS[0], con.env({ MA3_OSC_ADDRESS: '/tess/cmd' }));
    const plain = await connect(CLIENTS[0], con.env());
    try {
      const select = (session, spec) =>
        session.client.callTool({ name: 'ma3_select', arguments: { type: 'Fixture', spec } });
      const dropped = await whatTheConsoleRan(con.sim, () => select(plain, '5'));
      assert.deepEqual(dropped.executed, [
        '[ma3sim] dropped OSC message to /cmd (outside the prefix /tess)',
      ]);
      const sent = await whatTheConsoleRan(con.sim, () => select(prefixed, '1 Thru 2'));
      assertRanOk(assert, sent.executed, ['Fixture 1 Thru 2']);
      // Reads through the prefixed address answer, and show that only the second line ran.
      const selection = await prefixed.client.callTool({
        name: 'ma3_get_selection',
        arguments: {},
      });
      const { rows } = parseRecordSet(resultText(selection));
      assert.deepEqual(
        rows.map((r) => r.fid),
        ['1', '2'],
      );
      // The default address cannot even trigger the plugin: its read times out.
      const lost = await whatTheConsoleRan(con.sim, () =>
        plain.client.callTool({ name: 'ma3_get_selection', arguments: {} }),
      );
      assert.equal(lost.value.isError, true);
      assert.deepEqual(lost.executed, [
        '[ma3sim] dropped OSC message to /cmd (outside the prefix /tess)',
      ]);
    } finally {
      await prefixed.close();
      await plain.close();
    }
  });
});

describe('console behaviours a line typed on the console shows through the read tools', () => {
  let con;
  let session;

  before(async () => {
    con = await startConsole();
    session = await connect(CLIENTS[0], con.env());
  });

  after(async () => {
    await session?.close();
    await con?.close();
  });

  /** Types lines on the console; returns its log lines for them, in order. */
  async function typed(lines) {
    await con.sim.barrier();
    const mark = con.sim.mark();
    for (const line of lines) con.sim.type(line);
    await con.sim.waitFor(
      (l) => l.startsWith(`[ma3sim] ${lines.at(-1)} -> `),
      'the last typed line',
      5000,
      mark,
    );
    return con.sim.executedSince(mark);
  }

  async function prop(address, property) {
    const result = await session.client.callTool({
      name: 'ma3_get_props',
      arguments: { addresses: [address], properties: [property] },
    });
    assert.ok(!result.isError, resultText(result));
    const { rows } = parseRecordSet(resultText(result));
    assert.equal(rows[0].ok, 'true', resultText(result));
    return rows[0][`props.${property}`];
  }

  // [lines typed, the feedback of the last one, address, property, what it then holds (null:
  // what it held before)]
  const CASES = [
    [
      [`Set Macro 1.1 Property "Command" "Label Group 1 'Front'"`],
      /-> ok \(Command set on 1 object\)$/,
      'Macro 1.1',
      'Command',
      "Label Group 1 'Front'",
    ],
    [
      ['Set Macro 2.1 Property "Command" "Label Group 1 "Front""; Delete Group 1'],
      /-> Error: .*the quoted value ends at the inner quote, not executed: Front""; Delete Group 1$/,
      'Macro 2.1',
      'Command',
      'Label Group 1 ',
    ],
    [['Delete Group 1'], /-> ok \(1 deleted\)$/, 'Group 1', 'Name', undefined],
    [
      ['Set Executor 201 Property "KeyCmd" "Go+ Macro 1"'],
      /-> ok \(KeyCmd set on 1 object\)$/,
      'Page 1.201',
      'KeyCmd',
      'Go+ Macro 1',
    ],
    [
      ['Goto Cue 3 Executor 2.1'],
      /-> Error: Executor 2\.1 does not exist: no child 1 in Executor 2/,
      'Page 2.1',
      'Active',
      null,
    ],
    [['Goto Cue 3 Page 2.1'], /-> ok \(Sequence 2 Cue 3/, 'Page 2.1', 'CurrentCue', '3'],
    [['Page 2.1 At 40'], /-> ok \(Page 2\.1 fader 40\)$/, 'Page 2.1', 'Fader', '40'],
  ];

  test('lines the console cuts, refuses or runs, seen through ma3_get_props', async () => {
    for (const [lines, feedback, address, property, holds] of CASES) {
      const what = lines.join(' / ');
      const before = holds === null ? await prop(address, property) : undefined;
      const log = await typed(lines);
      assert.match(log.at(-1), feedback, what);
      if (holds === undefined) {
        // The object is gone: the read says it was not found.
        const result = await session.client.callTool({
          name: 'ma3_get_props',
          arguments: { addresses: [address], properties: [property] },
        });
        assert.equal(parseRecordSet(resultText(result)).rows[0].error, 'not found', what);
      } else {
        assert.equal(await prop(address, property), holds ?? before, what);
      }
    }
  });

  test('Store onto an existing cue asks; /Remove, Oops and NewShow change the show', async () => {
    const part = async () =>
      resultText(
        await session.client.callTool({
          name: 'ma3_get_object',
          arguments: { address: 'Sequence 1 Cue 1 Part 0' },
        }),
      );
    const count = (text) => Number(/childCount=(\d+)/.exec(text)?.[1]);
    const before = await part();
    assert.equal(count(before), 3, before); // values of fixtures 1, 2 and 501
    const asked = await typed(['Fixture 1 At 77', 'Store Cue 1']);
    assert.match(asked.at(-1), /-> Error: Sequence 1 Cue 1 exists: the console asks Overwrite/);
    assert.equal(await part(), before, 'nothing stored');

    const removed = await typed(['Fixture 1 Thru 500', 'Store Cue 1 /Remove']);
    assert.match(removed.at(-1), /-> ok \(Sequence 1 Cue 1: removed 2 values\)$/);
    const after = await part();
    assert.equal(count(after), 1, after);
    await typed(['Oops']);
    assert.equal(await part(), before, 'Oops put the values back');

    // A new show is empty, its Plugins pool too: the plugin answers again once imported.
    await typed(['NewShow']);
    await con.sim.importPlugin();
    const sequences = await session.client.callTool({ name: 'ma3_list_sequences', arguments: {} });
    assert.match(resultText(sequences), /^count=0\b/);
  });
});
