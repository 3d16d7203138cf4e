// The read tools and resources end to end: the official clients drive build/tessaly --mcp, whose
// queries run the installed plugin inside the console simulator. One simulator for the whole file,
// with a small show that holds the cases worth seeing (a cue in thousandths, a name with a tab and
// a line feed, an empty sequence, an empty pool, a pool whose console calls fail, a selection with
// programmer values).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  readFileSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import path from 'node:path';

import { EXPECTED_RESOURCES, EXPECTED_RESOURCE_TEMPLATES } from './lib/expected-tools.mjs';
import { compactJSON, indentedJSON } from './lib/text-forms.mjs';
import { OscSink } from './lib/osc-sink.mjs';
import {
  CLIENTS,
  SERVER_PLATFORM,
  connect,
  makeSandbox,
  resultText,
  serverEnv,
} from './lib/server.mjs';
import { runInstaller, startConsole, whatTheConsoleRan } from './lib/sim.mjs';

const SHOW = {
  name: 'E2E Read Show',
  fixtureTypes: [
    { no: 1, name: 'Spot', mode: 'Std', attributes: ['Dimmer', 'Pan', 'Tilt'] },
    {
      no: 2,
      name: 'Par',
      mode: '4ch',
      attributes: ['Dimmer', 'ColorRGB_R', 'ColorRGB_G', 'ColorRGB_B'],
    },
  ],
  stages: [
    {
      no: 1,
      name: 'Stage',
      fixtures: [
        { fid: 1, cid: 11, name: 'Spot 1', type: 1, patch: '1.001' },
        { fid: 2, cid: 12, name: 'Spot 2', type: 1, patch: '1.017' },
        { fid: 3, cid: 13, name: 'Par 1', type: 2, mode: '3ch', patch: '2.001' },
      ],
    },
    {
      no: 2,
      name: 'Foyer',
      fixtures: [{ fid: 10, cid: 20, name: 'Foyer Par', type: 2, patch: '3.100' }],
    },
  ],
  groups: [{ no: 1, name: 'Spots', fixtures: [1, 2] }],
  sequences: [
    {
      no: 1,
      name: 'Main',
      cues: [
        {
          no: 1,
          name: 'Intro',
          trigType: 'Go',
          trigTime: 0,
          fade: 2,
          delay: 0,
          command: 'Go+ Executor 202',
        },
        { no: 2.5, name: 'Line\tone\ntwo', trigType: 'Follow', fade: 1.5 },
      ],
    },
    { no: 2, name: 'Rock <&> Roll', cues: [] },
  ],
  macros: [
    {
      no: 3,
      name: 'Pair',
      lines: [
        { command: 'Group 1', wait: 2 },
        { command: 'At Full', wait: 'Go' },
      ],
    },
  ],
  presetPools: [
    { no: 2, name: 'Position', presets: [] },
    {
      no: 4,
      name: 'Color',
      presets: [
        { no: 1, name: 'Red' },
        { no: 2, name: 'Blue' },
      ],
    },
    { no: 5, name: 'Broken', fail: ['Children'], presets: [{ no: 1, name: 'X' }] },
  ],
  selection: [1, 2],
  programmer: { 1: { Dimmer: 50, Pan: 10 }, 2: { Dimmer: 75 } },
};

// The data the plugin answers for this show, as the resources must show it.
const SEQUENCES = {
  count: 2,
  sequences: [
    { no: 1, name: 'Main', cueCount: 2 },
    { no: 2, name: 'Rock <&> Roll', cueCount: 0 },
  ],
};
const SELECTION = {
  count: 2,
  fixtures: [
    // Patch indices count from 0, as the console's SelectionFirst does.
    { index: 0, name: 'Spot 1', fid: 1 },
    { index: 1, name: 'Spot 2', fid: 2 },
  ],
};
const POOLS = {
  poolCount: 3,
  pools: [
    { no: 2, name: 'Position' },
    { no: 4, name: 'Color' },
    { no: 5, name: 'Broken' },
  ],
};
const PATCH = {
  total: 4,
  returned: 4,
  limit: 1000,
  fixtures: [
    { fid: 1, cid: 11, name: 'Spot 1', type: 'Spot', mode: 'Std', patch: '1.001' },
    { fid: 2, cid: 12, name: 'Spot 2', type: 'Spot', mode: 'Std', patch: '1.017' },
    { fid: 3, cid: 13, name: 'Par 1', type: 'Par', mode: '3ch', patch: '2.001' },
    { fid: 10, cid: 20, name: 'Foyer Par', type: 'Par', mode: '4ch', patch: '3.100' },
  ],
};
const MAIN_CUES = {
  sequence: 1,
  count: 2,
  cues: [
    {
      no: 1,
      name: 'Intro',
      trigType: 'Go',
      trigTime: 0,
      fade: 2,
      delay: 0,
      command: 'Go+ Executor 202',
    },
    { no: 2.5, name: 'Line\tone\ntwo', trigType: 'Follow', fade: 1.5 },
  ],
};

const rows = (...lines) => lines.map((cells) => cells.join('\t')).join('\n');

const PATCH_HEADER = ['cid', 'fid', 'mode', 'name', 'patch', 'type'];
const PATCH_ROWS = [
  ['11', '1', 'Std', 'Spot 1', '1.001', 'Spot'],
  ['12', '2', 'Std', 'Spot 2', '1.017', 'Spot'],
  ['13', '3', '3ch', 'Par 1', '2.001', 'Par'],
  ['20', '10', '4ch', 'Foyer Par', '3.100', 'Par'],
];
const CUE_HEADER = ['command', 'delay', 'fade', 'name', 'no', 'trigTime', 'trigType'];
const CUE_INTRO = ['Go+ Executor 202', '0', '2', 'Intro', '1', '0', 'Go'];
const CUE_HALF = ['', '', '1.5', 'Line one\\ntwo', '2.5', '', 'Follow'];
const DEFAULT_ATTRS = '["Dimmer","Pan","Tilt","ColorRGB_R","ColorRGB_G","ColorRGB_B"]';

// One row per successful call: the tool, its arguments, the query and the arguments that must
// reach the plugin (the request file's lines after the id and the name), and the whole answer.
const READS = [
  {
    name: 'list_sequences: scalar line, list name, sorted columns',
    tool: 'ma3_list_sequences',
    args: {},
    query: 'list_sequences',
    sent: [],
    text:
      'count=2\nsequences:\n' +
      rows(['cueCount', 'name', 'no'], ['2', 'Main', '1'], ['0', 'Rock <&> Roll', '2']),
  },
  {
    name: 'inspect_macro: number and text waits',
    tool: 'ma3_inspect_macro',
    args: { macro: 3 },
    query: 'inspect_macro',
    sent: ['3'],
    text:
      'lineCount=2 macro=3 name=Pair\nlines:\n' +
      rows(['command', 'line', 'wait'], ['Group 1', '1', '2'], ['At Full', '2', 'Go']),
  },
  {
    name: 'list_cues: cue 2.5 from thousandths, tab and line feed kept on the row',
    tool: 'ma3_list_cues',
    args: { sequence: 1 },
    query: 'list_cues',
    sent: ['1'],
    text: `count=2 sequence=1\ncues:\n${rows(CUE_HEADER, CUE_INTRO, CUE_HALF)}`,
  },
  {
    name: 'list_cues: an empty cues list reads the whole sequence',
    tool: 'ma3_list_cues',
    args: { sequence: 1, cues: [] },
    query: 'list_cues',
    sent: ['1'],
    text: `count=2 sequence=1\ncues:\n${rows(CUE_HEADER, CUE_INTRO, CUE_HALF)}`,
  },
  {
    name: 'list_cues with cues: only those, a missing cue as a row with error "not found"',
    tool: 'ma3_list_cues',
    args: { sequence: 1, cues: [1, 2.5, 9] },
    query: 'inspect_cues',
    sent: ['1', '1', '2.5', '9'],
    text:
      'count=3 sequence=1\ncues:\n' +
      rows(
        ['command', 'delay', 'error', 'fade', 'name', 'no', 'trigTime', 'trigType'],
        ['Go+ Executor 202', '0', '', '2', 'Intro', '1', '0', 'Go'],
        ['', '', '', '1.5', 'Line one\\ntwo', '2.5', '', 'Follow'],
        ['', '', 'not found', '', '', '9', '', ''],
      ),
  },
  {
    name: 'list_cues: a sequence without cues',
    tool: 'ma3_list_cues',
    args: { sequence: 2 },
    query: 'list_cues',
    sent: ['2'],
    text: 'count=0 sequence=2\ncues:\n(none)',
  },
  {
    name: 'get_selection',
    tool: 'ma3_get_selection',
    args: {},
    query: 'get_selection',
    sent: [],
    text: `count=2\nfixtures:\n${rows(['fid', 'index', 'name'], ['1', '0', 'Spot 1'], ['2', '1', 'Spot 2'])}`,
  },
  {
    name: 'get_object: class, name, address and children',
    tool: 'ma3_get_object',
    args: { address: 'Sequence 1' },
    query: 'get_object',
    sent: ['Sequence 1'],
    text:
      'addr=Sequence 1 childCount=2 class=Sequence name=Main\nchildren:\n' +
      rows(['class', 'index', 'name'], ['Cue', '1', 'Intro'], ['Cue', '2', 'Line one\\ntwo']),
  },
  {
    name: 'get_props: dotted columns, an address not found',
    tool: 'ma3_get_props',
    args: {
      addresses: ['Macro 3.1', 'Macro 3.2', 'Macro 9.1'],
      properties: ['Command', 'Wait'],
    },
    query: 'get_props_batch',
    sent: ['Command,Wait', 'Macro 3.1', 'Macro 3.2', 'Macro 9.1'],
    text:
      'count=3\nresults:\n' +
      rows(
        ['addr', 'error', 'ok', 'props.Command', 'props.Wait', 'resolved'],
        ['Macro 3.1', '', 'true', 'Group 1', '2', 'Macro 3.1'],
        ['Macro 3.2', '', 'true', 'At Full', 'Go', 'Macro 3.2'],
        ['Macro 9.1', 'not found', 'false', '', '', ''],
      ),
  },
  ...[{}, { pool: null }].map((args) => ({
    name: `list_presets ${JSON.stringify(args)}: the pools`,
    tool: 'ma3_list_presets',
    args,
    query: 'list_presets',
    sent: [],
    text: `poolCount=3\npools:\n${rows(['name', 'no'], ['Position', '2'], ['Color', '4'], ['Broken', '5'])}`,
  })),
  {
    name: 'list_presets with a pool',
    tool: 'ma3_list_presets',
    args: { pool: 4 },
    query: 'list_presets',
    sent: ['4'],
    text: `count=2 pool=4 poolName=Color\npresets:\n${rows(['name', 'no'], ['Red', '1'], ['Blue', '2'])}`,
  },
  {
    name: 'list_presets: an empty pool',
    tool: 'ma3_list_presets',
    args: { pool: 2 },
    query: 'list_presets',
    sent: ['2'],
    text: 'count=0 pool=2 poolName=Position\npresets:\n(none)',
  },
  {
    name: 'get_patch without limit: the plugin default',
    tool: 'ma3_get_patch',
    args: {},
    query: 'get_patch',
    sent: [],
    text: `limit=1000 returned=4 total=4\nfixtures:\n${rows(PATCH_HEADER, ...PATCH_ROWS)}`,
  },
  {
    name: 'get_patch with limit 2',
    tool: 'ma3_get_patch',
    args: { limit: 2 },
    query: 'get_patch',
    sent: ['2'],
    text: `limit=2 returned=2 total=4\nfixtures:\n${rows(PATCH_HEADER, ...PATCH_ROWS.slice(0, 2))}`,
  },
  {
    name: 'get_programmer: default attributes, only active ones appear',
    tool: 'ma3_get_programmer',
    args: {},
    query: 'get_programmer',
    sent: [],
    text:
      `attributes=${DEFAULT_ATTRS} count=2\nfixtures:\n` +
      rows(
        ['fid', 'index', 'name', 'values.Dimmer', 'values.Pan'],
        ['1', '0', 'Spot 1', '50', '10'],
        ['2', '1', 'Spot 2', '75', ''],
      ),
  },
  {
    name: 'get_programmer: named attributes',
    tool: 'ma3_get_programmer',
    args: { attributes: ['Dimmer'] },
    query: 'get_programmer',
    sent: ['Dimmer'],
    text:
      'attributes=["Dimmer"] count=2\nfixtures:\n' +
      rows(
        ['fid', 'index', 'name', 'values.Dimmer'],
        ['1', '0', 'Spot 1', '50'],
        ['2', '1', 'Spot 2', '75'],
      ),
  },
  {
    name: 'get_programmer: no active attribute gives empty arrays, so compact JSON',
    tool: 'ma3_get_programmer',
    args: { attributes: ['Tilt'] },
    query: 'get_programmer',
    sent: ['Tilt'],
    text: compactJSON({
      attributes: ['Tilt'],
      count: 2,
      fixtures: [
        { fid: 1, index: 0, name: 'Spot 1', values: [] },
        { fid: 2, index: 1, name: 'Spot 2', values: [] },
      ],
    }),
  },
];

// Calls the plugin answers with ok false: [tool, arguments, query, arguments sent, plugin message].
const PLUGIN_ERRORS = [
  [
    'ma3_get_object',
    { address: 'Group 99' },
    'get_object',
    ['Group 99'],
    'object not found: Group 99',
  ],
  ['ma3_inspect_macro', { macro: 99 }, 'inspect_macro', ['99'], 'Macro 99 not found'],
  ['ma3_list_cues', { sequence: 9 }, 'list_cues', ['9'], 'Sequence 9 not found'],
  ['ma3_list_presets', { pool: 9 }, 'list_presets', ['9'], 'preset pool 9 not found'],
];

let con;

before(async () => {
  con = await startConsole({ show: SHOW, args: ['--answer-delay-ms', '20'] });
});

after(async () => {
  await con?.close();
});

/** The request file the bridge left behind: {id, query, args}. */
function lastRequest() {
  const [id, query, ...args] = readFileSync(path.join(con.shared, 'request.txt'), 'utf8').split(
    '\n',
  );
  return { id, query, args };
}

describe('read tools through client 2.x auto', () => {
  let session;

  before(async () => {
    session = await connect(CLIENTS[1], con.env());
  });

  after(async () => {
    await session?.close();
  });

  for (const c of READS) {
    test(c.name, async () => {
      const logBefore = con.commandLog().length;
      const mark = con.sim.mark();
      const result = await session.client.callTool({ name: c.tool, arguments: c.args });
      assert.equal(resultText(result), c.text);
      assert.ok(!result.isError);
      const request = lastRequest();
      assert.deepEqual([request.query, request.args], [c.query, c.sent]);
      // The plugin inside the simulator answered this very request.
      await con.sim.waitFor(
        (l) => l === `[ma3sim]   Printf: Tessaly: handled '${c.query}' id=${request.id}`,
        `the plugin's line for ${c.query}`,
        5000,
        mark,
      );
      assert.deepEqual(
        con
          .commandLog()
          .slice(logBefore)
          .map((e) => [e.kind, e.command, e.success, e.error]),
        [['query', c.query, true, undefined]],
      );
    });
  }

  // Arguments that do not fit the declared schema: nothing is asked of the console.
  for (const [tool, args, problem] of [
    ['ma3_get_object', {}, 'address must be a string (missing)'],
    ['ma3_get_object', { address: 7 }, 'address must be a string (got 7)'],
    [
      'ma3_get_props',
      { addresses: ['Macro 3.1'], properties: ['Command', 5] },
      'properties[1] must be a string (got 5)',
    ],
    ['ma3_get_programmer', { attributes: ['Dimmer', 7] }, 'attributes[1] must be a string (got 7)'],
    ['ma3_inspect_macro', { macro: 2.5 }, 'macro must be a whole number of at least 1 (got 2.5)'],
    ['ma3_list_cues', { sequence: -3 }, 'sequence must be a whole number of at least 1 (got -3)'],
  ]) {
    test(`invalid arguments: ${tool} ${JSON.stringify(args)}`, async () => {
      const logBefore = con.commandLog().length;
      const { value: result, executed } = await whatTheConsoleRan(con.sim, () =>
        session.client.callTool({ name: tool, arguments: args }),
      );
      assert.equal(result.isError, true);
      assert.equal(resultText(result), `Invalid arguments (nothing was done): ${problem}.`);
      assert.deepEqual(executed, [], 'nothing reaches the console');
      assert.equal(con.commandLog().length, logBefore, 'nothing is logged');
    });
  }

  for (const [tool, args, query, sent, message] of PLUGIN_ERRORS) {
    test(`plugin error: ${tool} ${JSON.stringify(args)}`, async () => {
      const logBefore = con.commandLog().length;
      const result = await session.client.callTool({ name: tool, arguments: args });
      assert.equal(result.isError, true);
      assert.equal(resultText(result), `MA3 query "${query}" failed: ${message}`);
      assert.deepEqual(lastRequest().args, sent);
      const [entry, ...rest] = con.commandLog().slice(logBefore);
      assert.deepEqual(rest, []);
      assert.deepEqual(
        [entry.kind, entry.command, entry.success, entry.error],
        ['query', query, false, message],
      );
    });
  }

  test('a console call that fails inside the plugin reaches the assistant as its message', async () => {
    const result = await session.client.callTool({
      name: 'ma3_list_presets',
      arguments: { pool: 5 },
    });
    assert.equal(result.isError, true);
    const text = resultText(result);
    const prefix = 'MA3 query "list_presets" failed: ';
    assert.ok(text.startsWith(prefix) && text.includes('simulated console failure'), text);
    const entry = con.commandLog().at(-1);
    assert.deepEqual([entry.success, entry.error], [false, text.slice(prefix.length)]);
  });

  test('an older plugin without a query: "unknown query", until the current one is imported', async () => {
    const luaPath = path.join(con.plugins, 'Tessaly.lua');
    const current = readFileSync(luaPath, 'utf8');
    const older = current.replace(
      /^handlers\.get_programmer = function/m,
      'local get_programmer_not_in_this_build = function',
    );
    assert.notEqual(older, current, 'the installed plugin defines handlers.get_programmer');
    writeFileSync(luaPath, older);
    try {
      // The show keeps the copy it imported until the plugin is imported again.
      const cached = await session.client.callTool({ name: 'ma3_get_programmer', arguments: {} });
      assert.ok(!cached.isError, resultText(cached));

      await con.sim.importPlugin();
      const result = await session.client.callTool({ name: 'ma3_get_programmer', arguments: {} });
      assert.equal(result.isError, true);
      assert.equal(
        resultText(result),
        'MA3 query "get_programmer" failed: unknown query: get_programmer',
      );
      // Every other query still works with the older build.
      const other = await session.client.callTool({ name: 'ma3_get_selection', arguments: {} });
      assert.ok(!other.isError, resultText(other));
    } finally {
      // Installing and importing again brings the current build back.
      assert.equal(runInstaller(con.home).status, 0);
      await con.sim.importPlugin();
    }
    const restored = await session.client.callTool({ name: 'ma3_get_programmer', arguments: {} });
    assert.equal(resultText(restored), READS.find((c) => c.tool === 'ma3_get_programmer').text);
  });

  test('concurrent reads are serialised, each gets its own answer', async () => {
    const calls = READS.filter((c, i) => READS.findIndex((d) => d.tool === c.tool) === i);
    assert.ok(calls.length >= 9, 'one call of every read tool');
    const logBefore = con.commandLog().length;
    await con.sim.barrier(); // the log of earlier tests is complete
    const mark = con.sim.mark();
    const results = await Promise.all(
      calls.map((c) => session.client.callTool({ name: c.tool, arguments: c.args })),
    );
    results.forEach((result, i) => assert.equal(resultText(result), calls[i].text, calls[i].name));
    // One plugin run per query, each for a request id of its own.
    await con.sim.barrier();
    const HANDLED = /^\[ma3sim\] {3}Printf: Tessaly: handled '(\w+)' id=(\S+)$/;
    const handled = con.sim
      .linesSince(mark)
      .map((l) => HANDLED.exec(l))
      .filter(Boolean);
    assert.deepEqual(handled.map((m) => m[1]).sort(), calls.map((c) => c.query).sort());
    assert.equal(new Set(handled.map((m) => m[2])).size, calls.length);
    const logged = con.commandLog().slice(logBefore);
    assert.deepEqual(
      logged.map((e) => [e.kind, e.success]),
      calls.map(() => ['query', true]),
    );
  });
});

const RESOURCE_TEXTS = [
  ['ma3://selection', SELECTION, 'get_selection', []],
  ['ma3://sequences', SEQUENCES, 'list_sequences', []],
  ['ma3://presets', POOLS, 'list_presets', []],
  ['ma3://patch', PATCH, 'get_patch', []],
  ['ma3://sequence/1/cues', MAIN_CUES, 'list_cues', ['1']],
  ['ma3://sequence/2/cues', { sequence: 2, count: 0, cues: [] }, 'list_cues', ['2']],
];

// Reading resources differs by era (and the 2.x client may cache reads: bypassed here).
for (const kind of CLIENTS) {
  describe(`resources through ${kind.name}`, () => {
    let session;
    const read = (uri) => session.client.readResource({ uri }, { cacheMode: 'bypass' });

    before(async () => {
      session = await connect(kind, con.env());
    });

    after(async () => {
      await session?.close();
    });

    test('the four resources and the template, as declared', async () => {
      const { resources } = await session.client.listResources();
      assert.deepEqual(resources, EXPECTED_RESOURCES);
      const { resourceTemplates } = await session.client.listResourceTemplates();
      assert.deepEqual(resourceTemplates, EXPECTED_RESOURCE_TEMPLATES);
    });

    for (const [uri, data, query, sent] of RESOURCE_TEXTS) {
      test(`read ${uri}: indented JSON, members sorted, <&> escaped`, async () => {
        const answer = await read(uri);
        assert.deepEqual(answer.contents, [
          { uri, mimeType: 'application/json', text: indentedJSON(data) },
        ]);
        assert.deepEqual([lastRequest().query, lastRequest().args], [query, sent]);
      });
    }

    test('a failed query fails the read with a protocol error; the server goes on', async () => {
      const logBefore = con.commandLog().length;
      await assert.rejects(read('ma3://sequence/9/cues'), (error) => {
        assert.match(error.message, /MA3 query "list_cues" failed: Sequence 9 not found/);
        assert.equal(error.code, -32002, 'resource not found');
        return true;
      });
      const entry = con.commandLog()[logBefore];
      assert.deepEqual(
        [entry.command, entry.success, entry.error],
        ['list_cues', false, 'Sequence 9 not found'],
      );
      const again = await read('ma3://sequences');
      assert.equal(again.contents[0].text, indentedJSON(SEQUENCES));
    });
  });
}

// The files the server shares with the plugin, made hostile. The console here is the test: an OSC
// sink that, on each trigger, either answers like the plugin (reading request.txt, writing
// response.json) or plants something else where the answer belongs.
describe('hostile request and answer files', () => {
  let sandbox;
  let sink;
  let session;
  let plant = null;
  const shared = () => sandbox.shared;
  const responsePath = () => path.join(shared(), 'response.json');
  const requestPath = () => path.join(shared(), 'request.txt');
  const triggers = () => sink.received.filter((m) => m.args?.[0] === 'Plugin "Tessaly"').length;

  before(async () => {
    sandbox = makeSandbox();
    sink = await OscSink.open();
    sink.socket.on('message', (buf) => {
      if (!buf.toString('latin1').includes('Plugin "Tessaly"')) return; // markers and the like
      const [id] = readFileSync(requestPath(), 'utf8').split('\n');
      if (plant) plant(id);
      else
        writeFileSync(
          responsePath(),
          JSON.stringify({ id, ok: true, data: { count: 1, sequences: [{ no: 1, name: 'S' }] } }),
        );
    });
    session = await connect(CLIENTS[0], serverEnv(sandbox, sink.port));
  });

  after(async () => {
    await session?.close();
    sink?.socket.close();
    sandbox?.remove();
  });

  const listSequences = () => session.client.callTool({ name: 'ma3_list_sequences', arguments: {} });

  test('an answer that is a FIFO, a link or oversized fails at once; the next query works', async () => {
    const outside = path.join(sandbox.root, 'outside.json');
    const cases = [
      [
        'FIFO',
        () => assert.equal(spawnSync('mkfifo', [responsePath()]).status, 0),
        'not a regular file; the answer must be a plain file',
      ],
      [
        'link to /dev/zero',
        () => symlinkSync('/dev/zero', responsePath()),
        'is a symbolic link; the answer must be a plain file',
      ],
      [
        'link to a well-formed answer outside',
        (id) => {
          writeFileSync(outside, JSON.stringify({ id, ok: true, data: { secret: 'OUTSIDE' } }));
          symlinkSync(outside, responsePath());
        },
        'is a symbolic link; the answer must be a plain file',
      ],
      [
        'file over 64 MiB',
        () => {
          writeFileSync(responsePath(), '{');
          const grown = spawnSync('truncate', ['-s', String(64 * 1024 * 1024 + 1), responsePath()]);
          assert.equal(grown.status, 0);
        },
        'larger than 64 MiB; not read',
      ],
    ];
    // Windows has no FIFOs (under wine one made here cannot be removed by the server), and under
    // wine the Windows server sees the host's links as the files they lead to.
    const windows = SERVER_PLATFORM === 'win32';
    for (const [what, make, message] of cases) {
      if (windows && what !== 'file over 64 MiB') continue;
      plant = make;
      const failed = await listSequences();
      plant = null;
      assert.equal(failed.isError, true, what);
      assert.equal(resultText(failed), `read ${responsePath()}: ${message}`, what);
      const next = await listSequences();
      assert.ok(!next.isError, `${what}: ${resultText(next)}`);
      assert.equal(resultText(next), 'count=1\nsequences:\nname\tno\nS\t1', what);
    }
    assert.ok(statSync('/dev/zero').isCharacterDevice());
    if (!windows) assert.match(readFileSync(outside, 'utf8'), /OUTSIDE/);
  });

  test('a request file that cannot be written is the error, not a time-out', async () => {
    const notes = path.join(sandbox.root, 'notes.txt');
    writeFileSync(notes, "the user's notes");
    // Windows forms: a folder cannot be opened as a file there ("permission denied"); it has no
    // FIFOs, and under wine the host's links look like the files they lead to.
    const windows = SERVER_PLATFORM === 'win32';
    const cases = [
      [
        'folder',
        () => mkdirSync(requestPath()),
        `open ${requestPath()}: ${windows ? 'permission denied' : 'is a directory'}`,
      ],
      [
        'link to a file of the user',
        () => symlinkSync(notes, requestPath()),
        `write ${requestPath()}: is a symbolic link; not writing through it`,
      ],
      [
        'FIFO without a reader',
        () => assert.equal(spawnSync('mkfifo', [requestPath()]).status, 0),
        `write ${requestPath()}: not a regular file`,
      ],
    ].filter(([what]) => !windows || what === 'folder');
    for (const [what, make, message] of cases) {
      rmSync(requestPath(), { force: true });
      make();
      await sink.settle();
      const before = triggers();
      const failed = await listSequences();
      assert.equal(failed.isError, true, what);
      assert.equal(resultText(failed), message, what);
      await sink.settle();
      assert.equal(triggers(), before, `${what}: the plugin was not triggered`);
      rmSync(requestPath(), { recursive: true, force: true });
      const next = await listSequences();
      assert.ok(!next.isError, `${what}: ${resultText(next)}`);
    }
    assert.equal(readFileSync(notes, 'utf8'), "the user's notes");
    assert.ok(existsSync(requestPath()));
  });
});
