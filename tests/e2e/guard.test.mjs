// Nothing reaches the console that the caller did not mean: the destructive-command guard with the
// console's short forms, arguments that would smuggle in another command, destructive command lines
// stored for later, arguments checked against the declared schemas, point cues, and forty write
// calls at once. Every case checks what the simulator executed, not only the reply.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { CLIENTS, connect, resultText } from './lib/server.mjs';
import { assertRanOk, startConsole, whatTheConsoleRan } from './lib/sim.mjs';
import { parseRecordSet } from './lib/text-forms.mjs';

const FIXTURES = 40;

const SHOW = {
  name: 'E2E Guard Show',
  fixtureTypes: [{ no: 1, name: 'Dimmer', attributes: ['Dimmer', 'Pan'] }],
  stages: [
    {
      no: 1,
      name: 'Stage',
      fixtures: [
        { count: FIXTURES, fid: 1, cid: 1, name: 'Dim', type: 1, universe: 1, address: 1 },
      ],
    },
  ],
  sequences: [
    {
      no: 1,
      name: 'Main',
      cues: [
        { no: 1, name: 'One', trigType: 'Go' },
        { no: 2, name: 'Two', trigType: 'Go' },
        { no: 3, name: 'Three', trigType: 'Go' },
        { no: 4, name: 'Four', trigType: 'Go' },
      ],
    },
    { no: 2, name: 'Keep', cues: [{ no: 1, name: 'A', trigType: 'Go' }] },
    { no: 3, name: 'Also keep', cues: [{ no: 1, name: 'B', trigType: 'Go' }] },
    { no: 4, name: 'Spare', cues: [{ no: 1, name: 'C', trigType: 'Go' }] },
  ],
  groups: [{ no: 1, name: 'Front', fixtures: [1, 2] }],
  macros: [{ no: 1, name: 'Existing', lines: [{ command: 'Clear' }] }],
  executors: [{ page: 1, no: 201, sequence: 1 }],
  selectedSequence: 1,
};

const invalid = (problem) => `Invalid arguments (nothing was done): ${problem}.`;
const refusal = (line) =>
  `Refused (nothing sent): ${JSON.stringify(line)} looks destructive. Confirm intent with the ` +
  'user, then re-run with confirm=true.';
/** The refusal of a line holding a word the guard does not send unasked: it names the word. */
const unasked = (line, word, why, stored) =>
  `Refused (nothing sent): ${JSON.stringify(line)}: ${JSON.stringify(word)}` +
  (stored === undefined ? '' : ` in the command it stores to run later, ${JSON.stringify(stored)}`) +
  ` is not a command Tessaly sends unasked (${why}); confirm with the user, then re-run with ` +
  'confirm=true.';
const unknown = 'Tessaly does not know this word';
const shortcut = (of) =>
  `${unknown}; it may be a shortcut of ${of}, and shortcuts differ between console versions`;

let con;
let session;

before(async () => {
  con = await startConsole({ show: SHOW });
  session = await connect(CLIENTS[0], con.env());
});

after(async () => {
  await session?.close();
  await con?.close();
});

/** Calls a tool; returns its result, its text, what the console executed and the new log entries. */
async function call(name, args) {
  const logBefore = con.commandLog().length;
  const { value: result, executed } = await whatTheConsoleRan(con.sim, () =>
    session.client.callTool({ name, arguments: args }),
  );
  return { result, text: resultText(result), executed, logged: con.commandLog().slice(logBefore) };
}

/** Calls that must fail with `error` while nothing reaches the console or the command log. */
async function refused(name, args, error) {
  const { result, text, executed, logged } = await call(name, args);
  assert.equal(result.isError, true, text);
  if (error instanceof RegExp) assert.match(text, error);
  else assert.equal(text, error);
  assert.deepEqual(executed, [], 'nothing may reach the console');
  assert.deepEqual(logged, [], 'nothing may be logged');
}

/** The sequences the console holds, as "no name" texts. */
async function sequences() {
  const { text } = await call('ma3_list_sequences', {});
  return parseRecordSet(text).rows.map((r) => `${r.no} ${r.name}`);
}

describe('the guard fails closed: words it does not list need confirm; a command line is one line', () => {
  const CASES = [
    ['ma3_cmd', { commands: ['Delete Sequence 2'] }, refusal('Delete Sequence 2')],
    ['ma3_cmd', { commands: ['Fixture 1; delete Sequence 2'] }, refusal('Fixture 1; delete Sequence 2')],
    ['ma3_cmd', { commands: ['Store Cue 1 /Overwrite'] }, refusal('Store Cue 1 /Overwrite')],
    ['ma3_cmd', { commands: ['Del Sequence 2'] }, unasked('Del Sequence 2', 'Del', shortcut('Delete or DeleteShow'))],
    [
      'ma3_cmd',
      { commands: ['Clear', 'DELET Sequence 3'] },
      unasked('DELET Sequence 3', 'DELET', shortcut('Delete or DeleteShow')),
    ],
    ['ma3_cmd', { commands: ['Store Cue 1 /o'] }, unasked('Store Cue 1 /o', '/o', shortcut('/Overwrite'))],
    [
      'ma3_cmd',
      { commands: ['Rem Fixture 1'] },
      unasked('Rem Fixture 1', 'Rem', 'the console\'s shortcut of Remote, not of Remove'),
    ],
    ['ma3_cmd', { commands: ['NewShow'] }, unasked('NewShow', 'NewShow', 'replaces the open show with an empty one')],
    ['ma3_cmd', { commands: ['Oops'] }, unasked('Oops', 'Oops', 'undoes the last action or several')],
    [
      'ma3_cmd',
      { commands: ['Lua "Cmd(\'Delete Sequence 2\')"'] },
      unasked('Lua "Cmd(\'Delete Sequence 2\')"', 'Lua', 'runs Lua code, which can run any command and touch any file'),
    ],
    [
      'ma3_cmd',
      { commands: ['Copy Cue 1 At Cue 2'] },
      unasked('Copy Cue 1 At Cue 2', 'Copy', 'copies onto new or existing cues, replacing their content'),
    ],
    [
      'ma3_cmd',
      { commands: ['Assign Sequence 2 At Page 1.202'] },
      unasked('Assign Sequence 2 At Page 1.202', 'Assign', 'puts an object onto an executor, replacing what was there'),
    ],
    [
      'ma3_cmd',
      { commands: ['Store Cue 1 /Remove'] },
      unasked('Store Cue 1 /Remove', '/Remove', 'Store removes the stored values of the selection'),
    ],
    ['ma3_cmd', { commands: ['Frobnicate 3'] }, unasked('Frobnicate 3', 'Frobnicate', unknown)],
    [
      'ma3_cmd',
      { commands: ['Set Page 1.201 Property "KeyCmd" "Delete Sequence 2"'] },
      refusal('Set Page 1.201 Property "KeyCmd" "Delete Sequence 2"'),
    ],
    [
      'ma3_cmd',
      { commands: ['Set Page 1.201 Property "EncoderLeftCmd" "NewShow"'] },
      unasked(
        'Set Page 1.201 Property "EncoderLeftCmd" "NewShow"',
        'NewShow',
        'replaces the open show with an empty one',
        'NewShow',
      ),
    ],
    [
      'ma3_cmd',
      { commands: ['Go+ Executor 201\nDelete Sequence 2'], confirm: true },
      'Refused (nothing sent): "Go+ Executor 201\\nDelete Sequence 2" holds a line feed: a command ' +
        'line is one line without control characters.',
    ],
    [
      'ma3_cmd',
      { commands: ['Go+ Executor 201\rDelete Sequence 2'], confirm: true },
      /^Refused \(nothing sent\): .* holds a carriage return: a command line is one line/,
    ],
    [
      'ma3_cmd',
      { commands: ['Clear\u0000Delete Sequence 2'], confirm: true },
      /^Refused \(nothing sent\): .* holds a NUL byte: a command line is one line/,
    ],
  ];
  for (const [name, args, error] of CASES) {
    test(`${name} ${JSON.stringify(args)} is refused`, () => refused(name, args, error));
  }

  test('the show still holds every sequence; confirmed, the short form deletes', async () => {
    assert.deepEqual(await sequences(), ['1 Main', '2 Keep', '3 Also keep', '4 Spare']);
    const { text, executed } = await call('ma3_cmd', {
      commands: ['Del Sequence 4'],
      confirm: true,
    });
    assert.match(text, /^Sent 1 command\(s\) via /);
    assertRanOk(assert, executed, ['Del Sequence 4']);
    assert.deepEqual(await sequences(), ['1 Main', '2 Keep', '3 Also keep']);
  });
});

describe('text arguments cannot smuggle in another command', () => {
  const bare = (arg, text) =>
    `${arg} must not contain ";", which would start another command (got ${JSON.stringify(text)})`;
  const CASES = [
    [
      'ma3_select',
      { type: 'Fixture', spec: '1; Del Sequence 2' },
      bare('spec', '1; Del Sequence 2'),
    ],
    ['ma3_set_dimmer', { value: '50; Del Sequence 2' }, bare('value', '50; Del Sequence 2')],
    [
      'ma3_set_dimmer',
      { value: 50, selection: 'Fixture 1; Del Sequence 2' },
      bare('selection', 'Fixture 1; Del Sequence 2'),
    ],
    [
      'ma3_set_attribute',
      { attribute: 'Pan', value: '10; Del Sequence 2' },
      bare('value', '10; Del Sequence 2'),
    ],
    [
      'ma3_set_attribute',
      { attribute: 'Pan" At 0; Del Sequence 2; Attribute "Pan', value: 10 },
      /^Invalid arguments \(nothing was done\): attribute must not contain a double quote/,
    ],
    [
      'ma3_playback',
      { actions: [{ action: 'go', executor: '201; Del Sequence 2' }] },
      /^Invalid arguments \(nothing was done\): actions\[0\]\.executor must be an executor/,
    ],
    [
      'ma3_set_fader',
      { items: [{ executor: '201; Del Sequence 2', value: 50 }] },
      /^Invalid arguments \(nothing was done\): items\[0\]\.executor must be an executor/,
    ],
    [
      'ma3_store_cue',
      { cue: 9, sequence: 1, name: 'X" /o; Del Sequence 2; Label Cue 9 "Y' },
      /^Invalid arguments \(nothing was done\): name must not contain any of/,
    ],
    [
      'ma3_edit_macro',
      { macro: 9, name: 'M"; Del Sequence 2; Label Macro 9 "M' },
      /^Invalid arguments \(nothing was done\): name must not contain any of/,
    ],
    [
      'ma3_set_macro_line',
      { macro: 1, line: 1, command: 'Go+ Executor 201"; Del Sequence 2' },
      /^Invalid arguments \(nothing was done\): command must not contain ";" inside a quoted part/,
    ],
    [
      'ma3_set_macro_line',
      { macro: 1, line: 1, command: 'Label Group 1 "It\'s"' },
      /^Invalid arguments \(nothing was done\): command must not hold both double and single quotes/,
    ],
    [
      'ma3_set_cue_property',
      { items: [{ cue: 1, sequence: 1, property: 'Name', value: 'A "B; Del Sequence 2" C' }] },
      /^Invalid arguments \(nothing was done\): items\[0\]\.value must not contain any of/,
    ],
    [
      'ma3_set_cue_property',
      { items: [{ cue: 1, sequence: 1, property: 'TrigType', value: 'A "B; Del Sequence 2" C' }] },
      /^Invalid arguments \(nothing was done\): items\[0\]\.value must not contain ";" inside a double-quoted part/,
    ],
    [
      'ma3_playback',
      { actions: [{ action: 'go', executor: 2.1 }] },
      /^Invalid arguments \(nothing was done\): actions\[0\]\.executor must be an executor.*ambiguous/,
    ],
    ['ma3_store_cue', { cue: 10000, sequence: 1 }, /cue must be a cue number from 0\.001 to 9999\.999/],
    [
      'ma3_export_xml',
      { address: 'Sequence 1', filename: 'what?.xml' },
      /^filename must not contain any of/,
    ],
    [
      'ma3_set_macro_line',
      { macro: 1, line: 1, command: 'Clear\nDel Sequence 2' },
      'command "Clear\\nDel Sequence 2" holds a line feed: a command line is one line without ' +
        'control characters',
    ],
  ];
  for (const [name, args, error] of CASES) {
    test(`${name} ${JSON.stringify(args)} is refused`, () =>
      refused(name, args, typeof error === 'string' ? invalid(error) : error));
  }

  test('a stored command nests its quotes as the console does: inner " go out as \'', async () => {
    const { text, executed } = await call('ma3_set_macro_line', {
      macro: 1,
      line: 1,
      command: 'Label Group 1 "Front"; Go+ Executor 201',
      verify: false,
    });
    assert.match(text, /^Sent 1 command\(s\) via /);
    assertRanOk(assert, executed, [
      'Set Macro 1.1 Property "Command" "Label Group 1 \'Front\'; Go+ Executor 201"',
    ]);
    assert.deepEqual(await sequences(), ['1 Main', '2 Keep', '3 Also keep']);
  });
});

describe('a destructive command stored for later needs confirm', () => {
  test('macro line, macro lines and cue command are refused without confirm', async () => {
    await refused(
      'ma3_set_macro_line',
      { macro: 1, line: 1, command: 'Delete Sequence 3' },
      refusal('Set Macro 1.1 Property "Command" "Delete Sequence 3"'),
    );
    await refused(
      'ma3_edit_macro',
      { macro: 8, lines: [{ command: 'Go+ Executor 201' }, { command: 'del seq 3' }] },
      unasked(
        'Set Macro 8.2 Property "Command" "del seq 3"',
        'del',
        shortcut('Delete or DeleteShow'),
        'del seq 3',
      ),
    );
    await refused(
      'ma3_set_cue_property',
      { items: [{ cue: 1, sequence: 1, property: 'Command', value: 'Delete Sequence 3' }] },
      refusal('Set Sequence 1 Cue 1 Property "Command" "Delete Sequence 3"'),
    );
    // Running the macro now does no harm: its line was never changed.
    const { executed } = await call('ma3_cmd', { commands: ['Macro 1'] });
    assert.equal(executed.length, 1);
    assert.match(executed[0], /^\[ma3sim\] Macro 1 -> ok/);
    assert.deepEqual(await sequences(), ['1 Main', '2 Keep', '3 Also keep']);
  });

  test('confirmed, the line is stored, and runs when the macro runs', async () => {
    const { text, executed } = await call('ma3_set_macro_line', {
      macro: 1,
      line: 1,
      command: 'Delete Sequence 3',
      confirm: true,
      verify: false,
    });
    assert.match(text, /^Sent 1 command\(s\) via /);
    assertRanOk(assert, executed, ['Set Macro 1.1 Property "Command" "Delete Sequence 3"']);
    await call('ma3_cmd', { commands: ['Macro 1'] });
    assert.deepEqual(await sequences(), ['1 Main', '2 Keep']);
  });
});

describe('arguments are checked against the declared schemas before anything is sent', () => {
  const CASES = [
    ['ma3_store_cue', {}, 'cue must be a number greater than 0 (missing)'],
    ['ma3_set_dimmer', {}, 'value must be a number or a string (missing)'],
    [
      'ma3_store_cue',
      { cue: 5, sequence: -3 },
      'sequence must be a whole number of at least 1 (got -3)',
    ],
    ['ma3_set_macro_line', { macro: 1, line: 1, command: 42 }, 'command must be a string (got 42)'],
    [
      'ma3_set_macro_line',
      { macro: 2.5, line: 1, command: 'Clear' },
      'macro must be a whole number of at least 1 (got 2.5)',
    ],
    [
      'ma3_set_fader',
      { items: [{ executor: '201', value: 'abc' }] },
      'items[0].value must be a number (got "abc")',
    ],
    [
      'ma3_select',
      { type: 'Bogus', spec: '1' },
      'type must be one of "Fixture", "Channel", "Group" (got "Bogus")',
    ],
    [
      'ma3_store_cue',
      { cue: 2.0001, sequence: 1 },
      'cue must be a cue number from 0.001 to 9999.999 with at most three decimals (got 2.0001)',
    ],
    [
      'ma3_store_cue',
      { cue: 5, mode: 'Merge' },
      'mode must be one of "new", "merge", "overwrite" (got "Merge")',
    ],
    ['ma3_cmd', { commands: ['Clear', 5] }, 'commands[1] must be a string (got 5)'],
  ];
  for (const [name, args, problem] of CASES) {
    test(`${name} ${JSON.stringify(args)}`, () => refused(name, args, invalid(problem)));
  }

  test('harmless readings stay: a fader value and a cue number as decimal text', async () => {
    const fader = await call('ma3_set_fader', { items: [{ executor: '201', value: '50' }] });
    assertRanOk(assert, fader.executed, ['Executor 201 At 50']);
    assert.match(fader.executed[0], /fader 50\)$/);
    const store = await call('ma3_store_cue', { cue: '7', sequence: '2', verify: 'false' });
    // Mode new asks the console first whether the cue exists.
    assertRanOk(assert, store.executed, ['Plugin "Tessaly"', 'Store Sequence 2 Cue 7']);
  });
});

describe('point cues keep their fraction', () => {
  const cues = async (sequence) => {
    const { text } = await call('ma3_list_cues', { sequence });
    return parseRecordSet(text).rows.map((r) => `${r.no} ${r.name}`);
  };

  test('store, set a property, go to: all on cue 2.5, cue 2 untouched', async () => {
    const store = await call('ma3_store_cue', { cue: 2.5, sequence: 1, name: 'Half' });
    assertRanOk(assert, store.executed, [
      'Plugin "Tessaly"',
      'Store Sequence 1 Cue 2.5 "Half"',
      'Plugin "Tessaly"',
    ]);
    const request = readFileSync(path.join(con.shared, 'request.txt'), 'utf8').split('\n');
    assert.deepEqual(request.slice(1), ['inspect_cues', '1', '2.5']);
    const prefix = /^Sent 1 command\(s\)\. Read back from the console:\n/;
    assert.match(store.text, prefix);
    const readBack = parseRecordSet(store.text.replace(prefix, '')).rows;
    assert.deepEqual(
      readBack.map((r) => [r.no, r.name]),
      [['2.5', 'Half']],
    );

    const prop = await call('ma3_set_cue_property', {
      items: [{ cue: 2.5, sequence: 1, property: 'Name', value: 'Halfway' }],
      verify: false,
    });
    assertRanOk(assert, prop.executed, ['Set Sequence 1 Cue 2.5 Property "Name" "Halfway"']);

    const go = await call('ma3_playback', {
      actions: [{ action: 'goto', executor: '201', cue: 2.5 }],
    });
    assertRanOk(assert, go.executed, ['Goto Cue 2.5 Executor 201']);
    assert.match(go.executed[0], /Sequence 1 Cue 2\.5 "Halfway"\)$/);

    assert.deepEqual(await cues(1), ['1 One', '2 Two', '2.5 Halfway', '3 Three', '4 Four']);
  });
});

describe('forty write calls at once reach the console whole, in the order they were asked', () => {
  const value = (fixture) => (fixture * 7) % 101;
  for (const kind of CLIENTS) {
    test(kind.name, async () => {
      const own = await connect(kind, con.env());
      try {
        const { value: results, executed } = await whatTheConsoleRan(con.sim, () =>
          Promise.all(
            Array.from({ length: FIXTURES }, (_, i) =>
              // Two lines per call: the selection and the value must stay together.
              own.client.callTool({
                name: 'ma3_cmd',
                arguments: { commands: [`Fixture ${i + 1}`, `At ${value(i + 1)}`] },
              }),
            ),
          ),
        );
        for (const r of results) assert.match(resultText(r), /^Sent 2 command\(s\) via /);
        const expected = [];
        for (let f = 1; f <= FIXTURES; f++) expected.push(`Fixture ${f}`, `At ${value(f)}`);
        assertRanOk(assert, executed, expected);

        // Each fixture holds its own call's value.
        await own.client.callTool({
          name: 'ma3_select',
          arguments: { type: 'Fixture', spec: `1 Thru ${FIXTURES}` },
        });
        const prog = await own.client.callTool({
          name: 'ma3_get_programmer',
          arguments: { attributes: ['Dimmer'] },
        });
        const rows = parseRecordSet(resultText(prog)).rows;
        assert.deepEqual(
          rows.map((r) => [r.fid, r['values.Dimmer']]),
          Array.from({ length: FIXTURES }, (_, i) => [String(i + 1), String(value(i + 1))]),
        );
        await own.client.callTool({ name: 'ma3_clear', arguments: {} });
        await own.client.callTool({ name: 'ma3_clear', arguments: {} });
      } finally {
        await own.close();
      }
    });
  }
});
