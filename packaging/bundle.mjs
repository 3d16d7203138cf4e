// Builds the MCP Bundle: a folder with manifest.json (the template beside this file, with the
// version, the server's own tool list and that list in the long description filled in), icon.png
// (icon.svg rendered at 512 x 512 by rsvg-convert), server/tessaly (Linux), server/tessaly.exe
// (Windows) and server/tessaly-macos (macOS, universal), each chosen by the manifest's platform
// override, checked with `mcpb validate` and packed with `mcpb pack`. The Linux and Windows
// executables are stripped of their symbols (the macOS one keeps its code signature as it is).
//
//   node packaging/bundle.mjs [--static] <Linux server> <version> <output .mcpb>
//                             [<Windows server .exe> [<macOS server>]]
//
// --static: the Linux server must be fully static (no dynamic loader, no shared library), as the
// release's is. A platform whose server is not given leaves `platforms` and the overrides. The
// manifest's links and license are placeholders (named so) unless TESSALY_HOMEPAGE,
// TESSALY_SUPPORT_URL, TESSALY_REPOSITORY_URL and TESSALY_LICENSE give them; the command says
// which placeholders it left.

import { spawn, spawnSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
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
 * What an executable file is: 'elf' (x86-64 Linux), 'pe' (x86-64 Windows), 'macho-universal'
 * (macOS, exactly an arm64 and an x86_64 slice), or 'other'.
 */
export function executableFormat(file) {
  const b = readFileSync(file);
  if (b.length >= 20 && b.readUInt32BE(0) === 0x7f454c46) {
    return b.readUInt16LE(18) === 0x3e ? 'elf' : 'other';
  }
  if (b.length >= 8 && b.readUInt32BE(0) === 0xcafebabe) {
    const count = b.readUInt32BE(4);
    if (count !== 2 || b.length < 8 + 20 * count) return 'other';
    const cpus = [0, 1].map((i) => b.readUInt32BE(8 + 20 * i)).sort();
    const [x86_64, arm64] = [0x01000007, 0x0100000c];
    return cpus[0] === x86_64 && cpus[1] === arm64 ? 'macho-universal' : 'other';
  }
  if (b.length >= 64 && b.toString('latin1', 0, 2) === 'MZ') {
    const pe = b.readUInt32LE(0x3c);
    if (pe + 6 <= b.length && b.readUInt32BE(pe) === 0x50450000) {
      return b.readUInt16LE(pe + 4) === 0x8664 ? 'pe' : 'other';
    }
  }
  return 'other';
}

/**
 * Whether a 64-bit little-endian ELF file is fully static: no program header asks for a dynamic
 * loader (PT_INTERP) or dynamic linking (PT_DYNAMIC), so it needs no file of the system to start.
 */
export function isStaticElf(file) {
  const b = readFileSync(file);
  if (b.length < 64 || b.readUInt32BE(0) !== 0x7f454c46 || b[4] !== 2 || b[5] !== 1) return false;
  const offset = Number(b.readBigUInt64LE(0x20));
  const size = b.readUInt16LE(0x36);
  const count = b.readUInt16LE(0x38);
  if (offset + size * count > b.length) return false;
  for (let i = 0; i < count; i++) {
    const type = b.readUInt32LE(offset + i * size);
    if (type === 2 || type === 3) return false; // PT_DYNAMIC, PT_INTERP
  }
  return true;
}

/**
 * The manifest's links and license: from the environment, else placeholders whose values say
 * they are placeholders (the reserved .invalid domain, a LicenseRef naming it). Returns the names
 * of the fields left as placeholders.
 */
function fillLinks(manifest, env) {
  const placeholders = [];
  const fill = (value, variable, field) => {
    if (env[variable]) return env[variable];
    placeholders.push(`${field} (${variable})`);
    return value;
  };
  manifest.homepage = fill(manifest.homepage, 'TESSALY_HOMEPAGE', 'homepage');
  manifest.support = fill(manifest.support, 'TESSALY_SUPPORT_URL', 'support');
  manifest.repository.url = fill(manifest.repository.url, 'TESSALY_REPOSITORY_URL', 'repository');
  manifest.license = fill(manifest.license, 'TESSALY_LICENSE', 'license');
  return placeholders;
}

/** Copies `from` to `to`, executable, and strips its symbols with `strip` when given. */
function stageExecutable(from, to, strip) {
  copyFileSync(from, to);
  chmodSync(to, 0o755);
  if (!strip) return;
  const run = spawnSync(strip, ['--strip-all', to], { encoding: 'utf8' });
  if (run.error) throw new Error(`${strip}: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`${strip} ${to} failed: ${run.stderr}`);
}

/** Renders icon.svg into a `size` x `size` PNG at `to` with rsvg-convert (librsvg2-bin). */
function renderIcon(to, size) {
  const run = spawnSync(
    'rsvg-convert',
    ['-w', `${size}`, '-h', `${size}`, '-o', to, path.join(here, 'icon.svg')],
    { encoding: 'utf8' },
  );
  if (run.error) throw new Error(`rsvg-convert (librsvg2-bin): ${run.error.message}`);
  if (run.status !== 0) throw new Error(`rsvg-convert failed: ${run.stderr}`);
}

/**
 * Stages the bundle's folder in `work` and packs it into `out`. Returns {manifest, stage, out,
 * placeholders}. `server` is the Linux server (fully static when `requireStatic`);
 * `windowsServer` and `macServer`, when given, the Windows and the universal macOS one. The
 * manifest's tool list carries each tool's title as its description, as the Linux server
 * announces them, and the long description lists them. Each executable must be of its platform's
 * format, so that none can be swapped for another.
 */
export async function makeBundle({
  server,
  windowsServer,
  macServer,
  requireStatic = false,
  version,
  out,
  work,
  env = process.env,
}) {
  if (executableFormat(server) !== 'elf') {
    throw new Error(`${server}: not an x86-64 ELF executable`);
  }
  if (requireStatic && !isStaticElf(server)) {
    throw new Error(`${server}: not fully static (it asks for a dynamic loader)`);
  }
  if (windowsServer && executableFormat(windowsServer) !== 'pe') {
    throw new Error(`${windowsServer}: not an x86-64 Windows (PE) executable`);
  }
  if (macServer && executableFormat(macServer) !== 'macho-universal') {
    throw new Error(`${macServer}: not a universal (arm64 and x86_64) macOS executable`);
  }
  const stage = path.join(work, 'stage');
  rmSync(stage, { recursive: true, force: true });
  mkdirSync(path.join(stage, 'server'), { recursive: true });
  const tools = await serverTools(server);
  const manifest = JSON.parse(readFileSync(path.join(here, 'manifest.json'), 'utf8'));
  manifest.version = version;
  manifest.tools = tools.map((t) => ({ name: t.name, description: t.title ?? t.name }));
  manifest.long_description +=
    `\n\nTools:\n\n${manifest.tools.map((t) => `- \`${t.name}\`: ${t.description}`).join('\n')}`;
  const placeholders = fillLinks(manifest, env);
  const given = { linux: server, win32: windowsServer, darwin: macServer };
  const overrides = manifest.server.mcp_config.platform_overrides;
  for (const [platform, file] of Object.entries(given)) {
    if (file) continue;
    delete overrides[platform];
    const { compatibility } = manifest;
    compatibility.platforms = compatibility.platforms.filter((p) => p !== platform);
  }
  writeFileSync(path.join(stage, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  renderIcon(path.join(stage, 'icon.png'), 512);
  stageExecutable(server, path.join(stage, 'server', 'tessaly'), 'strip');
  if (windowsServer) {
    stageExecutable(
      windowsServer,
      path.join(stage, 'server', 'tessaly.exe'),
      'x86_64-w64-mingw32-strip',
    );
  }
  if (macServer) stageExecutable(macServer, path.join(stage, 'server', 'tessaly-macos'));
  mcpb('validate', path.join(stage, 'manifest.json'));
  mkdirSync(path.dirname(out), { recursive: true });
  rmSync(out, { force: true });
  mcpb('pack', stage, out);
  return { manifest, stage, out, placeholders };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const requireStatic = args[0] === '--static';
  if (requireStatic) args.shift();
  const [server, version, out, windowsServer, macServer] = args;
  if (!server || !version || !out) {
    console.error(
      'usage: node packaging/bundle.mjs [--static] <Linux server> <version> <output .mcpb> ' +
        '[<Windows server .exe> [<macOS server>]]',
    );
    process.exit(2);
  }
  const work = mkdtempSync(path.join(os.tmpdir(), 'tessaly-bundle-'));
  try {
    const { manifest, placeholders } = await makeBundle({
      server: path.resolve(server),
      windowsServer: windowsServer && path.resolve(windowsServer),
      macServer: macServer && path.resolve(macServer),
      requireStatic,
      version,
      out,
      work,
    });
    const { tools, compatibility } = manifest;
    const size = (statSync(out).size / 1048576).toFixed(1);
    console.log(`${out}: ${size} MiB, ${tools.length} tools, platforms ${compatibility.platforms}`);
    if (placeholders.length) {
      console.log(`placeholders left in the manifest: ${placeholders.join(', ')}`);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
