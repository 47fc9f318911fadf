import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MixTap } from "./mixTap";

// Stand-ins for the audio graph: a context whose time the test moves, and a worklet node whose port the
// test posts batches through, as the graph's thread would.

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

function batch(from: number) {
  return { frames: Batch, from, channels: [new Float32Array(Batch).fill(0.5), new Float32Array(Batch).fill(-0.5)] };
}

let now = 0;

beforeEach(() => {
  nodes = [];
  now = 0;
  vi.stubGlobal("AudioWorkletNode", FakeNode);
  vi.stubGlobal("AudioData", FakeAudioData);
  vi.spyOn(performance, "now").mockImplementation(() => now);
  vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:tap");
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
});
afterEach(() => vi.unstubAllGlobals());

async function startedTap() {
  const ctx = { sampleRate: Rate, currentTime: 0, audioWorklet: { addModule: () => Promise.resolve() } };
  const source = { connect: vi.fn(), disconnect: vi.fn() };
  const out: FakeAudioData[] = [];
  const tap = new MixTap(ctx as never, source as never, (d) => out.push(d as unknown as FakeAudioData), () => {});
  tap.start();
  await new Promise((r) => setTimeout(r, 0));
  // Kept apart from the port: a message already queued when the tap stops still arrives.
  const onmessage = nodes[0].port.onmessage!;
  return { ctx, tap, out, post: (b: ReturnType<typeof batch>) => onmessage({ data: b }) };
}

describe("MixTap", () => {
  it("times the sound from when the graph rendered it, not from when the page got to read it", async () => {
    const { ctx, out, post } = await startedTap();
    // The graph renders its first batch at page time 2.00 s (its frame 0)...
    now = 2000;
    // ...but the page is busy and reads it, and the two after it, 1.5 s later.
    now = 3500;
    ctx.currentTime = 1.5;
    post(batch(0));
    post(batch(Batch));
    post(batch(2 * Batch));
    expect(out.map((d) => d.timestamp)).toEqual([2_000_000, 2_040_000, 2_080_000]);
    // Later batches follow the sample count, however late they are read.
    now = 9000;
    ctx.currentTime = 7;
    post(batch(3 * Batch));
    expect(out[3].timestamp).toBe(2_120_000);
    expect(out[3].init.numberOfFrames).toBe(Batch);
    // Planar: both channels, one after the other.
    expect([out[3].init.data[0], out[3].init.data[Batch]]).toEqual([0.5, -0.5]);
  });

  it("hands nothing on once stopped", async () => {
    const { ctx, tap, out, post } = await startedTap();
    now = 100;
    ctx.currentTime = 0.04;
    post(batch(0));
    tap.stop();
    post(batch(Batch));
    expect(out).toHaveLength(1);
    expect(nodes[0].port.postMessage).toHaveBeenCalledWith("stop");
  });
});
