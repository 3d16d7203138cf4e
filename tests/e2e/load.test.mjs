// Load through the real server and the simulator: many tool calls in flight at once, a long run of
// calls in a row, and two servers appending to one command log at once. Every answer must come
// back under its own id with the content of its own call, and what reaches the console and the
// command log must be complete. (The 50,000-call soak with its memory figure is tests/load/soak.mjs.)

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { LOAD_SHOW_ARGS, loadCall, runLoadCall } from './lib/load.mjs';
import { OscSink } from './lib/osc-sink.mjs';
import { CLIENTS, connect, makeSandbox, resultText, serverEnv } from './lib/server.mjs';
import { startConsole, whatTheConsoleRan } from './lib/sim.mjs';

const SDK = CLIENTS[0];

describe('one server under load', () => {
  let con;
  let session;
  let dest;

  before(async () => {
    // A small delay per plugin run keeps reads queued at the bridge long enough for the ping.
    con = await startConsole({ args: [...LOAD_SHOW_ARGS, '--answer-delay-ms', '2'] });
    session = await connect(SDK, con.env());
    dest = `/cmd -> 127.0.0.1:${con.sim.port}`;
  });

  after(async () => {
    await session?.close();
    await con?.close();
  });

  test('1,000 calls in flight, reads and writes mixed: each answered for itself; a ping meanwhile', async (t) => {
    const N = 1000;
    const { value, executed } = await whatTheConsoleRan(con.sim, async () => {
      let answered = 0;
      const calls = Array.from({ length: N }, (_, i) =>
        runLoadCall(session.client, i, dest).finally(() => answered++),
      );
      await session.client.ping();
      const answeredAtPing = answered;
      return { problems: (await Promise.all(calls)).filter(Boolean), answeredAtPing };
    });
    assert.deepEqual(value.problems, []);
    t.diagnostic(`${value.answeredAtPing} of ${N} calls answered when the ping was`);
    assert.ok(
      value.answeredAtPing < N,
      'the ping waited for every tool call: it must be answered while they are in flight',
    );

    // Every write reached the console exactly once (datagrams on the loopback are not lost).
    const sent = [];
    for (let i = 0; i < N; i++) if (loadCall(i, dest).kind === 'write') sent.push(loadCall(i, dest).line);
    const ran = executed
      .map((l) => /^\[ma3sim\] (At \S+) -> /.exec(l)?.[1])
      .filter(Boolean);
    assert.deepEqual(ran.sort(), sent.sort());

    // The command log holds one entry per write and per query, each whole.
    const log = con.commandLog();
    assert.equal(log.filter((e) => e.kind === 'write' && e.success).length, N / 2);
    const queries = log.filter((e) => e.kind === 'query' && e.command === 'list_cues');
    assert.equal(queries.length, N / 2);
    assert.equal(queries.filter((e) => !e.success).length, N / 10, 'sequences 9 and 10 fail');
  });

  test('2,000 calls in a row: every answer right, the log whole, the server still serving', async () => {
    const problems = [];
    for (let i = 0; i < 2000; i++) {
      const problem = await runLoadCall(session.client, i, dest);
      if (problem) problems.push(problem);
    }
    assert.deepEqual(problems, []);
    // 3,000 entries so far pass the trim threshold: the log was rewritten meanwhile.
    const logPath = path.join(con.shared, 'commands.jsonl');
    const lines = readFileSync(logPath, 'utf8').split('\n');
    assert.equal(lines.pop(), '', 'the log ends with a line feed');
    for (const line of lines) JSON.parse(line);
    assert.ok(lines.length >= 500 && lines.length < 3000, `${lines.length} lines after trims`);
    assert.ok(!existsSync(`${logPath}.tmp`));
    const last = await session.client.callTool({ name: 'ma3_list_sequences', arguments: {} });
    assert.match(resultText(last), /^count=8\b/);
  });
});

test('two servers append to one command log at once: every line whole, none lost', async () => {
  const sink = await OscSink.open();
  const sandbox = makeSandbox();
  const sessions = [];
  try {
    const env = serverEnv(sandbox, sink.port);
    sessions.push(await connect(SDK, env), await connect(CLIENTS[1], env));
    const PER = 600; // 1,200 entries stay below the trim threshold, so every one must be there
    const want = [];
    let reading = true;
    const seen = [];
    // A reader like the application's log view: whatever it reads is whole lines, but the last
    // line may still be on its way.
    const reader = (async () => {
      while (reading) {
        if (existsSync(sandbox.commandLogPath)) {
          const lines = readFileSync(sandbox.commandLogPath, 'utf8').split('\n');
          lines.pop();
          for (const line of lines) JSON.parse(line);
          seen.push(lines.length);
        }
        await new Promise((r) => setTimeout(r, 5));
      }
    })();
    const calls = [];
    sessions.forEach((s, n) => {
      for (let i = 0; i < PER; i++) {
        const value = (n + 1) * 10000 + i;
        want.push(`At ${value}`);
        calls.push(s.client.callTool({ name: 'ma3_set_dimmer', arguments: { value } }));
      }
    });
    const results = await Promise.all(calls);
    reading = false;
    await reader;
    assert.ok(results.every((r) => !r.isError && resultText(r).startsWith('Sent 1 command(s)')));
    assert.ok(seen.length > 0, 'the reader saw the log while it was written');
    const logged = readFileSync(sandbox.commandLogPath, 'utf8');
    assert.ok(logged.endsWith('\n'));
    const entries = logged.slice(0, -1).split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(entries.map((e) => e.command).sort(), want.sort());
    assert.ok(entries.every((e) => e.kind === 'write' && e.success));
  } finally {
    for (const s of sessions) await s.close();
    await sink.close();
    sandbox.remove();
  }
});
