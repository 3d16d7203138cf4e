// The protocol layer seen byte by byte: the server started directly, lines written to its standard
// input. Every line on its standard output must be one JSON-RPC 2.0 message (RawServer checks each);
// nothing a client sends may end it.

import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { EXPECTED_CAPABILITIES, SERVER_INFO, checkToolList } from './lib/expected-tools.mjs';
import { OscSink } from './lib/osc-sink.mjs';
import {
  RawServer,
  SERVER_PLATFORM,
  makeSandbox,
  readCommandLog,
  readCommandLogLines,
  readyLine,
  serverEnv,
} from './lib/server.mjs';

const MODERN = '2026-07-28';
const LEGACY_VERSIONS = ['2024-11-05', '2025-03-26', '2025-06-18', '2025-11-25'];
const modernMeta = (version = MODERN) => ({
  'io.modelcontextprotocol/protocolVersion': version,
  'io.modelcontextprotocol/clientCapabilities': {},
});

let sink;
before(async () => (sink = await OscSink.open()));
after(() => sink.close());

/** A fresh sandbox and server per test; asserts at the end that stdout held only JSON-RPC. */
function rawFixture(extraEnv = {}) {
  const fixture = {};
  beforeEach(async () => {
    fixture.sandbox = makeSandbox();
    fixture.server = new RawServer(serverEnv(fixture.sandbox, sink.port, extraEnv));
    await fixture.server.ready();
  });
  afterEach(async () => {
    const { server, sandbox } = fixture;
    const exit = await server.end();
    sandbox.remove();
    assert.deepEqual(
      server.violations,
      [],
      'standard output carried something other than JSON-RPC',
    );
    assert.deepEqual(exit, { code: 0, signal: null }, server.stderrText);
  });
  return fixture;
}

describe('legacy era', () => {
  const f = rawFixture();

  test('ready line on standard error, nothing on standard output before a request', async () => {
    assert.deepEqual(
      f.server.stderrText.split('\n').filter((l) => l.startsWith('[Tessaly] ready')),
      [readyLine({ port: sink.port, shared: f.sandbox.shared })],
    );
    const answer = await f.server.request('ping', undefined, 1);
    assert.deepEqual(answer, { jsonrpc: '2.0', id: 1, result: {} });
  });

  test('initialize answers identity and capabilities, echoing a known version', async () => {
    for (const version of [...LEGACY_VERSIONS, '1999-01-01']) {
      const answer = await f.server.request('initialize', {
        protocolVersion: version,
        capabilities: {},
        clientInfo: { name: 'raw', version: '0' },
      });
      assert.deepEqual(answer.result, {
        protocolVersion: version === '1999-01-01' ? '2025-11-25' : version,
        capabilities: EXPECTED_CAPABILITIES,
        serverInfo: SERVER_INFO,
      });
    }
  });

  test('tools/list: sorted, conventions of every tool, exact write tools', async () => {
    await f.server.initialize();
    const answer = await f.server.request('tools/list', {});
    assert.equal(answer.result.nextCursor, undefined);
    checkToolList(assert, answer.result.tools);
  });

  test('error codes: -32700, -32600, -32601, -32602', async () => {
    await f.server.initialize();
    const cases = [
      ['{', null, -32700],
      ['not json at all', null, -32700],
      ['{"jsonrpc":"2.0","id":7,"method":"ping"', null, -32700],
      ['42', null, -32600],
      ['"ping"', null, -32600],
      ['null', null, -32600],
      ['{"jsonrpc":"2.0","id":8}', 8, -32600],
      ['{"jsonrpc":"1.0","id":9,"method":"ping"}', 9, -32600],
      ['{"jsonrpc":"2.0","id":10,"method":42}', 10, -32600],
      ['{"jsonrpc":"2.0","id":11,"method":"no/such/method"}', 11, -32601],
      [
        '{"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"ma3_nope","arguments":{}}}',
        12,
        -32602,
      ],
      ['{"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"arguments":{}}}', 13, -32602],
      ['{"jsonrpc":"2.0","id":14,"method":"tools/call","params":"ma3_clear"}', 14, -32602],
      ['{"jsonrpc":"2.0","id":"s-15","method":"tools/call","params":{"name":42}}', 's-15', -32602],
    ];
    for (const [line, id, code] of cases) {
      f.server.writeLine(line);
      const answer = await f.server.receive(() => true, `the answer to ${line}`);
      assert.equal(answer.id, id, line);
      assert.equal(answer.error?.code, code, `${line} -> ${JSON.stringify(answer)}`);
    }
    assert.deepEqual(await f.server.request('ping', undefined, 99), {
      jsonrpc: '2.0',
      id: 99,
      result: {},
    });
  });

  test('batches: each element answered, [] is -32600', async () => {
    await f.server.initialize('2025-03-26');
    f.server.writeLine('[]');
    const empty = await f.server.receive(() => true, 'the answer to []');
    assert.equal(Array.isArray(empty), false);
    assert.equal(empty.id, null);
    assert.equal(empty.error?.code, -32600);

    f.server.writeLine(
      JSON.stringify([
        { jsonrpc: '2.0', id: 21, method: 'ping' },
        { jsonrpc: '2.0', method: 'notifications/initialized' },
        { jsonrpc: '2.0', id: 22, method: 'no/such/method' },
        7,
        {
          jsonrpc: '2.0',
          id: 23,
          method: 'tools/call',
          params: { name: 'ma3_clear', arguments: {} },
        },
      ]),
    );
    const batch = await f.server.receive(Array.isArray, 'the batch answer');
    const byId = new Map(batch.map((m) => [m.id, m]));
    assert.equal(batch.length, 4, JSON.stringify(batch));
    assert.deepEqual(byId.get(21).result, {});
    assert.equal(byId.get(22).error.code, -32601);
    assert.equal(byId.get(null).error.code, -32600);
    assert.equal(
      byId.get(23).result.content[0].text,
      `Sent 1 command(s) via /cmd -> 127.0.0.1:${sink.port}.`,
    );
    assert.deepEqual(await sink.takeCommands(1), ['Clear']);
  });

  test('notifications are never answered', async () => {
    await f.server.initialize();
    f.server.writeLine({ jsonrpc: '2.0', method: 'notifications/initialized' });
    f.server.writeLine({ jsonrpc: '2.0', method: 'no/such/notification', params: {} });
    f.server.writeLine({
      jsonrpc: '2.0',
      method: 'notifications/cancelled',
      params: { requestId: 5 },
    });
    f.server.writeLine({ jsonrpc: '2.0', method: 'ping' });
    // Two round trips give any wrongly queued answer time to show up before the check.
    assert.equal((await f.server.request('ping', undefined, 31)).id, 31);
    assert.equal((await f.server.request('ping', undefined, 32)).id, 32);
    assert.deepEqual(f.server.messages, [], 'nothing but the ping answer may arrive');
  });

  test('a 10 MB line, invalid UTF-8 and a truncated line do not stop the server', async () => {
    await f.server.initialize();
    const big = {
      jsonrpc: '2.0',
      id: 41,
      method: 'ping',
      params: { padding: 'x'.repeat(10 * 1024 * 1024) },
    };
    f.server.writeLine(big);
    assert.deepEqual((await f.server.answerTo(41)).result, {});

    const bigCall = {
      jsonrpc: '2.0',
      id: 42,
      method: 'tools/call',
      params: {
        name: 'ma3_cmd',
        arguments: { commands: ['y'.repeat(10 * 1024 * 1024)], confirm: true },
      },
    };
    f.server.writeLine(bigCall);
    const failed = await f.server.answerTo(42);
    assert.equal(failed.result.isError, true);
    assert.match(failed.result.content[0].text, /^OSC send failed: ./);

    // Bytes that are not UTF-8 inside a string read as U+FFFD: the request is answered.
    f.server.writeLine(
      Buffer.concat([
        Buffer.from('{"jsonrpc":"2.0","id":43,"method":"ping","params":{"x":"'),
        Buffer.from([0xff, 0xfe, 0xc3]),
        Buffer.from('"}}'),
      ]),
    );
    assert.deepEqual(await f.server.answerTo(43), { jsonrpc: '2.0', id: 43, result: {} });

    f.server.writeLine('{"jsonrpc":"2.0","id":44,"method":"pi');
    f.server.writeLine({ jsonrpc: '2.0', id: 45, method: 'ping' });
    const [first, second] = [
      await f.server.receive(() => true, 'the parse error'),
      await f.server.receive(() => true, 'the ping answer'),
    ].sort((a, b) => (a.id === null ? -1 : b.id === null ? 1 : 0));
    assert.equal(first.error?.code, -32700);
    assert.deepEqual(second, { jsonrpc: '2.0', id: 45, result: {} });
  });

  test('tool failures are results, not protocol errors', async () => {
    await f.server.initialize();
    const answer = await f.server.request('tools/call', {
      name: 'ma3_cmd',
      arguments: { commands: [] },
    });
    assert.deepEqual(answer.result, {
      content: [
        {
          type: 'text',
          text:
            'Invalid arguments (nothing was done): commands must be a non-empty array of strings ' +
            '(got an empty list).',
        },
      ],
      isError: true,
    });
    const noArgs = await f.server.request('tools/call', { name: 'ma3_clear' });
    assert.equal(
      noArgs.result.content[0].text,
      `Sent 1 command(s) via /cmd -> 127.0.0.1:${sink.port}.`,
    );
    assert.deepEqual(await sink.takeCommands(1), ['Clear']);
  });

  test('resources/subscribe and unsubscribe are unknown methods (not announced)', async () => {
    const init = await f.server.initialize();
    assert.equal(init.result.capabilities.resources.subscribe, false);
    for (const method of ['resources/subscribe', 'resources/unsubscribe']) {
      const answer = await f.server.request(method, { uri: 'ma3://selection' });
      assert.equal(answer.error?.code, -32601, `${method} -> ${JSON.stringify(answer)}`);
    }
  });
});

/** A tools/call request line with this id and params, both given as JSON text. */
const call = (id, params) =>
  `{"jsonrpc":"2.0","id":${id},"method":"tools/call","params":${params}}`;

describe('messages that cannot be taken whole', () => {
  const f = rawFixture();
  const DEPTH = 200000;
  const deep = '['.repeat(DEPTH) + '7' + ']'.repeat(DEPTH);
  test('answered under their id when it can be read; nothing reaches the console', async () => {
    await f.server.initialize();
    const cases = [
      // [line, id as it must be on the wire, code, part of the message]
      [
        call(51, `{"name":"ma3_cmd","arguments":{"commands":${deep}}}`),
        '51',
        -32600,
        'deeper than 512',
      ],
      [
        call('"tok"', `{"name":"ma3_clear","arguments":{},"_meta":{"progressToken":${deep}}}`),
        '"tok"',
        -32600,
        'deeper than 512',
      ],
      [
        '{"jsonrpc":"2.0","method":"tools/call",' +
          `"params":{"name":"ma3_cmd","arguments":{"commands":${deep}}},"id":52}`,
        '52',
        -32600,
        'deeper than 512',
      ],
      [
        call(53, '{"name":"ma3_set_dimmer","arguments":{"value":1e400}}'),
        '53',
        -32600,
        'number out of range: 1e400',
      ],
      [`{"jsonrpc":"2.0","id":${deep},"method":"ping"}`, 'null', -32600, 'deeper than 512'],
      ['{"jsonrpc":"2.0","id":54,"method":"ping","params":{"x":nul}}', '54', -32700, 'Parse error'],
      [
        '{"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"}',
        '18446744073709551616',
        -32600,
        'integer within 64 bits',
      ],
      ['{"jsonrpc":"2.0","id":1.5e300,"method":"ping"}', 'null', -32600, 'id must be'],
    ];
    for (const [line, id, code, text] of cases) {
      const what = line.slice(0, 90);
      f.server.rawLines.length = 0;
      f.server.writeLine(line);
      const answer = await f.server.receive(() => true, `the answer to ${what}`);
      assert.equal(answer.error?.code, code, `${what} -> ${JSON.stringify(answer)}`);
      assert.ok(answer.error.message.includes(text), `${what} -> ${answer.error.message}`);
      assert.ok(
        f.server.rawLines.some((l) => l.includes(`"id":${id},"jsonrpc":"2.0"`)),
        `${what} -> ${f.server.rawLines.join('\n')}`,
      );
    }
    assert.deepEqual(await sink.take(), [], 'no refused request may reach the console');
    assert.deepEqual(readCommandLogLines(f.sandbox), [], 'nor the command log');
    assert.deepEqual(await f.server.request('ping', undefined, 59), {
      jsonrpc: '2.0',
      id: 59,
      result: {},
    });
  });

  test('ids that fit are echoed exactly; broken text reads as U+FFFD and is served', async () => {
    await f.server.initialize();
    for (const id of ['18446744073709551615', '-9223372036854775808', '9007199254740993']) {
      f.server.rawLines.length = 0;
      f.server.writeLine(`{"jsonrpc":"2.0","id":${id},"method":"ping"}`);
      await f.server.receive(() => true, `the answer to id ${id}`);
      assert.deepEqual(f.server.rawLines, [`{"id":${id},"jsonrpc":"2.0","result":{}}`]);
    }
    const label = (bytes) =>
      Buffer.concat([
        Buffer.from('{"jsonrpc":"2.0","id":61,"method":"tools/call","params":{"name":"ma3_cmd",'),
        Buffer.from('"arguments":{"commands":["Label Group 3 \\"A'),
        bytes,
        Buffer.from('B\\""]}}}'),
      ]);
    const cases = [
      [Buffer.from([0xff, 0xfe]), 'Label Group 3 "A\ufffd\ufffdB"'],
      [Buffer.from('\\ud800'), 'Label Group 3 "A\ufffdB"'],
      [Buffer.from('\\udc00\\ud83d\\ude00'), 'Label Group 3 "A\ufffd\u{1f600}B"'],
    ];
    for (const [bytes, sent] of cases) {
      f.server.writeLine(label(bytes));
      const answer = await f.server.answerTo(61);
      assert.equal(answer.result?.isError, undefined, JSON.stringify(answer));
      assert.deepEqual(await sink.takeCommands(1), [sent]);
    }
  });
});

/** Plays the console's plugin once: waits for the trigger, then answers the request file. */
async function answerAsConsole(sandbox, answerFor) {
  assert.deepEqual(await sink.takeCommands(1), ['Plugin "Tessaly"']);
  const [id] = readFileSync(path.join(sandbox.shared, 'request.txt'), 'utf8').split('\n');
  const tmp = path.join(sandbox.shared, 'response.json.part');
  writeFileSync(tmp, answerFor(id));
  renameSync(tmp, path.join(sandbox.shared, 'response.json'));
}

describe('console answers that cannot be read', () => {
  const f = rawFixture();
  const DEPTH = 200000;
  const deep = '['.repeat(DEPTH) + '7' + ']'.repeat(DEPTH);

  test('the read fails with the reason, logged; the server lives on', async () => {
    await f.server.initialize();
    const cases = [
      [(id) => `{"id":"${id}","ok":true,"data":${deep}}`, 'JSON nested deeper than 512 levels'],
      [(id) => `{"ok":true,"data":{"fid":1e400},"id":"${id}"}`, 'number out of range: 1e400'],
    ];
    let n = 70;
    for (const [answerFor, reason] of cases) {
      const id = ++n;
      f.server.writeLine(call(id, '{"name":"ma3_get_selection","arguments":{}}'));
      await answerAsConsole(f.sandbox, answerFor);
      const answer = await f.server.answerTo(id);
      assert.equal(answer.result?.isError, true, JSON.stringify(answer).slice(0, 300));
      assert.equal(
        answer.result.content[0].text,
        `MA3 query "get_selection" failed: the console's answer could not be read: ${reason}`,
      );
      const last = readCommandLog(f.sandbox).at(-1);
      assert.equal(last.kind, 'query');
      assert.equal(last.success, false);
      assert.ok(last.error.includes(reason), JSON.stringify(last));
    }
    assert.deepEqual(await f.server.request('ping', undefined, 79), {
      jsonrpc: '2.0',
      id: 79,
      result: {},
    });
  });
});

describe('modern era', () => {
  const f = rawFixture();

  test('server/discover: versions, capabilities, server info', async () => {
    const answer = await f.server.request('server/discover', { _meta: modernMeta() });
    const { result } = answer;
    assert.ok(result.supportedVersions.includes(MODERN), JSON.stringify(result));
    assert.deepEqual(result.capabilities, EXPECTED_CAPABILITIES);
    assert.deepEqual(result._meta?.['io.modelcontextprotocol/serverInfo'], SERVER_INFO);
    assert.equal(result.instructions, undefined);
  });

  test('stateless requests without a handshake', async () => {
    const list = await f.server.request('tools/list', { _meta: modernMeta() });
    checkToolList(assert, list.result.tools);
    const call = await f.server.request('tools/call', {
      _meta: modernMeta(),
      name: 'ma3_select',
      arguments: { type: 'Group', spec: '3' },
    });
    assert.deepEqual(call.result.content, [
      { type: 'text', text: `Sent 1 command(s) via /cmd -> 127.0.0.1:${sink.port}.` },
    ]);
    assert.deepEqual(await sink.takeCommands(1), ['Group 3']);
  });

  test('an unsupported version is -32022 listing the supported ones', async () => {
    const answer = await f.server.request('tools/list', { _meta: modernMeta('2099-01-01') });
    assert.equal(answer.error?.code, -32022, JSON.stringify(answer));
    assert.ok(answer.error.data?.supported?.includes(MODERN), JSON.stringify(answer.error));
  });

  test('ping is gone in this era', async () => {
    const answer = await f.server.request('ping', { _meta: modernMeta() });
    assert.equal(answer.error?.code, -32601, JSON.stringify(answer));
  });
});

describe('process lifecycle', () => {
  let sandbox;
  beforeEach(() => (sandbox = makeSandbox()));
  afterEach(() => sandbox.remove());

  test('end of standard input: exit status 0, no server error', async () => {
    const server = new RawServer(serverEnv(sandbox, sink.port));
    await server.ready();
    await server.initialize();
    assert.deepEqual(await server.end(), { code: 0, signal: null });
    assert.equal(server.stderrText.includes('server error'), false, server.stderrText);
    assert.deepEqual(server.violations, []);
  });

  // Windows has no signals: a client ends the server there by closing standard input (the case
  // above), by a console control event, or by TerminateProcess, which no handler sees. A signal
  // sent from here reaches wine's launcher, not the Windows program, which then never ends; the
  // control handler is checked on Windows itself (docs/windows.md).
  const skip =
    SERVER_PLATFORM === 'win32' &&
    'no signals on Windows; under wine a signal reaches the launcher, not the server';
  for (const signal of ['SIGTERM', 'SIGINT']) {
    test(`${signal}: exit status 1 with "server error"`, { skip }, async () => {
      const server = new RawServer(serverEnv(sandbox, sink.port));
      await server.ready();
      await server.initialize();
      assert.deepEqual(await server.kill(signal), { code: 1, signal: null });
      assert.match(server.stderrText, /^\[Tessaly\] server error: .+$/m);
      assert.deepEqual(server.violations, []);
    });
  }

  test('the ready line follows the environment', async () => {
    const env = serverEnv(sandbox, 9123, {
      MA3_OSC_HOST: 'localhost',
      MA3_OSC_ADDRESS: '/gma3/cmd',
      MA3_PLUGIN_TRIGGER: 'Plugin "Other"',
      MA3_READ_ONLY: 'yes',
    });
    const server = new RawServer(env);
    await server.ready();
    assert.ok(
      server.stderrText
        .split('\n')
        .includes(
          readyLine({
            readOnly: true,
            host: 'localhost',
            port: 9123,
            address: '/gma3/cmd',
            shared: sandbox.shared,
            trigger: 'Plugin "Other"',
          }),
        ),
      server.stderrText,
    );
    assert.deepEqual(await server.end(), { code: 0, signal: null });
  });

  test('an empty trigger falls back to the default; an unparsable port is named, not defaulted', async () => {
    const server = new RawServer(serverEnv(sandbox, 'abc', { MA3_PLUGIN_TRIGGER: '' }));
    await server.ready();
    const problem =
      'MA3_OSC_PORT is "abc", not a port number from 1 to 65535; set it to the port of the ' +
      "console's OSC input and restart the server";
    assert.ok(
      server.stderrText
        .split('\n')
        .includes(readyLine({ dest: `nowhere (${problem})`, shared: sandbox.shared })),
      server.stderrText,
    );
    assert.deepEqual(await server.end(), { code: 0, signal: null });
  });
});
