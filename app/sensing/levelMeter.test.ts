import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LevelMeter, levelDb } from "./levelMeter";

const filled = (v: number) => new Float32Array(2048).fill(v);

describe("levelDb", () => {
  const sine = new Float32Array(2048).map((_, i) => Math.sin((2 * Math.PI * i * 16) / 2048));
  it.each([
    ["silence", filled(0), -100],
    ["all 0.1", filled(0.1), -20],
    ["all -0.1", filled(-0.1), -20],
    ["full scale", filled(1), 0],
    ["full scale negative", filled(-1), 0],
    ["a full-scale sine", sine, -3.0103],
    ["an RMS of 0.000001 (raised from -120)", filled(0.000001), -100],
    ["beyond full scale", filled(2), 6.0206],
  ])("%s reads %d dBFS", (_name, samples, db) => {
    expect(levelDb(samples)).toBeCloseTo(db, 3);
  });
});

// A stand-in analyser whose samples the test sets.
function fakeContext(samples: { value: Float32Array }) {
  const connections: [string, unknown][] = [];
  const analyser = {
    fftSize: 0,
    disconnect: vi.fn(),
    getFloatTimeDomainData: vi.fn((buf: Float32Array) => buf.set(samples.value)),
  };
  const ctx = { createAnalyser: vi.fn(() => analyser) } as unknown as BaseAudioContext;
  const source = (name: string) =>
    ({
      connect: vi.fn((to: unknown) => connections.push([name, to])),
      disconnect: vi.fn(),
    }) as unknown as AudioNode;
  return { ctx, analyser, source, connections };
}

describe("LevelMeter", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reads the analyser's 2048 samples every 100 ms into one reused buffer", () => {
    const samples = { value: filled(0) };
    const f = fakeContext(samples);
    const levels: number[] = [];
    const meter = new LevelMeter();
    meter.start(f.ctx, f.source("placeholder"), (db) => levels.push(db));
    expect(f.analyser.fftSize).toBe(2048);
    vi.advanceTimersByTime(250);
    expect(levels).toEqual([-100, -100]);
    samples.value = filled(0.1);
    vi.advanceTimersByTime(100);
    expect(levels[2]).toBeCloseTo(-20, 6);
    const bufs = new Set(f.analyser.getFloatTimeDomainData.mock.calls.map((c) => c[0]));
    expect(bufs.size).toBe(1);
    expect([...bufs][0]).toHaveLength(2048);
    meter.stop();
  });

  it("adds attached sources as further inputs; attach before start does nothing", () => {
    const f = fakeContext({ value: filled(0) });
    const meter = new LevelMeter();
    const early = f.source("early");
    meter.attach(early);
    expect(early.connect).not.toHaveBeenCalled();
    meter.start(f.ctx, f.source("placeholder"), () => {});
    meter.attach(f.source("mic"));
    expect(f.connections).toEqual([
      ["placeholder", f.analyser],
      ["mic", f.analyser],
    ]);
    meter.stop();
  });

  it("calls nothing after stop and cuts the analyser loose", () => {
    const f = fakeContext({ value: filled(0.5) });
    const onLevel = vi.fn();
    const meter = new LevelMeter();
    const mic = f.source("mic");
    meter.start(f.ctx, mic, onLevel);
    vi.advanceTimersByTime(100);
    meter.stop();
    vi.advanceTimersByTime(1000);
    expect(onLevel).toHaveBeenCalledTimes(1);
    expect(meter.analyser).toBeNull();
    expect(f.analyser.disconnect).toHaveBeenCalled();
    expect(mic.disconnect).toHaveBeenCalledWith(f.analyser);
    meter.attach(f.source("late"));
    expect(f.connections).toHaveLength(1);
  });
});
