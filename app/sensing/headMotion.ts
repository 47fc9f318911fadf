// Turns the recent track of one face point into the head movements "nod" and "shake".
import type { HeadMovement } from "../engine/types";

export const MotionWindowMs = 1000;
export const MinMotionAmplitude = 0.025;
export const MotionDeadBand = 0.004;
export const MinReversals = 2;
export const AxisDominance = 1.5;
export const MotionSuppressMs = 800;

export type { HeadMovement };

export interface MotionSample {
  v: number;
  t: number;
}

export interface MotionStats {
  amplitude: number;
  reversals: number;
}

export function analyseMotion(samples: readonly MotionSample[]): MotionStats {
  if (samples.length < 4) return { amplitude: 0, reversals: 0 };
  let min = Infinity;
  let max = -Infinity;
  for (const s of samples) {
    if (s.v < min) min = s.v;
    if (s.v > max) max = s.v;
  }
  let reversals = 0;
  let direction = 0;
  for (let i = 1; i < samples.length; i++) {
    const step = samples[i].v - samples[i - 1].v;
    // Each step is measured from its own previous sample, so small steps never add up.
    if (Math.abs(step) < MotionDeadBand) continue;
    const d = Math.sign(step);
    if (direction !== 0 && d !== direction) reversals++;
    direction = d;
  }
  return { amplitude: max - min, reversals };
}

function moves(axis: MotionStats, other: MotionStats): boolean {
  return axis.reversals >= MinReversals && axis.amplitude > MinMotionAmplitude && axis.amplitude > AxisDominance * other.amplitude;
}

export class HeadMotionDetector {
  xs: MotionSample[] = [];
  ys: MotionSample[] = [];
  suppressedUntil = 0;

  add(x: number, y: number, t: number): HeadMovement | null {
    this.xs.push({ v: x, t });
    this.ys.push({ v: y, t });
    this.xs = this.xs.filter((s) => t - s.t <= MotionWindowMs);
    this.ys = this.ys.filter((s) => t - s.t <= MotionWindowMs);
    // The samples stay while suppressed, so a movement that carries on is seen once the pause ends.
    if (t < this.suppressedUntil) return null;
    const horizontal = analyseMotion(this.xs);
    const vertical = analyseMotion(this.ys);
    if (moves(vertical, horizontal)) {
      this.reset(t);
      return "nod";
    }
    if (moves(horizontal, vertical)) {
      this.reset(t);
      return "shake";
    }
    return null;
  }

  reset(t: number): void {
    this.xs = [];
    this.ys = [];
    this.suppressedUntil = t + MotionSuppressMs;
  }
}
