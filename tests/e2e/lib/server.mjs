// Starting build/tessaly --mcp the way Claude Desktop does, through the official MCP clients, in a
// sandbox of its own: HOME and MA3_SHARED_DIR in a fresh temporary folder, MA3_OSC_PORT at the
// caller's loopback sink. Also a raw session that writes protocol lines straight to the server.

import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client as SdkClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as SdkStdioTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ModernClient } from '@modelcontextprotocol/client';
import { StdioClientTransport as ModernStdioTransport } from '@modelcontextprotocol/client/stdio';

import { OscSink } from './osc-sink.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The server binary: $TESSALY_BIN, else build/tessaly of this checkout. */
export const TESSALY_BIN = process.env.TESSALY_BIN
  ? path.resolve(process.env.TESSALY_BIN)
  : path.resolve(here, '../../../build/tessaly');

/**
 * The system the server under test is built for: $TESSALY_PLATFORM ("win32" when
 * scripts/windows-test runs tessaly.exe under wine), else this one.
 */
export const SERVER_PLATFORM = process.env.TESSALY_PLATFORM || process.platform;

export function requireBinary() {
  if (!existsSync(TESSALY_BIN)) {
    throw new Error(`${TESSALY_BIN} does not exist: build it first (./run build)`);
  }
}

/** A temporary folder with home/ (created) and shared/ (left for the server to create). */
export function makeSandbox() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'tessaly-e2e-'));
  const home = path.join(root, 'home');
  mkdirSync(home);
  const shared = path.join(root, 'shared');
  return {
    root,
    home,
    shared,
    commandLogPath: path.join(shared, 'commands.jsonl'),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

/** The environment Claude Desktop would give the server, pointed into the sandbox. */
export function serverEnv(sandbox, oscPort, extra = {}) {
  return {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: sandbox.home,
    MA3_SHARED_DIR: sandbox.shared,
    MA3_OSC_PORT: String(oscPort),
    ...extra,
  };
}

/** The lines of commands.jsonl, raw; [] when the file does not exist. */
export function readCommandLogLines(sandbox) {
  if (!existsSync(sandbox.commandLogPath)) return [];
  const text = readFileSync(sandbox.commandLogPath, 'utf8');
  if (text === '') return [];
  if (!text.endsWith('\n')) throw new Error('commands.jsonl does not end with a line feed');
  return text.slice(0, -1).split('\n');
}

/** The entries of commands.jsonl, parsed. */
export function readCommandLog(sandbox) {
  return readCommandLogLines(sandbox).map((line) => JSON.parse(line));
}

const clientInfo = { name: 'tessaly-e2e', version: '1.0.0' };

/**
 * The official clients every scenario runs with. `era` is what each must end up speaking with our
 * server: the 1.x SDK knows only the legacy handshake; the 2.x client in auto mode probes
 * server/discover first and must select the modern era because we answer it; pinned, it must too.
 */
export const CLIENTS = [
  {
    name: 'sdk 1.x',
    era: 'legacy',
    make: (params) => ({
      client: new SdkClient(clientInfo, { capabilities: {} }),
      transport: new SdkStdioTransport(params),
    }),
  },
  {
    name: 'client 2.x auto',
    era: 'modern',
    make: (params) => ({
      client: new ModernClient(clientInfo, {
        capabilities: {},
        versionNegotiation: { mode: 'auto' },
      }),
      transport: new ModernStdioTransport(params),
    }),
  },
  {
    name: 'client 2.x pinned 2026-07-28',
    era: 'modern',
    make: (params) => ({
      client: new ModernClient(clientInfo, {
        capabilities: {},
        versionNegotiation: { mode: { pin: '2026-07-28' } },
      }),
      transport: new ModernStdioTransport(params),
    }),
  },
];

/**
 * Starts the server through one of CLIENTS, connects, and waits (up to 5 s) for the ready line on
 * standard error. Returns the connected client plus the server's standard error so far
 * (`stderr()`), and `close()` which ends the session the way Claude
 * Desktop does (closing standard input) and removes nothing: the caller owns the sandbox.
 */
export async function connect(clientKind, env) {
  requireBinary();
  const { client, transport } = clientKind.make({
    command: TESSALY_BIN,
    args: ['--mcp'],
    env,
    stderr: 'pipe',
  });
  let stderrText = '';
  let onStderr = () => {};
  transport.stderr?.on('data', (chunk) => {
    stderrText += chunk.toString('utf8');
    onStderr();
  });
  await client.connect(transport);
  // Standard error is a separate pipe: its lines may still be on the way when the first answer is in.
  await new Promise((resolve) => {
    const timer = setTimeout(resolve, 30000); // a bound only: the line ends the wait
    onStderr = () => stderrText.includes('[Tessaly] ready') && (clearTimeout(timer), resolve());
    onStderr();
  });
  return {
    client,
    transport,
    stderr: () => stderrText,
    close: () => client.close(),
  };
}

/** The one text of a tool result; fails when the result is not exactly one text item. */
export function resultText(result) {
  if (!Array.isArray(result.content) || result.content.length !== 1) {
    throw new Error(`expected one content item, got ${JSON.stringify(result.content)}`);
  }
  const [item] = result.content;
  if (item.type !== 'text' || typeof item.text !== 'string') {
    throw new Error(`expected a text item, got ${JSON.stringify(item)}`);
  }
  return item.text;
}

/** The ready line the server must write to standard error. */
export function readyLine({
  readOnly = false,
  readOnlyNote = '',
  host = '127.0.0.1',
  port,
  address = '/cmd',
  dest = `${address} -> ${host}:${port}`,
  shared,
  trigger = 'Plugin "Tessaly"',
}) {
  const note = readOnlyNote ? `; ${readOnlyNote}` : '';
  return `[Tessaly] ready (read-only: ${readOnly}${note}). OSC -> ${dest} | shared dir: ${shared} | trigger: ${trigger}`;
}

/**
 * A raw session: the server started directly, protocol lines written to its standard input, every
 * line of its standard output checked to be one JSON-RPC 2.0 message in valid UTF-8.
 */
export class RawServer {
  constructor(env, args = ['--mcp']) {
    requireBinary();
    this.child = spawn(TESSALY_BIN, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.messages = [];
    this.rawLines = []; // every stdout line as text, for what JSON.parse cannot keep (large ids)
    this.violations = [];
    this.waiters = [];
    this.stderrText = '';
    this.stdoutRest = Buffer.alloc(0);
    this.exited = new Promise((resolve) =>
      this.child.on('exit', (code, signal) => resolve({ code, signal })),
    );
    this.child.stdin.on('error', () => {}); // a server that died shows up in the assertions
    this.child.stdout.on('data', (chunk) => this.onStdout(chunk));
    this.child.stderr.on('data', (chunk) => {
      this.stderrText += chunk.toString('utf8');
      this.notify();
    });
  }

  onStdout(chunk) {
    let data = Buffer.concat([this.stdoutRest, chunk]);
    let nl;
    while ((nl = data.indexOf(0x0a)) >= 0) {
      this.onLine(data.subarray(0, nl));
      data = data.subarray(nl + 1);
    }
    this.stdoutRest = data;
  }

  onLine(bytes) {
    let text;
    try {
      text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      this.violations.push(
        `stdout line is not valid UTF-8: ${bytes.toString('latin1').slice(0, 200)}`,
      );
      return;
    }
    this.rawLines.push(text);
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      this.violations.push(`stdout line is not JSON: ${text.slice(0, 200)}`);
      return;
    }
    const problem = jsonRpcProblem(message);
    if (problem) this.violations.push(`${problem}: ${text.slice(0, 200)}`);
    this.messages.push(message);
    this.notify();
  }

  notify() {
    for (const waiter of [...this.waiters]) waiter();
  }

  /** Waits until `predicate()` holds; rejects after `timeoutMs` with `what` in the message. */
  waitUntil(predicate, what, timeoutMs = 30000) {
    if (predicate()) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const done = (error) => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== waiter);
        error ? reject(error) : resolve();
      };
      const waiter = () => predicate() && done();
      const timer = setTimeout(
        () => done(new Error(`timed out waiting for ${what}; stderr: ${this.stderrText}`)),
        timeoutMs,
      );
      this.waiters.push(waiter);
    });
  }

  /** Resolves once the ready line is on standard error. */
  ready() {
    return this.waitUntil(() => this.stderrText.includes('[Tessaly] ready'), 'the ready line');
  }

  /** Writes one line (a string as it is, or an object as JSON) and a line feed. */
  writeLine(line) {
    const data = typeof line === 'string' || Buffer.isBuffer(line) ? line : JSON.stringify(line);
    this.child.stdin.write(data);
    this.child.stdin.write('\n');
  }

  /** Removes and returns the first received message matching `predicate`, waiting for it. */
  async receive(predicate, what = 'a message') {
    let index = -1;
    await this.waitUntil(() => (index = this.messages.findIndex(predicate)) >= 0, what);
    return this.messages.splice(index, 1)[0];
  }

  /** The answer with this id (ids are unique per session in these tests). */
  answerTo(id) {
    return this.receive(
      (m) => !Array.isArray(m) && m.id === id,
      `the answer to id ${JSON.stringify(id)}`,
    );
  }

  /** Sends a request and waits for its answer. */
  async request(method, params, id) {
    this.nextId = (this.nextId ?? 1000) + 1;
    const requestId = id ?? this.nextId;
    const message = { jsonrpc: '2.0', id: requestId, method };
    if (params !== undefined) message.params = params;
    this.writeLine(message);
    return this.answerTo(requestId);
  }

  /** The legacy handshake: initialize, then notifications/initialized. */
  async initialize(protocolVersion = '2025-06-18') {
    const answer = await this.request('initialize', {
      protocolVersion,
      capabilities: {},
      clientInfo: { name: 'raw', version: '0' },
    });
    this.writeLine({ jsonrpc: '2.0', method: 'notifications/initialized' });
    return answer;
  }

  /** Closes standard input and waits for the exit. */
  async end() {
    this.child.stdin.end();
    return this.exited;
  }

  kill(signal) {
    this.child.kill(signal);
    return this.exited;
  }
}

/** Why `message` is not a JSON-RPC 2.0 response, error or notification; '' when it is one. */
function jsonRpcProblem(message) {
  if (Array.isArray(message)) {
    if (message.length === 0) return 'empty batch answer';
    return message.map(jsonRpcProblem).find((p) => p) ?? '';
  }
  if (message === null || typeof message !== 'object') return 'not an object';
  if (message.jsonrpc !== '2.0') return 'jsonrpc is not "2.0"';
  const hasResult = 'result' in message;
  const hasError = 'error' in message;
  if ('method' in message) return ''; // a notification or request from the server
  if (!('id' in message)) return 'response without id';
  if (hasResult === hasError) return 'response needs exactly one of result and error';
  if (hasError) {
    const { code, message: text } = message.error ?? {};
    if (!Number.isInteger(code) || typeof text !== 'string') return 'malformed error object';
  }
  return '';
}

/**
 * Runs `fn({session, sink, sandbox, dest})` against a fresh server started through `clientKind`
 * with `extraEnv`, and cleans up after it. `oscPort` overrides the sink's port in the environment.
 */
export async function withServer(clientKind, extraEnv, fn, { oscPort } = {}) {
  const sink = await OscSink.open();
  const sandbox = makeSandbox();
  const port = oscPort ?? sink.port;
  let session;
  try {
    session = await connect(clientKind, serverEnv(sandbox, port, extraEnv));
    return await fn({ session, sink, sandbox, dest: `/cmd -> 127.0.0.1:${port}` });
  } finally {
    await session?.close();
    await sink.close();
    sandbox.remove();
  }
}
