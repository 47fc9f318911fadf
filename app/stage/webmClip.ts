// Reads the live WebM stream that the platform's media recorder delivers, and rebuilds a clip from its
// opening bytes and a later stretch of it. The recorder's one-second pieces are plain byte slices of one
// stream: only the stream's start carries the header, pieces end in the middle of elements, and video
// frames depend on earlier ones back to the last key frame. Joining the opening with a later stretch
// therefore does not decode as it is; `joinClip` writes a fresh file instead: the header, the opening's
// complete blocks, then the later blocks from their first video key frame on, shifted in time so the clip
// runs on without a gap.

const ID_EBML = 0x1a45dfa3;
const ID_SEGMENT = 0x18538067;
const ID_INFO = 0x1549a966;
const ID_TRACKS = 0x1654ae6b;
const ID_CLUSTER = 0x1f43b675;
const ID_TIMECODE = 0xe7;
const ID_SIMPLE_BLOCK = 0xa3;
const ID_BLOCK_GROUP = 0xa0;
const ID_BLOCK = 0xa1;
const ID_REFERENCE_BLOCK = 0xfb;
const ID_DURATION = 0x4489;
const ID_TIMECODE_SCALE = 0x2ad7b1;
const ID_TRACK_ENTRY = 0xae;
const ID_TRACK_NUMBER = 0xd7;
const ID_TRACK_TYPE = 0x83;

const EBML_MAGIC = [0x1a, 0x45, 0xdf, 0xa3];

interface Element {
  id: number;
  /** Offset of the element's first byte (its id). */
  start: number;
  /** Offset of the element's data. */
  dataStart: number;
  /** Data length, or -1 for an element of unknown size (a live stream's segment and clusters). */
  size: number;
}

/** One coded frame as the stream holds it, the whole element copied. */
export interface WebmBlock {
  track: number;
  /** Absolute time in the stream's time-code units (milliseconds for the recorder's streams). */
  time: number;
  key: boolean;
  /** The whole element (a view into the stream's bytes): a simple block, or a block group. */
  bytes: Uint8Array;
  /** Offset inside `bytes` of the block's 16-bit relative time code. */
  timeOffset: number;
}

export interface WebmHeader {
  ebml: Uint8Array;
  info: Uint8Array;
  tracks: Uint8Array;
  timecodeScale: number;
  videoTrack: number | null;
  /** Offset of the first cluster, which is where the header ends. */
  length: number;
}

/** Reads an id (marker bits kept). Null when the bytes end first or the id is malformed. */
function readId(b: Uint8Array, at: number): { value: number; length: number } | null {
  if (at >= b.length) return null;
  const first = b[at];
  let length = 1;
  while (length <= 4 && !(first & (0x80 >> (length - 1)))) length++;
  if (length > 4 || at + length > b.length) return null;
  let value = 0;
  for (let i = 0; i < length; i++) value = value * 256 + b[at + i];
  return { value, length };
}

/** Reads a size; -1 stands for "unknown". Null when the bytes end first or the size is malformed. */
function readSize(b: Uint8Array, at: number): { value: number; length: number } | null {
  if (at >= b.length) return null;
  const first = b[at];
  let length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) length++;
  if (length > 8 || at + length > b.length) return null;
  let value = first & (0xff >> length);
  let allOnes = value === 0xff >> length;
  for (let i = 1; i < length; i++) {
    value = value * 256 + b[at + i];
    if (b[at + i] !== 0xff) allOnes = false;
  }
  return { value: allOnes ? -1 : value, length };
}

function readElement(b: Uint8Array, at: number): Element | null {
  const id = readId(b, at);
  if (!id) return null;
  const size = readSize(b, at + id.length);
  if (!size) return null;
  return { id: id.value, start: at, dataStart: at + id.length + size.length, size: size.value };
}

/** The element's end, or null when it is of unknown size or runs past the bytes. */
function endOf(b: Uint8Array, e: Element): number | null {
  if (e.size < 0) return null;
  const end = e.dataStart + e.size;
  return end <= b.length ? end : null;
}

function readUint(b: Uint8Array, start: number, end: number): number {
  let v = 0;
  for (let i = start; i < end; i++) v = v * 256 + b[i];
  return v;
}

function children(b: Uint8Array, start: number, end: number): Element[] {
  const out: Element[] = [];
  let at = start;
  while (at < end) {
    const e = readElement(b, at);
    if (!e || e.size < 0) break;
    const stop = e.dataStart + e.size;
    if (stop > end) break;
    out.push(e);
    at = stop;
  }
  return out;
}

export function startsLikeWebm(b: Uint8Array): boolean {
  return EBML_MAGIC.every((v, i) => i >= b.length || b[i] === v);
}

/** The stream header (everything before the first cluster), or null while it is not complete. */
export function readHeader(b: Uint8Array): WebmHeader | null {
  const ebml = readElement(b, 0);
  if (!ebml || ebml.id !== ID_EBML) return null;
  const ebmlEnd = endOf(b, ebml);
  if (ebmlEnd === null) return null;
  const segment = readElement(b, ebmlEnd);
  if (!segment || segment.id !== ID_SEGMENT) return null;
  let at = segment.dataStart;
  let info: Element | null = null;
  let tracks: Element | null = null;
  for (;;) {
    const e = readElement(b, at);
    if (!e) return null;
    if (e.id === ID_CLUSTER) break;
    const end = endOf(b, e);
    if (end === null) return null;
    if (e.id === ID_INFO) info = e;
    if (e.id === ID_TRACKS) tracks = e;
    at = end;
  }
  if (!info || !tracks) return null;
  let timecodeScale = 1_000_000;
  for (const c of children(b, info.dataStart, info.dataStart + info.size)) {
    if (c.id === ID_TIMECODE_SCALE) timecodeScale = readUint(b, c.dataStart, c.dataStart + c.size);
  }
  let videoTrack: number | null = null;
  for (const entry of children(b, tracks.dataStart, tracks.dataStart + tracks.size)) {
    if (entry.id !== ID_TRACK_ENTRY) continue;
    let number = 0;
    let type = 0;
    for (const c of children(b, entry.dataStart, entry.dataStart + entry.size)) {
      if (c.id === ID_TRACK_NUMBER) number = readUint(b, c.dataStart, c.dataStart + c.size);
      if (c.id === ID_TRACK_TYPE) type = readUint(b, c.dataStart, c.dataStart + c.size);
    }
    if (type === 1 && videoTrack === null) videoTrack = number;
  }
  return {
    ebml: b.slice(0, ebmlEnd),
    info: b.slice(info.start, info.dataStart + info.size),
    tracks: b.slice(tracks.start, tracks.dataStart + tracks.size),
    timecodeScale,
    videoTrack,
    length: at,
  };
}

/** Parses the block inside a simple block's or block group's data; null when malformed. */
function blockAt(b: Uint8Array, e: Element, clusterTime: number): WebmBlock | null {
  const end = e.dataStart + e.size;
  let blockStart = e.dataStart;
  let blockEnd = end;
  let key: boolean;
  if (e.id === ID_SIMPLE_BLOCK) {
    key = false; // read from the flags below
  } else {
    let found: Element | null = null;
    let referenced = false;
    for (const c of children(b, e.dataStart, end)) {
      if (c.id === ID_BLOCK) found = c;
      if (c.id === ID_REFERENCE_BLOCK) referenced = true;
    }
    if (!found) return null;
    blockStart = found.dataStart;
    blockEnd = found.dataStart + found.size;
    key = !referenced;
  }
  const track = readSize(b, blockStart);
  if (!track || track.value < 0 || blockStart + track.length + 3 > blockEnd) return null;
  const tcAt = blockStart + track.length;
  let rel = (b[tcAt] << 8) | b[tcAt + 1];
  if (rel & 0x8000) rel -= 0x10000;
  if (e.id === ID_SIMPLE_BLOCK) key = (b[tcAt + 2] & 0x80) !== 0;
  return {
    track: track.value,
    time: clusterTime + rel,
    key,
    bytes: b.subarray(e.start, end),
    timeOffset: tcAt - e.start,
  };
}

const CLUSTER_LEVEL_IDS = new Set([ID_TIMECODE, ID_SIMPLE_BLOCK, ID_BLOCK_GROUP, 0xa7, 0xab, 0x5854, 0xec, 0xbf]);

/**
 * The complete blocks of the clusters from `at` on. Stops quietly at the first element cut off by the end
 * of the bytes or at anything that is not cluster content.
 */
export function readClusters(b: Uint8Array, at: number): WebmBlock[] {
  const blocks: WebmBlock[] = [];
  while (at < b.length) {
    const cluster = readElement(b, at);
    if (!cluster || cluster.id !== ID_CLUSTER) break;
    const clusterEnd = cluster.size < 0 ? b.length : Math.min(b.length, cluster.dataStart + cluster.size);
    let time: number | null = null;
    let p = cluster.dataStart;
    let cut = false;
    while (p < clusterEnd) {
      const e = readElement(b, p);
      if (!e) {
        cut = true;
        break;
      }
      if (!CLUSTER_LEVEL_IDS.has(e.id)) break; // the next cluster (or other top-level element) begins
      if (e.size < 0) {
        cut = true;
        break;
      }
      const end = e.dataStart + e.size;
      if (end > clusterEnd) {
        cut = true;
        break;
      }
      if (e.id === ID_TIMECODE) time = readUint(b, e.dataStart, end);
      else if ((e.id === ID_SIMPLE_BLOCK || e.id === ID_BLOCK_GROUP) && time !== null) {
        const block = blockAt(b, e, time);
        if (block) blocks.push(block);
      }
      p = end;
    }
    if (cut || p >= b.length) break;
    at = p;
  }
  return blocks;
}

/** The first offset where a cluster starts that parses as one (a time code first). */
export function findCluster(b: Uint8Array, from: number): number | null {
  for (let i = from; i + 4 <= b.length; i++) {
    if (b[i] !== 0x1f || b[i + 1] !== 0x43 || b[i + 2] !== 0xb6 || b[i + 3] !== 0x75) continue;
    const cluster = readElement(b, i);
    if (!cluster) continue;
    const first = readElement(b, cluster.dataStart);
    if (first && first.id === ID_TIMECODE && first.size > 0 && first.size <= 8) return i;
  }
  return null;
}

function concat(parts: Uint8Array[]): Uint8Array {
  let total = 0;
  for (const p of parts) total += p.length;
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function encodeId(id: number): number[] {
  const out: number[] = [];
  for (let v = id; v > 0; v = Math.floor(v / 256)) out.unshift(v % 256);
  return out;
}

/** An eight-byte size, so sizes never change length while a file is written. */
function encodeSize8(size: number): number[] {
  const out = [0x01];
  const bytes: number[] = [];
  for (let i = 0, v = size; i < 7; i++, v = Math.floor(v / 256)) bytes.unshift(v % 256);
  return out.concat(bytes);
}

function element(id: number, data: Uint8Array[]): Uint8Array {
  let size = 0;
  for (const d of data) size += d.length;
  return concat([Uint8Array.from([...encodeId(id), ...encodeSize8(size)]), ...data]);
}

function uintData(v: number): Uint8Array {
  const bytes: number[] = [];
  for (let x = v; x > 0; x = Math.floor(x / 256)) bytes.unshift(x % 256);
  return Uint8Array.from(bytes.length ? bytes : [0]);
}

function floatData(v: number): Uint8Array {
  const out = new Uint8Array(8);
  new DataView(out.buffer).setFloat64(0, v);
  return out;
}

/** The header's info with `Duration` set to the clip's length. */
function infoWithDuration(info: Uint8Array, duration: number): Uint8Array {
  const e = readElement(info, 0);
  if (!e || e.size < 0) return info;
  const kept = children(info, e.dataStart, e.dataStart + e.size)
    .filter((c) => c.id !== ID_DURATION)
    .map((c) => info.slice(c.start, c.dataStart + c.size));
  return element(ID_INFO, [...kept, element(ID_DURATION, [floatData(duration)])]);
}

/** A block copied into the output with its relative time code replaced. */
interface Patched {
  bytes: Uint8Array;
  at: number;
  rel: number;
}
type ClipPiece = Uint8Array | Patched;
const partLength = (p: ClipPiece) => (p instanceof Uint8Array ? p.length : p.bytes.length);

/**
 * The blocks in clusters of their own: one starts at each video key frame and before time codes overflow.
 * Blocks stay views of the stream until the one final copy.
 */
function writeClusters(blocks: WebmBlock[], times: number[], videoTrack: number | null): ClipPiece[] {
  const out: ClipPiece[] = [];
  let current: Patched[] = [];
  let base = 0;
  const flush = () => {
    if (!current.length) return;
    const timecode = element(ID_TIMECODE, [uintData(base)]);
    let size = timecode.length;
    for (const p of current) size += p.bytes.length;
    out.push(Uint8Array.from([...encodeId(ID_CLUSTER), ...encodeSize8(size)]), timecode, ...current);
    current = [];
  };
  blocks.forEach((block, i) => {
    const time = times[i];
    const rel = time - base;
    const videoKey = block.key && block.track === videoTrack;
    if (!current.length || videoKey || rel < 0 || rel > 30_000) {
      flush();
      base = time;
    }
    current.push({ bytes: block.bytes, at: block.timeOffset, rel: time - base });
  });
  flush();
  return out;
}

function writeParts(parts: ClipPiece[]): Uint8Array {
  let total = 0;
  for (const p of parts) total += partLength(p);
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    if (p instanceof Uint8Array) {
      out.set(p, at);
      at += p.length;
    } else {
      out.set(p.bytes, at);
      out[at + p.at] = (p.rel >> 8) & 0xff;
      out[at + p.at + 1] = p.rel & 0xff;
      at += p.bytes.length;
    }
  }
  return out;
}

/** The usual step between successive frames of a track, for placing what follows the last one. */
function frameStep(blocks: WebmBlock[], track: number, fallback: number): number {
  let last: number | null = null;
  const steps: number[] = [];
  for (const b of blocks) {
    if (b.track !== track) continue;
    if (last !== null && b.time > last) steps.push(b.time - last);
    last = b.time;
  }
  if (!steps.length) return fallback;
  steps.sort((a, b) => a - b);
  return steps[Math.floor(steps.length / 2)];
}

/**
 * A playable clip from the stream's opening bytes (`head`, starting with the header) and a later
 * stretch (`tail`, starting anywhere). Null when either cannot be read; the caller then keeps the bytes as
 * they are.
 */
export function joinClip(head: Uint8Array, tail: Uint8Array): Uint8Array | null {
  const header = readHeader(head);
  if (!header) return null;
  const first = readClusters(head, header.length);
  const clusterAt = findCluster(tail, 0);
  if (clusterAt === null) return null;
  const later = readClusters(tail, clusterAt);
  const video = header.videoTrack;
  const keyIndex = video === null ? 0 : later.findIndex((b) => b.track === video && b.key);
  if (keyIndex < 0) return null;
  const joinTime = later[keyIndex]?.time;
  if (joinTime === undefined) return null;
  const rest = later.slice(keyIndex).filter((b) => b.time >= joinTime);

  // Where the opening ends: after the last frame of each track, by that track's own frame step.
  let openingEnd = 0;
  const tracks = new Set(first.map((b) => b.track));
  for (const track of tracks) {
    let last = -Infinity;
    for (const b of first) if (b.track === track) last = Math.max(last, b.time);
    openingEnd = Math.max(openingEnd, last + frameStep(first, track, 20));
  }
  const shift = openingEnd - joinTime;
  const blocks = [...first, ...rest];
  const times = [...first.map((b) => b.time), ...rest.map((b) => b.time + shift)];
  let end = 0;
  for (const track of new Set(blocks.map((b) => b.track))) {
    let last = -Infinity;
    blocks.forEach((b, i) => {
      if (b.track === track) last = Math.max(last, times[i]);
    });
    end = Math.max(end, last + frameStep(rest.length ? rest : first, track, 20));
  }
  const body: ClipPiece[] = [infoWithDuration(header.info, end), header.tracks, ...writeClusters(blocks, times, video)];
  let segmentSize = 0;
  for (const p of body) segmentSize += partLength(p);
  const segmentStart = Uint8Array.from([...encodeId(ID_SEGMENT), ...encodeSize8(segmentSize)]);
  return writeParts([header.ebml, segmentStart, ...body]);
}
