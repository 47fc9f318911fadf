// Compares the hands of a camera frame with the user's recorded poses.
import { customGestureName } from "../engine/catalog";
import type { HandPoint } from "../engine/types";
import { loadCustomGestures, type CustomGesture, type HandVector } from "./customGestures";

/** Pose distance at which a score falls to 0. */
export const MatchDistanceScale = 0.45;
/** Lowest score that counts as a match. */
export const MinCustomScore = 0.3;

/** Smallest spread a hand may have; below it every point sits on one spot. */
const MinSpread = 0.0001;
const HandPoints = 21;

export interface CustomMatch {
  name: string;
  score: number;
}

/** The hand's points relative to the wrist, divided by the largest distance from it; none for unusable hands. */
export function normaliseHand(points: readonly HandPoint[]): HandVector | null {
  if (!points || points.length < HandPoints) return null;
  const ox = points[0].x;
  const oy = points[0].y;
  let spread = 0;
  for (const p of points) spread = Math.max(spread, Math.hypot(p.x - ox, p.y - oy));
  if (!(spread >= MinSpread)) return null;
  const out: number[] = new Array(points.length * 2);
  for (let i = 0; i < points.length; i++) {
    out[2 * i] = (points[i].x - ox) / spread;
    out[2 * i + 1] = (points[i].y - oy) / spread;
  }
  return out;
}

/** Element-wise mean of a non-empty list of vectors. */
export function averageSamples(vectors: readonly HandVector[]): HandVector {
  if (vectors.length === 0) throw new Error("averageSamples needs at least one vector");
  const n = vectors[0].length;
  const sum: number[] = new Array(n).fill(0);
  for (const v of vectors) for (let i = 0; i < n; i++) sum[i] += v[i] ?? 0;
  return sum.map((s) => s / vectors.length);
}

/** Mean distance between corresponding points, in units of the hand's spread. */
export function poseDistance(a: HandVector, b: HandVector): number {
  const points = Math.floor(a.length / 2);
  if (points === 0) return 0;
  let total = 0;
  for (let i = 0; i < points; i++) {
    const dx = a[2 * i] - (b[2 * i] ?? 0);
    const dy = a[2 * i + 1] - (b[2 * i + 1] ?? 0);
    total += Math.sqrt(dx * dx + dy * dy);
  }
  return total / points;
}

/** The pose mirrored about the vertical line through the wrist, so one hand's pose matches the other hand. */
export function mirrorPose(v: HandVector): HandVector {
  return v.map((value, i) => (i % 2 === 0 ? -value : value));
}

/**
 * The best stored pose over all hands, or none below MinCustomScore. Ties keep the earlier hand, then the
 * earlier pose, then the earlier sample.
 */
export function matchCustomGesture(
  hands: readonly (readonly HandPoint[])[],
  gestures: readonly CustomGesture[] = loadCustomGestures(),
): CustomMatch | null {
  if (gestures.length === 0 || !hands || hands.length === 0) return null;
  let best: CustomMatch | null = null;
  for (const hand of hands) {
    const vector = normaliseHand(hand);
    if (!vector) continue;
    const mirrored = mirrorPose(vector);
    for (const gesture of gestures) {
      const samples = Array.isArray(gesture?.samples) ? gesture.samples : [];
      for (const sample of samples) {
        const distance = Math.min(poseDistance(sample, vector), poseDistance(sample, mirrored));
        const score = Math.max(0, 1 - distance / MatchDistanceScale);
        if (best === null || score > best.score) best = { name: customGestureName(gesture.id), score };
      }
    }
  }
  return best !== null && best.score >= MinCustomScore ? best : null;
}
