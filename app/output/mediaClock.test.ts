import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MediaClock, type MediaTimeline } from "./mediaClock";

let nowMs = 0;
const StartMs = 1000;
/** The pictures' own clock begins far from the media clock's. */
const TrackOrigin = 7_000_000;

beforeEach(() => {
  nowMs = StartMs;
  vi.spyOn(performance, "now").mockImplementation(() => nowMs);
});
afterEach(() => {
  vi.restoreAllMocks();
});

interface Placed {
  /** µs since the encoder started: when it was made, when it was read, where it was placed. */
  made: number;
  read: number;
  at: number;
  timestamp: number;
}

/**
 * Reads `seconds` of pictures made every 1/30 s from the encoder's start, each 5 ms after it was made, but
 * the first `firstLateMs` after it was made; those made meanwhile are read in a burst, in order.
 */
function readPictures(timeline: MediaTimeline, seconds: number, firstLateMs: number): Placed[] {
  const placed: Placed[] = [];
  let lastRead = -Infinity;
  for (let k = 0; k < seconds * 30; k++) {
    const made = Math.round((k * 1e6) / 30);
    const read = Math.max(made + (k === 0 ? firstLateMs : 5) * 1000, lastRead + 1000);
    lastRead = read;
    nowMs = StartMs + read / 1000;
    const timestamp = TrackOrigin + made;
    placed.push({ made, read, at: timeline.map(timestamp), timestamp });
  }
  return placed;
}

describe("the pictures' time line", () => {
  it("places a first picture read on time at its arrival and the rest at their own spacing", () => {
    const placed = readPictures(new MediaClock().forPictures(), 3, 5);
    expect(placed.map((p) => p.at - p.made)).toEqual(placed.map(() => 5000));
  });

  it("brings pictures placed ahead by a first one read late back to when they arrived, keeping their order", () => {
    const placed = readPictures(new MediaClock().forPictures(), 8, 500);
    const readOnTime = placed.findIndex((p) => p.read === p.made + 5000);
    for (let k = 1; k < placed.length; k++) {
      const [before, p] = [placed[k - 1], placed[k]];
      // In order, never much faster than they were made, and once read on time never further ahead.
      expect(p.at - before.at).toBeGreaterThanOrEqual(0.9 * (p.made - before.made) - 1);
      if (k > readOnTime) expect(p.at - p.read).toBeLessThanOrEqual(Math.max(0, before.at - before.read));
    }
    expect(placed[readOnTime].at - placed[readOnTime].read).toBeGreaterThan(400_000);
    // Half a second taken back at a tenth of the pictures' pace: on time after five seconds.
    for (const p of placed.slice(6 * 30)) expect(p.at - p.made).toBe(5000);
  });

  it("places a picture again where it placed it before (once read, again once encoded)", () => {
    const timeline = new MediaClock().forPictures();
    const placed = readPictures(timeline, 2, 500);
    nowMs += 1000;
    expect(placed.slice(-20).map((p) => timeline.map(p.timestamp))).toEqual(placed.slice(-20).map((p) => p.at));
  });
});

describe("a wall clock stepped while pictures are read", () => {
  it.each([5000, -5000])("by %i ms, places every picture where it would have been", (stepMs) => {
    const steady = readPictures(new MediaClock().forPictures(), 4, 500);
    nowMs = StartMs;
    // A time sync in the middle of the take.
    vi.spyOn(Date, "now").mockImplementation(() => 1_700_000_000_000 + nowMs + (nowMs >= StartMs + 2000 ? stepMs : 0));
    const stepped = readPictures(new MediaClock().forPictures(), 4, 500);
    expect(stepped).toEqual(steady);
  });
});
