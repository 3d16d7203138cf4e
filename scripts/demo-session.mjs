#!/usr/bin/env node
// The scripted session behind `./run demo`: starts build/tessaly --mcp through the official MCP
// client (@modelcontextprotocol/sdk 1.x) the way Claude Desktop does, initializes, lists the tools
// and calls each write tool once, including a destructive ma3_cmd line that is refused and then
// sent with confirm=true. Prints every call, its result and the OSC datagrams that arrived.
//
// The console end is swappable: by default a loopback OSC listener in this process receives and
// prints the datagrams. With --osc-port N (or TESSALY_DEMO_OSC_PORT=N) no listener is started and
// the server sends to 127.0.0.1:N, where a console or the console simulator listens.
//
// usage: node scripts/demo-session.mjs [--osc-port N] [--tessaly PATH] [--keep]
//   --keep   leave the temporary shared folder (with commands.jsonl) in place

import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const e2eDir = path.join(root, 'tests', 'e2e');

const { values: opts } = parseArgs({
  options: {
    'osc-port': { type: 'string', default: process.env.TESSALY_DEMO_OSC_PORT || '' },
    tessaly: { type: 'string', default: path.join(root, 'build', 'tessaly') },
    keep: { type: 'boolean', default: false },
  },
});

// The official client is pinned in tests/e2e's lock file; install it there when it is missing.
if (!existsSync(path.join(e2eDir, 'node_modules', '@modelcontextprotocol', 'sdk'))) {
  console.log('demo: installing the official MCP client (npm ci in tests/e2e)');
  execFileSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], {
    cwd: e2eDir,
    stdio: 'inherit',
  });
}
process.env.TESSALY_BIN = path.resolve(opts.tessaly);
const { CLIENTS, connect, resultText } = await import('../tests/e2e/lib/server.mjs');
const { OscSink, commandOf } = await import('../tests/e2e/lib/osc-sink.mjs');

const rule = (title) =>
  console.log(`\n\u2500\u2500 ${title} ${'\u2500'.repeat(Math.max(0, 76 - title.length))}`);
const show = (value) => JSON.stringify(value);

const external = opts['osc-port'] !== '';
const sink = external ? undefined : await OscSink.open();
const oscPort = external ? Number(opts['osc-port']) : sink.port;
const sandbox = mkdtempSync(path.join(os.tmpdir(), 'tessaly-demo-'));
const shared = path.join(sandbox, 'shared');
const logPath = path.join(shared, 'commands.jsonl');

rule('Tessaly demo session');
console.log(`server:       ${process.env.TESSALY_BIN} --mcp`);
console.log(`client:       @modelcontextprotocol/sdk 1.x over standard input and output`);
console.log(
  external
    ? `console:      127.0.0.1:${oscPort} (external; its own output shows what arrives)`
    : `console:      loopback OSC listener on 127.0.0.1:${oscPort} (prints each command line)`,
);
console.log(`shared dir:   ${shared}`);

const session = await connect(CLIENTS[0], {
  PATH: process.env.PATH ?? '/usr/bin:/bin',
  HOME: path.join(sandbox, 'home'),
  MA3_SHARED_DIR: shared,
  MA3_OSC_PORT: String(oscPort),
});
const problems = [];

try {
  rule('initialize');
  console.log(`server info:  ${show(session.client.getServerVersion())}`);
  console.log(`capabilities: ${show(session.client.getServerCapabilities())}`);
  for (const line of session.stderr().split('\n').filter(Boolean))
    console.log(`server log:   ${line}`);

  rule('tools/list');
  const { tools } = await session.client.listTools();
  for (const tool of tools) {
    const params = Object.entries(tool.inputSchema.properties ?? {}).map(([name, schema]) => {
      const required = tool.inputSchema.required?.includes(name) ? '' : '?';
      return `${name}${required}: ${schema.type ?? 'any'}`;
    });
    console.log(`${tool.name}(${params.join(', ')})`);
    console.log(`    ${tool.description}`);
  }

  // [tool, arguments, whether the call must fail]
  const steps = [
    ['ma3_clear', {}, false],
    ['ma3_select', { type: 'Fixture', spec: '1 Thru 10' }, false],
    ['ma3_set_dimmer', { value: 75, selection: 'Group 2' }, false],
    ['ma3_set_attribute', { attribute: 'Pan', value: 45, selection: 'Fixture 1 Thru 4' }, false],
    [
      'ma3_playback',
      {
        actions: [
          { action: 'go', executor: '201' },
          { action: 'goto', executor: '202', cue: 3 },
        ],
      },
      false,
    ],
    [
      'ma3_set_fader',
      {
        items: [
          { executor: '201', value: 80 },
          { executor: '2.1', value: 50 },
        ],
      },
      false,
    ],
    ['ma3_cmd', { commands: ['Go+ Executor 1', 'Delete Cue 5'] }, true],
    ['ma3_cmd', { commands: ['Go+ Executor 1', 'Delete Cue 5'], confirm: true }, false],
  ];

  for (const [name, args, mustFail] of steps) {
    rule(`tools/call ${name}`);
    console.log(`\u2192 ${name} ${show(args)}`);
    const result = await session.client.callTool({ name, arguments: args });
    const failed = result.isError === true;
    console.log(`\u2190 ${failed ? 'error' : 'ok'}: ${resultText(result)}`);
    if (failed !== mustFail)
      problems.push(`${name} ${show(args)}: expected ${mustFail ? 'a refusal' : 'success'}`);
    if (sink) {
      const received = await sink.take();
      if (received.length === 0) console.log('  (no datagram arrived)');
      for (const message of received)
        console.log(`  OSC ${message.address ?? '?'} ${show(commandOf(message))}`);
      if (failed && received.length > 0) problems.push(`${name}: a failed call sent datagrams`);
    }
  }

  rule(`command log ${logPath}`);
  const log = existsSync(logPath) ? readFileSync(logPath, 'utf8') : '';
  process.stdout.write(log === '' ? '(empty)\n' : log);
} finally {
  await session.close();
  await sink?.close();
  if (opts.keep) console.log(`\nkept ${sandbox}`);
  else rmSync(sandbox, { recursive: true, force: true });
}

rule('done');
if (problems.length > 0) {
  for (const p of problems) console.log(`unexpected: ${p}`);
  process.exitCode = 1;
} else {
  console.log('every call behaved as expected');
}
