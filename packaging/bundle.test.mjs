// The MCP Bundle as Claude Desktop meets it: built from the bundle build's Linux server
// ($BUNDLE_SERVER) and, when $BUNDLE_SERVER_WIN32 names it, the Windows server (then also started
// under wine, in the prefix of $WINEPREFIX), and when $BUNDLE_SERVER_DARWIN names it, the universal
// macOS server; checked and packed by mcpb, unpacked into a temporary folder, its launch settings
// resolved by the package's own getMcpConfigForManifest with settings changed in the form
// (user_config), and the server started from there through the official MCP client, where the
// changes must take effect. With $BUNDLE_LINUX_STATIC=1 (the release's bundle, `./run
// test-bundle`) the Linux server must be fully static and is also run from an empty root against
// the simulator ($MA3SIM_BIN); otherwise (the instrumented test tree's server) it must need
// nothing but glibc.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { getMcpConfigForManifest } from '@anthropic-ai/mcpb';

// The official client as the end-to-end tests pin it.
import { Client } from '../tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js';
import {
  StdioClientTransport,
} from '../tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/client/stdio.js';
import { OscSink } from '../tests/e2e/lib/osc-sink.mjs';
import { Simulator, whatTheConsoleRan } from '../tests/e2e/lib/sim.mjs';
import { executableFormat, makeBundle, mcpb } from './bundle.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SERVER = path.resolve(
  process.env.BUNDLE_SERVER ?? path.join(here, '../build/bundle/tessaly'),
);
const WINDOWS_SERVER = process.env.BUNDLE_SERVER_WIN32
  ? path.resolve(process.env.BUNDLE_SERVER_WIN32)
  : undefined;
const NO_WINDOWS = WINDOWS_SERVER
  ? false
  : 'no Windows server given (BUNDLE_SERVER_WIN32; ./run test-windows gives it)';
const MAC_SERVER = process.env.BUNDLE_SERVER_DARWIN
  ? path.resolve(process.env.BUNDLE_SERVER_DARWIN)
  : undefined;
const STATIC = process.env.BUNDLE_LINUX_STATIC === '1';

/** Each platform's server file in the bundle, and its format, for the servers given. */
const PLATFORMS = [
  ['darwin', MAC_SERVER, 'tessaly-macos', 'macho-universal'],
  ['linux', SERVER, 'tessaly', 'elf'],
  ['win32', WINDOWS_SERVER, 'tessaly.exe', 'pe'],
]
  .filter(([, given]) => given)
  .map(([platform, , file, format]) => ({ platform, file, format }));

/** How to run a program from an empty root: chroot as root, else in a user namespace. */
function chrootCommand() {
  if (process.getuid?.() === 0) return [];
  const probe = spawnSync('unshare', ['-r', 'true']);
  return probe.status === 0 ? ['unshare', '-r'] : undefined;
}

let work;
let bundle;
let unpacked;
let manifest;

before(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'tessaly-bundle-test-'));
  bundle = await makeBundle({
    server: SERVER,
    windowsServer: WINDOWS_SERVER,
    macServer: MAC_SERVER,
    requireStatic: STATIC,
    env: {},
    version: '0.7.0',
    out: path.join(work, 'tessaly.mcpb'),
    work,
  });
  unpacked = path.join(work, 'unpacked');
  mcpb('unpack', bundle.out, unpacked);
  manifest = JSON.parse(readFileSync(path.join(unpacked, 'manifest.json'), 'utf8'));
});

after(() => rmSync(work, { recursive: true, force: true }));

/** The variables of the README's settings table, in order. */
function readmeSettings() {
  const readme = readFileSync(path.join(here, '../README.md'), 'utf8');
  return [...readme.matchAll(/^\| `(MA3_[A-Z_]+)` \|/gm)].map((m) => m[1]);
}

/** The launch settings as Claude Desktop resolves them on `platform`. */
async function launchSettings(platform, userConfig = {}, home = work) {
  const was = Object.getOwnPropertyDescriptor(process, 'platform');
  Object.defineProperty(process, 'platform', { ...was, value: platform });
  try {
    return await getMcpConfigForManifest({
      manifest,
      extensionPath: unpacked,
      systemDirs: { HOME: home },
      userConfig,
      pathSeparator: '/',
    });
  } finally {
    Object.defineProperty(process, 'platform', was);
  }
}

/**
 * Resolves the launch settings as Claude Desktop does and starts the server through the official
 * client in a fresh home where grandMA3 onPC's library exists (the console is installed).
 * Returns {client, stderr(), close()}.
 */
async function startFromBundle(userConfig) {
  const home = path.join(work, `home-${Object.keys(userConfig).join('-') || 'defaults'}`);
  mkdirSync(path.join(home, 'MALightingTechnology/gma3_library'), { recursive: true });
  const config = await launchSettings('linux', userConfig, home);
  assert.ok(config, 'launch settings resolved');
  assert.equal(config.command, path.join(unpacked, 'server', 'tessaly'));
  const transport = new StdioClientTransport({
    command: config.command,
    args: config.args,
    env: { ...config.env, HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin' },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => (stderr += chunk));
  const client = new Client({ name: 'bundle-test', version: '0' }, { capabilities: {} });
  await client.connect(transport);
  for (let i = 0; i < 100 && !stderr.includes('[Tessaly] ready'); i++) {
    await new Promise((r) => setTimeout(r, 50));
  }
  return { client, home, config, stderr: () => stderr, close: () => client.close() };
}

describe('the bundle', () => {
  test('manifest: each README setting a form field with a default; platforms; all tools', () => {
    assert.equal(manifest.manifest_version, '0.4');
    const platforms = PLATFORMS.map((p) => p.platform);
    assert.deepEqual(manifest.compatibility.platforms, platforms);
    assert.deepEqual(Object.keys(manifest.server.mcp_config.platform_overrides).sort(), platforms);
    const env = manifest.server.mcp_config.env;
    assert.deepEqual(Object.keys(env).sort(), readmeSettings().sort());
    for (const [name, value] of Object.entries(env)) {
      const key = /^\$\{user_config\.([a-z_]+)\}$/.exec(value)?.[1];
      assert.ok(key && manifest.user_config[key], `${name} comes from a form field`);
      assert.notEqual(manifest.user_config[key].default, undefined, `${key} has a default`);
    }
    const listed = manifest.tools.map((t) => t.name);
    assert.equal(listed.length, 26);
    assert.ok(listed.includes('ma3_setup_status') && listed.includes('ma3_install_plugin'));
    assert.ok(manifest.tools.every((t) => t.description && t.description !== t.name), 'titled');
    for (const t of manifest.tools) {
      const line = `- \`${t.name}\`: ${t.description}`;
      assert.ok(manifest.long_description.includes(line), `the long description lists ${t.name}`);
    }
    // Built without the links' variables: each link and the license says it is a placeholder.
    const { homepage, support, repository, license } = manifest;
    for (const value of [homepage, support, repository.url, license]) {
      assert.match(value, /placeholder/);
    }
    assert.equal(bundle.placeholders.length, 4, bundle.placeholders.join(', '));
  });

  test('the files: the manifest, a 512 px icon and one server per platform', () => {
    const files = spawnSync('find', ['.', '-type', 'f'], { cwd: unpacked, encoding: 'utf8' })
      .stdout.split('\n').filter(Boolean).map((f) => f.slice(2)).sort();
    const servers = PLATFORMS.map((p) => `server/${p.file}`);
    assert.deepEqual(files, ['icon.png', 'manifest.json', ...servers].sort());
    const png = readFileSync(path.join(unpacked, 'icon.png'));
    assert.equal(png.toString('latin1', 1, 4), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [512, 512]);
  });

  test('each platform launches its own executable, of its format, with the same settings',
    async () => {
    const linux = await launchSettings('linux', { read_only: true });
    for (const { platform, file, format } of PLATFORMS) {
      const config = await launchSettings(platform, { read_only: true });
      assert.equal(config.command, path.join(unpacked, 'server', file), platform);
      assert.equal(executableFormat(config.command), format, platform);
      assert.deepEqual(config.args, ['--mcp'], platform);
      assert.deepEqual(config.env, linux.env, `${platform}: the override changes the command only`);
      assert.equal(config.env.MA3_READ_ONLY, 'true');
    }
  });

  test('the Windows server (under wine) announces the manifest\'s tools and takes the form', {
    skip: NO_WINDOWS,
  }, async () => {
    const sink = await OscSink.open();
    const config = await launchSettings('win32', { read_only: true, osc_port: sink.port });
    const transport = new StdioClientTransport({
      command: 'wine',
      args: [config.command, ...config.args],
      env: {
        ...config.env,
        PATH: process.env.PATH ?? '/usr/bin:/bin',
        HOME: process.env.HOME ?? work,
        WINEDEBUG: '-all',
        WINEDLLOVERRIDES: 'mscoree,mshtml=',
        ...(process.env.WINEPREFIX ? { WINEPREFIX: process.env.WINEPREFIX } : {}),
      },
      stderr: 'pipe',
    });
    let stderr = '';
    transport.stderr.on('data', (chunk) => (stderr += chunk));
    const client = new Client({ name: 'bundle-test', version: '0' }, { capabilities: {} });
    await client.connect(transport);
    try {
      const { tools } = await client.listTools();
      assert.deepEqual(
        tools.map((t) => [t.name, t.title]),
        manifest.tools.map((t) => [t.name, t.description]),
      );
      const write = await client.callTool({
        name: 'ma3_cmd',
        arguments: { commands: ['Go+ Executor 201'] },
      });
      assert.equal(write.isError, true);
      assert.match(write.content[0].text, /read-only mode/);
      assert.match(
        stderr,
        new RegExp(`ready \\(read-only: true\\)\\. OSC -> /cmd -> 127\\.0\\.0\\.1:${sink.port} `),
      );
    } finally {
      await client.close();
      await sink.close();
    }
  });

  test('defaults: the server understands every value the form sends', async () => {
    const sink = await OscSink.open();
    const s = await startFromBundle({ osc_port: sink.port });
    try {
      const shared = path.join(s.home, 'MALightingTechnology/gma3_library/tessaly');
      assert.match(
        s.stderr(),
        new RegExp(
          `^\\[Tessaly\\] ready \\(read-only: false\\)\\. ` +
            `OSC -> /cmd -> 127\\.0\\.0\\.1:${sink.port} ` +
            `\\| shared dir: ${shared} \\| trigger: Plugin "Tessaly"$`,
          'm',
        ),
      );
      // "true", "false", "" and "0" are all understood: no line about a setting.
      assert.deepEqual(
        s.stderr().split('\n').filter((l) => l && !l.startsWith('[Tessaly] ready')),
        [],
      );
    } finally {
      await s.close();
      await sink.close();
    }
  });

  test('changed in the form: read-only on, another port, watcher off', async () => {
    const sink = await OscSink.open();
    const s = await startFromBundle({
      read_only: true,
      osc_port: sink.port,
      readback_watch: false,
    });
    try {
      assert.equal(s.config.env.MA3_READ_ONLY, 'true');
      assert.equal(s.config.env.MA3_READBACK_WATCH, 'false');
      assert.match(
        s.stderr(),
        new RegExp(`ready \\(read-only: true\\)\\. OSC -> /cmd -> 127\\.0\\.0\\.1:${sink.port} `),
      );
      assert.doesNotMatch(s.stderr(), /MA3_READBACK_WATCH/);

      const write = await s.client.callTool({
        name: 'ma3_cmd',
        arguments: { commands: ['Go+ Executor 201'] },
      });
      assert.equal(write.isError, true);
      assert.match(write.content[0].text, /read-only mode/);
      // A read goes out to the port from the form (and times out: no console there).
      await s.client.callTool({ name: 'ma3_list_sequences', arguments: {} });
      assert.deepEqual(await sink.takeCommands(1), ['Plugin "Tessaly"']);
    } finally {
      await s.close();
      await sink.close();
    }
  });

  test('the bundled server needs nothing but the C library', { skip: STATIC && 'static' }, () => {
    const run = spawnSync('ldd', [path.join(unpacked, 'server', 'tessaly')], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const libs = run.stdout
      .split('\n')
      .map((l) => l.trim().split(/\s+/)[0])
      .filter(Boolean)
      .map((l) => path.basename(l));
    const glibc = /^(linux-vdso\.so\.1|ld-linux-x86-64\.so\.2|lib(c|m|dl|pthread|rt)\.so\.\d+)$/;
    assert.deepEqual(
      libs.filter((l) => !glibc.test(l)),
      [],
      run.stdout,
    );
    assert.ok(libs.includes('libc.so.6'), run.stdout);
  });

  test('the static server: no dynamic loader, no shared library', {
    skip: !STATIC && 'glibc',
  }, () => {
    const server = path.join(unpacked, 'server', 'tessaly');
    const run = spawnSync('readelf', ['--program-headers', '--dynamic', '--wide', server], {
      encoding: 'utf8',
    });
    assert.equal(run.status, 0, run.stderr);
    assert.match(run.stdout, /^ +LOAD /m, 'readelf saw the program headers');
    assert.doesNotMatch(run.stdout, /INTERP|DYNAMIC|NEEDED/);
  });

  test('the static server from an empty root: a write reaches the console, a read the plugin', {
    skip: (!STATIC && 'glibc') || (!chrootCommand() && 'neither root nor user namespaces'),
  }, async () => {
    // The root holds the server and the console's home, nothing else: no loader, no library, no
    // /etc, /dev or /proc.
    const root = path.join(work, 'empty-root');
    const home = path.join(root, 'home');
    mkdirSync(path.join(home, 'MALightingTechnology/gma3_library/datapools/plugins'), {
      recursive: true,
    });
    const server = path.join(root, 'tessaly');
    copyFileSync(path.join(unpacked, 'server', 'tessaly'), server);
    chmodSync(server, 0o755);
    // Installed from outside (the plugin reads the shared folder by the path it sees), by the
    // static server itself.
    const install = spawnSync(server, ['--install-plugin'], {
      env: { PATH: '/usr/bin:/bin', HOME: home },
      encoding: 'utf8',
    });
    assert.equal(install.status, 0, install.stderr + install.stdout);
    const sim = await Simulator.start({ home, args: ['--import-plugin', 'Tessaly'] });
    const [command, ...prefix] = [...chrootCommand(), 'chroot', root, '/tessaly', '--mcp'];
    const transport = new StdioClientTransport({
      command,
      args: prefix,
      env: { HOME: '/home', MA3_OSC_PORT: String(sim.port) },
      stderr: 'pipe',
    });
    let stderr = '';
    transport.stderr.on('data', (chunk) => (stderr += chunk));
    const client = new Client({ name: 'bundle-test', version: '0' }, { capabilities: {} });
    try {
      await client.connect(transport);
      const { value: write, executed } = await whatTheConsoleRan(sim, () =>
        client.callTool({ name: 'ma3_cmd', arguments: { commands: ['Go+ Executor 201'] } }),
      );
      assert.ok(!write.isError, `${write.content[0].text}\n${stderr}`);
      const lines = executed.map((l) => l.replace(/ -> .*$/, ''));
      assert.deepEqual(lines, ['[ma3sim] Go+ Executor 201']);
      const read = await client.callTool({ name: 'ma3_list_sequences', arguments: {} });
      assert.ok(!read.isError, `${read.content[0].text}\n${stderr}`);
      assert.match(read.content[0].text, /^count=\d+/);
    } finally {
      await client.close();
      await sim.stop();
    }
  });

  test('the bundled server has no updater and says so for its flags', () => {
    const run = spawnSync(path.join(unpacked, 'server', 'tessaly'), ['--check-update'], {
      encoding: 'utf8',
      input: '',
    });
    assert.equal(run.status, 1, run.stderr);
    assert.equal(run.stdout, '');
    assert.equal(
      run.stderr,
      'tessaly: --check-update: updates are not available in this build; ' +
        'download the new release and install it over this one\n',
    );
  });
});
