import { afterEach, describe, expect, it, vi } from "vitest";
import { AnimatedImage } from "./animatedImage";

const bmp = (id: number) => ({ id, width: 8, height: 8, close: vi.fn() }) as unknown as ImageBitmap & { id: number };

function player(durations: number[]) {
  return new AnimatedImage(durations.map((durMs, i) => ({ bmp: bmp(i), durMs })));
}
const idAt = (p: AnimatedImage, t: number) => (p.frameAt(t) as unknown as { id: number }).id;

describe("frameAt", () => {
  const gif = player([100, 50, 200]);
  it.each([
    [0, 0],
    [99, 0],
    [100, 1],
    [120, 1],
    [149.9, 1],
    [150, 2],
    [349, 2],
    [350, 0],
    [449, 0],
    [500, 2],
    [35_000 + 120, 1],
  ])("at %d ms shows frame %d of the 100/50/200 ms picture", (t, frame) => {
    expect(idAt(gif, t)).toBe(frame);
  });

  it("shows the first frame of a one-frame or zero-length picture", () => {
    expect(idAt(player([100]), 12345)).toBe(0);
    expect(idAt(player([0, 0]), 50)).toBe(0);
  });

  it("falls back to the last frame when fractional durations do not add up", () => {
    const p = player([0.1, 0.2, 0.3]);
    // The sum is 0.6000000000000001, so 0.6 is inside the loop but the walk subtracts down to exactly 0.3.
    expect(idAt(p, 0.6)).toBe(2);
  });
});

interface FakeFrame {
  duration: number | null;
  closed: boolean;
}

function installDecoder(opts: { durations: (number | null)[]; noTrack?: boolean; failAt?: number }) {
  const frames: FakeFrame[] = [];
  const closes: string[] = [];
  class FakeDecoder {
    tracks = {
      ready: Promise.resolve(),
      selectedTrack: opts.noTrack ? null : { frameCount: opts.durations.length },
    };
    completed = Promise.resolve();
    constructor(public init: { type: string }) {}
    async decode({ frameIndex }: { frameIndex: number }) {
      if (frameIndex === opts.failAt) throw new Error("bad frame");
      const f: FakeFrame = { duration: opts.durations[frameIndex], closed: false };
      frames.push(f);
      return { image: { get duration() { return f.duration; }, close: () => (f.closed = true) } };
    }
    close() {
      closes.push(this.init.type);
    }
  }
  vi.stubGlobal("ImageDecoder", FakeDecoder);
  vi.stubGlobal("fetch", vi.fn(async () => new Response(new Uint8Array([1, 2, 3]))));
  const bitmaps: ReturnType<typeof bmp>[] = [];
  vi.stubGlobal("createImageBitmap", vi.fn(async () => {
    const b = bmp(bitmaps.length);
    bitmaps.push(b);
    return b;
  }));
  return { frames, closes, bitmaps };
}

describe("AnimatedImage.load", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("decodes every frame with its duration in ms, 0 or none reading 100 ms", async () => {
    const env = installDecoder({ durations: [100_000, 0, null, 33_333] });
    const p = await AnimatedImage.load("/media/a.gif", "image/gif");
    expect(p?.frames.map((f) => f.durMs)).toEqual([100, 100, 100, 33.333]);
    expect(p?.totalMs).toBeCloseTo(333.333, 9);
    expect(env.frames.every((f) => f.closed)).toBe(true);
    expect(env.closes).toEqual(["image/gif"]);
  });

  it.each([
    ["no decoder", () => vi.stubGlobal("ImageDecoder", undefined)],
    ["no selected track", () => installDecoder({ durations: [1000], noTrack: true })],
    ["no frames", () => installDecoder({ durations: [] })],
    ["a failing frame", () => installDecoder({ durations: [1000, 1000], failAt: 1 })],
    ["a failing fetch", () => {
      installDecoder({ durations: [1000] });
      vi.stubGlobal("fetch", vi.fn(async () => { throw new TypeError("network"); }));
    }],
  ])("gives none with %s", async (_name, setup) => {
    setup();
    expect(await AnimatedImage.load("/media/a.webp", "image/webp")).toBeNull();
  });

  it("releases the bitmaps already made when a later frame fails", async () => {
    const env = installDecoder({ durations: [1000, 1000, 1000], failAt: 2 });
    expect(await AnimatedImage.load("/media/a.gif", "image/gif")).toBeNull();
    expect(env.bitmaps).toHaveLength(2);
    for (const b of env.bitmaps) expect(b.close).toHaveBeenCalled();
    expect(env.closes).toHaveLength(1);
  });
});
