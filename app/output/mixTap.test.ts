import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MixTap, ProcessorSource, type TapMessage } from "./mixTap";

// Stand-ins for the audio graph: a worklet node whose port the test posts messages through, as the graph's
// thread would, and the page's two clocks (`performance.now()` and `Date.now()`), which the test moves: the
// wall clock only to show that nothing reads it.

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

/** Page time, ms; the wall clock runs this far ahead of it, and `wallStep` further. */
let now = 0;
let wallStep = 0;
const WallOffset = 1_700_000_000_000;

beforeEach(() => {
  nodes = [];
  now = 0;
  wallStep = 0;
  vi.stubGlobal("AudioWorkletNode", FakeNode);
  vi.stubGlobal("AudioData", FakeAudioData);
  vi.spyOn(performance, "now").mockImplementation(() => now);
  vi.spyOn(Date, "now").mockImplementation(() => Math.floor(now + WallOffset + wallStep));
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
    // ...but the page is busy and reads it, and the two after it, 1.5 s later.
    now = 3500;
    post({ start: 2000 });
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
    post({ start: 0 });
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
    post({ start: 60 });
    post(batch(0));
    tap.stop();
    post(batch(Batch));
    expect(out).toHaveLength(1);
    expect(nodes[0].port.postMessage).toHaveBeenCalledWith("stop");
  });
});

/**
 * The graph-thread side, run in a stand-in of its scope. The test plays the graph, rendering one quantum at
 * page time `at`, and the page, telling the thread its clock as its timer does.
 */
function processor(clockAt = 0) {
  const posted: TapMessage[] = [];
  let frame = 0;
  Object.defineProperty(globalThis, "currentFrame", { get: () => frame, configurable: true });
  let made: { process(inputs: Float32Array[][]): boolean; port: { onmessage: (e: { data: unknown }) => void } } | null = null;
  class Base {
    port = { postMessage: (m: TapMessage) => posted.push(m), onmessage: null as unknown };
  }
  new Function("AudioWorkletProcessor", "registerProcessor", "sampleRate", ProcessorSource)(
    Base,
    (_name: string, Kind: new (options: unknown) => typeof made) => (made = new Kind({ processorOptions: { now: clockAt } })),
    Rate,
  );
  return {
    posted,
    /** One quantum of the graph at page time `at`, every sample at `level`. */
    render: (at: number, level = 0.25) => {
      now = at;
      made!.process([[new Float32Array(128).fill(level)]]);
      frame += 128;
    },
    tell: (at: number) => {
      now = at;
      made!.port.onmessage({ data: { now: at } });
    },
    sync: (at: number) => {
      now = at;
      made!.port.onmessage({ data: { sync: 1, now: at } });
    },
  };
}
afterEach(() => {
  delete (globalThis as { currentFrame?: number }).currentFrame;
});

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
  // it skips is never made up. The page tells the thread its clock every 20 ms meanwhile, and a wall clock
  // may step by `wallStepMs` at 5 s.
  const turns = (seconds: number, lateMs: (turn: number) => number, skip: (turn: number) => boolean, wallStepMs = 0) => {
    const tap = processor();
    let rendered = 0;
    let done = 0;
    let told = 0;
    for (let turn = 0; turn * 10 < seconds * 1000; turn++) {
      if (turn * 10 >= 5000) wallStep = wallStepMs;
      if (skip(turn)) continue;
      const at = turn * 10 + lateMs(turn);
      for (; told <= at; told += 20) tap.tell(told);
      done++;
      for (; rendered < done * 480; rendered += 128) tap.render(at);
    }
    for (; told <= seconds * 1000; told += 20) tap.tell(told);
    return tap;
  };

  it.each([
    ["on time", () => 0, () => false, 0, 0],
    ["late by up to 40 ms but never skipping", (t: number) => (t * 7) % 41, () => false, 0, 0],
    ["skipping one turn in ten", () => 0, (t: number) => t % 10 === 9, 900, 1100],
    ["stalled for 300 ms", () => 0, (t: number) => t >= 300 && t < 330, 230, 300, 45],
    ["stalled for 2 s", () => 0, (t: number) => t >= 300 && t < 500, 1900, 2000, 2000],
  ])("a graph %s keeps its frames to the page's clock, silence written where it fell behind", (_, late, skip, fewest, most, hole = 45) => {
    const seconds = 10;
    const tap = turns(seconds, late, skip);
    tap.sync(seconds * 1000);
    const { endMs, silentMs, longestMs } = coverage(tap.posted);
    expect(endMs).toBeGreaterThan(seconds * 1000 - 80);
    expect(endMs).toBeLessThan(seconds * 1000 + 10);
    expect(silentMs).toBeGreaterThanOrEqual(fewest);
    expect(silentMs).toBeLessThanOrEqual(most);
    // A short stall is written a little at a time, with sound between; only a long one leaves a long hole.
    expect(longestMs).toBeLessThanOrEqual(hole);
    expect(tap.posted.at(-1)).toEqual({ synced: 1 });
  });

  it.each([
    // The graph renders 24 ms of other nodes before the tap's first turn.
    { framesBefore: 1152, start: 1024 },
    // A burst of 48 ms, or of half a second, is counted on no further than 40 ms past the reading.
    { framesBefore: 2304, start: 1040 },
    { framesBefore: 24_000, start: 1040 },
  ])("places its frame 0 by the page's clock, moved on by $framesBefore frames since", ({ framesBefore, start }) => {
    const tap = processor(1000);
    Object.defineProperty(globalThis, "currentFrame", { get: () => framesBefore, configurable: true });
    tap.render(1000 + (framesBefore * 1000) / Rate);
    expect(tap.posted[0]).toEqual({ start });
  });

  it("takes nothing before the page's clock is known", () => {
    // A reading that is no number is not taken either.
    const early = processor(NaN);
    for (let k = 0; k < 40; k++) early.render(k);
    expect(early.posted).toEqual([]);
    early.tell(50);
    early.render(50);
    expect(early.posted[0]).toEqual({ start: 50 });
  });
});

/** The whole road: the graph's thread posting to the page's tap, as the graph and the page run. */
async function take(
  wallStepMs: number,
  skip: (turn: number) => boolean,
  // When the graph renders a turn (page time, ms), and when the page is too busy to tell its clock.
  renderAt = (turn: number) => turn * 10,
  busy = (_at: number) => false,
) {
  const page = await startedTap();
  const graph = processor();
  let rendered = 0;
  let done = 0;
  let told = 0;
  let handed = 0;
  const pass = () => {
    for (; handed < graph.posted.length; handed++) page.post(graph.posted[handed]);
  };
  for (let turn = 0; turn < 1000; turn++) {
    if (turn === 500) wallStep = wallStepMs;
    if (skip(turn)) continue;
    const at = renderAt(turn);
    for (; told <= at; told += 20) if (!busy(told)) graph.tell(told);
    done++;
    // Each quantum's samples tell when it was rendered.
    for (; rendered < done * 480; rendered += 128) graph.render(at, (at + 1) / 1e5);
    pass();
  }
  graph.sync(10_000);
  pass();
  // For each batch of sound handed on: its timestamp against the page time its first frame was rendered, µs.
  const offsets = page.out.filter((d) => d.init.data[0] !== 0).map((d) => d.timestamp - (d.init.data[0] * 1e5 - 1) * 1000);
  return { ...coverage(graph.posted), offsets, out: page.out };
}


describe("a wall clock stepped during a take", () => {
  it.each([
    // A graph on time is placed where it rendered, to within a turn.
    { step: 5000, graph: "on time", skip: () => false, silent: [0, 0], offBy: 10_000 },
    { step: -5000, graph: "on time", skip: () => false, silent: [0, 0], offBy: 10_000 },
    // One that falls behind trails by at most the lag that starts a fill and one more stretch of sound.
    { step: 5000, graph: "skipping one turn in ten", skip: (t: number) => t % 10 === 9, silent: [900, 1100], offBy: 100_000 },
    { step: -5000, graph: "skipping one turn in ten", skip: (t: number) => t % 10 === 9, silent: [900, 1100], offBy: 100_000 },
  ])("by $step ms, a graph $graph: no gap for the step, the sound in step with the page's clock", async ({ step, skip, silent, offBy }) => {
    const got = await take(step, skip);
    expect(got.silentMs).toBeGreaterThanOrEqual(silent[0]);
    expect(got.silentMs).toBeLessThanOrEqual(silent[1]);
    expect(got.longestMs).toBeLessThanOrEqual(45);
    expect(got.endMs).toBeGreaterThan(10_000 - 80);
    expect(got.endMs).toBeLessThan(10_000 + 10);
    // Every stretch of sound sits where the graph rendered it, on the page's clock.
    expect(got.offsets.length).toBeGreaterThan(200);
    for (const offset of got.offsets) expect(Math.abs(offset)).toBeLessThanOrEqual(offBy);
    // The stream is whole: each batch begins where the one before it ended.
    for (let k = 1; k < got.out.length; k++) {
      const before = got.out[k - 1];
      expect(got.out[k].timestamp).toBe(before.timestamp + Math.round((before.init.numberOfFrames * 1e6) / Rate));
    }
  });
});

describe("a graph that catches up in a burst while the page is busy", () => {
  it("counts the burst on no further than a moment past the page's reading: the sound after it is not moved later", async () => {
    // The graph stalls from 2.0 s and renders the 200 ms it owes at once at 2.2 s, just after the page's
    // last reading (2.18 s); the page then tells nothing until 2.6 s.
    const got = await take(
      0,
      () => false,
      (turn) => (turn >= 200 && turn < 220 ? 2200 : turn * 10),
      (at) => at > 2190 && at < 2600,
    );
    // Until its burst, a stall is a lag like any other: two stretches of silence are written for it, as
    // they would be by a clock on the graph's thread. Counted on by the whole burst, the reading would
    // have the thread write a third, and every later sound would lie that much after its pictures.
    expect(got.silentMs).toBeLessThanOrEqual(80);
    expect(got.endMs).toBeGreaterThan(10_000 - 80);
    // Sound rendered late is placed where it belongs, before its rendering; later sound moves by that
    // silence at most.
    expect(Math.max(...got.offsets)).toBeLessThanOrEqual(81_000);
    expect(Math.min(...got.offsets)).toBeGreaterThanOrEqual(-210_000);
  });
});
