// A loopback UDP socket that plays the console's OSC input: it receives the datagrams the server
// sends, decodes each as an OSC 1.0 message and keeps them in arrival order.
//
// Synchronisation without timing: `settle()` sends a marker datagram of our own to the sink and
// waits until it comes back out of the socket. The server sends each datagram before it answers the
// tool call, so once the answer is in and the marker has been read, every datagram of that call has
// been read too.

import dgram from 'node:dgram';
import { randomUUID } from 'node:crypto';

const MARKER_PREFIX = 'tessaly-e2e-marker:';

/** Reads one OSC string at `offset`; returns [text, next offset] or throws on a malformed string. */
function readOscString(buf, offset) {
  const end = buf.indexOf(0, offset);
  if (end < 0) throw new Error(`OSC string at ${offset} has no terminating zero`);
  const text = buf.subarray(offset, end).toString('utf8');
  const next = (end + 4) & ~3; // one to four zero bytes, up to a multiple of 4
  if (next > buf.length) throw new Error(`OSC string at ${offset} runs past the datagram`);
  for (let i = end; i < next; i++) {
    if (buf[i] !== 0) throw new Error(`OSC string at ${offset} has non-zero padding`);
  }
  return [text, next];
}

/**
 * Decodes one OSC message. Returns {address, tags, args, bytes}; only the types the console's
 * command input knows are decoded (s, i, f); anything else is an error.
 */
export function decodeOsc(buf) {
  if (buf.length % 4 !== 0) throw new Error(`datagram length ${buf.length} is not a multiple of 4`);
  let offset = 0;
  let address;
  let tags;
  [address, offset] = readOscString(buf, offset);
  [tags, offset] = readOscString(buf, offset);
  if (!tags.startsWith(',')) throw new Error(`type tags ${JSON.stringify(tags)} lack the comma`);
  const args = [];
  for (const tag of tags.slice(1)) {
    if (tag === 's') {
      let text;
      [text, offset] = readOscString(buf, offset);
      args.push(text);
    } else if (tag === 'i') {
      args.push(buf.readInt32BE(offset));
      offset += 4;
    } else if (tag === 'f') {
      args.push(buf.readFloatBE(offset));
      offset += 4;
    } else {
      throw new Error(`unexpected OSC type tag ${tag}`);
    }
  }
  if (offset !== buf.length)
    throw new Error(`${buf.length - offset} trailing bytes after the arguments`);
  return { address, tags, args, bytes: Buffer.from(buf) };
}

export class OscSink {
  /** Opens a sink on 127.0.0.1 at a free port (or at `port` when given). */
  static async open(port = 0) {
    const sink = new OscSink();
    await new Promise((resolve, reject) => {
      sink.socket.once('error', reject);
      sink.socket.bind(port, '127.0.0.1', () => {
        sink.socket.off('error', reject);
        resolve();
      });
    });
    return sink;
  }

  constructor() {
    this.socket = dgram.createSocket('udp4');
    this.received = []; // {address, tags, args, bytes, at} or {error, bytes, at}
    this.waiters = [];
    this.socket.on('message', (buf) => this.onMessage(buf));
  }

  get port() {
    return this.socket.address().port;
  }

  onMessage(buf) {
    const at = process.hrtime.bigint();
    const text = buf.toString('latin1');
    if (text.startsWith(MARKER_PREFIX)) {
      this.markers?.get(text)?.();
    } else {
      let entry;
      try {
        entry = { ...decodeOsc(buf), at };
      } catch (error) {
        entry = { error: error.message, bytes: Buffer.from(buf), at };
      }
      this.received.push(entry);
    }
    for (const waiter of [...this.waiters]) waiter();
  }

  /** Waits until at least `count` messages are held (or `timeoutMs` passes; then it just returns). */
  async waitForCount(count, timeoutMs = 30000) {
    if (this.received.length >= count) return;
    await new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== waiter);
        resolve();
      };
      const waiter = () => {
        if (this.received.length >= count) done();
      };
      const timer = setTimeout(done, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  /** Sends a marker to the sink and waits for it: everything sent before is then read. */
  async settle() {
    this.markers ??= new Map();
    const marker = MARKER_PREFIX + randomUUID();
    const seen = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('OSC sink marker never arrived')), 30000);
      this.markers.set(marker, () => {
        clearTimeout(timer);
        this.markers.delete(marker);
        resolve();
      });
    });
    const sender = dgram.createSocket('udp4');
    await new Promise((resolve, reject) =>
      sender.send(Buffer.from(marker, 'latin1'), this.port, '127.0.0.1', (e) =>
        e ? reject(e) : resolve(),
      ),
    );
    sender.close();
    await seen;
  }

  /**
   * Returns every message received since the last take and forgets them. Waits first for at least
   * `expected` messages (bounded by a time-out), then settles, so a call that sent more shows them all.
   */
  async take(expected = 0) {
    await this.waitForCount(expected);
    await this.settle();
    const out = this.received;
    this.received = [];
    return out;
  }

  /** Like take(), but gives the command texts: the one string argument of each message. */
  async takeCommands(expected = 0) {
    return (await this.take(expected)).map((message) => commandOf(message));
  }

  async close() {
    await new Promise((resolve) => this.socket.close(resolve));
  }
}

/**
 * The command text of one received message, or a description that no command equals when the
 * datagram was not a well-formed message to /cmd with one string argument.
 */
export function commandOf(message, address = '/cmd') {
  if (message.error) return `<malformed datagram: ${message.error}>`;
  if (message.address !== address) return `<message to ${message.address}>`;
  if (message.tags !== ',s') return `<type tags ${message.tags}>`;
  return message.args[0];
}
