// Builds the MCP Bundle: a folder with manifest.json (the template beside this file, with the
// version and the server's own tool list filled in), icon.png, server/tessaly (Linux) and
// server/tessaly.exe (Windows, chosen by the manifest's win32 platform override), checked with
// `mcpb validate` and packed with `mcpb pack`. Each executable is stripped of its symbols.
//
//   node packaging/bundle.mjs <Linux server> <version> <output .mcpb> [<Windows server .exe>]
//
// Without a Windows server the bundle is for Linux alone: win32 leaves `platforms` and the
// override.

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

/** What an executable file is: 'elf' (x86-64), 'pe' (x86-64 Windows), or 'other'. */
export function executableFormat(file) {
  const b = readFileSync(file);
  if (b.length >= 20 && b.readUInt32BE(0) === 0x7f454c46) {
    return b.readUInt16LE(18) === 0x3e ? 'elf' : 'other';
  }
  if (b.length >= 64 && b.toString('latin1', 0, 2) === 'MZ') {
    const pe = b.readUInt32LE(0x3c);
    if (pe + 6 <= b.length && b.readUInt32BE(pe) === 0x50450000) {
      return b.readUInt16LE(pe + 4) === 0x8664 ? 'pe' : 'other';
    }
  }
  return 'other';
}

/** Copies `from` to `to` and strips its symbols with `strip`; throws when either fails. */
function stageExecutable(from, to, strip) {
  copyFileSync(from, to);
  chmodSync(to, 0o755);
  const run = spawnSync(strip, ['--strip-all', to], { encoding: 'utf8' });
  if (run.error) throw new Error(`${strip}: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`${strip} ${to} failed: ${run.stderr}`);
}

/**
 * Stages the bundle's folder in `work` and packs it into `out`. Returns {manifest, stage, out}.
 * `server` is the Linux server; `windowsServer`, when given, the Windows one. The manifest's tool
 * list carries each tool's title as its description, as the Linux server announces them. Each
 * executable must be of its platform's format, so that the two cannot be swapped.
 */
export async function makeBundle({ server, windowsServer, version, out, work }) {
  if (executableFormat(server) !== 'elf') {
    throw new Error(`${server}: not an x86-64 ELF executable`);
  }
  if (windowsServer && executableFormat(windowsServer) !== 'pe') {
    throw new Error(`${windowsServer}: not an x86-64 Windows (PE) executable`);
  }
  const stage = path.join(work, 'stage');
  rmSync(stage, { recursive: true, force: true });
  mkdirSync(path.join(stage, 'server'), { recursive: true });
  const tools = await serverTools(server);
  const manifest = JSON.parse(readFileSync(path.join(here, 'manifest.json'), 'utf8'));
  manifest.version = version;
  manifest.tools = tools.map((t) => ({ name: t.name, description: t.title ?? t.name }));
  if (!windowsServer) {
    delete manifest.server.mcp_config.platform_overrides.win32;
    if (Object.keys(manifest.server.mcp_config.platform_overrides).length === 0) {
      delete manifest.server.mcp_config.platform_overrides;
    }
    const { compatibility } = manifest;
    compatibility.platforms = compatibility.platforms.filter((p) => p !== 'win32');
  }
  writeFileSync(path.join(stage, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  copyFileSync(path.join(here, 'icon.png'), path.join(stage, 'icon.png'));
  stageExecutable(server, path.join(stage, 'server', 'tessaly'), 'strip');
  if (windowsServer) {
    stageExecutable(
      windowsServer,
      path.join(stage, 'server', 'tessaly.exe'),
      'x86_64-w64-mingw32-strip',
    );
  }
  mcpb('validate', path.join(stage, 'manifest.json'));
  mkdirSync(path.dirname(out), { recursive: true });
  rmSync(out, { force: true });
  mcpb('pack', stage, out);
  return { manifest, stage, out };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [server, version, out, windowsServer] = process.argv.slice(2);
  if (!server || !version || !out) {
    console.error(
      'usage: node packaging/bundle.mjs <Linux server> <version> <output .mcpb> ' +
        '[<Windows server .exe>]',
    );
    process.exit(2);
  }
  const work = mkdtempSync(path.join(os.tmpdir(), 'tessaly-bundle-'));
  try {
    const { manifest } = await makeBundle({
      server: path.resolve(server),
      windowsServer: windowsServer && path.resolve(windowsServer),
      version,
      out,
      work,
    });
    const { tools, compatibility } = manifest;
    console.log(`${out}: ${tools.length} tools, platforms ${compatibility.platforms}`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
