#!/usr/bin/env node
// Soak: 50,000 tool calls in a row (reads and writes mixed) through the real `tessaly --mcp`
// against build/ma3sim, every answer checked against its call. Resident memory (VmRSS) of the
// server is read after a warm-up and at the end; the run fails when it grew by 5 % or more, when
// an answer is wrong, or when the server stops serving. A measured figure, so it is not part of
// `./run test`: run it as `./run soak [calls] [warm-up calls]` or `tests/load/soak.sh ...`.
//
// The warm-up (default 10,000 calls) must reach the command log's steady cycle: the log is first
// trimmed at about 2,100 entries and then every 1,600 or so, and each trim reads the file (up to
// 200 KiB) into memory. Measured from before the first trims, the figure counts the allocator's
// first use of that room as growth.
//
// Prints progress, then one line per figure:
//   BENCH soak_rss_kib ours=<end> anchor=<after warm-up> ratio=<end/warm-up> target=<=1.05

import os from 'node:os';

import { LOAD_SHOW_ARGS, residentKiB, residentParts, runLoadCall } from '../e2e/lib/load.mjs';
import { CLIENTS, connect } from '../e2e/lib/server.mjs';
import { startConsole } from '../e2e/lib/sim.mjs';

const total = Number(process.argv[2] ?? 50000);
const warmup = Number(process.argv[3] ?? 10000);
if (!(total > warmup && warmup > 0)) {
  console.error('usage: soak.mjs [calls > warm-up] [warm-up calls > 0]');
  process.exit(2);
}

const con = await startConsole({ args: LOAD_SHOW_ARGS, prefix: 'tessaly-soak-' });
let session;
let status = 1;
try {
  session = await connect(CLIENTS[0], con.env());
  const pid = session.transport.pid;
  const dest = `/cmd -> 127.0.0.1:${con.sim.port}`;
  const problems = [];
  const started = Date.now();
  let warm = 0;
  for (let i = 0; i < total; i++) {
    const problem = await runLoadCall(session.client, i, dest);
    if (problem && problems.push(problem) <= 5) console.error(problem);
    if (i + 1 === warmup) {
      warm = residentKiB(pid);
      console.log(`after ${warmup} calls (warm-up): ${residentParts(pid)}`);
    } else if ((i + 1) % 10000 === 0) {
      console.log(`${i + 1} calls, ${((Date.now() - started) / 1000).toFixed(1)} s, ${residentParts(pid)}`);
    }
  }
  const end = residentKiB(pid);
  const seconds = (Date.now() - started) / 1000;
  const ratio = end / warm;
  console.log(
    `${total} calls in ${seconds.toFixed(1)} s (${(total / seconds).toFixed(0)} calls/s), ` +
      `${problems.length} wrong answers; VmRSS ${warm} KiB after warm-up, ${end} KiB at the end ` +
      `(${((ratio - 1) * 100).toFixed(2)} %) on ${os.cpus().length}x ${os.cpus()[0]?.model ?? '?'}, ` +
      `${new Date().toISOString()}`,
  );
  console.log(`BENCH soak_rss_kib ours=${end} anchor=${warm} ratio=${ratio.toFixed(4)} target=<=1.05`);
  status = problems.length === 0 && ratio < 1.05 ? 0 : 1;
} catch (error) {
  console.error(`soak failed: ${error.stack ?? error}`);
} finally {
  await session?.close();
  await con.close();
}
process.exit(status);
