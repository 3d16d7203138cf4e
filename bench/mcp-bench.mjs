// Whole-process benchmark of the MCP server against the reference on the official TypeScript SDK,
// both measured in this one run on this machine:
//   - start-up: from spawn to the answer of an initialize written right away (median of --runs);
//   - throughput: --calls tools/call requests of ma3_cmd (one command line each, so one datagram
//     per call) written all at once after the handshake, until the last answer (median of
//     --repeats; a run is cut off after 120 s); a loopback UDP sink in this process drains the
//     datagrams and counts them (a busy machine may drop some: UDP gives no guarantee);
//   - idle memory: VmRSS from /proc/PID/status after the handshake (median of --repeats).
// With --ceiling, the throughput run is repeated on bench/ceiling.cpp, a server that does only the
// datagram and a fixed answer per call: what the client and the machine let any server reach.
// Prints one table, then one line per figure for bench/table.sh:
//   BENCH <name> ours=<v> anchor=<v> ratio=<v> target=<op><v>
// It measures; it asserts nothing.
//
// usage: node bench/mcp-bench.mjs [--tessaly build/tessaly] [--ceiling build/bench/tessaly_ceiling]
//                                 [--runs 15] [--calls 10000] [--repeats 3]

import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const { values: opts } = parseArgs({
  options: {
    tessaly: { type: 'string', default: path.resolve(here, '../build/tessaly') },
    ceiling: { type: 'string' },
    runs: { type: 'string', default: '15' },
    calls: { type: 'string', default: '10000' },
    repeats: { type: 'string', default: '3' },
  },
});
const RUNS = Number(opts.runs);
const CALLS = Number(opts.calls);
const REPEATS = Number(opts.repeats);
const DEADLINE_MS = 120000; // a throughput run that has not finished by then counts its missing answers as failed

const SERVERS = {
  tessaly: { command: path.resolve(opts.tessaly), args: ['--mcp'] },
  reference: { command: process.execPath, args: [path.join(here, 'reference', 'server.mjs')] },
};

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/** A UDP sink on 127.0.0.1 that drains and counts datagrams. */
async function openSink() {
  const socket = dgram.createSocket('udp4');
  const sink = { socket, count: 0 };
  socket.on('message', () => sink.count++);
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  sink.port = socket.address().port;
  return sink;
}

/** One server process in a fresh sandbox, with line-wise access to its standard output. */
class Proc {
  constructor(spec, oscPort) {
    this.dir = mkdtempSync(path.join(os.tmpdir(), 'tessaly-bench-'));
    this.started = performance.now();
    this.child = spawn(spec.command, spec.args, {
      env: {
        PATH: process.env.PATH,
        HOME: this.dir,
        MA3_SHARED_DIR: path.join(this.dir, 'shared'),
        MA3_OSC_PORT: String(oscPort),
      },
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    this.rest = '';
    this.onLine = () => {};
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      const parts = (this.rest + chunk).split('\n');
      this.rest = parts.pop();
      for (const line of parts) this.onLine(line);
    });
  }

  write(text) {
    this.child.stdin.write(text);
  }

  /** Resolves with the parsed answer whose id is `id`. */
  waitFor(id) {
    return new Promise((resolve) => {
      this.onLine = (line) => {
        const message = JSON.parse(line);
        if (message.id === id) resolve(message);
      };
    });
  }

  async handshake() {
    const answer = this.waitFor(1);
    this.write(
      JSON.stringify({
        jsonrpc: '2.0',
        id: 1,
        method: 'initialize',
        params: {
          protocolVersion: '2025-06-18',
          capabilities: {},
          clientInfo: { name: 'bench', version: '0' },
        },
      }) + '\n',
    );
    const message = await answer;
    this.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
    return message;
  }

  rssKiB() {
    const status = readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
    return Number(/^VmRSS:\s+(\d+) kB$/m.exec(status)[1]);
  }

  async stop() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
    rmSync(this.dir, { recursive: true, force: true });
  }
}

async function startupMs(spec, sink) {
  const proc = new Proc(spec, sink.port);
  await proc.handshake();
  const ms = performance.now() - proc.started;
  await proc.stop();
  return ms;
}

async function throughput(spec, sink) {
  const proc = new Proc(spec, sink.port);
  await proc.handshake();
  let payload = '';
  for (let i = 0; i < CALLS; i++) {
    payload +=
      JSON.stringify({
        jsonrpc: '2.0',
        id: 100 + i,
        method: 'tools/call',
        params: { name: 'ma3_cmd', arguments: { commands: [`Go+ Executor ${1 + (i % 100)}`] } },
      }) + '\n';
  }
  const countBefore = sink.count;
  let answered = 0;
  let failed = 0;
  const done = new Promise((resolve) => {
    proc.onLine = (line) => {
      const message = JSON.parse(line);
      if (typeof message.id !== 'number' || message.id < 100) return;
      if (
        message.error ||
        message.result?.isError ||
        !message.result?.content?.[0]?.text?.startsWith('Sent 1 ')
      ) {
        failed++;
      }
      if (++answered === CALLS) resolve();
    };
  });
  const start = performance.now();
  proc.write(payload);
  let timer;
  const deadline = new Promise((resolve) => (timer = setTimeout(resolve, DEADLINE_MS)));
  await Promise.race([done, deadline]);
  clearTimeout(timer);
  const seconds = (performance.now() - start) / 1000;
  if (answered < CALLS) {
    failed += CALLS - answered;
    proc.child.kill('SIGKILL');
  }
  await new Promise((resolve) => setTimeout(resolve, 200)); // let the last datagrams drain
  const datagrams = sink.count - countBefore;
  await proc.stop();
  return { perSecond: answered / seconds, failed, datagrams };
}

async function idleRssMiB(spec, sink) {
  const proc = new Proc(spec, sink.port);
  await proc.handshake();
  await new Promise((resolve) => setTimeout(resolve, 300));
  const kib = proc.rssKiB();
  await proc.stop();
  return kib / 1024;
}

// Measures each server in turn for start-up and memory, and takes the throughput runs in rounds,
// one run of every server per round, so that a change in the machine's load over the benchmark
// falls on all of them alike.
async function measureAll(specs, sink) {
  const results = {};
  for (const [name, spec] of Object.entries(specs)) {
    if (spec.throughputOnly) continue;
    process.stderr.write(`bench: ${name}: start-up x${RUNS}, memory x${REPEATS}\n`);
    const startups = [];
    for (let i = 0; i < RUNS; i++) startups.push(await startupMs(spec, sink));
    const rss = [];
    for (let i = 0; i < REPEATS; i++) rss.push(await idleRssMiB(spec, sink));
    results[name] = { startup: median(startups), rss: median(rss) };
  }
  const runs = Object.fromEntries(Object.keys(specs).map((name) => [name, []]));
  for (let i = 0; i < REPEATS; i++) {
    process.stderr.write(`bench: throughput round ${i + 1} of ${REPEATS}\n`);
    for (const [name, spec] of Object.entries(specs)) runs[name].push(await throughput(spec, sink));
  }
  for (const [name, list] of Object.entries(runs)) {
    results[name] = {
      ...results[name],
      perSecond: median(list.map((r) => r.perSecond)),
      failed: list.reduce((n, r) => n + r.failed, 0),
      datagrams: list.map((r) => r.datagrams),
    };
  }
  return results;
}

function table(rows) {
  const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length)));
  const line = (r) => '| ' + r.map((cell, c) => cell.padEnd(widths[c])).join(' | ') + ' |';
  return [
    line(rows[0]),
    '|' + widths.map((w) => '-'.repeat(w + 2)).join('|') + '|',
    ...rows.slice(1).map(line),
  ].join('\n');
}

const sink = await openSink();
const specs = { tessaly: SERVERS.tessaly, reference: SERVERS.reference };
if (opts.ceiling) {
  specs.ceiling = { command: path.resolve(opts.ceiling), args: ['--mcp'], throughputOnly: true };
}
const results = await measureAll(specs, sink);
const ours = results.tessaly;
const ref = results.reference;
const ceiling = results.ceiling ? results.ceiling.perSecond : null;
sink.socket.close();

const fmt = (x, digits) => x.toFixed(digits);
const startupRatio = ours.startup / ref.startup;
const throughputRatio = ours.perSecond / ref.perSecond;
const rssRatio = ours.rss / ref.rss;
const yes = (ok) => (ok ? 'yes' : 'NO');

console.log(
  `MCP server benchmark: tessaly vs. reference (@modelcontextprotocol/sdk 1.32.2 on Node ${process.versions.node}), ` +
    `${os.cpus().length} cores`,
);
console.log(
  table([
    ['metric', 'tessaly', 'reference', 'ratio', 'target', 'met?'],
    [
      `start to initialize answer, ms (median of ${RUNS})`,
      fmt(ours.startup, 2),
      fmt(ref.startup, 2),
      `${fmt(startupRatio, 3)}x`,
      '<= 0.25x',
      yes(startupRatio <= 0.25),
    ],
    [
      `${CALLS} pipelined tools/call, calls/s (median of ${REPEATS})`,
      fmt(ours.perSecond, 0),
      fmt(ref.perSecond, 0),
      `${fmt(throughputRatio, 1)}x`,
      '>= 10x',
      yes(throughputRatio >= 10),
    ],
    ...(ceiling === null
      ? []
      : [
          [
            `  the same, on a server doing only the datagram and a fixed answer (ceiling)`,
            fmt(ceiling, 0),
            fmt(ref.perSecond, 0),
            `${fmt(ceiling / ref.perSecond, 1)}x`,
            '(bound)',
            '-',
          ],
        ]),
    [
      `idle resident memory after initialize, MB (median of ${REPEATS})`,
      fmt(ours.rss, 1),
      fmt(ref.rss, 1),
      `${fmt(rssRatio, 3)}x`,
      '<= 10 MB',
      yes(ours.rss <= 10),
    ],
  ]),
);
console.log(
  `failed calls: tessaly ${ours.failed}, reference ${ref.failed}; datagrams drained per run: ` +
    `tessaly ${ours.datagrams.join('/')}, reference ${ref.datagrams.join('/')} (of ${CALLS})`,
);

// The figures for the run's one table (bench/table.sh): a target ending in "x" bounds the ratio.
const num = (x, digits) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
const bench = (name, o, a, digits, target) =>
  console.log(
    `BENCH ${name} ours=${num(o, digits)} anchor=${num(a, digits)} ` +
      `ratio=${a > 0 ? num(o / a, 3) : '-'} target=${target}`,
  );
bench('mcp_start_ms', ours.startup, ref.startup, 2, '<=0.25x');
bench('mcp_idle_rss_mb', ours.rss, ref.rss, 1, '<=10');
// A run with failed calls measured something else than the calls: not measured.
const oursRate = ours.failed === 0 ? ours.perSecond : NaN;
bench('mcp_pipelined_calls_per_s', oursRate, ceiling ?? NaN, 0, '>=0.8x');
bench('mcp_pipelined_vs_reference', oursRate, ref.failed === 0 ? ref.perSecond : NaN, 0, '>=10x');
