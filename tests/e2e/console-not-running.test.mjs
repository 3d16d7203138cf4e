// The console host is this computer and nothing here listens on the console's OSC port: a write
// and a read say that grandMA3 onPC is not running (or has no OSC input on that port), at once,
// and send nothing; once the console listens there, the same server reaches it. The process
// table the server consults for "grandMA3 onPC runs" is a fake one on Linux (TESSALY_PROC_DIR), so
// other programs on this machine do not change what it says; under wine the Windows server sees
// only wine's own programs, never a console. The socket table is read on Linux and Windows (wine's
// table lists the sockets of every program of the host, so the native simulator's too).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { CLIENTS, SERVER_PLATFORM, connect, resultText } from './lib/server.mjs';
import { Simulator, installPlugin, makeConsoleRoot } from './lib/sim.mjs';

/** A UDP port of 127.0.0.1 that was free a moment ago (bound, read, released). */
async function freePort() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

/** Lays out a process table as /proc is at `dir`, holding one process per name. */
function processTable(dir, names) {
  rmSync(dir, { recursive: true, force: true });
  names.forEach((name, i) => {
    mkdirSync(path.join(dir, String(i + 1)), { recursive: true });
    writeFileSync(path.join(dir, String(i + 1), 'comm'), `${name}\n`);
  });
}

describe(
  'console host on this computer, nothing listening',
  {
    skip:
      !['linux', 'win32'].includes(SERVER_PLATFORM) && 'the socket table is read on Linux and Windows only',
  },
  () => {
    let root;
    let paths;
    let port;
    let procDir;
    let session;

    before(async () => {
      root = makeConsoleRoot('tessaly-not-running-');
      paths = installPlugin(root.home);
      port = await freePort();
      procDir = path.join(root.root, 'proc');
      processTable(procDir, ['systemd', 'bash']);
      session = await connect(CLIENTS[0], {
        PATH: process.env.PATH ?? '/usr/bin:/bin',
        HOME: root.home,
        MA3_SHARED_DIR: paths.shared,
        MA3_OSC_PORT: String(port),
        TESSALY_PROC_DIR: procDir,
      });
    });

    after(async () => {
      await session?.close();
      root?.remove();
    });

    const fact = () =>
      `nothing on this computer listens on UDP port ${port}, where Tessaly sends its command ` +
      'lines (MA3_OSC_HOST 127.0.0.1 is this computer)';
    const call = async (name, args = {}) => {
      const start = performance.now();
      const result = await session.client.callTool({ name, arguments: args });
      return { result, text: resultText(result), ms: performance.now() - start };
    };

    test('no console process: the write and the read say it is not running, nothing is sent', async () => {
      const notRunning =
        `grandMA3 onPC is not running on this computer: ${fact()}. Start grandMA3 onPC with an ` +
        `OSC input on port ${port} with "Receive Command" on, then try again.`;
      const write = await call('ma3_clear');
      assert.equal(write.result.isError, true);
      assert.equal(write.text, `Not sent: ${notRunning}`);

      const read = await call('ma3_get_programmer');
      assert.equal(read.result.isError, true);
      assert.equal(read.text, notRunning);
      assert.ok(read.ms < 4000, `the read did not wait for its time-out (${read.ms} ms)`);

      const status = await call('ma3_setup_status');
      assert.match(status.text, new RegExp(`\\nThe console plugin did not answer: grandMA3 onPC is not running on this computer: `));

      assert.ok(!existsSync(path.join(paths.shared, 'request.txt')), 'no request was written');
      assert.ok(!existsSync(paths.commandLog), 'nothing was logged as sent or asked');
    });

    test(
      'a console process without an OSC input there: the write says which input to add',
      { skip: SERVER_PLATFORM === 'win32' && 'no fake process table for the Windows server' },
      async () => {
        processTable(procDir, ['systemd', 'gma3']);
        try {
          const write = await call('ma3_clear');
          assert.equal(write.result.isError, true);
          assert.ok(
            write.text.startsWith(
              `Not sent: grandMA3 onPC runs, but it has no OSC input on port ${port}: ${fact()}. In ` +
                `grandMA3 onPC, Menu \u2192 In & Out \u2192 OSC, add an OSC input on port ${port} `,
            ),
            write.text,
          );
        } finally {
          processTable(procDir, ['systemd', 'bash']);
        }
      },
    );

    test('no console library either: the write says grandMA3 onPC is not installed', async () => {
      const home = path.join(root.root, 'bare-home');
      mkdirSync(home);
      const bare = await connect(CLIENTS[1], {
        PATH: process.env.PATH ?? '/usr/bin:/bin',
        HOME: home,
        MA3_OSC_PORT: String(port),
        TESSALY_PROC_DIR: procDir,
      });
      try {
        const write = await bare.client.callTool({ name: 'ma3_clear', arguments: {} });
        assert.equal(write.isError, true);
        assert.equal(
          resultText(write),
          'Not sent: grandMA3 onPC is not installed on this computer (its library was not found ' +
            `in ${path.join(home, 'MALightingTechnology', 'gma3_library')}), and ${fact()}. ` +
            `Install grandMA3 onPC and start it with an OSC input on port ${port} with "Receive ` +
            'Command" on, then try again.',
        );
      } finally {
        await bare.close();
      }
    });

    test('once the console listens on the port, the same server reaches it', async () => {
      const sim = await Simulator.start({
        home: root.home,
        args: ['--port', String(port), '--import-plugin', 'Tessaly'],
      });
      try {
        const write = await call('ma3_clear');
        assert.equal(write.text, `Sent 1 command(s) via /cmd -> 127.0.0.1:${port}.`);
        await sim.waitFor((l) => /^\[ma3sim\] Clear -> ok\b/.test(l), 'the Clear line', 5000);
        const read = await call('ma3_get_programmer');
        assert.ok(!read.result.isError, read.text);
      } finally {
        await sim.stop();
      }
    });
  },
);
