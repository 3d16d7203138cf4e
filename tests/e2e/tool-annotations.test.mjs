// What the tool list tells a client about each tool (title, read-only, destructive, idempotent,
// open world), checked against the hand-written table in lib/expected-tools.mjs, and the
// read-only claims checked against what the tools do: a tool that says it is read-only runs
// nothing in the console but the plugin trigger and leaves the exports folder as it was.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';

import { READ_TOOLS, TOOL_FACTS, expectedAnnotations } from './lib/expected-tools.mjs';
import { CLIENTS, connect, resultText } from './lib/server.mjs';
import { startConsole, whatTheConsoleRan } from './lib/sim.mjs';

/** Arguments that reach each read-only tool's work (some answer an error: that is a read too). */
const READ_CALLS = {
  ma3_inspect_macro: { macro: 1 },
  ma3_list_sequences: {},
  ma3_list_cues: { sequence: 1 },
  ma3_get_selection: {},
  ma3_get_object: { address: 'Sequence 1' },
  ma3_get_props: { addresses: ['Sequence 1'], properties: ['Name'] },
  ma3_list_presets: {},
  ma3_get_patch: {},
  ma3_get_programmer: {},
  ma3_read_export: {},
  ma3_read_xml_file: { filename: 'sequence-1.xml' },
  ma3_setup_status: {},
};

/** Every entry of the folder with its size and modification time; {} when it does not exist. */
function folderState(dir) {
  let names;
  try {
    names = readdirSync(dir);
  } catch {
    return {};
  }
  return Object.fromEntries(
    names.map((n) => {
      const st = statSync(path.join(dir, n));
      return [n, `${st.size}@${st.mtimeMs}`];
    }),
  );
}

let con;
let session;

before(async () => {
  con = await startConsole();
  session = await connect(CLIENTS[1], con.env());
});

after(async () => {
  await session?.close();
  await con?.close();
});

describe('tool annotations', () => {
  test('every tool: title and hints as in the table', async () => {
    const { tools } = await session.client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      Object.keys(TOOL_FACTS).sort(),
      'the table covers exactly the listed tools',
    );
    const wrong = [];
    for (const t of tools) {
      const want = { title: TOOL_FACTS[t.name][0], annotations: expectedAnnotations(t.name) };
      const got = { title: t.title, annotations: t.annotations };
      if (!isDeepEqual(got, want)) {
        wrong.push(`${t.name}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
      }
    }
    assert.deepEqual(wrong, []);
  });

  test('only the reads are read-only, none destructive; no tool is open-world', async () => {
    const { tools } = await session.client.listTools();
    const readOnly = tools.filter((t) => t.annotations.readOnlyHint).map((t) => t.name);
    assert.deepEqual(readOnly.sort(), [...READ_TOOLS, 'ma3_setup_status'].sort());
    assert.deepEqual(
      tools.filter((t) => t.annotations.openWorldHint !== false).map((t) => t.name),
      [],
    );
    for (const t of tools.filter((x) => x.annotations.readOnlyHint)) {
      assert.equal(t.annotations.destructiveHint, false, t.name);
      assert.equal(t.annotations.idempotentHint, true, t.name);
    }
    const titles = tools.map((t) => t.title);
    assert.equal(new Set(titles).size, titles.length, 'titles tell the tools apart');
  });

  test('a read-only tool runs only the plugin trigger and writes no export', async () => {
    const { tools } = await session.client.listTools();
    const readOnly = tools.filter((t) => t.annotations.readOnlyHint).map((t) => t.name);
    assert.deepEqual(Object.keys(READ_CALLS).sort(), readOnly.sort(), 'a call for each');
    for (const name of readOnly) {
      const exportsBefore = folderState(con.exports);
      const pluginsBefore = folderState(con.plugins);
      const { value, executed } = await whatTheConsoleRan(con.sim, () =>
        session.client.callTool({ name, arguments: READ_CALLS[name] }),
      );
      const text = resultText(value);
      assert.doesNotMatch(text, /read-only/i, `${name} is not refused as a write`);
      const others = executed.filter((l) => !/^\[ma3sim\] Plugin "Tessaly" -> /.test(l));
      assert.deepEqual(others, [], `${name}: the console ran only the plugin`);
      assert.deepEqual(folderState(con.exports), exportsBefore, `${name}: exports unchanged`);
      assert.deepEqual(folderState(con.plugins), pluginsBefore, `${name}: plugins unchanged`);
    }
  });
});

function isDeepEqual(a, b) {
  try {
    assert.deepEqual(a, b);
    return true;
  } catch {
    return false;
  }
}
