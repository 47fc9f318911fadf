import { describe, expect, it } from "vitest";
import { pieces, stream } from "./testWebmStream";
import { findCluster, joinClip, readClusters, readHeader, startsLikeWebm } from "./webmClip";

const join = (parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

/** Reads a written clip back: its blocks as (track, original time from the payload, new time). */
function readBack(clip: Uint8Array) {
  const h = readHeader(clip);
  if (!h) throw new Error("no header");
  return readClusters(clip, h.length).map((b) => {
    const p = b.bytes.length - 6;
    return { track: b.track, key: b.key, time: b.time, original: (b.bytes[p + 1] << 16) | (b.bytes[p + 2] << 8) | b.bytes[p + 3] };
  });
}

describe("reading the recorder's stream", () => {
  it("finds the header only once it is complete, and the video track", () => {
    const s = stream(3, 30);
    const h = readHeader(s)!;
    expect(h.videoTrack).toBe(1);
    expect(h.timecodeScale).toBe(1_000_000);
    expect(readHeader(s.slice(0, 1))).toBeNull();
    expect(readHeader(s.slice(0, h.length))).toBeNull(); // the first cluster has not begun yet
    expect(readHeader(s.slice(0, h.length + 12))).not.toBeNull();
    expect(startsLikeWebm(s.slice(0, 1))).toBe(true);
    expect(startsLikeWebm(Uint8Array.from([0x00, 0x00, 0x00, 0x18]))).toBe(false);
  });

  it("finds a cluster in bytes that start mid-stream, and drops a block cut off at the end", () => {
    const s = stream(3, 30);
    const tail = s.slice(500);
    const at = findCluster(tail, 0)!;
    const blocks = readClusters(tail, at);
    expect(blocks.length).toBeGreaterThan(10);
    const whole = readClusters(s, readHeader(s)!.length);
    const cut = readClusters(s.slice(0, s.length - 3), readHeader(s)!.length);
    expect(cut.length).toBe(whole.length - 1);
  });
});

describe("joinClip", () => {
  it.each([
    [30, "key frame every 30 frames"],
    [100, "key frame every 100 frames (older engines)"],
  ])("after 45 seconds gives the opening, then the tail from its first key frame, without a gap (%i: %s)", (keyEvery) => {
    const all = pieces(stream(45, keyEvery), 45);
    const head = join(all.slice(0, 1));
    const tail = join(all.slice(15));
    const clip = joinClip(head, tail)!;
    expect(clip).not.toBeNull();
    const blocks = readBack(clip);
    // Opening: from time 0 on, as recorded.
    expect(blocks[0]).toMatchObject({ track: 1, key: true, time: 0, original: 0 });
    const jump = blocks.findIndex((b, i) => i > 0 && b.original - blocks[i - 1].original > 1000);
    expect(jump).toBeGreaterThan(0);
    const resumed = blocks.slice(jump);
    // The tail begins at a video key frame, and no delta frame precedes it.
    expect(resumed.find((b) => b.track === 1)).toMatchObject({ key: true });
    // Time runs on: each track strictly increasing, the join within a couple of frames.
    for (const track of [1, 2]) {
      const times = blocks.filter((b) => b.track === track).map((b) => b.time);
      for (let i = 1; i < times.length; i++) expect(times[i]).toBeGreaterThan(times[i - 1]);
    }
    expect(blocks[jump].time - blocks[jump - 1].time).toBeLessThanOrEqual(40);
    // The clip ends with the newest block of the stream.
    const lastOriginal = Math.max(...blocks.map((b) => b.original));
    expect(lastOriginal).toBeGreaterThan(44_000);
    // And the tail starts no later than one key-frame interval into the last 30 seconds.
    expect(resumed[0].original).toBeLessThanOrEqual(15_000 + keyEvery * 33 + 1000);
  });

  it("writes a duration into the header", () => {
    const all = pieces(stream(40, 30), 40);
    const clip = joinClip(all[0], join(all.slice(10)))!;
    const blocks = readBack(clip);
    const duration = new DataView(clip.buffer, clip.byteOffset).getFloat64(findDuration(clip));
    const last = Math.max(...blocks.map((b) => b.time));
    expect(duration).toBeGreaterThan(last);
    expect(duration).toBeLessThan(last + 100);
  });

  it.each([
    ["an opening without a header", () => [Uint8Array.from([0x1a]), stream(5, 30).slice(200)]],
    ["a tail without a cluster", () => [stream(2, 30), Uint8Array.from([1, 2, 3, 4, 5])]],
    ["a tail without a video key frame", () => [stream(2, 30), stream(5, 1000).slice(600)]],
    ["no WebM at all", () => [Uint8Array.from([0, 0, 0, 0x18, 0x66, 0x74]), Uint8Array.from([9, 9])]],
  ])("gives null for %s, so the caller keeps the bytes as they are", (_label, make) => {
    const [head, tail] = make();
    expect(joinClip(head, tail)).toBeNull();
  });
});

function findDuration(clip: Uint8Array): number {
  for (let i = 0; i < clip.length - 10; i++) {
    if (clip[i] === 0x44 && clip[i + 1] === 0x89 && clip[i + 2] === 0x01) return i + 10;
  }
  throw new Error("no duration");
}
