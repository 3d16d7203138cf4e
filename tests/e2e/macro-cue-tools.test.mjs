// The macro and cue tools end to end: the lines they send change the simulator's show, and the
// read-back that follows shows the assistant what the console now holds. One simulator and one
// server (the 1.x SDK) for the file; the steps build on each other in order.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { CLIENTS, connect, resultText } from './lib/server.mjs';
import { assertRanOk, startConsole, whatTheConsoleRan } from './lib/sim.mjs';
import { parseRecordSet } from './lib/text-forms.mjs';

const SHOW = {
  name: 'E2E Macro Cue Show',
  fixtureTypes: [{ no: 1, name: 'Dimmer', attributes: ['Dimmer'] }],
  stages: [
    {
      no: 1,
      name: 'Stage',
      fixtures: [{ count: 4, fid: 1, cid: 1, name: 'Dim', type: 1, universe: 1, address: 1 }],
    },
  ],
  sequences: [
    {
      no: 1,
      name: 'Main',
      cues: [
        { no: 1, name: 'Intro', trigType: 'Go', fade: 2 },
        { no: 2, name: 'Outro', trigType: 'Go', fade: 3 },
      ],
    },
    { no: 2, name: 'Other', cues: [{ no: 1, name: 'A', trigType: 'Go' }] },
  ],
  macros: [{ no: 1, name: 'Existing', lines: [{ command: 'Clear' }] }],
  executors: [{ page: 1, no: 201, sequence: 1 }],
  selectedSequence: 1,
};

const READ_BACK = 'Read back from the console:\n';

const refusal = (line) =>
  `Refused (nothing sent): ${JSON.stringify(line)} looks destructive. Confirm intent with the ` +
  'user, then re-run with confirm=true.';

const macroText = (macro, name, lines) =>
  `lineCount=${lines.length} macro=${macro} name=${name}\nlines:\ncommand\tline\twait\n` +
  lines.map(([command, wait], i) => `${command}\t${i + 1}\t${wait}`).join('\n');

let con;
let session;
let dest;

before(async () => {
  con = await startConsole({ show: SHOW });
  session = await connect(CLIENTS[0], con.env());
  dest = `/cmd -> 127.0.0.1:${con.sim.port}`;
});

after(async () => {
  await session?.close();
  await con?.close();
});

function lastRequest() {
  const [, query, ...args] = readFileSync(path.join(con.shared, 'request.txt'), 'utf8').split('\n');
  return [query, ...args];
}

/**
 * Calls a tool and returns its text plus what the simulator executed meanwhile and the new
 * command-log entries. `lines` are the command lines the call must make the console run (each
 * must succeed there); `asks` the query run before them (store_cue mode new asks whether the cue
 * exists), and `query` the read-back query, when there is one.
 */
async function call(name, args, { lines = [], query, asks } = {}) {
  const logBefore = con.commandLog().length;
  const { value: result, executed } = await whatTheConsoleRan(con.sim, () =>
    session.client.callTool({ name, arguments: args }),
  );
  // The console executes the lines in order; a read-back adds the plugin's trigger.
  const trigger = 'Plugin "Tessaly"';
  assertRanOk(assert, executed, [
    ...(asks ? [trigger] : []),
    ...lines,
    ...(query ? [trigger] : []),
  ]);
  const logged = con.commandLog().slice(logBefore);
  assert.deepEqual(
    logged.map((e) => [e.kind, e.command, e.success]),
    [
      ...(asks ? [['query', asks, true]] : []),
      ...lines.map((l) => ['write', l, true]),
      ...(query ? [['query', query, true]] : []),
    ],
  );
  return { result, text: resultText(result) };
}

const STROBE_LINES = [
  'Store Macro 5',
  'Label Macro 5 "Strobe"',
  'ChangeDestination Macro 5',
  'Insert',
  'Insert',
  'ChangeDestination Root',
  'Set Macro 5.1 Property "Command" "Go+ Executor 201"',
  'Set Macro 5.1 Property "Wait" "2"',
  'Set Macro 5.2 Property "Command" "Off Executor 201"',
];

describe('macros', () => {
  test('edit_macro: nine lines create the macro, the read-back shows its name and lines', async () => {
    const { result, text } = await call(
      'ma3_edit_macro',
      {
        macro: 5,
        name: 'Strobe',
        lines: [{ command: 'Go+ Executor 201', wait: 2 }, { command: 'Off Executor 201' }],
      },
      { lines: STROBE_LINES, query: 'inspect_macro' },
    );
    assert.ok(!result.isError);
    assert.equal(
      text,
      `Sent 9 command(s). ${READ_BACK}` +
        macroText(5, 'Strobe', [
          ['Go+ Executor 201', '2'],
          ['Off Executor 201', ''],
        ]),
    );
    assert.deepEqual(lastRequest(), ['inspect_macro', '5']);
  });

  test('edit_macro with verify false: the same lines, no read-back', async () => {
    const { text } = await call(
      'ma3_edit_macro',
      {
        macro: 6,
        name: 'Strobe',
        lines: [{ command: 'Go+ Executor 201', wait: 2 }, { command: 'Off Executor 201' }],
        verify: false,
      },
      { lines: STROBE_LINES.map((l) => l.replace(/Macro 5/, 'Macro 6')) },
    );
    assert.equal(text, `Sent 9 command(s) via ${dest}.`);
    // The console holds it all the same.
    const check = await session.client.callTool({
      name: 'ma3_inspect_macro',
      arguments: { macro: 6 },
    });
    assert.equal(
      resultText(check),
      macroText(6, 'Strobe', [
        ['Go+ Executor 201', '2'],
        ['Off Executor 201', ''],
      ]),
    );
  });

  test('edit_macro: createLines false overwrites in place; a null wait writes no Wait', async () => {
    const { text } = await call(
      'ma3_edit_macro',
      { macro: 5, lines: [{ command: 'Go+ Executor 202', wait: null }], createLines: false },
      {
        lines: ['Store Macro 5', 'Set Macro 5.1 Property "Command" "Go+ Executor 202"'],
        query: 'inspect_macro',
      },
    );
    assert.equal(
      text,
      `Sent 2 command(s). ${READ_BACK}` +
        macroText(5, 'Strobe', [
          ['Go+ Executor 202', '2'],
          ['Off Executor 201', ''],
        ]),
    );
  });

  test('edit_macro: createLines given as the text "true" reads as true', async () => {
    const { text } = await call(
      'ma3_edit_macro',
      { macro: 7, lines: [{ command: 'Clear' }], createLines: 'true' },
      {
        lines: [
          'Store Macro 7',
          'ChangeDestination Macro 7',
          'Insert',
          'ChangeDestination Root',
          'Set Macro 7.1 Property "Command" "Clear"',
        ],
        query: 'inspect_macro',
      },
    );
    const prefix = `Sent 5 command(s). ${READ_BACK}`;
    assert.ok(text.startsWith(prefix), text);
    const { scalars, rows } = parseRecordSet(text.slice(prefix.length));
    assert.equal(scalars.lineCount, '1');
    assert.equal(rows[0].command, 'Clear');
  });

  test('set_macro_line: command with quotes and a wait, read back', async () => {
    const { text } = await call(
      'ma3_set_macro_line',
      { macro: 5, line: 2, command: 'Label Group 1 "Front"', wait: 'Follow' },
      {
        lines: [
          // The console nests quotes one level: the stored command's own quotes go out as '.
          `Set Macro 5.2 Property "Command" "Label Group 1 'Front'"`,
          'Set Macro 5.2 Property "Wait" "Follow"',
        ],
        query: 'inspect_macro',
      },
    );
    assert.equal(
      text,
      `Sent 2 command(s). ${READ_BACK}` +
        macroText(5, 'Strobe', [
          ['Go+ Executor 202', '2'],
          ["Label Group 1 'Front'", 'Follow'],
        ]),
    );
  });
});

describe('cues', () => {
  const cueRows = (text, sent) => {
    const prefix = `Sent ${sent} command(s). ${READ_BACK}`;
    assert.ok(text.startsWith(prefix), text);
    return parseRecordSet(text.slice(prefix.length));
  };

  test('store_cue into a sequence: the stored cue appears in the read-back and in the list', async () => {
    await call(
      'ma3_select',
      { type: 'Fixture', spec: '1 Thru 2' },
      { lines: ['Fixture 1 Thru 2'] },
    );
    await call('ma3_set_dimmer', { value: 60 }, { lines: ['At 60'] });
    const { text } = await call(
      'ma3_store_cue',
      { cue: 5, sequence: 1, name: 'Big Look' },
      { asks: 'inspect_cues', lines: ['Store Sequence 1 Cue 5 "Big Look"'], query: 'inspect_cues' },
    );
    assert.deepEqual(lastRequest(), ['inspect_cues', '1', '5']);
    const { scalars, list, rows } = cueRows(text, 1);
    assert.deepEqual([scalars, list], [{ count: '1', sequence: '1' }, 'cues']);
    assert.deepEqual([rows.length, rows[0].no, rows[0].name], [1, '5', 'Big Look']);

    const listed = await session.client.callTool({
      name: 'ma3_list_cues',
      arguments: { sequence: 1 },
    });
    const all = parseRecordSet(resultText(listed));
    assert.deepEqual(
      all.rows.map((r) => [r.no, r.name]),
      [
        ['1', 'Intro'],
        ['2', 'Outro'],
        ['5', 'Big Look'],
      ],
    );
  });

  test('store_cue overwrite: refused without confirm (nothing reaches the console), sent with it', async () => {
    const refused = await call('ma3_store_cue', { cue: 5, sequence: 1, mode: 'overwrite' });
    assert.equal(refused.result.isError, true);
    assert.equal(refused.text, refusal('Store Sequence 1 Cue 5 /Overwrite'));

    const { text } = await call(
      'ma3_store_cue',
      { cue: 5, sequence: 1, mode: 'overwrite', confirm: true },
      { lines: ['Store Sequence 1 Cue 5 /Overwrite'], query: 'inspect_cues' },
    );
    const { rows } = cueRows(text, 1);
    assert.deepEqual([rows[0].no, rows[0].name], ['5', 'Big Look']);
  });

  test('store_cue merge without a sequence: a point cue keeps its fraction, never read back', async () => {
    const { text } = await call(
      'ma3_store_cue',
      { cue: 7.9, mode: 'merge', verify: true },
      { lines: ['Store Cue 7.9 /Merge'] },
    );
    assert.equal(text, `Sent 1 command(s) via ${dest}.`);
  });

  test('set_cue_property: three items on one sequence, read back once per cue', async () => {
    const { text } = await call(
      'ma3_set_cue_property',
      {
        items: [
          { cue: 5, sequence: 1, property: 'TrigType', value: 'Follow' },
          { cue: 5, sequence: 1, property: 'CueFade', value: 2.5 },
          { cue: 1, sequence: 1, property: 'Command', value: 'Go+ Executor 201' },
          { cue: 2, sequence: 1, property: 'Name', value: 'Finale' },
        ],
      },
      {
        lines: [
          'Set Sequence 1 Cue 5 Property "TrigType" "Follow"',
          'Set Sequence 1 Cue 5 Property "CueFade" "2.5"',
          'Set Sequence 1 Cue 1 Property "Command" "Go+ Executor 201"',
          'Set Sequence 1 Cue 2 Property "Name" "Finale"',
        ],
        query: 'inspect_cues',
      },
    );
    assert.deepEqual(lastRequest(), ['inspect_cues', '1', '5', '1', '2']);
    const { scalars, rows } = cueRows(text, 4);
    assert.equal(scalars.count, '3');
    assert.deepEqual(
      rows.map((r) => [r.no, r.name, r.trigType, r.fade, r.command]),
      [
        ['5', 'Big Look', 'Follow', '2.5', ''],
        ['1', 'Intro', 'Go', '2', 'Go+ Executor 201'],
        ['2', 'Finale', 'Go', '3', ''],
      ],
    );
  });

  test('set_cue_property across two sequences: sent, not read back', async () => {
    const { text } = await call(
      'ma3_set_cue_property',
      {
        items: [
          { cue: 1, sequence: 1, property: 'CueDelay', value: 1 },
          { cue: 1, sequence: 2, property: 'Name', value: 'B' },
        ],
      },
      {
        lines: [
          'Set Sequence 1 Cue 1 Property "CueDelay" "1"',
          'Set Sequence 2 Cue 1 Property "Name" "B"',
        ],
      },
    );
    assert.equal(text, `Sent 2 command(s) via ${dest}.`);
  });

  test('set_cue_property storing a destructive command needs confirm', async () => {
    const items = [{ cue: 1, sequence: 1, property: 'Command', value: 'Go; Delete Cue 2' }];
    const { result, text } = await call('ma3_set_cue_property', { items });
    assert.equal(result.isError, true);
    assert.equal(text, refusal('Set Sequence 1 Cue 1 Property "Command" "Go; Delete Cue 2"'));
    await call(
      'ma3_set_cue_property',
      { items, confirm: true, verify: false },
      { lines: ['Set Sequence 1 Cue 1 Property "Command" "Go; Delete Cue 2"'] },
    );
  });
});
