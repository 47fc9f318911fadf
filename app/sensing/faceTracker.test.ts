import { afterEach, describe, expect, it, vi } from "vitest";
import { FaceTracker, faceScoresFrom, type FaceScores } from "./faceTracker";
import { ensureFaceTracking, type FaceBindingLike, type FaceTrackingModules } from "./faceTracking";
import type { FaceOutput } from "./visionProtocol";
import { FakeWorker, visionStage } from "./visionTestDoubles";

const cats = (scores: Record<string, number>) =>
  Object.entries(scores).map(([categoryName, score], index) => ({ categoryName, score, index, displayName: "" }));
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("faceScoresFrom", () => {
  it.each([
    [{ mouthSmileLeft: 0.7, mouthSmileRight: 0.4 }, { smile: 0.7, jawOpen: 0, browRaise: 0, pucker: 0 }],
    [{ browInnerUp: 0.2, browOuterUpLeft: 0.3, browOuterUpRight: 0.6 }, { smile: 0, jawOpen: 0, browRaise: 0.6, pucker: 0 }],
    [{ jawOpen: 0.5, mouthPucker: 0.25, mouthSmileRight: 0.1 }, { smile: 0.1, jawOpen: 0.5, browRaise: 0, pucker: 0.25 }],
    [{}, { smile: 0, jawOpen: 0, browRaise: 0, pucker: 0 }],
  ])("%o gives %o", (scores, expected) => {
    expect(faceScoresFrom(cats(scores))).toEqual(expected);
  });
  it("reads no blendshapes as all zeros", () => {
    expect(faceScoresFrom(undefined)).toEqual({ smile: 0, jawOpen: 0, browRaise: 0, pucker: 0 });
  });
});

describe("FaceTracker", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("reports point 1 with the time stamp its frame was sent with, and the scores of every frame", async () => {
    const stage = visionStage();
    const worker = new FakeWorker<FaceOutput>();
    const tracker = new FaceTracker({ delegate: "CPU", fetchFile: stage.fetchFile, spawnWorker: () => worker });
    stage.video.readyState = 2;
    stage.video.currentTime = 1;
    const scores: FaceScores[] = [];
    const onPoint = vi.fn();
    await tracker.start(stage.video, (s) => scores.push(s), onPoint);
    expect(stage.fetchFile).toHaveBeenCalledWith("/models/face_landmarker.task");
    stage.runFrame();
    worker.answer({ scores: { smile: 0.65, jawOpen: 0, browRaise: 0, pucker: 0 }, point: { x: 0.1, y: 0.2 } });
    stage.video.currentTime = 2;
    stage.runFrame();
    worker.answer({ scores: { smile: 0, jawOpen: 0, browRaise: 0, pucker: 0 }, point: null });
    const sent = worker.frames().map((f) => f.timestamp);
    expect(onPoint.mock.calls).toEqual([[0.1, 0.2, sent[0]]]);
    expect(scores).toEqual([
      { smile: 0.65, jawOpen: 0, browRaise: 0, pucker: 0 },
      { smile: 0, jawOpen: 0, browRaise: 0, pucker: 0 },
    ]);
  });

  it("is started while loading, loads once for overlapping starts, and is idle again after a failed load", async () => {
    const stage = visionStage();
    const worker = new FakeWorker<FaceOutput>(null);
    const spawn = vi.fn(() => worker);
    const tracker = new FaceTracker({ delegate: "CPU", fetchFile: stage.fetchFile, spawnWorker: spawn });
    const first = tracker.start(stage.video, vi.fn());
    expect(tracker.started).toBe(true);
    await tracker.start(stage.video, vi.fn());
    // The page compiles the runtime before it starts the worker.
    await vi.waitFor(() => expect(spawn).toHaveBeenCalled());
    await flush();
    expect(spawn).toHaveBeenCalledTimes(1);
    worker.send({ type: "failed", message: "no model" });
    await expect(first).rejects.toThrow("no model");
    expect(tracker.started).toBe(false);
    expect(tracker.starting).toBe(false);
    expect(worker.terminated).toBe(true);
  });

  it("a stop while loading ends the worker; the start settles without a loop", async () => {
    const stage = visionStage();
    const worker = new FakeWorker<FaceOutput>(null);
    const tracker = new FaceTracker({ delegate: "CPU", fetchFile: stage.fetchFile, spawnWorker: () => worker });
    const started = tracker.start(stage.video, vi.fn());
    // The page compiles the runtime before it starts the worker; the load is sent, never answered.
    await vi.waitFor(() => expect(worker.posted).toHaveLength(1));
    tracker.stop();
    await started;
    expect(worker.terminated).toBe(true);
    expect(tracker.started).toBe(false);
    expect(stage.frames).toHaveLength(0);
  });
});

describe("ensureFaceTracking", () => {
  const key = (kind: string, enabled = true): FaceBindingLike => ({ enabled, trigger: { kind } });

  function setup(bindings: FaceBindingLike[], start = vi.fn(async () => undefined)) {
    const engine = { bindings, faceFrame: vi.fn(), headEvent: vi.fn() };
    const face = { started: false, start } as unknown as FaceTrackingModules["face"];
    const status: string[] = [];
    const host = {
      modules: () => ({ engine, face }),
      video: () => document.createElement("video"),
      setStatus: (t: string) => status.push(t),
    };
    return { engine, face, start, status, host };
  }

  it.each([
    [[key("gesture"), key("hotkey"), key("audio"), key("timer"), key("combo")], false],
    [[key("face", false)], false],
    [[key("head", false), key("face")], true],
    [[key("head")], true],
  ])("with %o starts the tracker: %s", async (bindings, expected) => {
    const s = setup(bindings);
    await ensureFaceTracking(s.host);
    expect(s.start).toHaveBeenCalledTimes(expected ? 1 : 0);
  });

  it("wires scores to faceFrame and detected movements to headEvent", async () => {
    const s = setup([key("head")]);
    await ensureFaceTracking(s.host);
    const [, onScores, onPoint] = s.start.mock.calls[0] as unknown as [unknown, (x: FaceScores) => void, (x: number, y: number, t: number) => void];
    onScores({ smile: 1, jawOpen: 0, browRaise: 0, pucker: 0 });
    expect(s.engine.faceFrame).toHaveBeenCalledWith({ smile: 1, jawOpen: 0, browRaise: 0, pucker: 0 });
    [0.5, 0.53, 0.5, 0.53].forEach((y, i) => onPoint(0.5, y, i * 100));
    expect(s.engine.headEvent.mock.calls).toEqual([["nod"]]);
  });

  it("does nothing while started and shows the load failure in the status line", async () => {
    const s = setup([key("face")], vi.fn(() => Promise.reject(new Error("bad wasm"))));
    await ensureFaceTracking(s.host);
    expect(s.status).toEqual(["face model failed to load: bad wasm"]);
    (s.face as { started: boolean }).started = true;
    await ensureFaceTracking(s.host);
    expect(s.start).toHaveBeenCalledTimes(1);
  });

  it("does nothing without modules or video", async () => {
    const s = setup([key("face")]);
    await ensureFaceTracking({ ...s.host, modules: () => null });
    await ensureFaceTracking({ ...s.host, video: () => null });
    expect(s.start).not.toHaveBeenCalled();
  });
});
