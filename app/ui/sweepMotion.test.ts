import { describe, expect, it } from "vitest";
import { SweepMotion, type FrameClock } from "./sweepMotion";

/** Display frames run by hand, at the times the test sets. */
function manualFrames() {
  let now = 0;
  let pending: (() => void) | null = null;
  const clock: FrameClock = {
    request: (step) => ((pending = step), 1),
    cancel: () => (pending = null),
    now: () => now,
  };
  return {
    clock,
    frameAt(ms: number) {
      now = ms;
      const step = pending;
      pending = null;
      step?.();
    },
    get waiting() {
      return pending !== null;
    },
  };
}

const shown = (el: HTMLElement) => el.style.getPropertyValue("--time-left");

describe("the cooldown sweep's motion", () => {
  it("shows the first value at once, then moves linearly to each new one over 400 ms and rests there", () => {
    const frames = manualFrames();
    const el = document.createElement("span");
    const motion = new SweepMotion(frames.clock);
    motion.start(el, 100);
    expect(shown(el)).toBe("100%");
    motion.moveTo(80);
    expect(shown(el)).toBe("100%");
    frames.frameAt(100);
    expect(shown(el)).toBe("95%");
    frames.frameAt(200);
    expect(shown(el)).toBe("90%");
    frames.frameAt(400);
    expect(shown(el)).toBe("80%");
    expect(frames.waiting).toBe(false);
  });

  it("a new value midway starts from where the sweep is, and stop leaves the element alone", () => {
    const frames = manualFrames();
    const el = document.createElement("span");
    const motion = new SweepMotion(frames.clock);
    motion.start(el, 60);
    motion.moveTo(40);
    frames.frameAt(200); // halfway: 50
    motion.moveTo(10); // from 50 at 200 ms
    frames.frameAt(400);
    expect(shown(el)).toBe("30%");
    motion.stop();
    expect(frames.waiting).toBe(false);
    frames.frameAt(600);
    expect(shown(el)).toBe("30%");
  });
});
