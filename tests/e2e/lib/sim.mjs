// The console end of the end-to-end tests: a temporary home with the console's library, the plugin
// installed into it by `tessaly --install-plugin` (as a user does), and build/ma3sim running the
// installed plugin on every trigger. The server started against it uses the installer's default
// shared directory, since that is the BASE the installed plugin reads from.

import { spawn, spawnSync } from 'node:child_process';
import dgram from 'node:dgram';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { TESSALY_BIN, requireBinary } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The simulator binary: $MA3SIM_BIN, else build/ma3sim of this checkout. */
export const MA3SIM_BIN = process.env.MA3SIM_BIN
  ? path.resolve(process.env.MA3SIM_BIN)
  : path.resolve(here, '../../../build/ma3sim');

/** The folders of a console home, as the installer and the console know them. */
export function consolePaths(home) {
  const library = path.join(home, 'MALightingTechnology', 'gma3_library');
  const shared = path.join(library, 'tessaly');
  return {
    home,
    library,
    plugins: path.join(library, 'datapools', 'plugins'),
    shared,
    exports: path.join(shared, 'exports'),
    commandLog: path.join(shared, 'commands.jsonl'),
  };
}

/**
 * Runs `tessaly --install-plugin` (or `args`) with HOME=`home` (and nothing else from this
 * environment but PATH and `extraEnv`), standard input closed. Returns {status, stdout, stderr}.
 */
export function runInstaller(home, extraEnv = {}, args = ['--install-plugin']) {
  requireBinary();
  const result = spawnSync(TESSALY_BIN, args, {
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, ...extraEnv },
    encoding: 'utf8',
    timeout: 20000,
  });
  if (result.error) throw result.error;
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

/** A fresh temporary folder holding an empty home; the caller removes it with `remove()`. */
export function makeConsoleRoot(prefix = 'tessaly-sim-') {
  const root = mkdtempSync(path.join(os.tmpdir(), prefix));
  const home = path.join(root, 'home');
  mkdirSync(home);
  return { root, home, remove: () => rmSync(root, { recursive: true, force: true }) };
}

/**
 * Makes the console's plugin folder under `home` and installs the plugin into it; fails unless the
 * installer succeeds.
 */
export function installPlugin(home) {
  const paths = consolePaths(home);
  mkdirSync(paths.plugins, { recursive: true });
  const run = runInstaller(home);
  if (run.status !== 0) {
    throw new Error(`tessaly --install-plugin exited ${run.status}: ${run.stderr}${run.stdout}`);
  }
  return { ...paths, installerOutput: run.stderr + run.stdout };
}

const READY = /^ma3sim listening on (\S+):(\d+) \((\S+)\)$/;

/**
 * One running ma3sim process. Its standard output (the log of executed lines) is collected line by
 * line; `mark()` and `linesSince(mark)` cut out what one step made it run.
 */
export class Simulator {
  /**
   * Starts ma3sim --port 0 --home `home` --exit-on-stdin-eof plus `args`, and waits (up to 10 s)
   * for its ready line. `show` (an object) is written next to the home and passed with --show.
   */
  static async start({ home, show, args = [] }) {
    if (!existsSync(MA3SIM_BIN)) {
      throw new Error(`${MA3SIM_BIN} does not exist: build it first (./run build)`);
    }
    const argv = ['--port', '0', '--home', home, '--exit-on-stdin-eof', ...args];
    if (show !== undefined) {
      const showPath = path.join(path.dirname(home), `show-${process.pid}-${Date.now()}.json`);
      writeFileSync(showPath, JSON.stringify(show, null, 2));
      argv.push('--show', showPath);
    }
    const sim = new Simulator(spawn(MA3SIM_BIN, argv, { stdio: ['pipe', 'pipe', 'pipe'] }));
    try {
      await sim.waitFor((line) => READY.test(line), 'the ready line', 30000);
    } catch (error) {
      sim.child.kill('SIGKILL');
      throw error;
    }
    const [, host, port, address] = READY.exec(sim.lines.find((l) => READY.test(l)));
    Object.assign(sim, { host, port: Number(port), address });
    return sim;
  }

  constructor(child) {
    this.child = child;
    this.lines = [];
    this.stderrText = '';
    this.waiters = [];
    this.rest = '';
    this.exited = new Promise((resolve) =>
      child.on('exit', (code, signal) => {
        this.exitStatus = { code, signal };
        resolve(this.exitStatus);
        this.notify();
      }),
    );
    child.stdin.on('error', () => {});
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      const parts = (this.rest + chunk).split('\n');
      this.rest = parts.pop();
      this.lines.push(...parts);
      this.notify();
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => (this.stderrText += chunk));
  }

  notify() {
    for (const waiter of [...this.waiters]) waiter();
  }

  /** A position in the log, for `linesSince` and `waitFor`. */
  mark() {
    return this.lines.length;
  }

  /** The log lines written after `mark`. */
  linesSince(mark) {
    return this.lines.slice(mark);
  }

  /**
   * Waits until a log line after `from` satisfies `predicate`; returns that line. Rejects after
   * `timeoutMs`, or when the simulator ends first, naming `what` and showing the log.
   */
  waitFor(predicate, what, timeoutMs = 30000, from = 0) {
    return this.until(() => this.lines.slice(from).find(predicate), what, timeoutMs);
  }

  /**
   * Waits until `probe()` gives something other than undefined or false, checking after every new
   * log line and every 20 ms (for probes of files); returns that value. Rejects like `waitFor`.
   */
  until(probe, what, timeoutMs = 30000) {
    const found = probe();
    if (found !== undefined && found !== false) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const done = (error, value) => {
        clearTimeout(timer);
        clearInterval(poll);
        this.waiters = this.waiters.filter((w) => w !== waiter);
        error ? reject(error) : resolve(value);
      };
      const waiter = () => {
        const value = probe();
        if (value !== undefined && value !== false) done(undefined, value);
        else if (this.exitStatus) done(this.failure(`ma3sim ended before ${what}`));
      };
      const timer = setTimeout(
        () => done(this.failure(`timed out waiting for ${what}`)),
        timeoutMs,
      );
      const poll = setInterval(waiter, 20);
      this.waiters.push(waiter);
    });
  }

  failure(message) {
    const log = this.lines.slice(-40).join('\n');
    return new Error(`${message}\n--- ma3sim log (last 40 lines) ---\n${log}\n${this.stderrText}`);
  }

  /**
   * Sends an OSC message of our own to an address the console ignores and waits until the log
   * shows it. Datagrams on the loopback arrive in order, so every command line sent before the
   * call (by a server that has already answered) has been executed, with its output, by then.
   */
  async barrier() {
    this.barriers = (this.barriers ?? 0) + 1;
    const address = `/tessaly-e2e-barrier/${this.barriers}`;
    const padded = (text) => {
      const bytes = Buffer.from(text, 'utf8');
      return Buffer.concat([bytes, Buffer.alloc(4 - (bytes.length % 4))]);
    };
    const socket = dgram.createSocket(this.host.includes(':') ? 'udp6' : 'udp4');
    const from = this.mark();
    await new Promise((resolve, reject) =>
      socket.send(Buffer.concat([padded(address), padded(',')]), this.port, this.host, (error) =>
        error ? reject(error) : resolve(),
      ),
    );
    socket.close();
    // Under an OSC prefix the barrier is dropped rather than ignored: either line marks it.
    await this.waitFor(
      (l) =>
        l.includes(`ignored OSC message to ${address} `) ||
        l.includes(`dropped OSC message to ${address} `),
      'the barrier',
      5000,
      from,
    );
  }

  /**
   * The log lines since `mark` that the console executed at top level (no barrier, no indented
   * output of plugin runs and macros).
   */
  executedSince(mark) {
    return this.linesSince(mark).filter(
      (l) =>
        l.startsWith('[ma3sim] ') &&
        !l.startsWith('[ma3sim]  ') &&
        !l.includes('/tessaly-e2e-barrier/'),
    );
  }

  /** Types one line on the simulator's standard input: it runs as if it came over OSC. */
  type(line) {
    this.child.stdin.write(`${line}\n`);
  }

  /**
   * Imports the plugin from the library into the show, as a user does after installing or
   * updating it (`Import Plugin "<name>"` typed on the console); waits for its log line and
   * fails unless it succeeded.
   */
  async importPlugin(name = 'Tessaly') {
    const mark = this.mark();
    const line = `Import Plugin "${name}"`;
    this.type(line);
    const logged = await this.waitFor(
      (l) => l.startsWith(`[ma3sim] ${line} -> `),
      'the import',
      5000,
      mark,
    );
    if (!logged.startsWith(`[ma3sim] ${line} -> ok`)) throw new Error(`import failed: ${logged}`);
  }

  /** Ends the simulator by closing its standard input; kills it if it has not ended after 5 s. */
  async stop() {
    if (this.exitStatus) return this.exitStatus;
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    const status = await this.exited;
    clearTimeout(timer);
    return status;
  }
}

/**
 * A console ready for a server: a temporary home with the plugin installed and a simulator
 * running against it, the plugin imported into its show (`importPlugin: false` leaves it in the
 * library only, so the console has no such plugin). `env(extra)` is the environment Claude
 * Desktop would give the server. `close()` stops the simulator and removes the folder.
 */
export async function startConsole({ show, args = [], prefix, importPlugin = true } = {}) {
  const root = makeConsoleRoot(prefix);
  let sim;
  try {
    const paths = installPlugin(root.home);
    const imports = importPlugin ? ['--import-plugin', 'Tessaly'] : [];
    sim = await Simulator.start({ home: root.home, show, args: [...imports, ...args] });
    return {
      ...paths,
      root: root.root,
      sim,
      env: (extra = {}) => ({
        PATH: process.env.PATH ?? '/usr/bin:/bin',
        HOME: root.home,
        MA3_SHARED_DIR: paths.shared,
        MA3_OSC_PORT: String(sim.port),
        ...extra,
      }),
      /** Entries of the command log, parsed. */
      commandLog: () =>
        existsSync(paths.commandLog)
          ? readFileSync(paths.commandLog, 'utf8')
              .split('\n')
              .filter(Boolean)
              .map((l) => JSON.parse(l))
          : [],
      close: async () => {
        await sim?.stop();
        root.remove();
      },
    };
  } catch (error) {
    await sim?.stop();
    root.remove();
    throw error;
  }
}

/**
 * Runs `action` and returns {value, executed}: its value and the lines the console executed at top
 * level meanwhile (after the log of earlier work is complete, up to a barrier sent afterwards).
 */
export async function whatTheConsoleRan(sim, action) {
  await sim.barrier();
  const mark = sim.mark();
  const value = await action();
  await sim.barrier();
  return { value, executed: sim.executedSince(mark) };
}

/**
 * Checks executed log lines against command lines: each must have run, in order, and succeeded
 * ("[ma3sim] <line> -> ok", with or without a detail).
 */
export function assertRanOk(assert, executed, lines, message = 'the lines the console executed') {
  assert.deepEqual(
    executed.map((l, i) =>
      lines[i] !== undefined &&
      new RegExp(`^\\[ma3sim\\] ${escapeRegExp(lines[i])} -> ok( \\(.*\\))?$`).test(l)
        ? lines[i]
        : l,
    ),
    lines,
    message,
  );
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
