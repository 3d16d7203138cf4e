#!/usr/bin/env node
// The scripted session behind `./run demo`: a whole Tessaly set-up on this machine, with the console
// simulator standing in for grandMA3 onPC.
//
// 1. A demo home under a temporary folder gets the console's library folders, and
//    `tessaly --install-plugin` copies the plugin into it, as a user would.
// 2. build/ma3sim starts with its built-in demo show and that home: it executes the command lines
//    that arrive over OSC and runs the installed plugin on each trigger.
// 3. build/tessaly --mcp starts through the official MCP client (@modelcontextprotocol/sdk 1.x)
//    the way Claude Desktop does, and the session calls the tools: the write tools (with a refused
//    destructive line and its confirmed retry), the read tools, the macro and cue tools with their
//    read-back, reports, a patch report read back with grep, and an XML export drilled into.
//    Every call prints its arguments, its result and the lines the console executed for it.
//
// usage: node scripts/demo-session.mjs [--tessaly PATH] [--ma3sim PATH] [--keep]
//   --tessaly  the server binary (default build/tessaly)
//   --ma3sim   the simulator binary (default $MA3SIM_BIN, else build/ma3sim)
//   --keep     leave the demo home (plugin, exports, commands.jsonl) in place

import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const e2eDir = path.join(root, 'tests', 'e2e');

const { values: opts } = parseArgs({
  options: {
    tessaly: { type: 'string', default: path.join(root, 'build', 'tessaly') },
    ma3sim: {
      type: 'string',
      default: process.env.MA3SIM_BIN || path.join(root, 'build', 'ma3sim'),
    },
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
process.env.MA3SIM_BIN = path.resolve(opts.ma3sim);
const { CLIENTS, connect, resultText } = await import('../tests/e2e/lib/server.mjs');
const { startConsole } = await import('../tests/e2e/lib/sim.mjs');

const rule = (title) =>
  console.log(`\n\u2500\u2500 ${title} ${'\u2500'.repeat(Math.max(0, 76 - title.length))}`);
const show = (value) => JSON.stringify(value);
const indent = (text, prefix = '   ') => text.replace(/^/gm, prefix);

rule('Tessaly demo session');
const con = await startConsole({ prefix: 'tessaly-demo-' });
console.log(`demo home:    ${con.home}`);
console.log(`installer:    HOME=${con.home} ${process.env.TESSALY_BIN} --install-plugin`);
console.log(indent(con.installerOutput.trimEnd(), '              '));
console.log(`console:      ${process.env.MA3SIM_BIN} --port 0 --home ${con.home}`);
for (const line of con.sim.lines) console.log(`              ${line}`);
console.log(`server:       ${process.env.TESSALY_BIN} --mcp`);
console.log(`client:       @modelcontextprotocol/sdk 1.x over standard input and output`);
console.log(`shared dir:   ${con.shared}`);

let session;
const problems = [];

/**
 * One tool call: prints the call, its result and what the console executed meanwhile (up to the
 * simulator's acknowledgement of a marker datagram sent after the answer). `expect` is 'ok',
 * 'error', or a function of the result text that returns a complaint or nothing.
 */
async function step(name, args, expect = 'ok') {
  rule(`tools/call ${name}`);
  console.log(`\u2192 ${name} ${show(args)}`);
  await con.sim.barrier();
  const mark = con.sim.mark();
  const result = await session.client.callTool({ name, arguments: args });
  await con.sim.barrier();
  const failed = result.isError === true;
  const text = resultText(result);
  console.log(`\u2190 ${failed ? 'error' : 'ok'}:`);
  console.log(indent(text));
  const ran = con.sim.linesSince(mark).filter((l) => !l.includes('/tessaly-e2e-barrier/'));
  if (ran.length > 0) {
    console.log('console:');
    for (const line of ran) console.log(`   ${line}`);
  }
  const mustFail = expect === 'error';
  if (failed !== mustFail) {
    problems.push(`${name} ${show(args)}: expected ${mustFail ? 'a refusal' : 'success'}`);
  }
  if (typeof expect === 'function') {
    const complaint = expect(text);
    if (complaint) problems.push(`${name} ${show(args)}: ${complaint}`);
  }
  if (failed && ran.some((l) => !l.startsWith('[ma3sim] Plugin '))) {
    problems.push(`${name}: a refused call reached the console`);
  }
  return text;
}

const has = (fragment) => (text) =>
  text.includes(fragment) ? undefined : `the result lacks ${show(fragment)}`;

try {
  session = await connect(CLIENTS[0], con.env());

  rule('initialize');
  console.log(`server info:  ${show(session.client.getServerVersion())}`);
  console.log(`capabilities: ${show(session.client.getServerCapabilities())}`);
  for (const line of session.stderr().split('\n').filter(Boolean)) {
    console.log(`server log:   ${line}`);
  }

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
  if (tools.length !== 26) problems.push(`tools/list: ${tools.length} tools, expected 26`);

  rule('resources/list');
  const { resources } = await session.client.listResources();
  for (const r of resources) console.log(`${r.uri}  ${r.name} \u2014 ${r.description}`);
  const { resourceTemplates } = await session.client.listResourceTemplates();
  for (const t of resourceTemplates)
    console.log(`${t.uriTemplate}  ${t.name} \u2014 ${t.description}`);

  // Live control: the console's log shows each line the write tools sent.
  await step('ma3_clear', {});
  await step('ma3_select', { type: 'Fixture', spec: '1 Thru 10' });
  await step('ma3_set_dimmer', { value: 75, selection: 'Group 2' });
  await step('ma3_set_attribute', {
    attribute: 'Pan',
    value: 45,
    selection: 'Fixture 201 Thru 204',
  });
  await step('ma3_playback', {
    actions: [
      { action: 'go', executor: '201' },
      { action: 'goto', executor: '202', cue: 3 },
    ],
  });
  await step('ma3_set_fader', {
    items: [
      { executor: '201', value: 80 },
      { executor: '2.1', value: 50 },
    ],
  });
  await step('ma3_cmd', { commands: ['Go+ Executor 202', 'Delete Group 8'] }, 'error');
  await step('ma3_cmd', { commands: ['Go+ Executor 202', 'Delete Group 8'], confirm: true });

  // Reading the show.
  await step('ma3_list_sequences', {}, has('Main Show'));
  await step('ma3_get_programmer', { attributes: ['Pan', 'Dimmer'] }, has('values.Pan'));

  // Store and name a cue, then set its trigger; each write reads the cue back.
  await step('ma3_select', { type: 'Group', spec: '1' });
  await step('ma3_set_dimmer', { value: 40 });
  await step('ma3_store_cue', { cue: 10, sequence: 1, name: 'Encore' }, has('Encore'));
  await step(
    'ma3_set_cue_property',
    {
      items: [
        { cue: 10, sequence: 1, property: 'TrigType', value: 'Follow' },
        { cue: 10, sequence: 1, property: 'CueFade', value: 2.5 },
      ],
    },
    has('Follow'),
  );
  await step('ma3_list_cues', { sequence: 1, cues: [9, 10] }, has('not found'));

  // Edit a macro and see it read back.
  await step(
    'ma3_edit_macro',
    {
      macro: 9,
      name: 'Strobe',
      lines: [{ command: 'Go+ Executor 203', wait: 2 }, { command: 'Off Executor 203' }],
    },
    has('name=Strobe'),
  );
  await step('ma3_set_macro_line', { macro: 9, line: 2, command: 'Off Executor 203', wait: 'Go' });

  // The patch, and a report of it read back with grep.
  await step('ma3_get_patch', { limit: 12 }, has('returned=12 total=50'));
  await step('ma3_report', { kind: 'cuelist', sequence: 1 }, has('Encore'));
  await step('ma3_report', { kind: 'patch' }, has('Patch Sheet \u2014 50 fixtures'));
  await step(
    'ma3_read_export',
    { filename: 'patch.csv', grep: 'moving spot', rows: '1-30' },
    has('Spot 1'),
  );

  // An XML export, tabulated and drilled into.
  await step('ma3_export_xml', { address: 'Sequence 1' }, has('Sequence_1.xml'));
  await step(
    'ma3_report',
    { kind: 'xml', filename: 'Sequence_1.xml', element: 'Cue' },
    has('Cue \u2014 10 elements'),
  );
  await step('ma3_read_xml_file', {
    filename: 'Sequence_1.xml',
    path: 'GMA3.Sequence.Cue',
    maxBytes: 400,
  });
  await step('ma3_read_export', {});

  rule('resources/read ma3://sequence/1/cues');
  const cues = await session.client.readResource({ uri: 'ma3://sequence/1/cues' });
  const text = cues.contents[0].text;
  console.log(indent(text.split('\n').slice(0, 14).join('\n')));
  console.log(`   \u2026 (${text.split('\n').length} lines, ${cues.contents[0].mimeType})`);

  const logPath = path.join(con.shared, 'commands.jsonl');
  rule(`command log ${logPath}`);
  const log = existsSync(logPath) ? readFileSync(logPath, 'utf8') : '';
  process.stdout.write(log === '' ? '(empty)\n' : log);
} finally {
  await session?.close();
  if (opts.keep) {
    await con.sim.stop();
    console.log(`\nkept ${con.root}`);
  } else {
    await con.close();
  }
}

rule('done');
if (problems.length > 0) {
  for (const p of problems) console.log(`unexpected: ${p}`);
  process.exitCode = 1;
} else {
  console.log('every call behaved as expected');
}
