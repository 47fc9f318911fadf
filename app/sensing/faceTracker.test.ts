import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FaceTracker, faceScoresFrom, type FaceLandmarkerLike, type FaceScores } from "./faceTracker";
import { ensureFaceTracking, type FaceBindingLike, type FaceTrackingModules } from "./faceTracking";

const cats = (scores: Record<string, number>) =>
  Object.entries(scores).map(([categoryName, score], index) => ({ categoryName, score, index, displayName: "" }));

describe("faceScoresFrom", () => {
  it.each([
    [{ mouthSmileLeft: 0.7, mouthSmileRight: 0.4 }, { smile: 0.7, jawOpen: 0, browRaise: 0, pucker: 0 }],
    [{ browInnerUp: 0.2, browOuterUpLeft: 0.3, browOuterUpRight: 0.6 }, { smile: 0, jawOpen: 0, browRaise: 0.6, pucker: 0 }],
    [{ jawOpen: 0.5, mouthPucker: 0.25, mouthSmileRight: 0.1 }, { smile: 0.1, jawOpen: 0.5, browRaise: 0, pucker: 0.25 }],
    [{}, { smile: 0, jawOpen: 0, browRaise: 0, pucker: 0 }],
  ])("%o gives %o", (scores, expected) => {
    expect(faceScoresFrom(cats(scores))).toEqual(expected);
  });
});

describe("FaceTracker", () => {
  let frames: FrameRequestCallback[];
  beforeEach(() => {
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", vi.fn());
  });
  afterEach(() => vi.unstubAllGlobals());

  const video = () => ({ readyState: 2, currentTime: 1 }) as unknown as HTMLVideoElement & { currentTime: number };

  function landmarker(results: ReturnType<FaceLandmarkerLike["detectForVideo"]>[]) {
    const times: number[] = [];
    const l: FaceLandmarkerLike = {
      detectForVideo: (_v, t) => {
        times.push(t);
        return results.shift() ?? { faceLandmarks: [], faceBlendshapes: [] };
      },
      close: vi.fn(),
    };
    return { l, times };
  }

  it("reports point 1 with the landmarker's time stamp and zeros without a face", async () => {
    const points = Array.from({ length: 3 }, (_, i) => ({ x: 0.1 * i, y: 0.2 * i, z: 0, visibility: 0 }));
    const { l, times } = landmarker([
      { faceLandmarks: [points], faceBlendshapes: [{ categories: cats({ mouthSmileLeft: 0.65 }), headIndex: 0, headName: "" }] },
      { faceLandmarks: [], faceBlendshapes: [] },
    ]);
    const tracker = new FaceTracker({ delegate: "CPU", createLandmarker: async () => l });
    const v = video();
    const scores: FaceScores[] = [];
    const onPoint = vi.fn();
    await tracker.start(v, (s) => scores.push(s), onPoint);
    frames.at(-1)!(0);
    v.currentTime = 2;
    frames.at(-1)!(0);
    expect(onPoint.mock.calls).toEqual([[0.1, 0.2, times[0]]]);
    expect(scores).toEqual([
      { smile: 0.65, jawOpen: 0, browRaise: 0, pucker: 0 },
      { smile: 0, jawOpen: 0, browRaise: 0, pucker: 0 },
    ]);
  });

  it("is started while loading, loads once for overlapping starts, and is idle again after a failed load", async () => {
    let fail!: (e: Error) => void;
    const create = vi.fn(() => new Promise<FaceLandmarkerLike>((_, reject) => (fail = reject)));
    const tracker = new FaceTracker({ delegate: "CPU", createLandmarker: create });
    const first = tracker.start(video(), vi.fn());
    expect(tracker.started).toBe(true);
    await tracker.start(video(), vi.fn());
    expect(create).toHaveBeenCalledTimes(1);
    fail(new Error("no model"));
    await expect(first).rejects.toThrow("no model");
    expect(tracker.started).toBe(false);
    expect(tracker.starting).toBe(false);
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
