// The official clients drive build/tessaly --mcp: identity, the tool list, and every write tool's
// result text, datagrams and command-log entries. Each scenario runs once per client in CLIENTS.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { EXPECTED_CAPABILITIES, SERVER_INFO, checkToolList } from './lib/expected-tools.mjs';
import { OscSink } from './lib/osc-sink.mjs';
import {
  CLIENTS,
  connect,
  makeSandbox,
  readCommandLog,
  readCommandLogLines,
  readyLine,
  resultText,
  serverEnv,
} from './lib/server.mjs';

/** The failure for arguments that do not fit: nothing is sent. */
const invalid = (problem) => `Invalid arguments (nothing was done): ${problem}.`;
const NO_COMMANDS = 'commands must be a non-empty array of strings';
const NOT_AN_EXECUTOR =
  'must be an executor: N for executor N of the current page (201), or P.E as a text for ' +
  'executor E of page P ("2.201") (got ';

/** The refusal for a line; `quoted` is the line as the server must quote it (Go's %q). */
const refusal = (quoted) =>
  `Refused (nothing sent): ${quoted} looks destructive. Confirm intent with the user, then re-run ` +
  'with confirm=true.';
/** The refusal of a line with a word the guard does not send unasked: it names the word and why. */
const unasked = (line, word, why, stored) =>
  `Refused (nothing sent): ${JSON.stringify(line)}: ${JSON.stringify(word)}` +
  (stored === undefined ? '' : ` in the command it stores to run later, ${JSON.stringify(stored)}`) +
  ` is not a command Tessaly sends unasked (${why}); confirm with the user, then re-run with ` +
  'confirm=true.';
const shortcut = (of) =>
  `Tessaly does not know this word; it may be a shortcut of ${of}, and shortcuts differ between ` +
  'console versions';

// One row per call: the tool, its arguments, the command lines that must arrive (in order), and the
// failure text when the call must fail. A call that does not fail must answer
// "Sent <number of lines> command(s) via <dest>.".
const CASES = [
  // ma3_cmd
  {
    name: 'cmd: an element that is not a text refuses the batch',
    tool: 'ma3_cmd',
    args: { commands: ['Go+ Executor 1', 5] },
    lines: [],
    error: invalid('commands[1] must be a string (got 5)'),
  },
  {
    name: 'cmd: lines go out exactly as given',
    tool: 'ma3_cmd',
    args: {
      // Confirmed: the ';' inside quotes may end the line on the console, leaving Wash" a command.
      commands: [' Fixture 1 ', '', 'Label Group 1 "Front;Wash"', 'Label Group 2 "Bühne <&>"'],
      confirm: true,
    },
    lines: [' Fixture 1 ', '', 'Label Group 1 "Front;Wash"', 'Label Group 2 "Bühne <&>"'],
  },
  {
    name: 'cmd: empty list',
    tool: 'ma3_cmd',
    args: { commands: [] },
    lines: [],
    error: invalid(`${NO_COMMANDS} (got an empty list)`),
  },
  {
    name: 'cmd: list without texts',
    tool: 'ma3_cmd',
    args: { commands: [5, null, {}, true] },
    lines: [],
    error: invalid('commands[0] must be a string (got 5)'),
  },
  {
    name: 'cmd: commands absent',
    tool: 'ma3_cmd',
    args: {},
    lines: [],
    error: invalid(`${NO_COMMANDS} (missing)`),
  },
  {
    name: 'cmd: commands not a list',
    tool: 'ma3_cmd',
    args: { commands: 'Clear' },
    lines: [],
    error: invalid(`${NO_COMMANDS} (got "Clear")`),
  },
  {
    name: 'cmd: a destructive second line refuses the whole batch',
    tool: 'ma3_cmd',
    args: { commands: ['Go+ Executor 1', 'Delete Cue 1'] },
    lines: [],
    error: refusal('"Delete Cue 1"'),
  },
  {
    name: 'cmd: destructive segment after a semicolon',
    tool: 'ma3_cmd',
    args: { commands: ['Fixture 1; delete cue 5'] },
    lines: [],
    error: refusal('"Fixture 1; delete cue 5"'),
  },
  {
    name: 'cmd: /overwrite anywhere, quoted with escapes',
    tool: 'ma3_cmd',
    args: { commands: ['Store Cue 1 "A\\B" /overwrite'] },
    lines: [],
    error: refusal('"Store Cue 1 \\"A\\\\B\\" /overwrite"'),
  },
  ...[
    ['Del Sequence 1', 'Del', shortcut('Delete or DeleteShow')],
    ['del sequence 1', 'del', shortcut('Delete or DeleteShow')],
    ['DELET Cue 3', 'DELET', shortcut('Delete or DeleteShow')],
    ['Rem Fixture 1', 'Rem', "the console's shortcut of Remote, not of Remove"],
    ['mov Group 1 At 2', 'mov', shortcut('Move')],
    ['Store Cue 1 /o', '/o', shortcut('/Overwrite')],
    ['Store Cue 1 /OVERW', '/OVERW', shortcut('/Overwrite')],
    ['Fixture 1; Del Group 3', 'Del', shortcut('Delete or DeleteShow')],
    [
      'Set Macro 2.1 Property "Command" "Del Sequence 3"',
      'Del',
      shortcut('Delete or DeleteShow'),
      'Del Sequence 3',
    ],
    ['DeleteAll', 'DeleteAll', 'Tessaly does not know this word'],
    ['Fixture 1 Delete', 'Delete', 'deletes objects'],
  ].map(([line, word, why, stored]) => ({
    name: `cmd: a shortcut or word the guard does not list needs confirm: ${JSON.stringify(line)}`,
    tool: 'ma3_cmd',
    args: { commands: ['Clear', line] },
    lines: [],
    error: unasked(line, word, why, stored),
  })),
  ...[
    ['Go+ Executor 1\nDelete Cue 1', '"Go+ Executor 1\\nDelete Cue 1" holds a line feed'],
    ['Clear\r', '"Clear\\r" holds a carriage return'],
    ['Clear\u0000Delete Cue 1', '"Clear\\x00Delete Cue 1" holds a NUL byte'],
    ['At\t50', '"At\\t50" holds a tab'],
  ].map(([line, reason]) => ({
    name: `cmd: a control character is refused even confirmed: ${JSON.stringify(line)}`,
    tool: 'ma3_cmd',
    args: { commands: ['Clear', line], confirm: true },
    lines: [],
    error: `Refused (nothing sent): ${reason}: a command line is one line without control characters.`,
  })),
  {
    name: 'cmd: confirm "yes" is not understood',
    tool: 'ma3_cmd',
    args: { commands: ['Go+ Executor 1', 'Delete Cue 1'], confirm: 'yes' },
    lines: [],
    error: invalid('confirm must be true or false (got "yes")'),
  },
  ...[
    [1, '1'],
    ['T', '"T"'],
    [-1, '-1'],
  ].map(([confirm, shown]) => ({
    name: `cmd: confirm ${JSON.stringify(confirm)} is an argument error, not a yes`,
    tool: 'ma3_cmd',
    args: { commands: ['Go+ Executor 1', 'Delete Cue 1'], confirm },
    lines: [],
    error: invalid(`confirm must be true or false (got ${shown}); only true counts as yes`),
  })),
  ...[false, 'false', null].map((confirm) => ({
    name: `cmd: confirm ${JSON.stringify(confirm)} does not confirm`,
    tool: 'ma3_cmd',
    args: { commands: ['Go+ Executor 1', 'Delete Cue 1'], confirm },
    lines: [],
    error: refusal('"Delete Cue 1"'),
  })),
  ...[true, 'true'].map((confirm) => ({
    name: `cmd: confirm ${JSON.stringify(confirm)} sends the batch`,
    tool: 'ma3_cmd',
    args: { commands: ['Go+ Executor 1', 'Delete Cue 1'], confirm },
    lines: ['Go+ Executor 1', 'Delete Cue 1'],
  })),
  {
    name: 'cmd: words the guard lists as safe go out unasked',
    tool: 'ma3_cmd',
    args: {
      commands: ['Store Cue 1 /Merge', 'Go+ Page 1.201', 'Fixture 1 Thru 3 At 1e+06', 'Label Cue 1 "Delete"'],
    },
    lines: ['Store Cue 1 /Merge', 'Go+ Page 1.201', 'Fixture 1 Thru 3 At 1e+06', 'Label Cue 1 "Delete"'],
  },

  // ma3_select
  {
    name: 'select: Group 3',
    tool: 'ma3_select',
    args: { type: 'Group', spec: '3' },
    lines: ['Group 3'],
  },
  {
    name: 'select: a range',
    tool: 'ma3_select',
    args: { type: 'Fixture', spec: '1 Thru 10 + 15 - 5' },
    lines: ['Fixture 1 Thru 10 + 15 - 5'],
  },
  {
    name: 'select: the type is required',
    tool: 'ma3_select',
    args: { spec: '1 Thru 10 + 15 - 5' },
    lines: [],
    error: invalid('type must be one of "Fixture", "Channel", "Group" (missing)'),
  },
  {
    name: 'select: a type outside the enum',
    tool: 'ma3_select',
    args: { type: 'Bogus', spec: '1' },
    lines: [],
    error: invalid('type must be one of "Fixture", "Channel", "Group" (got "Bogus")'),
  },
  {
    name: 'select: the range is required',
    tool: 'ma3_select',
    args: { type: 'Channel' },
    lines: [],
    error: invalid('spec must be a string (missing)'),
  },
  {
    name: 'select: a blank range',
    tool: 'ma3_select',
    args: { type: 'Channel', spec: ' ' },
    lines: [],
    error: invalid('spec must not be blank'),
  },
  {
    name: 'select: a semicolon cannot smuggle in another command',
    tool: 'ma3_select',
    args: { type: 'Fixture', spec: '1; Del Sequence 2' },
    lines: [],
    error: invalid(
      'spec must not contain ";", which would start another command (got "1; Del Sequence 2")',
    ),
  },
  {
    name: 'select: nor a double quote',
    tool: 'ma3_select',
    args: { type: 'Group', spec: '"Front' },
    lines: [],
    error: invalid('spec must not contain a double quote (got "\\"Front")'),
  },

  // ma3_clear
  { name: 'clear', tool: 'ma3_clear', args: {}, lines: ['Clear'] },

  // ma3_set_dimmer
  {
    name: 'dimmer: the selection and the value on one line',
    tool: 'ma3_set_dimmer',
    args: { value: 50, selection: 'Fixture 1 Thru 10' },
    lines: ['Fixture 1 Thru 10 At 50'],
  },
  {
    name: 'dimmer: text value',
    tool: 'ma3_set_dimmer',
    args: { value: 'Full' },
    lines: ['At Full'],
  },
  {
    name: 'dimmer: selection given as a number',
    tool: 'ma3_set_dimmer',
    args: { value: 50, selection: 2 },
    lines: ['2 At 50'],
  },
  {
    name: 'dimmer: empty selection is no line',
    tool: 'ma3_set_dimmer',
    args: { value: 0, selection: '' },
    lines: ['At 0'],
  },
  ...[
    [45.5, 'At 45.5'],
    [-5, 'At -5'],
    [100000, 'At 100000'],
    [1000000, 'At 1e+06'],
    [15000000, 'At 1.5e+07'],
    [123456.5, 'At 123456.5'],
    [0.0001, 'At 0.0001'],
    [0.00001, 'At 1e-05'],
    ['50', 'At 50'],
  ].map(([value, line]) => ({
    name: `dimmer: value ${JSON.stringify(value)} in its default text form`,
    tool: 'ma3_set_dimmer',
    args: { value },
    lines: [line],
  })),
  ...[
    [{}, 'value must be a number or a string (missing)'],
    [{ value: true }, 'value must be a number or a string (got true)'],
    [{ value: null }, 'value must be a number or a string (missing)'],
    [{ value: '' }, 'value must not be blank'],
    [
      { value: '50; Del Sequence 2' },
      'value must not contain ";", which would start another command (got "50; Del Sequence 2")',
    ],
    [
      { value: 50, selection: 'Fixture 1; Del Sequence 2' },
      'selection must not contain ";", which would start another command (got "Fixture 1; Del Sequence 2")',
    ],
    [{ value: 50, selection: ['Fixture 1'] }, 'selection must be a string or a number (got a list of 1 item)'],
  ].map(([args, problem]) => ({
    name: `dimmer: ${JSON.stringify(args)} is refused`,
    tool: 'ma3_set_dimmer',
    args,
    lines: [],
    error: invalid(problem),
  })),
  {
    name: 'dimmer: a destructive selection is refused',
    tool: 'ma3_set_dimmer',
    args: { value: 50, selection: 'Delete Fixture 1' },
    lines: [],
    error: refusal('"Delete Fixture 1 At 50"'),
  },

  // ma3_set_attribute
  {
    name: 'attribute: Pan 45',
    tool: 'ma3_set_attribute',
    args: { attribute: 'Pan', value: 45 },
    lines: ['Attribute "Pan" At 45'],
  },
  {
    name: 'attribute: with a selection',
    tool: 'ma3_set_attribute',
    args: { attribute: 'Tilt', value: -12.5, selection: 'Group 2' },
    lines: ['Group 2 Attribute "Tilt" At -12.5'],
  },
  {
    name: 'attribute: a quote in the name would end it',
    tool: 'ma3_set_attribute',
    args: { attribute: 'Gobo"1', value: 'Open' },
    lines: [],
    error: invalid(
      'attribute must not contain a double quote, which would end the quoted text (got "Gobo\\"1")',
    ),
  },
  {
    name: 'attribute: a text value cannot smuggle in another command',
    tool: 'ma3_set_attribute',
    args: { attribute: 'Pan', value: '10; Delete Sequence 1' },
    lines: [],
    error: invalid(
      'value must not contain ";", which would start another command (got "10; Delete Sequence 1")',
    ),
  },

  // ma3_playback
  {
    name: 'playback: every action, executors as texts and numbers',
    tool: 'ma3_playback',
    args: {
      actions: [
        { action: 'go', executor: '201' },
        { action: 'back', executor: '2.1' },
        { action: 'off', executor: 201 },
        { action: 'goto', executor: '2.1', cue: 3 },
        { action: 'go', executor: '2.10' },
        { action: 'goto', executor: '1', cue: 1.9 },
        { action: 'goto', executor: '5', cue: 0.5 },
        { action: 'goto', executor: 7, cue: '3' },
      ],
    },
    lines: [
      'Go+ Executor 201',
      'Go- Page 2.1',
      'Off Executor 201',
      'Goto Cue 3 Page 2.1',
      'Go+ Page 2.10',
      'Goto Cue 1.9 Executor 1',
      'Goto Cue 0.5 Executor 5',
      'Goto Cue 3 Executor 7',
    ],
  },
  {
    name: 'playback: goto without a cue fails the whole call',
    tool: 'ma3_playback',
    args: {
      actions: [
        { action: 'go', executor: '201' },
        { action: 'goto', executor: '202' },
      ],
    },
    lines: [],
    error: 'action=goto for executor 202 requires a cue number.',
  },
  ...[
    [{ action: 'goto', executor: '5', cue: 0 }, 'actions[0].cue must be a number greater than 0 (got 0)'],
    [{ action: 'goto', executor: '5', cue: 'abc' }, 'actions[0].cue must be a number greater than 0 (got "abc")'],
    [
      { action: 'goto', executor: '5', cue: 2.0001 },
      'actions[0].cue must be a cue number from 0.001 to 9999.999 with at most three decimals (got 2.0001)',
    ],
    [{ action: 'go' }, 'actions[0].executor must be a string or a number (missing)'],
    [{ action: 'go', executor: '' }, `actions[0].executor ${NOT_AN_EXECUTOR}"")`],
    [
      { action: 'go', executor: '201; Delete Sequence 1' },
      `actions[0].executor ${NOT_AN_EXECUTOR}"201; Delete Sequence 1")`,
    ],
    [{ action: 'go', executor: 'Executor 2.1' }, `actions[0].executor ${NOT_AN_EXECUTOR}"Executor 2.1")`],
    [
      { action: 'go', executor: 2.1 },
      `actions[0].executor ${NOT_AN_EXECUTOR}2.1; as a number page.executor is ambiguous, since 2.1 and 2.10 are the same number: give it as a text)`,
    ],
  ].map(([action, problem]) => ({
    name: `playback: ${JSON.stringify(action)} is refused`,
    tool: 'ma3_playback',
    args: { actions: [action] },
    lines: [],
    error: invalid(problem),
  })),
  {
    name: 'playback: actions compare case-sensitively',
    tool: 'ma3_playback',
    args: {
      actions: [
        { action: 'go', executor: '1' },
        { action: 'Go', executor: '1' },
      ],
    },
    lines: [],
    error: invalid('actions[1].action must be one of "go", "back", "off", "goto" (got "Go")'),
  },
  {
    name: 'playback: empty list',
    tool: 'ma3_playback',
    args: { actions: [] },
    lines: [],
    error: invalid('actions must be a non-empty array of objects (got an empty list)'),
  },
  {
    name: 'playback: no actions argument',
    tool: 'ma3_playback',
    args: {},
    lines: [],
    error: invalid('actions must be a non-empty array of objects (missing)'),
  },
  {
    name: 'playback: an element that is not an object refuses the call',
    tool: 'ma3_playback',
    args: { actions: [{ action: 'off', executor: '3' }, 'go'] },
    lines: [],
    error: invalid('actions[1] must be an object (got "go")'),
  },

  // ma3_set_fader
  {
    name: 'fader: 201 at 50',
    tool: 'ma3_set_fader',
    args: { items: [{ executor: '201', value: 50 }] },
    lines: ['Executor 201 At 50'],
  },
  {
    name: 'fader: not clamped, numeric executor, level as decimal text',
    tool: 'ma3_set_fader',
    args: {
      items: [
        { executor: '201', value: 150 },
        { executor: '2.1', value: 0.5 },
        { executor: 202, value: 7 },
        { executor: '3', value: '80' },
      ],
    },
    lines: ['Executor 201 At 150', 'Page 2.1 At 0.5', 'Executor 202 At 7', 'Executor 3 At 80'],
  },
  ...[
    [{ items: [] }, 'items must be a non-empty array of objects (got an empty list)'],
    [{ items: [1, 'x'] }, 'items[0] must be an object (got 1)'],
    [{ items: [{ executor: '201', value: 'abc' }] }, 'items[0].value must be a number (got "abc")'],
    [{ items: [{ executor: '201' }] }, 'items[0].value must be a number (missing)'],
    [
      { items: [{ executor: '201', value: 50 }, { executor: '1"', value: 5 }] },
      `items[1].executor ${NOT_AN_EXECUTOR}"1\\"")`,
    ],
  ].map(([args, problem]) => ({
    name: `fader: ${JSON.stringify(args)} is refused`,
    tool: 'ma3_set_fader',
    args,
    lines: [],
    error: invalid(problem),
  })),
];

// The RFC 3339 time of a command-log line: local offset (Z for zero), fraction without trailing zeros.
const TIME = String.raw`\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{0,8}[1-9])?(?:Z|[+-]\d\d:\d\d)`;

for (const kind of CLIENTS) {
  describe(kind.name, () => {
    let sink;
    let sandbox;
    let session;
    let dest;
    const startedAt = Date.now();

    before(async () => {
      sink = await OscSink.open();
      sandbox = makeSandbox();
      session = await connect(kind, serverEnv(sandbox, sink.port));
      dest = `/cmd -> 127.0.0.1:${sink.port}`;
    });

    after(async () => {
      await session?.close();
      await sink?.close();
      sandbox?.remove();
    });

    test('identity, capabilities and era', () => {
      const { client } = session;
      assert.deepEqual(client.getServerVersion(), SERVER_INFO);
      assert.deepEqual(client.getServerCapabilities(), EXPECTED_CAPABILITIES);
      assert.equal(client.getInstructions(), undefined);
      if (client.getProtocolEra) {
        assert.equal(client.getProtocolEra(), kind.era);
        if (kind.era === 'modern')
          assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
      }
      assert.ok(
        session
          .stderr()
          .split('\n')
          .includes(readyLine({ port: sink.port, shared: sandbox.shared })),
        `ready line missing from stderr:\n${session.stderr()}`,
      );
    });

    test('tool list: sorted by name, exact schemas and annotations', async () => {
      const { tools, nextCursor } = await session.client.listTools();
      assert.equal(nextCursor, undefined);
      checkToolList(assert, tools);
    });

    describe('write tools', () => {
      for (const c of CASES) {
        test(c.name, async () => {
          const logBefore = readCommandLog(sandbox).length;
          const result = await session.client.callTool({ name: c.tool, arguments: c.args });
          const text = resultText(result);
          if (c.error !== undefined) {
            assert.equal(text, c.error);
            assert.equal(result.isError, true);
          } else {
            assert.equal(text, `Sent ${c.lines.length} command(s) via ${dest}.`);
            assert.ok(!result.isError, 'a successful call must not carry isError');
          }
          assert.deepEqual(await sink.takeCommands(c.lines.length), c.lines);
          const logged = readCommandLog(sandbox).slice(logBefore);
          assert.deepEqual(
            logged.map((e) => [e.kind, e.command, e.success, e.error]),
            c.lines.map((line) => ['write', line, true, undefined]),
          );
        });
      }
    });

    test('datagram bytes: Clear to /cmd is 20 bytes, a 16-byte text gets four zero bytes', async () => {
      await session.client.callTool({ name: 'ma3_clear', arguments: {} });
      await session.client.callTool({
        name: 'ma3_playback',
        arguments: { actions: [{ action: 'go', executor: '201' }] },
      });
      const [clear, go] = await sink.take(2);
      assert.deepEqual(clear.bytes, Buffer.from('/cmd\0\0\0\0,s\0\0Clear\0\0\0', 'latin1'));
      assert.deepEqual(
        go.bytes,
        Buffer.from('/cmd\0\0\0\0,s\0\0Go+ Executor 201\0\0\0\0', 'latin1'),
      );
    });

    test('refused destructive line, then the confirmed retry', async () => {
      const commands = ['Fixture 1 Thru 4', 'Delete Group 3', 'Clear'];
      const logBefore = readCommandLogLines(sandbox).length;
      const refused = await session.client.callTool({ name: 'ma3_cmd', arguments: { commands } });
      assert.equal(refused.isError, true);
      assert.equal(resultText(refused), refusal('"Delete Group 3"'));
      assert.deepEqual(await sink.takeCommands(), []);
      assert.equal(readCommandLogLines(sandbox).length, logBefore, 'a refused batch logs nothing');

      const confirmed = await session.client.callTool({
        name: 'ma3_cmd',
        arguments: { commands, confirm: true },
      });
      assert.ok(!confirmed.isError);
      assert.equal(resultText(confirmed), `Sent 3 command(s) via ${dest}.`);
      assert.deepEqual(await sink.takeCommands(3), commands);
      assert.deepEqual(
        readCommandLog(sandbox)
          .slice(logBefore)
          .map((e) => e.command),
        commands,
      );
    });

    test('command log: one compact line per command, keys in order, RFC 3339 times', () => {
      const lines = readCommandLogLines(sandbox);
      assert.ok(lines.length > 0);
      const shape = new RegExp(
        `^\\{"time":"(${TIME})","kind":"write","command":(".*"),"success":true\\}$`,
      );
      for (const line of lines) {
        const match = shape.exec(line);
        assert.ok(match, `unexpected command-log line: ${line}`);
        const millis = Date.parse(match[1].replace(/(\.\d{3})\d+/, '$1'));
        assert.ok(
          millis >= startedAt - 1000 && millis <= Date.now() + 1000,
          `time out of range: ${line}`,
        );
        assert.equal(typeof JSON.parse(match[2]), 'string');
      }
      assert.ok(
        lines.some((l) =>
          l.includes('"command":"Label Group 2 \\"Bühne \\u003c\\u0026\\u003e\\""'),
        ),
        'HTML-significant characters are written as \\u escapes',
      );
    });
  });
}
