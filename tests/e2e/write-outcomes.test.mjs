// What a write leaves on the console, end to end against the simulator: a selection that names
// nothing changes nothing, a verified write onto an object that does not exist is an error, only
// true confirms, mode new never changes an existing cue, and a preview sends nothing. One simulator
// and one server (the 1.x SDK) for the file; each check looks at what the console ran and at the
// command log, not only at the reply.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { CLIENTS, connect, resultText } from './lib/server.mjs';
import { startConsole, whatTheConsoleRan } from './lib/sim.mjs';
import { parseRecordSet } from './lib/text-forms.mjs';

const SHOW = {
  name: 'E2E Write Outcomes',
  fixtureTypes: [
    { no: 1, name: 'Dimmer', attributes: ['Dimmer'] },
    { no: 2, name: 'Spot', attributes: ['Dimmer', 'Pan'] },
  ],
  stages: [
    {
      no: 1,
      name: 'Stage',
      fixtures: [
        { count: 4, fid: 1, cid: 1, name: 'Dim', type: 1, universe: 1, address: 1 },
        { count: 2, fid: 11, cid: 11, name: 'Spot', type: 2, universe: 1, address: 101 },
      ],
    },
  ],
  groups: [{ no: 2, name: 'Spots', fixtures: '11 Thru 12' }],
  sequences: [
    {
      no: 1,
      name: 'Main',
      cues: [
        { no: 1, name: 'Intro', trigType: 'Go' },
        { no: 2, name: 'Outro', trigType: 'Go' },
      ],
    },
  ],
  macros: [{ no: 1, name: 'Existing', lines: [{ command: 'Clear' }] }],
  executors: [{ page: 1, no: 201, sequence: 1 }],
  selectedSequence: 1,
};

const TRIGGER = 'Plugin "Tessaly"';
const ERROR = / -> Error: /;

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

/** The command line of an executed log line ("[ma3sim] <line> -> <feedback>"). */
const lineOf = (executed) => executed.replace(/^\[ma3sim\] /, '').replace(/ -> .*$/, '');

/**
 * Calls a tool through `s` (default: the file's session) and returns its result, its text, the
 * lines the console executed meanwhile and the new command-log entries.
 */
async function call(name, args, s = session) {
  const logBefore = con.commandLog().length;
  const { value: result, executed } = await whatTheConsoleRan(con.sim, () =>
    s.client.callTool({ name, arguments: args }),
  );
  return {
    result,
    text: resultText(result),
    executed,
    logged: con.commandLog().slice(logBefore),
  };
}

/** The programmer's rows of the selected fixtures: [fid, value of attr]. */
async function programmer(attr) {
  const r = await session.client.callTool({
    name: 'ma3_get_programmer',
    arguments: { attributes: [attr] },
  });
  return parseRecordSet(resultText(r)).rows.map((row) => [row.fid, row[`values.${attr}`]]);
}

describe('a selection that names nothing changes nothing', () => {
  const TOOLS = [
    {
      tool: 'ma3_set_dimmer',
      fid: 1,
      attr: 'Dimmer',
      extra: {},
      line: (sel, v) => `${sel} At ${v}`,
    },
    {
      tool: 'ma3_set_attribute',
      fid: 11,
      attr: 'Pan',
      extra: { attribute: 'Pan' },
      line: (sel, v) => `${sel} Attribute "Pan" At ${v}`,
    },
  ];
  for (const { tool, fid, attr, extra, line } of TOOLS) {
    test(`${tool}: Fixture 999 at 77 after Fixture ${fid} at 10 leaves fixture ${fid} at 10`, async () => {
      const first = await call(tool, { ...extra, selection: `Fixture ${fid}`, value: 10 });
      assert.deepEqual(first.executed.map(lineOf), [line(`Fixture ${fid}`, 10)]);
      assert.doesNotMatch(first.executed[0], ERROR);

      const second = await call(tool, { ...extra, selection: 'Fixture 999', value: 77 });
      // One line: the console refuses the selection and the value together.
      assert.deepEqual(second.executed, [
        `[ma3sim] ${line('Fixture 999', 77)} -> Error: No fixtures found for Fixture 999`,
      ]);
      assert.deepEqual(
        second.logged.map((e) => [e.kind, e.command]),
        [['write', line('Fixture 999', 77)]],
      );
      // The answer says what happened on our side, and no more: the line was sent.
      assert.equal(second.text, `Sent 1 command(s) via ${dest}.`);
      assert.deepEqual(await programmer(attr), [[String(fid), '10']]);
    });
  }

  test('a group and a range go out on one line with their value', async () => {
    const group = await call('ma3_set_dimmer', { selection: 'Group 2', value: 'Full' });
    assert.deepEqual(group.executed.map(lineOf), ['Group 2 At Full']);
    assert.doesNotMatch(group.executed[0], ERROR);
    const range = await call('ma3_set_attribute', {
      attribute: 'Pan',
      selection: 'Fixture 11 Thru 12',
      value: 45,
    });
    assert.deepEqual(range.executed.map(lineOf), ['Fixture 11 Thru 12 Attribute "Pan" At 45']);
    assert.deepEqual(await programmer('Pan'), [
      ['11', '45'],
      ['12', '45'],
    ]);
  });
});

describe('a verified write onto an object that does not exist is an error', () => {
  const item = (sequence, cue) => ({
    items: [{ sequence, cue, property: 'Name', value: 'X' }],
  });
  const CASES = [
    ['ma3_set_cue_property', item(1, 3.5), 'Sequence 1 Cue 3.5'],
    ['ma3_set_cue_property', item(1, 99), 'Sequence 1 Cue 99'],
    // The plugin answers per cue, so a missing sequence shows as its missing cue.
    ['ma3_set_cue_property', item(77, 1), 'Sequence 77 Cue 1'],
    ['ma3_set_macro_line', { macro: 77, line: 1, command: 'Clear' }, 'Macro 77'],
    ['ma3_set_macro_line', { macro: 1, line: 9, command: 'Clear' }, 'line 9 of Macro 1'],
  ];
  for (const [tool, args, missing] of CASES) {
    test(`${tool} on ${missing}`, async () => {
      const { result, text, executed } = await call(tool, args);
      assert.equal(result.isError, true, text);
      assert.ok(
        text.startsWith(
          `The read-back shows that ${missing} does not exist on the console, so the command ` +
            'line(s) sent for it changed nothing. Sent 1 command(s).',
        ),
        text,
      );
      // The console refused the write itself; then the plugin ran for the read-back.
      assert.equal(executed.length, 2, executed.join('\n'));
      assert.match(executed[0], ERROR);
      assert.equal(lineOf(executed[1]), TRIGGER);
    });
  }

  test('an object that exists still reads back as a success', async () => {
    const { result, text } = await call('ma3_set_cue_property', item(1, 2));
    assert.ok(!result.isError, text);
    assert.ok(text.startsWith('Sent 1 command(s). Read back from the console:\n'), text);
  });
});

describe('only true confirms', () => {
  const DELETE = 'Delete Sequence 1';
  const TOOLS = [
    ['ma3_cmd', { commands: [DELETE] }],
    ['ma3_store_cue', { cue: 1, sequence: 1, mode: 'overwrite' }],
    ['ma3_edit_macro', { macro: 1, lines: [{ command: DELETE }], createLines: false }],
    ['ma3_set_macro_line', { macro: 1, line: 1, command: DELETE }],
    ['ma3_set_cue_property', { items: [{ sequence: 1, cue: 1, property: 'Command', value: DELETE }] }],
    ['ma3_install_plugin', {}],
  ];
  const VALUES = [-1, 0.001, 2, 1, 0, 0.5, '1', 't', 'T', 'True', 'TRUE', 'yes', '', {}, [true]];

  test('any other value than true, "true", false or "false" is an argument error', async () => {
    const pluginFile = path.join(con.plugins, 'Tessaly.lua');
    const pluginBefore = statSync(pluginFile).mtimeMs;
    for (const [tool, args] of TOOLS) {
      for (const confirm of VALUES) {
        const what = `${tool} confirm=${JSON.stringify(confirm)}`;
        const { result, text, executed, logged } = await call(tool, { ...args, confirm });
        assert.equal(result.isError, true, what);
        assert.ok(
          text.startsWith('Invalid arguments (nothing was done): confirm must be true or false (got '),
          `${what}: ${text}`,
        );
        assert.deepEqual(executed, [], what);
        assert.deepEqual(logged, [], what);
      }
    }
    assert.equal(statSync(pluginFile).mtimeMs, pluginBefore, 'the plugin was not reinstalled');
  });

  test('false, "false" and null do not confirm; the destructive line is refused', async () => {
    for (const confirm of [false, 'false', null]) {
      const { result, text, executed } = await call('ma3_cmd', { commands: [DELETE], confirm });
      assert.equal(result.isError, true);
      assert.ok(text.startsWith('Refused (nothing sent): '), text);
      assert.deepEqual(executed, []);
    }
  });
});

describe('store_cue mode new never changes an existing cue', () => {
  test('onto an existing cue: asks the console, refuses, names merge and overwrite', async () => {
    const { result, text, executed, logged } = await call('ma3_store_cue', {
      cue: 1,
      sequence: 1,
      name: 'Changed',
    });
    assert.equal(result.isError, true);
    assert.equal(
      text,
      'Not stored (no write was sent): Sequence 1 Cue 1 already exists, and mode new never changes an ' +
        "existing cue. Use mode merge to add the programmer's values to it, or mode overwrite " +
        'with confirm=true to replace it (ask the user first).',
    );
    assert.deepEqual(executed.map(lineOf), [TRIGGER]);
    assert.deepEqual(
      logged.map((e) => [e.kind, e.command]),
      [['query', 'inspect_cues']],
    );
    const cues = await session.client.callTool({ name: 'ma3_list_cues', arguments: { sequence: 1 } });
    assert.equal(parseRecordSet(resultText(cues)).rows[0].name, 'Intro');
  });

  test('onto a new cue: asks, then stores without /NoConfirmation, then reads back', async () => {
    await call('ma3_set_dimmer', { selection: 'Fixture 1', value: 40 });
    const { result, text, executed, logged } = await call('ma3_store_cue', {
      cue: 7,
      sequence: 1,
      name: 'Seven',
    });
    assert.ok(!result.isError, text);
    assert.deepEqual(executed.map(lineOf), [TRIGGER, 'Store Sequence 1 Cue 7 "Seven"', TRIGGER]);
    assert.doesNotMatch(executed[1], ERROR);
    assert.deepEqual(
      logged.map((e) => [e.kind, e.command]),
      [
        ['query', 'inspect_cues'],
        ['write', 'Store Sequence 1 Cue 7 "Seven"'],
        ['query', 'inspect_cues'],
      ],
    );
    const { rows } = parseRecordSet(text.slice(text.indexOf('\n') + 1));
    assert.deepEqual([rows[0].no, rows[0].name], ['7', 'Seven']);
  });

  test('without a sequence: refused before anything reaches the console', async () => {
    const { result, text, executed, logged } = await call('ma3_store_cue', { cue: 8 });
    assert.equal(result.isError, true);
    assert.ok(text.startsWith('Not stored (nothing sent): mode new first checks'), text);
    assert.match(text, /Pass sequence/);
    assert.deepEqual([executed, logged], [[], []]);
  });

  test('merge sends /Merge, overwrite with confirm sends /Overwrite, neither asks first', async () => {
    for (const [args, line] of [
      [{ cue: 7, sequence: 1, mode: 'merge', verify: false }, 'Store Sequence 1 Cue 7 /Merge'],
      [
        { cue: 7, sequence: 1, mode: 'overwrite', confirm: true, verify: false },
        'Store Sequence 1 Cue 7 /Overwrite',
      ],
    ]) {
      const { text, executed } = await call('ma3_store_cue', args);
      assert.equal(text, `Sent 1 command(s) via ${dest}.`);
      assert.deepEqual(executed.map(lineOf), [line]);
    }
  });

  test('when the console does not answer, or in read-only mode: refused, nothing stored', async () => {
    // A server whose shared folder the plugin does not answer in: the question times out.
    const elsewhere = mkdtempSync(path.join(os.tmpdir(), 'tessaly-elsewhere-'));
    const cases = [
      [
        { MA3_SHARED_DIR: elsewhere },
        [TRIGGER],
        'Not stored (no write was sent): mode new stores only into a cue that does not exist, and ' +
          'Tessaly could not learn from the console whether Sequence 1 Cue 9 exists: ',
      ],
      [{ MA3_READ_ONLY: '1' }, [], 'Server is in read-only mode (MA3_READ_ONLY set)'],
    ];
    try {
      for (const [env, ran, start] of cases) {
        const other = await connect(CLIENTS[0], con.env(env));
        try {
          const { result, text, executed } = await call('ma3_store_cue', { cue: 9, sequence: 1 }, other);
          assert.equal(result.isError, true);
          assert.ok(text.startsWith(start), text);
          assert.deepEqual(executed.map(lineOf), ran);
        } finally {
          await other.close();
        }
      }
    } finally {
      rmSync(elsewhere, { recursive: true, force: true });
    }
  });
});

describe('preview sends nothing and lists what a real call sends', () => {
  /** The numbered lines of a preview, parsed back into command lines. */
  const previewLines = (text) =>
    [...text.matchAll(/^\d+\. (".*") — /gm)].map((m) => JSON.parse(m[1]));

  const CASES = [
    ['ma3_cmd', { commands: ['Fixture 2', 'At 20'] }],
    ['ma3_select', { type: 'Fixture', spec: '2 Thru 3' }],
    ['ma3_clear', {}],
    ['ma3_set_dimmer', { value: 30, selection: 'Fixture 2' }],
    ['ma3_set_attribute', { attribute: 'Pan', value: 20, selection: 'Fixture 11' }],
    ['ma3_playback', { actions: [{ action: 'go', executor: '201' }] }],
    ['ma3_set_fader', { items: [{ executor: '201', value: 40 }] }],
    ['ma3_edit_macro', { macro: 8, name: 'Eight', lines: [{ command: 'Clear', wait: 1 }] }],
    ['ma3_set_macro_line', { macro: 1, line: 1, command: 'Go+ Executor 201' }],
    ['ma3_store_cue', { cue: 12, sequence: 1 }],
    ['ma3_set_cue_property', { items: [{ sequence: 1, cue: 2, property: 'Name', value: 'Two' }] }],
  ];
  for (const [tool, args] of CASES) {
    test(tool, async () => {
      const preview = await call(tool, { ...args, preview: true });
      assert.ok(!preview.result.isError, preview.text);
      assert.ok(preview.text.startsWith('Preview only: nothing was sent.'), preview.text);
      assert.deepEqual(preview.executed, [], 'a preview runs nothing on the console');
      assert.deepEqual(preview.logged, [], 'a preview logs nothing');
      const lines = previewLines(preview.text);
      assert.ok(lines.length > 0, preview.text);
      assert.match(preview.text, /would send all \d+ line\(s\)\./);

      const real = await call(tool, args);
      assert.ok(!real.result.isError, real.text);
      const sent = real.logged.filter((e) => e.kind === 'write').map((e) => e.command);
      assert.deepEqual(sent, lines);
      assert.deepEqual(
        real.executed.map(lineOf).filter((l) => l !== TRIGGER),
        lines,
      );
    });
  }

  test('the verdict of each line; read-only mode; preview must be true or false', async () => {
    const refused = await call('ma3_cmd', {
      commands: ['Fixture 1', 'Delete Sequence 1'],
      preview: true,
    });
    assert.ok(!refused.result.isError);
    assert.deepEqual(previewLines(refused.text), ['Fixture 1', 'Delete Sequence 1']);
    assert.match(refused.text, /^1\. "Fixture 1" — may be sent$/m);
    assert.match(refused.text, /^2\. "Delete Sequence 1" — refused: /m);
    assert.match(refused.text, /would send nothing: line 2 is refused\.$/);
    assert.deepEqual([refused.executed, refused.logged], [[], []]);

    const confirmed = await call('ma3_cmd', {
      commands: ['Delete Sequence 1'],
      confirm: true,
      preview: true,
    });
    assert.match(confirmed.text, /^1\. "Delete Sequence 1" — may be sent because confirm=true was given/m);
    assert.deepEqual(confirmed.executed, []);

    const readOnly = await connect(CLIENTS[0], con.env({ MA3_READ_ONLY: '1' }));
    try {
      const r = await call('ma3_store_cue', { cue: 13, sequence: 1, preview: true }, readOnly);
      assert.match(r.text, /Before sending, it would ask the console whether Sequence 1 Cue 13 exists/);
      assert.match(r.text, /A real call would send nothing now: Server is in read-only mode/);
      assert.deepEqual([r.executed, r.logged], [[], []]);
    } finally {
      await readOnly.close();
    }

    const bad = await call('ma3_clear', { preview: 1 });
    assert.equal(bad.result.isError, true);
    assert.equal(
      bad.text,
      'Invalid arguments (nothing was done): preview must be true or false (got 1); only true ' +
        'counts as yes.',
    );
    assert.deepEqual(bad.executed, []);
  });
});
