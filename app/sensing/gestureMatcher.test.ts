import { describe, expect, it } from "vitest";
import type { CustomGesture } from "./customGestures";
import {
  MatchDistanceScale,
  averageSamples,
  matchCustomGesture,
  mirrorPose,
  normaliseHand,
  poseDistance,
} from "./gestureMatcher";
import type { HandPoint } from "../engine/types";

// A made-up but asymmetric hand: wrist at the origin, fingers fanning up and to the right.
function hand(ox = 0.4, oy = 0.6, scale = 0.2): HandPoint[] {
  const pts: HandPoint[] = [{ x: ox, y: oy }];
  for (let i = 1; i < 21; i++) {
    const finger = Math.floor((i - 1) / 4);
    const joint = ((i - 1) % 4) + 1;
    pts.push({ x: ox + scale * (0.15 * finger + 0.05 * joint), y: oy - scale * (0.2 * joint + 0.03 * finger) });
  }
  return pts;
}

/** A vector whose every point sits `d` to the right of `v`'s point, except point 0 which stays. */
function shifted(v: number[], d: number): number[] {
  return v.map((value, i) => (i % 2 === 0 ? value + d : value));
}

const zeroVector = new Array(42).fill(0);
const pose = (id: string, ...samples: number[][]): CustomGesture => ({ id, name: id, samples });

describe("normaliseHand", () => {
  it("gives 42 numbers with the wrist at 0 and the largest spread 1", () => {
    const v = normaliseHand(hand())!;
    expect(v).toHaveLength(42);
    expect(v[0]).toBe(0);
    expect(v[1]).toBe(0);
    let spread = 0;
    for (let i = 0; i < 21; i++) spread = Math.max(spread, Math.hypot(v[2 * i], v[2 * i + 1]));
    expect(spread).toBeCloseTo(1, 12);
  });

  it.each([
    ["shifted", hand(0.1, 0.2)],
    ["scaled about the wrist", hand(0.4, 0.6, 0.05)],
    ["shifted and scaled", hand(0.7, 0.9, 0.6)],
  ])("is unchanged when the hand is %s", (_label, moved) => {
    const base = normaliseHand(hand())!;
    const other = normaliseHand(moved)!;
    other.forEach((value, i) => expect(value).toBeCloseTo(base[i], 12));
  });

  it("changes when the hand is rotated", () => {
    const rotated = hand().map((p) => ({ x: 0.4 + (p.y - 0.6), y: 0.6 - (p.x - 0.4) }));
    expect(poseDistance(normaliseHand(hand())!, normaliseHand(rotated)!)).toBeGreaterThan(0.5);
  });

  it.each([
    ["20 points", hand().slice(0, 20)],
    ["all points within 0.0001 of the wrist", hand(0.5, 0.5, 0.00005)],
    ["no points", []],
  ])("gives none for %s", (_label, points) => {
    expect(normaliseHand(points)).toBeNull();
  });
});

describe("averageSamples, poseDistance and mirrorPose", () => {
  it("averages element-wise", () => {
    expect(averageSamples([[1, 2, 3], [3, 4, 5]])).toEqual([2, 3, 4]);
  });

  it("measures the mean point distance over the first vector's points", () => {
    // Point 0 moves 0, every other point 0.21: (20 × 0.21) / 21 = 0.2.
    const a = normaliseHand(hand())!;
    const b = a.map((value, i) => (i >= 2 && i % 2 === 0 ? value + 0.21 : value));
    expect(poseDistance(a, a)).toBe(0);
    expect(poseDistance(a, b)).toBeCloseTo(0.2, 12);
  });

  it("negates every x and keeps every y", () => {
    expect(mirrorPose([1, 2, -3, 4])).toEqual([-1, 2, 3, 4]);
  });
});

describe("matchCustomGesture", () => {
  const base = normaliseHand(hand())!;

  it("scores 1 for the stored pose and for its mirror image", () => {
    const mirroredHand = hand().map((p) => ({ x: 0.4 - (p.x - 0.4), y: p.y }));
    const gestures = [pose("a", base)];
    expect(matchCustomGesture([hand()], gestures)).toEqual({ name: "custom:a", score: 1 });
    const m = matchCustomGesture([mirroredHand], gestures)!;
    expect(m.name).toBe("custom:a");
    expect(m.score).toBeCloseTo(1, 12);
  });

  // A stored sample that is the hand's vector moved by d everywhere (point 0 included): distance exactly d.
  it.each([
    [0, 1, true],
    [0.3, 1 / 3, true],
    [0.36, 0.2, false],
    [0.45, 0, false],
    [0.9, 0, false],
  ])("a mean point distance of %s scores %s (reported: %s)", (d, score, reported) => {
    const sample = base.map((value, i) => (i % 2 === 0 ? value + d : value));
    const m = matchCustomGesture([hand()], [pose("a", sample)]);
    if (reported) {
      expect(m?.name).toBe("custom:a");
      expect(m!.score).toBeCloseTo(score, 9);
    } else {
      expect(m).toBeNull();
    }
    expect(Math.max(0, 1 - d / MatchDistanceScale)).toBeCloseTo(score, 9);
  });

  it("keeps the earlier pose, the earlier sample and the earlier hand on equal scores", () => {
    const near = shifted(base, 0.1);
    expect(matchCustomGesture([hand()], [pose("first", near), pose("second", near)])!.name).toBe("custom:first");
    expect(matchCustomGesture([hand()], [pose("p", near, near)])!.name).toBe("custom:p");
    // Two hands, each matching its own pose equally well: the first hand's candidate wins.
    const other = hand().map((p, i) => (i === 0 ? p : { x: p.x, y: p.y - 0.05 }));
    const otherVector = normaliseHand(other)!;
    const gestures = [pose("forOther", shifted(otherVector, 0.1)), pose("forFirst", near)];
    expect(matchCustomGesture([hand(), other], gestures)!.name).toBe("custom:forFirst");
    expect(matchCustomGesture([other, hand()], gestures)!.name).toBe("custom:forOther");
  });

  it("lets a strictly better later candidate win", () => {
    const m = matchCustomGesture([hand()], [pose("far", shifted(base, 0.2)), pose("near", shifted(base, 0.05))]);
    expect(m!.name).toBe("custom:near");
  });

  it("skips unusable hands and answers none without poses or hands", () => {
    const gestures = [pose("a", base)];
    expect(matchCustomGesture([hand().slice(0, 10), hand()], gestures)).toEqual({ name: "custom:a", score: 1 });
    expect(matchCustomGesture([], gestures)).toBeNull();
    expect(matchCustomGesture([hand()], [])).toBeNull();
    expect(matchCustomGesture([hand(0.5, 0.5, 0)], [pose("zero", zeroVector)])).toBeNull();
  });
});
