// Builds the MCP Bundle: a folder with manifest.json (the template beside this file, with the
// version and the server's own tool list filled in), icon.png and server/tessaly, checked with
// `mcpb validate` and packed with `mcpb pack`.
//
//   node packaging/bundle.mjs <server executable> <version> <output .mcpb>

import { spawn, spawnSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const MCPB = path.join(here, 'node_modules', '.bin', 'mcpb');

/** Runs the mcpb command line; throws with its output when it fails. */
export function mcpb(...args) {
  const run = spawnSync(MCPB, args, { encoding: 'utf8', timeout: 120000 });
  if (run.error) throw run.error;
  if (run.status !== 0) {
    throw new Error(`mcpb ${args.join(' ')} exited ${run.status}:\n${run.stdout}${run.stderr}`);
  }
  return run.stdout + run.stderr;
}

/**
 * The tool list the server itself announces (name, title), asked over its standard input in a
 * throw-away home, so that the manifest cannot drift from the server it carries.
 */
export async function serverTools(server) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'tessaly-bundle-tools-'));
  try {
    const child = spawn(server, ['--mcp'], {
      env: {
        PATH: process.env.PATH ?? '/usr/bin:/bin',
        HOME: home,
        MA3_SHARED_DIR: path.join(home, 'shared'),
        MA3_OSC_PORT: '9', // discard: nothing is meant to reach a console from here
      },
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    const answer = new Promise((resolve, reject) => {
      let buffer = '';
      const timer = setTimeout(() => reject(new Error('no tools/list answer within 10 s')), 10000);
      child.stdout.on('data', (chunk) => {
        buffer += chunk;
        for (let nl; (nl = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(nl + 1)) {
          const message = JSON.parse(buffer.slice(0, nl));
          if (message.id === 2) {
            clearTimeout(timer);
            resolve(message.result.tools);
          }
        }
      });
      child.on('exit', (code) => reject(new Error(`${server} exited ${code} before answering`)));
    });
    const send = (m) => child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', ...m })}\n`);
    send({
      id: 1,
      method: 'initialize',
      params: {
        protocolVersion: '2025-06-18',
        capabilities: {},
        clientInfo: { name: 'tessaly-bundle', version: '0' },
      },
    });
    send({ method: 'notifications/initialized' });
    send({ id: 2, method: 'tools/list' });
    const tools = await answer;
    child.stdin.end();
    return tools;
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

/**
 * Stages the bundle's folder in `work` and packs it into `out`. Returns {manifest, stage, out}.
 * The manifest's tool list carries each tool's title as its description.
 */
export async function makeBundle({ server, version, out, work }) {
  const stage = path.join(work, 'stage');
  rmSync(stage, { recursive: true, force: true });
  mkdirSync(path.join(stage, 'server'), { recursive: true });
  const tools = await serverTools(server);
  const manifest = JSON.parse(readFileSync(path.join(here, 'manifest.json'), 'utf8'));
  manifest.version = version;
  manifest.tools = tools.map((t) => ({ name: t.name, description: t.title ?? t.name }));
  writeFileSync(path.join(stage, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  copyFileSync(path.join(here, 'icon.png'), path.join(stage, 'icon.png'));
  copyFileSync(server, path.join(stage, 'server', 'tessaly'));
  chmodSync(path.join(stage, 'server', 'tessaly'), 0o755);
  const strip = spawnSync('strip', ['--strip-all', path.join(stage, 'server', 'tessaly')]);
  if (strip.status !== 0) throw new Error(`strip failed: ${strip.stderr}`);
  mcpb('validate', path.join(stage, 'manifest.json'));
  mkdirSync(path.dirname(out), { recursive: true });
  rmSync(out, { force: true });
  mcpb('pack', stage, out);
  return { manifest, stage, out };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [server, version, out] = process.argv.slice(2);
  if (!server || !version || !out) {
    console.error('usage: node packaging/bundle.mjs <server executable> <version> <output .mcpb>');
    process.exit(2);
  }
  const work = mkdtempSync(path.join(os.tmpdir(), 'tessaly-bundle-'));
  try {
    const { manifest } = await makeBundle({ server: path.resolve(server), version, out, work });
    const { tools, compatibility } = manifest;
    console.log(`${out}: ${tools.length} tools, platforms ${compatibility.platforms}`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
