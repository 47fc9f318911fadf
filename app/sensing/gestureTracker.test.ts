import { afterEach, describe, expect, it, vi } from "vitest";
import { GestureTracker, pickGesture, type GestureResult } from "./gestureTracker";
import type { GestureOutput } from "./visionProtocol";
import { FakeWorker, visionStage } from "./visionTestDoubles";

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

describe("GestureTracker and its worker", () => {
  afterEach(() => vi.unstubAllGlobals());

  const hand = [{ x: 0.1, y: 0.2, z: 0, visibility: 0 }];
  const thumb: GestureOutput = { gestures: [[cat("Thumb_Up", 0.8)]], landmarks: [hand] };

  function setup(worker = new FakeWorker<GestureOutput>()) {
    const stage = visionStage();
    const spawned: FakeWorker<GestureOutput>[] = [];
    const tracker = new GestureTracker({
      delegate: "CPU",
      fetchFile: stage.fetchFile,
      spawnWorker: () => (spawned.push(worker), worker),
      matchCustom: () => null,
    });
    return { ...stage, tracker, worker, spawned };
  }

  it("hands over the runtime and model, sends only new frames with data, one at a time, and reports each answer", async () => {
    const { tracker, worker, video, frames, runFrame, fetchFile } = setup();
    const results: GestureResult[] = [];
    await tracker.start(video, (r) => results.push(r));
    const load = worker.posted[0];
    expect(load.message).toMatchObject({ type: "load", delegate: "CPU" });
    expect(fetchFile.mock.calls.map(([p]) => p).sort()).toEqual([
      "/models/gesture_recognizer.task",
      "/models/wasm/vision_wasm_module_internal.js",
      "/models/wasm/vision_wasm_module_internal.wasm",
    ]);
    // The loader and model travel, they are not copied; the binary arrives compiled.
    expect(load.message.type === "load" && load.message.wasm).toBeInstanceOf(WebAssembly.Module);
    expect(load.transfer).toHaveLength(2);
    expect(frames).toHaveLength(1);

    runFrame(); // no data yet
    video.readyState = 2;
    video.currentTime = 0.5;
    runFrame();
    runFrame(); // the time stands still
    video.currentTime = 0.533;
    runFrame(); // new, but the worker is still busy: skipped, not queued
    expect(worker.frames()).toHaveLength(1);
    expect(worker.posted.at(-1)!.transfer).toEqual([worker.frames()[0].frame]);

    worker.answer(thumb);
    expect(results).toEqual([{ name: "Thumb_Up", score: 0.8, landmarks: [hand] }]);
    // The answer lets the newest frame go at once.
    expect(worker.frames()).toHaveLength(2);
    expect(tracker.lastVideoTime).toBe(0.533);
    const [first, second] = worker.frames();
    expect(second.timestamp).toBeGreaterThanOrEqual(first.timestamp);

    tracker.stop();
    expect(worker.terminated).toBe(true);
    worker.answer(thumb);
    expect(results).toHaveLength(1);
    const pending = frames.length;
    video.currentTime = 1;
    runFrame();
    expect(frames).toHaveLength(pending);
    tracker.stop(); // a second stop is harmless
  });

  it("held to a gap, leaves new frames until it has passed and then sends the newest; counts the answers", async () => {
    const { tracker, worker, video, runFrame } = setup();
    let clock = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    tracker.minGapMs = 200; // set before the start: the worker it starts is held too
    await tracker.start(video, vi.fn());
    video.readyState = 2;
    const step = (time: number, ms: number) => {
      video.currentTime = time;
      clock += ms;
      runFrame();
    };
    step(0.1, 0);
    worker.answer(thumb);
    step(0.133, 33); // new, the worker free, but too soon
    step(0.166, 33);
    expect(worker.frames().map((f) => f.timestamp)).toEqual([1000]);
    expect(tracker.lastVideoTime).toBe(0.1);
    step(0.3, 134); // 200 ms after the last: the newest frame goes
    expect(worker.frames().map((f) => f.timestamp)).toEqual([1000, 1200]);
    expect(tracker.lastVideoTime).toBe(0.3);
    worker.answer(thumb);
    // Let go again: every new frame, at once after each answer.
    tracker.minGapMs = 0;
    step(0.333, 33);
    worker.answer(thumb);
    step(0.366, 33);
    expect(worker.frames()).toHaveLength(4);
    expect(tracker.results).toBe(3);
    tracker.stop();
    vi.restoreAllMocks();
  });

  it("compiles the runtime's binary once for every worker, and again after a failed read", async () => {
    const stage = visionStage();
    let failOnce = true;
    const fetchFile = vi.fn((path: string) => {
      if (path.endsWith(".wasm") && failOnce) {
        failOnce = false;
        return Promise.reject(new Error("disk error"));
      }
      return stage.fetchFile(path);
    });
    const workers = [0, 1, 2].map(() => new FakeWorker<GestureOutput>());
    const start = (worker: FakeWorker<GestureOutput>) =>
      new GestureTracker({ delegate: "CPU", fetchFile, spawnWorker: () => worker }).start(stage.video, vi.fn());
    await expect(start(workers[0])).rejects.toThrow("disk error");
    await start(workers[1]);
    await start(workers[2]);
    const binaries = workers.slice(1).map((w) => w.posted[0].message.type === "load" && w.posted[0].message.wasm);
    expect(binaries[0]).toBeInstanceOf(WebAssembly.Module);
    expect(binaries[1]).toBe(binaries[0]);
    expect(fetchFile.mock.calls.filter(([p]) => p.endsWith(".wasm"))).toHaveLength(2);
  });

  it("reports null, 0 and an empty list when no hand is seen, after asking the custom matcher", async () => {
    const stage = visionStage();
    const worker = new FakeWorker<GestureOutput>();
    const seen: unknown[][] = [];
    const tracker = new GestureTracker({
      delegate: "CPU",
      fetchFile: stage.fetchFile,
      spawnWorker: () => worker,
      matchCustom: (hands) => (seen.push(hands), null),
    });
    stage.video.readyState = 4;
    stage.video.currentTime = 1;
    const results: GestureResult[] = [];
    await tracker.start(stage.video, (r) => results.push(r));
    stage.runFrame();
    worker.answer({ gestures: [], landmarks: [] });
    expect(results).toEqual([{ name: null, score: 0, landmarks: [] }]);
    expect(seen).toEqual([[]]);
  });

  it.each([
    ["the worker cannot load the model", () => ({ fetch: undefined, answer: { type: "failed", message: "no model" } as const }), "no model"],
    ["a file is missing", () => ({ fetch: () => Promise.reject(new Error("/models/gesture_recognizer.task: 404")), answer: null }), "404"],
  ])("rejects with the load error when %s, and runs no loop", async (_label, make, message) => {
    const { fetch, answer } = make();
    const stage = visionStage();
    const worker = new FakeWorker<GestureOutput>(answer);
    const tracker = new GestureTracker({ delegate: "CPU", fetchFile: fetch ?? stage.fetchFile, spawnWorker: () => worker });
    await expect(tracker.start(stage.video, vi.fn())).rejects.toThrow(message);
    expect(stage.frames).toHaveLength(0);
    expect(tracker.feed).toBeNull();
  });

  it.each([
    ["the handler throws", "handler broke", (w: FakeWorker<GestureOutput>) => w.answer(thumb)],
    ["the recogniser fails on a frame", "frame broke", (w: FakeWorker<GestureOutput>) => w.send({ type: "error", message: "frame broke" })],
  ])("ends the loop when %s", async (_label, message, fail) => {
    const { tracker, worker, video, frames, runFrame } = setup();
    video.readyState = 2;
    video.currentTime = 1;
    await tracker.start(video, () => {
      throw new Error("handler broke");
    });
    runFrame();
    expect(() => fail(worker)).toThrow(message);
    const pending = frames.length;
    video.currentTime = 2;
    frames[pending - 1](0);
    expect(worker.frames()).toHaveLength(1);
  });

  it("ends a worker whose load ends after stop and starts no loop", async () => {
    const { tracker, worker, video, frames } = setup(new FakeWorker<GestureOutput>(null));
    const started = tracker.start(video, vi.fn());
    await vi.waitFor(() => expect(worker.posted).toHaveLength(1));
    tracker.stop();
    worker.send({ type: "ready" });
    await started;
    expect(worker.terminated).toBe(true);
    expect(tracker.feed).toBeNull();
    expect(frames).toHaveLength(0);
  });
});
