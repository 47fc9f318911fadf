import { describe, expect, it } from "vitest";
import { TrackerPace, paceFloors, type PaceLook } from "./trackerPace";

/** One second in which the stage showed `shown` of 30 camera frames and the trackers gave these results. */
const second = (shown: number, face = 9, gesture = 5): PaceLook => ({ shown, delivered: 30, seconds: 1, faceResults: face, gestureResults: gesture });

/** Runs the looks and answers each cap after them, as results a second. */
function run(looks: PaceLook[], floors?: { face: number; gesture: number }, pace = new TrackerPace()) {
  const caps: [number, number][] = [];
  for (const look of looks) {
    pace.judge(look, floors);
    caps.push([pace.face, pace.gesture]);
  }
  return caps;
}

describe("TrackerPace", () => {
  it.each([
    {
      road: "a stage that keeps up leaves both trackers every new frame",
      looks: [second(30), second(29), second(30, 30, 16)],
      caps: [[Infinity, Infinity], [Infinity, Infinity], [Infinity, Infinity]],
    },
    {
      road: "a short stage slows the face tracker first, from the rate it gives, down to 4",
      looks: [second(10), second(10, 6), second(10, 5), second(10, 4)],
      caps: [[8, Infinity], [5, Infinity], [4, Infinity], [4, 5]],
    },
    {
      road: "then the gesture tracker, not under 5; and no further",
      looks: [second(10, 9, 12), second(10), second(10), second(10), second(10, 4, 10), second(10, 4, 6), second(10, 4, 5), second(10, 4, 5)],
      caps: [[8, Infinity], [6, Infinity], [5, Infinity], [4, Infinity], [4, 8], [4, 5], [4, 5], [4, 5]],
    },
    {
      road: "a stage missing a few frames (between behind and room) changes nothing",
      looks: [second(10), second(28), second(28)],
      caps: [[8, Infinity], [8, Infinity], [8, Infinity]],
    },
    {
      road: "room again: the gesture tracker comes back first, then the face tracker, to every frame",
      looks: [second(10, 9, 12), second(10), second(10), second(10), second(10, 4, 10), second(30), second(30), second(30), second(30), second(30), second(30), second(30), second(30), second(30), second(30)],
      caps: [[8, Infinity], [6, Infinity], [5, Infinity], [4, Infinity], [4, 8], [4, 10], [4, 12], [4, 15], [4, 20], [4, Infinity], [5, Infinity], [6, Infinity], [8, Infinity], [10, Infinity], [12, Infinity]],
    },
    {
      road: "with no face key the face tracker gives nothing and the gesture tracker gives way",
      looks: [second(10, 0, 12), second(10, 0, 10)],
      caps: [[Infinity, 10], [Infinity, 8]],
    },
    {
      road: "a camera that sends next to nothing says nothing of the stage",
      looks: [{ shown: 0, delivered: 2, seconds: 1, faceResults: 9, gestureResults: 5 }, { shown: 0, delivered: 0, seconds: 1, faceResults: 0, gestureResults: 0 }],
      caps: [[Infinity, Infinity], [Infinity, Infinity]],
    },
  ])("$road", ({ looks, caps }) => {
    expect(run(looks)).toEqual(caps);
  });

  it("keeps a long hold within a second and a half: the deck's longest hold raises the floor", () => {
    const keys = [
      { enabled: true, trigger: { kind: "gesture", holdFrames: 12 } },
      { enabled: true, trigger: { kind: "combo", holdFrames: 3 } },
      { enabled: false, trigger: { kind: "gesture", holdFrames: 60 } },
      { enabled: true, trigger: { kind: "face", holdFrames: 3 } },
      { enabled: true, trigger: { kind: "hotkey" } },
    ];
    const floors = paceFloors(keys);
    expect(floors).toEqual({ face: 4, gesture: 8 });
    const pace = new TrackerPace();
    const caps = run([second(10, 9, 12), second(10), second(10), second(10), second(10, 4, 10), second(10, 4, 8), second(10, 4, 8)], floors, pace);
    expect(caps.at(-1)).toEqual([4, 8]);
    // A hold of 12 frames at 8 a second takes 1.5 s.
    expect(12 / pace.gesture).toBeLessThanOrEqual(1.5);
    // A key edited to a longer hold lifts the cap at the next look, whatever the stage does.
    pace.judge(second(10), paceFloors([{ enabled: true, trigger: { kind: "gesture", holdFrames: 18 } }]));
    expect(pace.gesture).toBe(12);
  });

  it("turns a cap into the least gap between frames", () => {
    expect([Infinity, 5, 4].map(TrackerPace.gapMs)).toEqual([0, 200, 250]);
  });
});
