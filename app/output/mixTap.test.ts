import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MixTap, ProcessorSource, type TapMessage } from "./mixTap";

// Stand-ins for the audio graph: a worklet node whose port the test posts messages through, as the graph's
// thread would, and the page's two clocks (`performance.now()` and `Date.now()`), which the test moves.

class FakeAudioData {
  constructor(readonly init: { timestamp: number; numberOfFrames: number; data: Float32Array }) {}
  get timestamp() {
    return this.init.timestamp;
  }
}

let nodes: FakeNode[] = [];

class FakeNode {
  readonly port = { onmessage: null as ((e: { data: unknown }) => void) | null, postMessage: vi.fn() };
  constructor() {
    nodes.push(this);
  }
}

const Rate = 48000;
const Batch = 1920;

function batch(from: number): TapMessage {
  return { frames: Batch, from, channels: [new Float32Array(Batch).fill(0.5), new Float32Array(Batch).fill(-0.5)] };
}

/** Page time, ms; the wall clock runs this far ahead of it. */
let now = 0;
const WallOffset = 1_700_000_000_000;

beforeEach(() => {
  nodes = [];
  now = 0;
  vi.stubGlobal("AudioWorkletNode", FakeNode);
  vi.stubGlobal("AudioData", FakeAudioData);
  vi.spyOn(performance, "now").mockImplementation(() => now);
  vi.spyOn(Date, "now").mockImplementation(() => Math.floor(now + WallOffset));
  vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:tap");
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function startedTap() {
  const ctx = { sampleRate: Rate, currentTime: 0, audioWorklet: { addModule: () => Promise.resolve() } };
  const source = { connect: vi.fn(), disconnect: vi.fn() };
  const out: FakeAudioData[] = [];
  const tap = new MixTap(ctx as never, source as never, (d) => out.push(d as unknown as FakeAudioData), () => {});
  tap.start();
  await new Promise((r) => setTimeout(r, 0));
  // Kept apart from the port: a message already queued when the tap stops still arrives.
  const onmessage = nodes[0].port.onmessage!;
  return { ctx, tap, out, post: (m: TapMessage) => onmessage({ data: m }), port: nodes[0].port };
}

describe("MixTap", () => {
  it("times the sound from when the graph rendered it, not from when the page got to read it", async () => {
    const { out, post } = await startedTap();
    // The graph renders its first batch at page time 2.00 s (its frame 0)...
    const renderedAt = 2000 + WallOffset;
    // ...but the page is busy and reads it, and the two after it, 1.5 s later.
    now = 3500;
    post({ start: renderedAt });
    post(batch(0));
    post(batch(Batch));
    post(batch(2 * Batch));
    expect(out.map((d) => d.timestamp)).toEqual([2_000_000, 2_040_000, 2_080_000]);
    // Later batches follow their frame numbers, however late they are read.
    now = 9000;
    post(batch(3 * Batch));
    expect(out[3].timestamp).toBe(2_120_000);
    expect(out[3].init.numberOfFrames).toBe(Batch);
    // Planar: both channels, one after the other.
    expect([out[3].init.data[0], out[3].init.data[Batch]]).toEqual([0.5, -0.5]);
  });

  it("writes the stretch the graph fell behind as silence, in batches at their own times", async () => {
    const { out, post } = await startedTap();
    post({ start: WallOffset });
    post(batch(0));
    // 100 ms that the graph never rendered, then its next batch.
    post({ from: Batch, frames: 4800, silent: true });
    post(batch(Batch + 4800));
    expect(out.map((d) => [d.timestamp, d.init.numberOfFrames])).toEqual([
      [0, Batch],
      [40_000, Batch],
      [80_000, Batch],
      [120_000, 4800 - 2 * Batch],
      [140_000, Batch],
    ]);
    expect(out.slice(1, 4).every((d) => d.init.data.every((x) => x === 0))).toBe(true);
  });

  it("a sync settles when the graph answers, after a moment when it does not, and at once when stopped", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { tap, post, port } = await (async () => {
      const started = startedTap();
      await vi.advanceTimersByTimeAsync(0);
      return started;
    })();
    const settled: string[] = [];
    void tap.sync().then(() => settled.push("answered"));
    const asked = port.postMessage.mock.calls.at(-1)![0] as { sync: number };
    post({ synced: asked.sync });
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toEqual(["answered"]);

    void tap.sync().then(() => settled.push("timed out"));
    await vi.advanceTimersByTimeAsync(100);
    expect(settled).toEqual(["answered"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(settled).toEqual(["answered", "timed out"]);

    void tap.sync().then(() => settled.push("stopped"));
    tap.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toEqual(["answered", "timed out", "stopped"]);
  });

  it("hands nothing on once stopped", async () => {
    const { tap, out, post } = await startedTap();
    now = 100;
    post({ start: WallOffset + 60 });
    post(batch(0));
    tap.stop();
    post(batch(Batch));
    expect(out).toHaveLength(1);
    expect(nodes[0].port.postMessage).toHaveBeenCalledWith("stop");
  });
});

/** The graph-thread side, run in a stand-in of its scope: each call renders one quantum at wall time `at`. */
function processor() {
  const posted: TapMessage[] = [];
  let made: { process(inputs: Float32Array[][]): boolean; port: { onmessage: (e: { data: unknown }) => void } } | null = null;
  class Base {
    port = { postMessage: (m: TapMessage) => posted.push(m), onmessage: null as unknown };
  }
  new Function("AudioWorkletProcessor", "registerProcessor", "sampleRate", ProcessorSource)(
    Base,
    (_name: string, Kind: new () => typeof made) => (made = new Kind()),
    Rate,
  );
  const quantum = [[new Float32Array(128).fill(0.25)]];
  return {
    posted,
    render: (at: number) => {
      now = at;
      made!.process(quantum);
    },
    sync: () => made!.port.onmessage({ data: { sync: 1 } }),
  };
}

/** Where the tap's frames reach, ms after its first, how many of them are silence, and the longest hole. */
function coverage(posted: TapMessage[]) {
  let end = 0;
  let silent = 0;
  let hole = 0;
  let longest = 0;
  for (const m of posted) {
    if (!("frames" in m)) continue;
    end = Math.max(end, m.from + m.frames);
    if ("silent" in m) {
      silent += m.frames;
      hole += m.frames;
      longest = Math.max(longest, hole);
    } else hole = 0;
  }
  return { endMs: (end * 1000) / Rate, silentMs: (silent * 1000) / Rate, longestMs: (longest * 1000) / Rate };
}

describe("the tap on the graph's thread", () => {
  // A graph driven by a timer renders 10 ms (480 frames, in quanta of 128) per turn, in a burst; a turn
  // it skips is never made up.
  const turns = (seconds: number, lateMs: (turn: number) => number, skip: (turn: number) => boolean) => {
    const tap = processor();
    let rendered = 0;
    let done = 0;
    for (let turn = 0; turn * 10 < seconds * 1000; turn++) {
      if (skip(turn)) continue;
      done++;
      for (; rendered < done * 480; rendered += 128) tap.render(turn * 10 + lateMs(turn));
    }
    return tap;
  };

  it.each([
    ["on time", () => 0, () => false, 0, 0],
    ["late by up to 40 ms but never skipping", (t: number) => (t * 7) % 41, () => false, 0, 0],
    ["skipping one turn in ten", () => 0, (t: number) => t % 10 === 9, 900, 1100],
    ["stalled for 300 ms", () => 0, (t: number) => t >= 300 && t < 330, 230, 300, 45],
    ["stalled for 2 s", () => 0, (t: number) => t >= 300 && t < 500, 1900, 2000, 2000],
  ])("a graph %s keeps its frames to the wall clock, silence written where it fell behind", (_, late, skip, fewest, most, hole = 45) => {
    const seconds = 10;
    const tap = turns(seconds, late, skip);
    tap.sync();
    const { endMs, silentMs } = coverage(tap.posted);
    expect(endMs).toBeGreaterThan(seconds * 1000 - 80);
    expect(endMs).toBeLessThan(seconds * 1000 + 10);
    expect(silentMs).toBeGreaterThanOrEqual(fewest);
    expect(silentMs).toBeLessThanOrEqual(most);
    // A short stall is written a little at a time, with sound between; only a long one leaves a long hole.
    expect(coverage(tap.posted).longestMs).toBeLessThanOrEqual(hole);
    expect(tap.posted.at(-1)).toEqual({ synced: 1 });
  });
});
