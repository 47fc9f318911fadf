// Runs inside a test's own network namespace, beside the host. It counts what reaches the places that
// stand for the outside (127.0.0.2 and 127.0.0.3: UDP and TCP on port 3478; name lookups on 127.0.0.3:53,
// the namespace's name server), keeps a UDP and a TCP port on the loopback to compare with, runs the
// companion double on every address of the namespace, and sends STUN binding requests when told.
// Usage: node netnsAgent.mjs <companion data folder>. Events go out as JSON lines on stdout
// ({event: "udp" | "tcp", at, from, stun}; "page" once the page has joined the companion); commands come in as JSON lines on stdin
// ({stun: …} sends checks, {listen: …} opens a UDP socket on an address the test added).
import { createHmac, randomBytes } from "node:crypto";
import { createSocket } from "node:dgram";
import { createServer } from "node:net";
import { createInterface } from "node:readline";
import { startCompanion } from "../../companion/server.mjs";

const say = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);
const COOKIE = 0x2112a442;

/** The message type of a STUN datagram as "0x0001", or null for anything else. */
function stunType(data) {
  if (data.length < 20 || data.readUInt32BE(4) !== COOKIE) return null;
  return `0x${data.readUInt16BE(0).toString(16).padStart(4, "0")}`;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(data) {
  let c = 0xffffffff;
  for (const byte of data) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function attribute(type, value) {
  const padded = Buffer.alloc(4 + Math.ceil(value.length / 4) * 4);
  padded.writeUInt16BE(type, 0);
  padded.writeUInt16BE(value.length, 2);
  value.copy(padded, 4);
  return padded;
}

/** An ICE connectivity check as the controlled side sends it, signed with the receiver's password. */
function bindingRequest(username, password) {
  const priority = Buffer.alloc(4);
  priority.writeUInt32BE(1853824767);
  let body = Buffer.concat([
    attribute(0x0006, Buffer.from(username)),
    attribute(0x0024, priority),
    attribute(0x8029, randomBytes(8)),
  ]);
  const header = (length) => {
    const h = Buffer.alloc(20);
    h.writeUInt16BE(0x0001, 0);
    h.writeUInt16BE(length, 2);
    h.writeUInt32BE(COOKIE, 4);
    transaction.copy(h, 8);
    return h;
  };
  const transaction = randomBytes(12);
  const signed = createHmac("sha1", password).update(Buffer.concat([header(body.length + 24), body])).digest();
  body = Buffer.concat([body, attribute(0x0008, signed)]);
  const fingerprint = Buffer.alloc(4);
  fingerprint.writeUInt32BE((crc32(Buffer.concat([header(body.length + 8), body])) ^ 0x5354554e) >>> 0);
  body = Buffer.concat([body, attribute(0x8028, fingerprint)]);
  return Buffer.concat([header(body.length), body]);
}

const udp = new Map();
for (const [name, address, port] of [
  ["far2", "127.0.0.2", 3478],
  ["far3", "127.0.0.3", 3478],
  ["dns", "127.0.0.3", 53],
  ["near", "127.0.0.1", 3479],
]) {
  const socket = createSocket("udp4");
  socket.on("message", (data, from) => say({ event: "udp", at: name, from: `${from.address}:${from.port}`, stun: stunType(data) }));
  await new Promise((done) => socket.bind(port, address, done));
  udp.set(name, socket);
}
for (const [name, address, port] of [
  ["far2", "127.0.0.2", 3478],
  ["far3", "127.0.0.3", 3478],
  ["near", "127.0.0.1", 3480],
]) {
  const server = createServer((connection) => {
    say({ event: "tcp", at: name, from: `${connection.remoteAddress}:${connection.remotePort}` });
    connection.destroy();
  });
  await new Promise((done) => server.listen(port, address, done));
}
const companion = await startCompanion({ port: 5175, host: "0.0.0.0", dataDir: process.argv[2] });
// Says when the page has joined the companion, so a consumer that asks then gets an offer.
companion.socket.waitFor(() => companion.socket.pageCount > 0, 120_000).then(() => say({ event: "page" }), () => undefined);

createInterface({ input: process.stdin }).on("line", (line) => {
  const command = JSON.parse(line);
  if (command.listen) {
    // A UDP socket of its own on an address the test gives the namespace ({name, address, port}).
    const { name, address, port } = command.listen;
    const socket = createSocket("udp4");
    socket.on("message", (data, from) => say({ event: "udp", at: name, from: `${from.address}:${from.port}`, stun: stunType(data) }));
    socket.bind(port, address, () => say({ event: "listening", at: name }));
    udp.set(name, socket);
  }
  if (command.stun) {
    const { from, to, port, username, password, times = 1 } = command.stun;
    for (let i = 0; i < times; i++) udp.get(from).send(bindingRequest(username, password), port, to);
    say({ event: "sent", from, times });
  }
});
process.stdin.on("end", async () => {
  await companion.close();
  process.exit(0);
});
say({ event: "ready" });
