// The benchmark's reference: an MCP stdio server written the usual way on the official TypeScript
// SDK (McpServer, zod input schema), with one tool `ma3_cmd` doing the work of ours for each call:
// read the arguments, refuse in read-only mode or on an unconfirmed destructive line, send each line
// as one OSC message in one UDP datagram to MA3_OSC_HOST:MA3_OSC_PORT, append one "write" entry per
// line to commands.jsonl in MA3_SHARED_DIR (trimmed to the last 500 entries past 200 KiB), and
// answer "Sent N command(s) via ...". It keeps one UDP socket open, which costs it less per call
// than our socket per send.

import dgram from 'node:dgram';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const host = process.env.MA3_OSC_HOST || '127.0.0.1';
const port = Number.parseInt(process.env.MA3_OSC_PORT ?? '', 10) || 8000;
const address = process.env.MA3_OSC_ADDRESS || '/cmd';
const dest = `${address} -> ${host}:${port}`;
const sharedDir =
  process.env.MA3_SHARED_DIR ||
  path.join(os.homedir(), 'MALightingTechnology', 'gma3_library', 'tessaly');
const logPath = path.join(sharedDir, 'commands.jsonl');

const socket = dgram.createSocket('udp4');

function oscString(text) {
  const bytes = Buffer.from(text, 'utf8');
  const padded = Buffer.alloc((bytes.length + 4) & ~3);
  bytes.copy(padded);
  return padded;
}

function oscMessage(command) {
  return Buffer.concat([oscString(address), oscString(',s'), oscString(command)]);
}

function send(command) {
  return new Promise((resolve, reject) =>
    socket.send(oscMessage(command), port, host, (error) => (error ? reject(error) : resolve())),
  );
}

const DESTRUCTIVE = [/^\s*(Delete|Remove|Cut|Move)\b/i, /\/Overwrite\b/i];
const isDestructive = (line) =>
  line
    .split(';')
    .some((segment) => segment.trim() !== '' && DESTRUCTIVE.some((re) => re.test(segment)));
const isReadOnly = () =>
  ['1', 'true', 'yes'].includes((process.env.MA3_READ_ONLY ?? '').toLowerCase());

// Synchronous file calls: one append (and, past the threshold, one trim) at a time, with no
// thread-pool round trip per step.
function logWrite(command, error) {
  const entry = { time: new Date().toISOString(), kind: 'write', command, success: !error };
  if (error) entry.error = error.message;
  try {
    fs.mkdirSync(sharedDir, { recursive: true });
    fs.appendFileSync(logPath, JSON.stringify(entry) + '\n');
    if (fs.statSync(logPath).size > 204800) {
      const lines = fs
        .readFileSync(logPath, 'utf8')
        .split('\n')
        .filter((l) => l !== '');
      if (lines.length > 500) {
        fs.writeFileSync(logPath + '.tmp', lines.slice(-500).join('\n') + '\n');
        fs.renameSync(logPath + '.tmp', logPath);
      }
    }
  } catch (e) {
    console.error(`command log append failed: ${e.message}`);
  }
}

const text = (t, isError = false) => ({
  content: [{ type: 'text', text: t }],
  ...(isError && { isError }),
});

const server = new McpServer({ name: 'reference', version: '1.0.0' });
server.registerTool(
  'ma3_cmd',
  {
    description: 'Raw command lines, sent one OSC datagram each.',
    inputSchema: {
      commands: z.array(z.string()).min(1).describe('Ordered grandMA3 command-line strings.'),
      confirm: z.boolean().optional().describe('Must be true for destructive commands.'),
    },
  },
  async ({ commands, confirm }) => {
    if (isReadOnly()) return text('Server is in read-only mode; refusing to send commands.', true);
    const refused = confirm ? undefined : commands.find(isDestructive);
    if (refused !== undefined)
      return text(`Refused (nothing sent): ${JSON.stringify(refused)}`, true);
    for (const command of commands) {
      try {
        await send(command);
        logWrite(command);
      } catch (error) {
        logWrite(command, error);
        return text(`OSC send failed: ${error.message}`, true);
      }
    }
    return text(`Sent ${commands.length} command(s) via ${dest}.`);
  },
);

await server.connect(new StdioServerTransport());
process.stdin.on('end', () => process.exit(0));
