// The server's environment switches and send failures, end to end through each official client:
// read-only mode (MA3_READ_ONLY and the lock of `tessaly --read-only`), pacing between the lines of
// a batch, concurrent calls, failed OSC sends.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';

import {
  CLIENTS,
  SERVER_PLATFORM,
  connect,
  readCommandLog,
  readyLine,
  resultText,
  withServer,
} from './lib/server.mjs';
import { OscSink } from './lib/osc-sink.mjs';
import { assertRanOk, runInstaller, startConsole, whatTheConsoleRan } from './lib/sim.mjs';

const READ_ONLY = 'Server is in read-only mode (MA3_READ_ONLY set); refusing to send commands.';
const LOCKED =
  'Server is in read-only mode (read-only lock on); refusing to send commands. Run tessaly ' +
  "--read-only off, or untick Read-only in Tessaly's menu, to lift it.";
const invalid = (problem) => `Invalid arguments (nothing was done): ${problem}.`;
/** What the ready line and every refusal say about a value of MA3_READ_ONLY not understood. */
const notUnderstood = (value) =>
  `MA3_READ_ONLY is ${JSON.stringify(value)}, which is not understood (1, true, yes or on turn ` +
  'read-only mode on; 0, false, no or off turn it off), so read-only mode is on';

// One call of every write tool that would send something.
const ONE_CALL_EACH = [
  ['ma3_cmd', { commands: ['Go+ Executor 1', 'Delete Cue 1'], confirm: true }],
  ['ma3_cmd', { commands: ['List Cue'] }],
  ['ma3_select', { type: 'Fixture', spec: '1' }],
  ['ma3_clear', {}],
  ['ma3_set_dimmer', { value: 50, selection: 'Group 2' }],
  ['ma3_set_attribute', { attribute: 'Pan', value: 45 }],
  ['ma3_playback', { actions: [{ action: 'go', executor: '201' }] }],
  ['ma3_set_fader', { items: [{ executor: '201', value: 50 }] }],
];

const stderrLines = (session) => session.stderr().split('\n');

async function timedCall(session, name, args) {
  const start = performance.now();
  const result = await session.client.callTool({ name, arguments: args });
  return { result, elapsed: performance.now() - start };
}

for (const kind of CLIENTS) {
  describe(kind.name, () => {
    // Trimmed and read case-insensitively; a value not understood turns read-only mode on and says so.
    for (const [value, note] of [
      ['1', ''],
      ['TRUE', ''],
      ['Yes', ''],
      ['on', ''],
      [' 1', ''],
      ['TRUE ', ''],
      ['enabled', notUnderstood('enabled')],
    ]) {
      test(`MA3_READ_ONLY=${JSON.stringify(value)}: every write is refused, nothing is sent or logged`, () =>
        withServer(kind, { MA3_READ_ONLY: value }, async ({ session, sink, sandbox, dest }) => {
          const port = dest.split(':').pop();
          assert.ok(
            stderrLines(session).includes(
              readyLine({ readOnly: true, readOnlyNote: note, port, shared: sandbox.shared }),
            ),
            session.stderr(),
          );
          for (const [name, args] of ONE_CALL_EACH) {
            const result = await session.client.callTool({ name, arguments: args });
            assert.equal(result.isError, true, name);
            assert.equal(resultText(result), note ? `${READ_ONLY} ${note}.` : READ_ONLY, name);
          }
          // The tools' own argument failures come first.
          const empty = await session.client.callTool({
            name: 'ma3_cmd',
            arguments: { commands: [] },
          });
          assert.equal(
            resultText(empty),
            invalid('commands must be a non-empty array of strings (got an empty list)'),
          );
          const bad = await session.client.callTool({
            name: 'ma3_playback',
            arguments: { actions: [{ action: 'stop', executor: '1' }] },
          });
          assert.equal(
            resultText(bad),
            invalid('actions[0].action must be one of "go", "back", "off", "goto" (got "stop")'),
          );

          assert.deepEqual(await sink.takeCommands(), []);
          assert.equal(existsSync(sandbox.commandLogPath), false, 'nothing may be logged');
        }));
    }

    // The lock is read before every write: a server that runs on follows it without a restart.
    test('tessaly --read-only on: the running server refuses its next write; off: it sends again', async () => {
      const con = await startConsole({ prefix: 'tessaly-lock-' });
      let session;
      const cli = (word) => runInstaller(con.home, {}, ['--read-only', word]);
      const clear = () => session.client.callTool({ name: 'ma3_clear', arguments: {} });
      try {
        session = await connect(kind, con.env());
        let ran = await whatTheConsoleRan(con.sim, clear);
        assert.ok(!ran.value.isError, resultText(ran.value));
        assertRanOk(assert, ran.executed, ['Clear']);

        const on = cli('on');
        assert.equal(on.status, 0, on.stderr);
        // The state folder of this home: where every role of this user finds the lock.
        const lockFile = /^Read-only lock on \((.*)\): /.exec(on.stdout)?.[1];
        assert.ok(lockFile, on.stdout);
        if (SERVER_PLATFORM !== 'win32') {
          assert.equal(lockFile, `${con.home}/.config/Tessaly/read-only.json`, on.stdout);
        }
        const writes = () => con.commandLog().filter((e) => e.kind === 'write').length;
        const logged = writes();
        ran = await whatTheConsoleRan(con.sim, clear);
        assert.equal(ran.value.isError, true);
        assert.equal(resultText(ran.value), LOCKED);
        assert.deepEqual(ran.executed, [], 'nothing reached the console');
        assert.equal(writes(), logged, 'nothing was logged as sent');
        const status = cli('status');
        assert.ok(status.stdout.startsWith(`Read-only mode is on (read-only lock on): `), status.stdout);
        const setup = resultText(
          await session.client.callTool({ name: 'ma3_setup_status', arguments: {} }),
        );
        assert.match(setup, /\nRead-only mode is on \(read-only lock on\): every write to the console is refused\. /);

        // A lock file that is not one fails closed, and says so. (Under wine the file lies in
        // the prefix's own folders, out of this process's reach.)
        if (SERVER_PLATFORM !== 'win32') {
          writeFileSync(lockFile, '{"read_only": "no"}');
          ran = await whatTheConsoleRan(con.sim, clear);
          assert.equal(
            resultText(ran.value),
            `Server is in read-only mode (read-only lock counts as on: ${lockFile} is not a ` +
              'read-only lock (an object with "read_only": true or false)); refusing to send ' +
              'commands. Run tessaly --read-only off to rewrite the lock file and lift it.',
          );
          assert.deepEqual(ran.executed, []);
        }

        const off = cli('off');
        assert.equal(off.status, 0, off.stderr);
        ran = await whatTheConsoleRan(con.sim, clear);
        assert.ok(!ran.value.isError, resultText(ran.value));
        assertRanOk(assert, ran.executed, ['Clear']);
        assert.equal(writes(), logged + 1);
      } finally {
        await session?.close();
        await con.close();
      }
    });

    for (const value of ['0', 'off', ' false ', 'No', '']) {
      test(`MA3_READ_ONLY=${JSON.stringify(value)} leaves writes on`, () =>
        withServer(kind, { MA3_READ_ONLY: value }, async ({ session, sink, sandbox, dest }) => {
          const port = dest.split(':').pop();
          assert.ok(
            stderrLines(session).includes(
              readyLine({ readOnly: false, port, shared: sandbox.shared }),
            ),
            session.stderr(),
          );
          const result = await session.client.callTool({ name: 'ma3_clear', arguments: {} });
          assert.equal(resultText(result), `Sent 1 command(s) via ${dest}.`);
          assert.deepEqual(await sink.takeCommands(1), ['Clear']);
        }));
    }

    test('MA3_BATCH_DELAY_MS=1000: pauses between lines only; a paced batch still goes out whole', () =>
      withServer(kind, { MA3_BATCH_DELAY_MS: '1000' }, async ({ session, sink, dest }) => {
        const batch = ['Go+ Executor 1', 'Go+ Executor 2', 'Go+ Executor 3'];
        const paced = timedCall(session, 'ma3_cmd', { commands: batch });

        // A write asked for while the batch sleeps after its first line waits for the batch's end.
        await sink.waitForCount(1);
        const clear = await session.client.callTool({ name: 'ma3_clear', arguments: {} });
        assert.equal(resultText(clear), `Sent 1 command(s) via ${dest}.`);

        const { result, elapsed } = await paced;
        assert.equal(resultText(result), `Sent 3 command(s) via ${dest}.`);
        const messages = await sink.take(4);
        assert.deepEqual(
          messages.map((m) => m.args?.[0]),
          ['Go+ Executor 1', 'Go+ Executor 2', 'Go+ Executor 3', 'Clear'],
        );
        // Two pauses of 1000 ms: at least 2000 ms in all, and no third pause after the last line.
        assert.ok(elapsed >= 2000, `the batch took only ${elapsed} ms`);
        assert.ok(elapsed < 3000, `the batch took ${elapsed} ms: a pause after the last line?`);
        const gap = (a, b) => Number(messages[b].at - messages[a].at) / 1e6;
        assert.ok(gap(0, 1) >= 700 && gap(1, 2) >= 700, `gaps ${gap(0, 1)} and ${gap(1, 2)} ms`);
      }));

    for (const value of ['abc', '5000abc', '0', '-5000']) {
      test(`MA3_BATCH_DELAY_MS=${value}: no pause`, () =>
        withServer(kind, { MA3_BATCH_DELAY_MS: value }, async ({ session, sink, dest }) => {
          if (value !== '0') {
            assert.ok(
              stderrLines(session).includes(
                `[Tessaly] MA3_BATCH_DELAY_MS is "${value}", not a whole number of milliseconds; ` +
                  'no pause between command lines (non-fatal)',
              ),
              session.stderr(),
            );
          }
          const batch = ['Go+ Executor 1', 'Go+ Executor 2', 'Go+ Executor 3'];
          const { result, elapsed } = await timedCall(session, 'ma3_cmd', { commands: batch });
          assert.equal(resultText(result), `Sent 3 command(s) via ${dest}.`);
          assert.deepEqual(await sink.takeCommands(3), batch);
          // A pause of 5000 ms (from a lax parse of "5000abc" or of the magnitude of -5000) would
          // make this call take 10000 ms; half that leaves a busy machine room.
          assert.ok(elapsed < 5000, `the batch took ${elapsed} ms`);
        }));
    }

    for (const port of ['-5', 'abc', '0', '70000']) {
      test(`MA3_OSC_PORT=${port}: said at start, and every write fails with it, nothing sent`, () =>
        withServer(
          kind,
          {},
          async ({ session, sandbox }) => {
            const problem =
              `MA3_OSC_PORT is "${port}", not a port number from 1 to 65535; set it to the port ` +
              "of the console's OSC input and restart the server";
            const lines = stderrLines(session);
            assert.ok(
              lines.includes(`[Tessaly] invalid setting, nothing is sent to the console: ${problem}`),
              session.stderr(),
            );
            assert.ok(
              lines.includes(readyLine({ dest: `nowhere (${problem})`, shared: sandbox.shared })),
              session.stderr(),
            );
            const result = await session.client.callTool({
              name: 'ma3_cmd',
              arguments: { commands: ['Clear', 'Go+ Executor 1'] },
            });
            assert.equal(result.isError, true);
            assert.equal(resultText(result), `OSC send failed: ${problem}`);
            assert.deepEqual(
              readCommandLog(sandbox).map(({ time, ...rest }) => rest),
              [{ kind: 'write', command: 'Clear', success: false, error: problem }],
            );
            // The setup status names it too.
            const status = resultText(
              await session.client.callTool({ name: 'ma3_setup_status', arguments: {} }),
            );
            assert.ok(
              status.includes(`\nSetting problem: invalid setting, nothing is sent to the console: ${problem}\n`),
              status,
            );
          },
          { oscPort: port },
        ));
    }

    // What Claude Desktop's form sends for an emptied field: every setting takes its default.
    const NULLS = {
      MA3_OSC_HOST: 'null',
      MA3_OSC_ADDRESS: 'null',
      MA3_PLUGIN_TRIGGER: 'null',
      MA3_READBACK_WATCH: 'null',
      MA3_READBACK_POLL_MS: 'null',
      MA3_READ_ONLY: 'null',
      MA3_BATCH_DELAY_MS: 'null',
    };
    test('"null" values (emptied form fields) mean the defaults: the line reaches /cmd', () =>
      withServer(kind, NULLS, async ({ session, sink, sandbox, dest }) => {
        const lines = stderrLines(session);
        assert.ok(
          lines.includes(readyLine({ port: sink.port, shared: sandbox.shared })),
          session.stderr(),
        );
        assert.ok(!/non-fatal\)|invalid setting/.test(session.stderr()), session.stderr());
        const result = await session.client.callTool({
          name: 'ma3_cmd',
          arguments: { commands: ['Go+ Executor 1', 'Go+ Executor 2'] },
        });
        assert.equal(resultText(result), `Sent 2 command(s) via ${dest}.`);
        const messages = await sink.take(2);
        assert.deepEqual(
          messages.map((m) => [m.address, m.args]),
          [
            ['/cmd', ['Go+ Executor 1']],
            ['/cmd', ['Go+ Executor 2']],
          ],
        );
      }));

    test('MA3_OSC_PORT="null": the default port 8000, not "nowhere"', () =>
      withServer(kind, { MA3_OSC_PORT: 'null' }, async ({ session, sandbox }) => {
        const dest = '/cmd -> 127.0.0.1:8000';
        assert.ok(
          stderrLines(session).includes(readyLine({ dest, shared: sandbox.shared })),
          session.stderr(),
        );
        // A console stand-in on the default port (a console on this computer must listen there,
        // or nothing is sent); when something else holds the port, the datagram is not ours to see.
        const console8000 = await OscSink.open(8000).catch((error) => {
          if (error.code !== 'EADDRINUSE') throw error;
          return null;
        });
        try {
          const result = await session.client.callTool({
            name: 'ma3_cmd',
            arguments: { commands: ['Clear'] },
          });
          assert.equal(resultText(result), `Sent 1 command(s) via ${dest}.`);
          if (console8000) assert.deepEqual(await console8000.takeCommands(1), ['Clear']);
          assert.deepEqual(
            readCommandLog(sandbox).map(({ time, ...rest }) => rest),
            [{ kind: 'write', command: 'Clear', success: true }],
          );
        } finally {
          await console8000?.close();
        }
      }));

    test('a send that fails mid-batch: earlier lines stay sent and logged, later ones never go', () =>
      withServer(kind, {}, async ({ session, sink, sandbox }) => {
        const tooLong = 'Label Group 1 "' + 'x'.repeat(70000) + '"'; // no UDP datagram holds it
        const result = await session.client.callTool({
          name: 'ma3_cmd',
          arguments: { commands: ['Clear', tooLong, 'Go+ Executor 1'] },
        });
        assert.equal(result.isError, true);
        const text = resultText(result);
        const prefix = 'OSC send failed: ';
        assert.ok(text.startsWith(prefix) && text.length > prefix.length, text);
        assert.deepEqual(await sink.takeCommands(1), ['Clear']);
        assert.deepEqual(
          readCommandLog(sandbox).map(({ time, ...rest }) => rest),
          [
            { kind: 'write', command: 'Clear', success: true },
            { kind: 'write', command: tooLong, success: false, error: text.slice(prefix.length) },
          ],
        );
      }));
  });
}
