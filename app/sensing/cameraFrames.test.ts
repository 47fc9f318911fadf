import { afterEach, describe, expect, it, vi } from "vitest";
import { visionFrameSize } from "./cameraFrames";
import { FaceTracker } from "./faceTracker";
import { GestureTracker } from "./gestureTracker";
import type { FaceOutput, GestureOutput } from "./visionProtocol";
import { FakeWorker, visionStage } from "./visionTestDoubles";

describe("visionFrameSize", () => {
  it.each([
    [1280, 720, 640, 360],
    [1920, 1080, 640, 360],
    [640, 480, 640, 480],
    [320, 240, 320, 240],
    [720, 1280, 270, 480],
  ])("%ix%i gives %ix%i", (width, height, w, h) => {
    expect(visionFrameSize(width, height)).toEqual({ width: w, height: h });
  });
});

/** A camera frame; its references (clone) close on their own. */
class Frame {
  closed = false;
  constructor(readonly id: number, readonly of: Frame | null = null) {}
  clone() {
    return new Frame(this.id, this);
  }
  close() {
    this.closed = true;
  }
}

/** A camera track whose clones the test feeds frames through their track processors. */
class Track {
  readyState = "live";
  clones: Track[] = [];
  constraints: unknown[] = [];
  pending: ((result: { done: boolean; value?: Frame }) => void) | null = null;
  cancelled = false;
  constructor(readonly settings = { width: 1280, height: 720 }) {}
  clone() {
    const t = new Track(this.settings);
    this.clones.push(t);
    return t;
  }
  getSettings() {
    return this.settings;
  }
  applyConstraints(c: unknown) {
    this.constraints.push(c);
    return Promise.resolve();
  }
  stop() {
    this.readyState = "ended";
  }
  async deliver(frame: Frame) {
    await vi.waitFor(() => expect(this.pending).not.toBeNull());
    const answer = this.pending!;
    this.pending = null;
    answer({ done: false, value: frame });
    await Promise.resolve();
  }
}

class Stream {
  constructor(readonly track: Track) {}
  getVideoTracks() {
    return [this.track];
  }
}

class Processor {
  readable: { getReader(): unknown };
  constructor({ track }: { track: Track }) {
    this.readable = {
      getReader: () => ({
        read: () => new Promise((resolve) => (track.pending = resolve)),
        cancel: () => {
          track.cancelled = true;
          return Promise.resolve();
        },
      }),
    };
  }
}

describe("the trackers' frames from the camera's scaled clone", () => {
  afterEach(() => vi.unstubAllGlobals());

  async function setup(camera = new Track()) {
    const stage = visionStage();
    vi.stubGlobal("MediaStream", Stream);
    vi.stubGlobal("MediaStreamTrackProcessor", Processor);
    const video = stage.video as unknown as { srcObject: unknown; readyState: number; currentTime: number };
    video.srcObject = new Stream(camera);
    video.readyState = 4;
    const gestureWorker = new FakeWorker<GestureOutput>();
    const faceWorker = new FakeWorker<FaceOutput>();
    const gesture = new GestureTracker({ delegate: "CPU", fetchFile: stage.fetchFile, spawnWorker: () => gestureWorker, matchCustom: () => null });
    const face = new FaceTracker({ delegate: "CPU", fetchFile: stage.fetchFile, spawnWorker: () => faceWorker });
    await gesture.start(stage.video, vi.fn());
    await face.start(stage.video, vi.fn());
    const sent = (w: FakeWorker<unknown>) => w.frames().map((f) => f.frame as unknown as Frame);
    // One display refresh: every loop's pending callback (each schedules its next one).
    let ran = 0;
    const runFrame = () => {
      const upTo = stage.frames.length;
      for (; ran < upTo; ran++) stage.frames[ran](0);
    };
    return { ...stage, runFrame, camera, gesture, face, gestureWorker, faceWorker, sent };
  }

  const noHands: GestureOutput = { gestures: [], landmarks: [] };
  const noFace: FaceOutput = { scores: { smile: 0, jawOpen: 0, browRaise: 0, pucker: 0 }, point: null };

  it("reads one clone scaled to 640x360 for both trackers, each sent its own reference to the newest new frame", async () => {
    const s = await setup();
    s.runFrame(); // the clone opens on the first refresh
    expect(s.camera.clones).toHaveLength(1);
    const clone = s.camera.clones[0];
    expect(clone.constraints).toEqual([{ width: 640, height: 360, resizeMode: "crop-and-scale" }]);
    s.runFrame();
    expect(s.sent(s.gestureWorker)).toEqual([]); // no frame read yet

    const first = new Frame(1);
    await clone.deliver(first);
    s.runFrame();
    const [g1] = s.sent(s.gestureWorker);
    const [f1] = s.sent(s.faceWorker);
    expect([g1.of, f1.of]).toEqual([first, first]);
    expect(g1).not.toBe(f1);

    // A newer frame replaces the held one; the busy gesture worker gets it after its answer, the face worker
    // gets nothing twice.
    const second = new Frame(2);
    await clone.deliver(second);
    expect(first.closed).toBe(true);
    s.gestureWorker.answer(noHands);
    expect(s.sent(s.gestureWorker).map((f) => f.of)).toEqual([first, second]);
    s.faceWorker.answer(noFace);
    s.faceWorker.answer(noFace);
    s.runFrame();
    expect(s.sent(s.faceWorker).map((f) => f.of)).toEqual([first, second]);

    // The clone runs while either tracker does.
    s.gesture.stop();
    expect(clone.readyState).toBe("live");
    s.face.stop();
    expect([clone.readyState, clone.cancelled, second.closed]).toEqual(["ended", true, true]);
    expect(s.camera.readyState).toBe("live");
  });

  it("follows a camera switch to the new track, and a small camera keeps its size", async () => {
    const s = await setup();
    s.runFrame();
    const small = new Track({ width: 640, height: 480 });
    (s.video as unknown as { srcObject: unknown }).srcObject = new Stream(small);
    s.runFrame();
    expect(s.camera.clones[0].readyState).toBe("ended");
    expect(small.clones).toHaveLength(1);
    expect(small.clones[0].constraints).toEqual([]);
    s.gesture.stop();
    s.face.stop();
  });

  it("reads the video itself when it shows no live camera track", async () => {
    const ended = new Track();
    ended.readyState = "ended";
    const s = await setup(ended);
    s.video.currentTime = 1;
    s.runFrame();
    expect(ended.clones).toHaveLength(0);
    expect(s.gestureWorker.frames()).toHaveLength(1);
    s.gesture.stop();
    s.face.stop();
  });
});
