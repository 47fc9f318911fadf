import { describe, expect, it } from "vitest";
import { StagePacer } from "./stagePacer";

describe("StagePacer", () => {
  it("judges the stage by what changed since its last look, and holds the trackers to the caps", () => {
    let clock = 0;
    const pacer = new StagePacer(() => clock);
    const stage = { keepUp: { shown: 100, delivered: 100 } };
    const gesture = { minGapMs: 0, results: 50 };
    const face = { minGapMs: 0, results: 80 };
    const keys = [{ enabled: true, trigger: { kind: "gesture", holdFrames: 5 } }];
    const second = (shown: number, delivered: number, faceResults: number, gestureResults: number) => {
      clock += 1000;
      stage.keepUp = { shown: stage.keepUp.shown + shown, delivered: stage.keepUp.delivered + delivered };
      face.results += faceResults;
      gesture.results += gestureResults;
      pacer.look(stage, gesture, face, keys);
      return [face.minGapMs, gesture.minGapMs];
    };
    // The first look only takes its bearings: the counts since the start say nothing of now.
    pacer.look(stage, gesture, face, keys);
    expect([face.minGapMs, gesture.minGapMs]).toEqual([0, 0]);
    expect(second(10, 30, 9, 5)).toEqual([125, 0]);
    // Room again: back up a step.
    expect(second(30, 30, 8, 5)).toEqual([100, 0]);
    // A tracker restarted counts from nought: that look only takes new bearings, the next one judges.
    face.results = 0;
    expect(second(10, 30, 4, 5)).toEqual([100, 0]);
    expect(second(10, 30, 4, 5)).toEqual([250, 0]);
    // A compositor that counts nothing leaves the trackers as they are.
    pacer.look({}, gesture, face, keys);
    expect([face.minGapMs, gesture.minGapMs]).toEqual([250, 0]);
  });
});
