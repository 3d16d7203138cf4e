// Mixed tool calls for load and soak runs against the simulator: call number i is a read or a
// write chosen from i, with arguments that make its answer recognisable, so that every answer can
// be checked against the call that asked for it (a swapped or repeated answer shows).

import { readFileSync } from 'node:fs';

import { resultText } from './server.mjs';

/** Simulator arguments for the show the calls expect: 8 sequences of 3 cues each. */
export const LOAD_SHOW_ARGS = ['--fixtures', '20', '--sequences', '8', '--cues', '3'];

/**
 * Call number i: even numbers read the cues of sequence 1..10 (9 and 10 do not exist, so some
 * reads fail in the plugin), odd numbers set the dimmer to a value that names the call.
 * `expect(text, isError)` returns '' when the answer fits this call, else what is wrong.
 */
export function loadCall(i, dest) {
  if (i % 2 === 0) {
    const sequence = (i / 2) % 10 + 1;
    const want =
      sequence <= 8
        ? { start: `count=3 sequence=${sequence}\ncues:\n`, isError: false }
        : { start: `MA3 query "list_cues" failed: Sequence ${sequence} not found`, isError: true };
    return {
      kind: 'read',
      name: 'ma3_list_cues',
      arguments: { sequence },
      expect: (text, isError) =>
        text.startsWith(want.start) && Boolean(isError) === want.isError
          ? ''
          : `call ${i} (sequence ${sequence}) got ${JSON.stringify(text.slice(0, 80))}`,
    };
  }
  const value = (i % 100) + (i % 7) / 8; // 0..99.75: many distinct command lines
  return {
    kind: 'write',
    name: 'ma3_set_dimmer',
    arguments: { value },
    line: `At ${value}`,
    expect: (text, isError) =>
      text === `Sent 1 command(s) via ${dest}.` && !isError
        ? ''
        : `call ${i} (At ${value}) got ${JSON.stringify(text.slice(0, 80))}`,
  };
}

/** Makes call i through `client` and returns '' or the problem with its answer. */
export async function runLoadCall(client, i, dest) {
  const call = loadCall(i, dest);
  const result = await client.callTool({ name: call.name, arguments: call.arguments });
  return call.expect(resultText(result), result.isError);
}

/** Resident memory of a process in KiB, from /proc/<pid>/status (VmRSS). */
export function residentKiB(pid) {
  const match = /^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  if (!match) throw new Error(`no VmRSS in /proc/${pid}/status`);
  return Number(match[1]);
}

/** VmRSS with its anonymous and file-backed parts, as text for progress lines. */
export function residentParts(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key) => new RegExp(`^${key}:\\s+(\\d+) kB$`, 'm').exec(status)?.[1] ?? '?';
  return `VmRSS ${kib('VmRSS')} KiB (anonymous ${kib('RssAnon')}, files ${kib('RssFile')})`;
}
