import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GestureTracker, pickGesture, type GestureRecognizerLike, type GestureResult } from "./gestureTracker";

const cat = (categoryName: string, score: number) => ({ categoryName, score, index: 0, displayName: "" });

describe("pickGesture", () => {
  it.each([
    ["two hands: the higher score", [[cat("Thumb_Up", 0.7)], [cat("Victory", 0.9)]], null, "Victory", 0.9],
    ["equal scores: the first hand", [[cat("Thumb_Up", 0.8)], [cat("Victory", 0.8)]], null, "Thumb_Up", 0.8],
    ["a top None adds nothing", [[cat("None", 0.95), cat("Victory", 0.9)], [cat("Open_Palm", 0.4)]], null, "Open_Palm", 0.4],
    ["only the top category counts", [[cat("Open_Palm", 0.3), cat("Victory", 0.6)]], null, "Open_Palm", 0.3],
    ["a hand without categories", [[], [cat("Closed_Fist", 0.5)]], null, "Closed_Fist", 0.5],
    ["a better custom match replaces", [[cat("Thumb_Up", 0.8)]], { name: "custom:a", score: 0.85 }, "custom:a", 0.85],
    ["an equal custom match does not", [[cat("Thumb_Up", 0.8)]], { name: "custom:a", score: 0.8 }, "Thumb_Up", 0.8],
    ["a custom match alone", [[cat("None", 0.9)]], { name: "custom:a", score: 0.3 }, "custom:a", 0.3],
    ["nothing", [], null, null, 0],
  ])("%s", (_label, gestures, custom, name, score) => {
    expect(pickGesture({ gestures }, custom)).toEqual({ name, score });
  });
});

describe("GestureTracker loop", () => {
  let frames: FrameRequestCallback[];
  beforeEach(() => {
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => {
      frames[id - 1] = () => undefined;
    });
  });
  afterEach(() => vi.unstubAllGlobals());
  const runFrame = () => frames[frames.length - 1](0);

  function fakeVideo() {
    const v = { readyState: 0, currentTime: 0 };
    return v as unknown as HTMLVideoElement & { readyState: number; currentTime: number };
  }

  function fakeRecognizer(result = { gestures: [[cat("Thumb_Up", 0.8)]], landmarks: [[{ x: 0, y: 0, z: 0, visibility: 0 }]] }) {
    const times: number[] = [];
    const recognizer: GestureRecognizerLike & { closed: boolean } = {
      closed: false,
      recognizeForVideo: (_v, t) => {
        times.push(t);
        return result;
      },
      close() {
        this.closed = true;
      },
    };
    return { recognizer, times, result };
  }

  it("processes only new frames with data, one result each, with rising clock time stamps", async () => {
    const { recognizer, times, result } = fakeRecognizer();
    const delegates: string[] = [];
    const tracker = new GestureTracker({
      delegate: "CPU",
      createRecognizer: async (d) => {
        delegates.push(d);
        return recognizer;
      },
      matchCustom: () => null,
    });
    const video = fakeVideo();
    const results: GestureResult[] = [];
    await tracker.start(video, (r) => results.push(r));
    expect(delegates).toEqual(["CPU"]);
    expect(frames).toHaveLength(1);
    runFrame(); // no data yet
    video.readyState = 2;
    video.currentTime = 0.5;
    runFrame();
    runFrame(); // time stands still
    video.currentTime = 0.533;
    runFrame();
    expect(results).toHaveLength(2);
    expect(results[0]).toEqual({ name: "Thumb_Up", score: 0.8, landmarks: result.landmarks });
    expect(results[0].landmarks).toBe(result.landmarks);
    expect(times[1]).toBeGreaterThanOrEqual(times[0]);
    expect(tracker.lastVideoTime).toBe(0.533);
    tracker.stop();
    expect(recognizer.closed).toBe(true);
    expect(tracker.recognizer).toBeNull();
    const pending = frames.length;
    video.currentTime = 1;
    runFrame();
    expect(results).toHaveLength(2);
    expect(frames).toHaveLength(pending);
    tracker.stop(); // a second stop is harmless
  });

  it("reports null, 0 and an empty list when no hand is seen", async () => {
    const { recognizer } = fakeRecognizer({ gestures: [], landmarks: [] });
    const seen: unknown[][] = [];
    const tracker = new GestureTracker({
      delegate: "CPU",
      createRecognizer: async () => recognizer,
      matchCustom: (hands) => {
        seen.push(hands);
        return null;
      },
    });
    const video = fakeVideo();
    video.readyState = 4;
    video.currentTime = 1;
    const results: GestureResult[] = [];
    await tracker.start(video, (r) => results.push(r));
    runFrame();
    expect(results).toEqual([{ name: null, score: 0, landmarks: [] }]);
    expect(seen).toEqual([[]]);
  });

  it("rejects with the load error and runs no loop", async () => {
    const tracker = new GestureTracker({ delegate: "CPU", createRecognizer: () => Promise.reject(new Error("no model")) });
    await expect(tracker.start(fakeVideo(), vi.fn())).rejects.toThrow("no model");
    expect(frames).toHaveLength(0);
  });

  it("lets an error inside the step end the loop", async () => {
    const { recognizer } = fakeRecognizer();
    const tracker = new GestureTracker({ delegate: "CPU", createRecognizer: async () => recognizer, matchCustom: () => null });
    const video = fakeVideo();
    video.readyState = 2;
    video.currentTime = 1;
    await tracker.start(video, () => {
      throw new Error("handler broke");
    });
    expect(() => runFrame()).toThrow("handler broke");
    expect(frames).toHaveLength(1);
  });

  it("closes a recogniser whose load ends after stop and starts no loop", async () => {
    const { recognizer } = fakeRecognizer();
    let finish!: (r: GestureRecognizerLike) => void;
    const tracker = new GestureTracker({ delegate: "CPU", createRecognizer: () => new Promise((r) => (finish = r)) });
    const started = tracker.start(fakeVideo(), vi.fn());
    tracker.stop();
    finish(recognizer);
    await started;
    expect(recognizer.closed).toBe(true);
    expect(tracker.recognizer).toBeNull();
    expect(frames).toHaveLength(0);
  });
});
