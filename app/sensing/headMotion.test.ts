import { describe, expect, it } from "vitest";
import { HeadMotionDetector, analyseMotion, type MotionSample } from "./headMotion";

const samples = (...values: number[]): MotionSample[] => values.map((v, i) => ({ v, t: i * 100 }));

/** Feeds (x, y) pairs 100 ms apart from t0 and collects every answer. */
function feed(d: HeadMotionDetector, points: [number, number][], t0 = 0, step = 100) {
  return points.map(([x, y], i) => d.add(x, y, t0 + i * step));
}

describe("analyseMotion", () => {
  it.each([
    ["three samples, however large", [0, 1, 0], 0, 0],
    ["a down-up-down path", [0.5, 0.53, 0.5, 0.53], 0.030000000000000027, 2],
    ["steps of 0.003 alternating", [0.5, 0.503, 0.5, 0.503, 0.5], 0.0030000000000000027, 0],
    ["small steps that never add up", [0.5, 0.503, 0.506, 0.509, 0.512, 0.5], 0.01200000000000001, 0],
    ["a small step between two legs", [0.5, 0.52, 0.518, 0.5], 0.020000000000000018, 1],
    ["steps of exactly the dead band count", [0, 0.004, 0, 0.004], 0.004, 2],
  ])("%s", (_label, values, amplitude, reversals) => {
    expect(analyseMotion(samples(...values))).toEqual({ amplitude, reversals });
  });
});

describe("HeadMotionDetector", () => {
  it.each([
    ["a nod of 0.03 with the head still sideways", [[0.5, 0.5], [0.5, 0.53], [0.5, 0.5], [0.5, 0.53]], "nod"],
    ["a shake of 0.03 with the head still vertically", [[0.5, 0.5], [0.53, 0.5], [0.5, 0.5], [0.53, 0.5]], "shake"],
    ["a vertical path of only 0.02", [[0.5, 0.5], [0.5, 0.52], [0.5, 0.5], [0.5, 0.52]], null],
    ["exactly 0.025 of travel", [[0, 0], [0, 0.025], [0, 0], [0, 0.025]], null],
    ["0.03 vertical against 0.025 sideways", [[0.5, 0.5], [0.525, 0.53], [0.5, 0.5], [0.525, 0.53]], null],
  ] as [string, [number, number][], string | null][])("%s gives %s", (_label, points, expected) => {
    const answers = feed(new HeadMotionDetector(), points);
    expect(answers.slice(0, -1)).toEqual([null, null, null]);
    expect(answers.at(-1)).toBe(expected);
  });

  it("suppresses for 800 ms after a detection and keeps the samples meanwhile", () => {
    const d = new HeadMotionDetector();
    expect(feed(d, [[0.5, 0.5], [0.5, 0.53], [0.5, 0.5], [0.5, 0.53]]).at(-1)).toBe("nod");
    expect(d.suppressedUntil).toBe(300 + 800);
    expect(d.ys).toEqual([]);
    // Nodding on: four samples inside the suppression, the fifth at 1100 sees all of them.
    expect(feed(d, [[0.5, 0.5], [0.5, 0.53], [0.5, 0.5], [0.5, 0.53]], 400, 150)).toEqual([null, null, null, null]);
    expect(d.ys).toHaveLength(4);
    expect(d.add(0.5, 0.5, 1100)).toBe("nod");
  });

  it("keeps a sample 1000 ms old and drops one 1001 ms old", () => {
    const kept = new HeadMotionDetector();
    kept.add(0.5, 0.5, 0);
    kept.add(0.5, 0.5, 1000);
    expect(kept.ys.map((s) => s.t)).toEqual([0, 1000]);
    const dropped = new HeadMotionDetector();
    dropped.add(0.5, 0.5, 0);
    dropped.add(0.5, 0.5, 1001);
    expect(dropped.ys.map((s) => s.t)).toEqual([1001]);
  });

  it("needs all four samples of a nod within the window", () => {
    const d = new HeadMotionDetector();
    // The first sample leaves the window when the fourth arrives 1001 ms later.
    expect(feed(d, [[0.5, 0.5], [0.5, 0.53], [0.5, 0.5], [0.5, 0.53]], 0, 1001 / 3).at(-1)).toBeNull();
  });
});
