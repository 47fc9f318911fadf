import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EffectAction, OverlayAction, TextAction } from "../engine/types";
import { StageCompositor } from "./compositor";
import type { MediaHandle } from "./mediaLoader";

const { recorders, FakeRecorder } = vi.hoisted(() => {
  const recorders: InstanceType<typeof FakeRecorder>[] = [];
  class FakeRecorder {
    recording = false;
    onRecordingState: (on: boolean) => void = () => {};
    onRecordingComplete: (file: Blob, name: string) => void = () => {};
    commands: string[] = [];
    stopCalls = 0;
    lastTrack: MediaStreamTrack | null | undefined;
    constructor(
      public canvas: () => unknown,
      public track: () => MediaStreamTrack | null,
    ) {
      recorders.push(this);
    }
    start() {}
    stop() {
      this.stopCalls++;
      if (this.recording) {
        this.recording = false;
        this.onRecordingState(false);
        this.onRecordingComplete(new Blob(["x"]), "zentu-x.webm");
      }
    }
    handleRecordingCommand(command: string, track?: MediaStreamTrack | null) {
      this.commands.push(command);
      this.lastTrack = track;
      if (command !== "stop" && !this.recording && this.canvas()) {
        this.recording = true;
        this.onRecordingState(true);
      }
    }
  }
  return { recorders, FakeRecorder };
});
vi.mock("../output/stageRecorder", () => ({ StageRecorder: FakeRecorder }));

// A 2D context stand-in that records every paint with the shift and alpha in force.
interface Op {
  op: string;
  args: unknown[];
  dx: number;
  dy: number;
  alpha: number;
  fill: string;
  font: string;
}
function fakeCtx() {
  const ops: Op[] = [];
  const stack: [number, number][] = [];
  const st = { dx: 0, dy: 0, globalAlpha: 1, fillStyle: "", strokeStyle: "", font: "", lineWidth: 1, textBaseline: "", textAlign: "" };
  const rec = (op: string) => (...args: unknown[]) => {
    ops.push({ op, args, dx: st.dx, dy: st.dy, alpha: st.globalAlpha, fill: st.fillStyle, font: st.font });
  };
  const ctx = Object.assign(st, {
    save: () => stack.push([st.dx, st.dy]),
    restore: () => ([st.dx, st.dy] = stack.pop()!),
    translate: (x: number, y: number) => {
      st.dx += x;
      st.dy += y;
    },
    fillRect: rec("fillRect"),
    drawImage: rec("drawImage"),
    fillText: rec("fillText"),
    roundRect: rec("roundRect"),
    beginPath: () => {},
    fill: () => {},
    stroke: rec("stroke"),
    moveTo: () => {},
    lineTo: rec("lineTo"),
    arc: rec("arc"),
    closePath: () => {},
    // Each character is half the font size wide.
    measureText: (t: string) => ({ width: t.length * (parseFloat(st.font.split(" ")[1]) / 2) }),
  });
  return { ctx, ops, stack };
}

const W = 1280;
const H = 720;
let clock = 0;
function stage(video: Partial<HTMLVideoElement> = { videoWidth: 0, videoHeight: 0 }) {
  const f = fakeCtx();
  const canvas = { width: W, height: H, getContext: () => f.ctx } as unknown as HTMLCanvasElement;
  const c = new StageCompositor();
  c.now = () => clock;
  c.start(canvas, video as HTMLVideoElement);
  cancelAnimationFrame(c.raf);
  return { c, ...f, canvas };
}
const named = (id: string, w: number, h: number) =>
  ({ kind: "image", el: { id, naturalWidth: w, naturalHeight: h } }) as unknown as MediaHandle;
const overlay = (o: Partial<OverlayAction> = {}): OverlayAction => ({
  type: "overlay",
  url: "/m.png",
  durationMs: 3000,
  position: "center",
  widthFrac: 0.35,
  ...o,
});
const text = (o: Partial<TextAction> = {}): TextAction => ({
  type: "text",
  text: "Nice one!",
  fontSize: 48,
  color: "#ffffff",
  position: "top-left",
  durationMs: 3000,
  ...o,
});
const effect = (o: Partial<EffectAction> = {}): EffectAction => ({
  type: "effect",
  effect: "flash",
  color: "#ffffff",
  intensity: 0.8,
  durationMs: 600,
  ...o,
});
const srcId = (op: Op) => (op.args[0] as { id?: string } | undefined)?.id;

beforeEach(() => {
  clock = 1000;
  recorders.length = 0;
  vi.stubGlobal("requestAnimationFrame", vi.fn(() => 7));
  vi.stubGlobal("cancelAnimationFrame", vi.fn());
});

describe("painting order", () => {
  it("paints black, picture, overlays, banners, counters, flashes, then landmarks unshifted", () => {
    const video = { id: "cam", videoWidth: 640, videoHeight: 480 } as unknown as HTMLVideoElement;
    const s = stage(video);
    s.c.addOverlay(overlay(), named("pic", 400, 200));
    s.c.addText(text());
    s.c.setCounters([{ label: "deaths", value: 3 }]);
    s.c.addEffect(effect({ effect: "shake", intensity: 1, durationMs: 1000 }));
    s.c.addEffect(effect());
    s.c.random = () => 0; // maximal negative jitter
    s.c.showLandmarks = true;
    s.c.setLandmarks([[{ x: 0.5, y: 0.5 }, { x: 0.5, y: 0.25 }]]);
    s.c.draw();
    const kinds = s.ops.map((o) => `${o.op}:${srcId(o) ?? o.fill}`);
    expect(kinds).toEqual([
      "fillRect:#000",
      "drawImage:cam",
      "drawImage:pic",
      "roundRect:rgba(12, 13, 16, 0.62)",
      "fillText:#ffffff",
      "roundRect:rgba(12, 13, 16, 0.62)",
      "fillText:#ffffff",
      "fillRect:#ffffff",
      "lineTo:#7ee0a3",
      "stroke:#7ee0a3",
      "arc:#7ee0a3",
      "arc:#7ee0a3",
    ]);
    // The black fill and the landmarks are never shifted; everything between is.
    expect([s.ops[0].dx, s.ops[0].dy]).toEqual([0, 0]);
    for (const o of s.ops.slice(1, 8)) expect([o.dx, o.dy]).toEqual([-36, -36]);
    for (const o of s.ops.slice(8)) expect([o.dx, o.dy]).toEqual([0, 0]);
    expect(s.stack).toHaveLength(0);
    // Camera 640x480 cover-fitted: scale 2, cut 120 px at top and bottom; landmarks follow it.
    expect(s.ops[1].args.slice(1)).toEqual([0, -120, 1280, 960]);
    expect(s.c.videoTransform).toEqual({ scale: 2, dx: 0, dy: -120 });
    expect(s.ops.find((o) => o.op === "arc")!.args.slice(0, 3)).toEqual([640, 360, 4]);
    // The flash covers the stage with a 60 px margin at its intensity.
    const flash = s.ops[7];
    expect(flash.args).toEqual([-60, -60, 1400, 840]);
    expect(flash.alpha).toBeCloseTo(0.8);
  });

  it("paints a black stage before the camera delivers, still with overlays and banners, no landmarks", () => {
    const s = stage();
    s.c.showLandmarks = true;
    s.c.setLandmarks([[{ x: 0.5, y: 0.5 }]]);
    s.c.addOverlay(overlay(), named("pic", 400, 200));
    s.c.addText(text());
    s.c.draw();
    expect(s.ops.map((o) => o.op)).toEqual(["fillRect", "drawImage", "roundRect", "fillText"]);
    expect(s.c.videoTransform).toBeNull();
  });

  it("does nothing before start", () => {
    expect(() => new StageCompositor().draw()).not.toThrow();
  });
});

describe("overlay placement", () => {
  it.each([
    ["bottom-right", 400, 200, 0.35, [808, 472, 448, 224]],
    ["top-left", 400, 200, 0.5, [24, 24, 640, 320]],
    ["top-right", 100, 100, 0.25, [936, 24, 320, 320]],
    ["bottom-left", 200, 100, 0.25, [24, 536, 320, 160]],
    ["center", 400, 200, 0.35, [416, 248, 448, 224]],
    ["full", 640, 480, 0.35, [0, -120, 1280, 960]],
    ["full", 400, 800, 0.35, [0, -920, 1280, 2560]],
  ])("%s of a %dx%d picture at widthFrac %d is drawn at %j", (position, w, h, frac, rect) => {
    const s = stage();
    s.c.addOverlay(overlay({ position: position as OverlayAction["position"], widthFrac: frac }), named("p", w, h));
    s.c.draw();
    const args = s.ops[1].args.slice(1) as number[];
    args.forEach((v, i) => expect(v).toBeCloseTo(rect[i] as number, 9));
  });

  it("paints nothing for a medium without a size but still expires it on time", () => {
    const s = stage();
    const pause = vi.fn();
    const play = vi.fn(async () => {});
    const clip = { kind: "video", el: { videoWidth: 0, videoHeight: 0, currentTime: 5, play, pause } } as unknown as MediaHandle;
    s.c.addOverlay(overlay({ durationMs: 500 }), clip);
    expect((clip as { el: HTMLVideoElement }).el.currentTime).toBe(0);
    expect(play).toHaveBeenCalled();
    s.c.draw();
    expect(s.ops.map((o) => o.op)).toEqual(["fillRect"]);
    expect(s.c.overlays).toHaveLength(1);
    clock += 501;
    s.c.draw();
    expect(s.c.overlays).toHaveLength(0);
    expect(pause).toHaveBeenCalledTimes(1);
  });

  it("shows an animated picture's frame for each overlay's own elapsed time", () => {
    const s = stage();
    const frameAt = vi.fn((t: number) => ({ id: `f${t}`, width: 10, height: 10 }));
    const gif = { kind: "gif", player: { frameAt } } as unknown as MediaHandle;
    s.c.addOverlay(overlay(), gif);
    clock += 120;
    s.c.addOverlay(overlay(), gif);
    clock += 30;
    s.c.draw();
    expect(frameAt.mock.calls.map((c) => c[0])).toEqual([150, 30]);
  });
});

describe("item lifetime", () => {
  it.each([
    ["overlay", (c: StageCompositor) => c.addOverlay(overlay({ durationMs: 3000 }), named("p", 10, 10)), 3000, (c: StageCompositor) => c.overlays.length],
    ["banner", (c: StageCompositor) => c.addText(text({ durationMs: 3000 })), 3000, (c: StageCompositor) => c.texts.length],
    ["flash", (c: StageCompositor) => c.addEffect(effect({ durationMs: 600 })), 600, (c: StageCompositor) => c.effects.length],
  ])("a %s is painted at exactly its duration and gone 1 ms later", (_n, add, dur, count) => {
    const s = stage();
    add(s.c);
    clock += dur;
    s.c.draw();
    expect(count(s.c)).toBe(1);
    expect(s.ops.length).toBeGreaterThan(1);
    s.ops.length = 0;
    clock += 1;
    s.c.draw();
    expect(count(s.c)).toBe(0);
    expect(s.ops.map((o) => o.op)).toEqual(["fillRect"]);
  });

  it("fades a flash linearly from its intensity", () => {
    const s = stage();
    s.c.addEffect(effect({ intensity: 0.8, durationMs: 600 }));
    const alphas: number[] = [];
    for (const t of [0, 150, 300, 600]) {
      clock = 1000 + t;
      s.ops.length = 0;
      s.c.draw();
      alphas.push(s.ops[1].alpha);
    }
    [0.8, 0.6, 0.4, 0].forEach((a, i) => expect(alphas[i]).toBeCloseTo(a, 9));
  });

  it("adds up two shakes to at most 72 px, falling to 0 at their end", () => {
    const s = stage();
    s.c.addOverlay(overlay({ durationMs: 10_000 }), named("p", 10, 10));
    s.c.addEffect(effect({ effect: "shake", intensity: 1, durationMs: 1000 }));
    s.c.addEffect(effect({ effect: "shake", intensity: 1, durationMs: 1000 }));
    s.c.random = () => 0.9999999;
    s.c.draw();
    expect(s.ops[1].dx).toBeCloseTo(72, 4);
    expect(s.ops[1].dy).toBeCloseTo(72, 4);
    clock += 500;
    s.ops.length = 0;
    s.c.draw();
    expect(s.ops[1].dx).toBeCloseTo(36, 4);
    clock += 500;
    s.ops.length = 0;
    s.c.draw();
    expect(s.ops[1].dx).toBe(0);
  });
});

describe("freeze", () => {
  const bitmaps: { id: string; close: ReturnType<typeof vi.fn> }[] = [];
  beforeEach(() => {
    bitmaps.length = 0;
    vi.stubGlobal("createImageBitmap", vi.fn(async () => {
      const b = { id: `frame${bitmaps.length}`, close: vi.fn() };
      bitmaps.push(b);
      return b;
    }));
  });

  it("shows the last ready freeze, then the earlier one again, live overlays on top, no landmarks", async () => {
    const video = { id: "cam", videoWidth: 1280, videoHeight: 720 } as unknown as HTMLVideoElement;
    const s = stage(video);
    s.c.showLandmarks = true;
    s.c.setLandmarks([[{ x: 0.5, y: 0.5 }]]);
    s.c.draw();
    s.c.addEffect(effect({ effect: "freeze", durationMs: 2000 }));
    await Promise.resolve();
    await Promise.resolve();
    clock += 100;
    s.c.addEffect(effect({ effect: "freeze", durationMs: 500 }));
    await Promise.resolve();
    await Promise.resolve();
    s.c.addOverlay(overlay({ durationMs: 10_000 }), named("live", 10, 10));
    const pictureAt = (t: number) => {
      clock = 1000 + t;
      s.ops.length = 0;
      s.c.draw();
      return s.ops.filter((o) => o.op === "drawImage").map(srcId);
    };
    expect(pictureAt(150)).toEqual(["frame1", "live"]);
    expect(s.ops.some((o) => o.op === "arc")).toBe(false);
    expect(pictureAt(600)).toEqual(["frame1", "live"]);
    expect(pictureAt(601)).toEqual(["frame0", "live"]);
    expect(bitmaps[1].close).toHaveBeenCalled();
    expect(bitmaps[0].close).not.toHaveBeenCalled();
    expect(pictureAt(2000)).toEqual(["frame0", "live"]);
    expect(pictureAt(2001)).toEqual(["cam", "live"]);
    expect(bitmaps[0].close).toHaveBeenCalled();
    expect(s.ops.some((o) => o.op === "arc")).toBe(true);
  });

  it("counts from when the bitmap is ready; a failed capture adds nothing; before start it has no frame", async () => {
    const s = stage();
    let ready!: (b: unknown) => void;
    vi.stubGlobal("createImageBitmap", vi.fn(() => new Promise((r) => (ready = r))));
    s.c.addEffect(effect({ effect: "freeze", durationMs: 500 }));
    expect(s.c.effects).toHaveLength(0);
    clock = 5000;
    ready({ id: "late", close: vi.fn() });
    await Promise.resolve();
    expect(s.c.effects[0].startedAt).toBe(5000);

    vi.stubGlobal("createImageBitmap", vi.fn(async () => Promise.reject(new Error("capture"))));
    s.c.addEffect(effect({ effect: "freeze" }));
    await new Promise((r) => setTimeout(r, 0));
    expect(s.c.effects).toHaveLength(1);

    const early = new StageCompositor();
    early.addEffect(effect({ effect: "freeze" }));
    expect(early.effects).toHaveLength(1);
    expect(early.effects[0].frame).toBeUndefined();
  });
});

describe("banners and counter lines", () => {
  it.each([
    // fontSize, text, position, expected box [x, y, w, h, r], text origin [x, y]
    [48, "Nice one!", "top-left", [24, 24, 9 * 24 + 48, 57.6 + 28.8, 12], [48, 24 + 43.2 + 2.4]],
    [8, "ab", "bottom-right", [1232, 720 - 24 - 21.6, 24, 21.6, 3], [1238, 720 - 24 - 21.6 + 10.8 + 0.6]],
    [20, "x", "center", [(1280 - 30) / 2, (720 - 36) / 2, 30, 36, 5], [(1280 - 30) / 2 + 10, 360 + 1]],
  ])("size %d %j at %s", (fontSize, t, position, box, origin) => {
    const s = stage();
    s.c.addText(text({ fontSize, text: t, position: position as TextAction["position"], color: "#ff0000" }));
    s.c.draw();
    const [rr, ft] = s.ops.slice(1);
    expect(rr.font).toBe(`600 ${Math.max(12, fontSize)}px 'Segoe UI', system-ui, sans-serif`);
    (rr.args as number[]).forEach((v, i) => expect(v).toBeCloseTo(box[i], 9));
    expect(ft.fill).toBe("#ff0000");
    expect(ft.args[0]).toBe(t);
    expect(ft.args[1]).toBeCloseTo(origin[0], 9);
    expect(ft.args[2]).toBeCloseTo(origin[1], 9);
  });

  it("stacks counter lines at 24, 74, 124, each centred", () => {
    const s = stage();
    s.c.setCounters([
      { label: "deaths", value: 3 },
      { label: "a", value: 10 },
      { label: "wins", value: -1 },
    ]);
    s.c.draw();
    const boxes = s.ops.filter((o) => o.op === "roundRect").map((o) => o.args as number[]);
    const texts = s.ops.filter((o) => o.op === "fillText").map((o) => o.args);
    expect(boxes.map((b) => b[1])).toEqual([24, 74, 124]);
    for (const b of boxes) {
      expect(b[0] + b[2] / 2).toBeCloseTo(640, 9);
      expect([b[3], b[4]]).toEqual([42, 8]);
    }
    expect(boxes[0][2]).toBe(9 * 14 + 28);
    expect(texts.map((t) => t[0])).toEqual(["deaths: 3", "a: 10", "wins: -1"]);
    expect(texts.map((t) => t[2])).toEqual([46, 96, 146]);
    expect(texts[0][1]).toBe(boxes[0][0] + 14);
  });

  it.each([
    // what, action, box left, box right: the text is one line at its own size, past the edges when long
    ["a huge banner at the top right", () => text({ text: "LOUD!", fontSize: 400, position: "top-right" }), 1280 - 24 - 1400, 1280 - 24],
    ["a long banner at the bottom left", () => text({ text: "x".repeat(60), fontSize: 64, position: "bottom-left" }), 24, 24 + 30 * 64 + 64],
    ["a long banner in the centre", () => text({ text: "y".repeat(50), fontSize: 80, position: "center" }), (1280 - 2080) / 2, (1280 + 2080) / 2],
  ])("draws %s at its own size on one line, running past the stage edges", (_what, action, left, right) => {
    const s = stage();
    s.c.addText(action());
    s.c.draw();
    const box = s.ops.find((o) => o.op === "roundRect")!;
    const [x, , w] = box.args as number[];
    expect(box.font).toBe(`600 ${action().fontSize}px 'Segoe UI', system-ui, sans-serif`);
    expect(x).toBeCloseTo(left, 9);
    expect(x + w).toBeCloseTo(right, 9);
    expect(s.ops.filter((o) => o.op === "fillText").map((o) => o.args[0])).toEqual([action().text]);
  });

  it("draws every counter line at 600 28px in a 42 px box, a long one past both edges", () => {
    const s = stage();
    s.c.setCounters([
      { label: "y".repeat(120), value: 1 },
      { label: "wins", value: 2 },
    ]);
    s.c.draw();
    const boxes = s.ops.filter((o) => o.op === "roundRect").map((o) => o.args as number[]);
    const texts = s.ops.filter((o) => o.op === "fillText");
    expect(texts.map((t) => t.font)).toEqual(Array(2).fill("600 28px 'Segoe UI', system-ui, sans-serif"));
    expect(boxes[0][2]).toBe(123 * 14 + 28);
    expect(boxes[0][0]).toBeLessThan(0);
    expect(boxes[0][0] + boxes[0][2]).toBeGreaterThan(W);
    expect(boxes.map((b) => [b[1], b[3]])).toEqual([
      [24, 42],
      [74, 42],
    ]);
    expect(boxes[1][2]).toBe(7 * 14 + 28);
  });
});

describe("lifecycle and recording", () => {
  it("paints once per display refresh until stopped", () => {
    const s = stage();
    const raf = vi.mocked(requestAnimationFrame);
    raf.mockClear();
    s.c.start(s.canvas, {} as HTMLVideoElement);
    const loop = raf.mock.calls[0][0];
    loop(0);
    expect(raf).toHaveBeenCalledTimes(2);
    expect(s.ops.length).toBeGreaterThan(0);
    s.c.stop();
    expect(cancelAnimationFrame).toHaveBeenCalledWith(7);
    expect(s.c.raf).toBe(0);
  });

  /** A camera video whose new frames the test announces, as the engine's frame callback does. */
  function cameraVideo() {
    const callbacks = new Map<number, VideoFrameRequestCallback>();
    let next = 1;
    const video = {
      videoWidth: 1280,
      videoHeight: 720,
      srcObject: { id: "camera" },
      requestVideoFrameCallback: (cb: VideoFrameRequestCallback) => (callbacks.set(next, cb), next++),
      cancelVideoFrameCallback: (id: number) => callbacks.delete(id),
    };
    const newFrame = () => {
      const pending = [...callbacks.values()];
      callbacks.clear();
      for (const cb of pending) cb(0, {} as VideoFrameCallbackMetadata);
    };
    return { video, newFrame, callbacks };
  }

  it("paints on a refresh only when the picture changed", () => {
    const cam = cameraVideo();
    const s = stage(cam.video as unknown as HTMLVideoElement);
    const loop = vi.mocked(requestAnimationFrame).mock.calls.at(-1)![0];
    const paints = () => s.ops.filter((o) => o.op === "fillRect" && o.fill === "#000").length;
    const step = (change?: () => void) => {
      change?.();
      const before = paints();
      loop(0);
      return paints() - before;
    };
    const hands = [[{ x: 0.5, y: 0.5 }]];
    expect([
      step(), // the first refresh
      step(),
      step(cam.newFrame),
      step(),
      step(() => s.c.setCounters([{ label: "wins", value: 1 }] as never)),
      step(() => s.c.setLandmarks(hands)), // landmarks hidden: nothing to show
      step(() => (s.c.showLandmarks = true)),
      step(() => s.c.setLandmarks(hands)),
      step(),
      step(() => s.c.addText(text({ durationMs: 100 }))),
      step(), // a running banner paints every refresh
      step(() => (clock += 101)), // the refresh it expires on
      step(),
      step(() => (cam.video.videoWidth = 0)), // the camera stopped
      step(),
      step(() => (cam.video.srcObject = { id: "other" })),
    ]).toEqual([1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1]);
    s.c.stop();
    expect(cam.callbacks.size).toBe(0);
  });

  it("counts the camera frames it showed against those the camera presented, a new stream anew", () => {
    const cam = cameraVideo();
    const s = stage(cam.video as unknown as HTMLVideoElement);
    const presented = (n: number) => {
      const pending = [...cam.callbacks.values()];
      cam.callbacks.clear();
      for (const cb of pending) cb(0, { presentedFrames: n } as VideoFrameCallbackMetadata);
    };
    // 10, 11: each shown; 14: two frames went by unshown; 15: shown.
    for (const n of [10, 11, 14, 15]) presented(n);
    expect(s.c.keepUp).toEqual({ shown: 4, delivered: 1 + 1 + 3 + 1 });
    // The camera restarted (its count begins again) and the stage was started on it anew.
    s.c.start(s.canvas, cam.video as unknown as HTMLVideoElement);
    for (const n of [1, 2]) presented(n);
    expect(s.c.keepUp).toEqual({ shown: 6, delivered: 8 });
    s.c.stop();
  });

  it("forwards recording commands and reports; stop ends a running recording", () => {
    const s = stage();
    const states: boolean[] = [];
    const files: string[] = [];
    s.c.onRecordingState = (on) => states.push(on);
    s.c.onRecordingComplete = (_f, name) => files.push(name);
    const track = { id: "mix" } as unknown as MediaStreamTrack;
    s.c.handleRecordingCommand("toggle", track);
    expect(recorders).toHaveLength(1);
    expect(recorders[0].canvas()).toBe(s.canvas);
    expect(recorders[0].track()).toBe(track);
    expect(recorders[0].lastTrack).toBe(track);
    expect(s.c.recording).toBe(true);
    s.c.stop();
    expect(states).toEqual([true, false]);
    expect(files).toEqual(["zentu-x.webm"]);
    expect(s.c.recording).toBe(false);
  });

  it("ignores recording commands before start", () => {
    const c = new StageCompositor();
    expect(() => c.handleRecordingCommand("start", null)).not.toThrow();
    expect(c.recording).toBe(false);
  });
});

describe("a medium that cannot be painted", () => {
  it("paints nothing for it, keeps the others and still expires it on time", () => {
    const s = stage();
    const broken = { kind: "image", el: { naturalWidth: 10, naturalHeight: 10 } } as unknown as MediaHandle;
    s.c.addOverlay(overlay({ durationMs: 100 }), named("a", 10, 10));
    s.c.addOverlay(overlay({ durationMs: 100 }), broken);
    s.c.addOverlay(overlay({ durationMs: 5000 }), named("c", 10, 10));
    const draw = s.ctx.drawImage;
    s.ctx.drawImage = (...args: unknown[]) => {
      if (args[0] === (broken as { el: unknown }).el) throw new DOMException("broken", "InvalidStateError");
      return draw(...args);
    };
    s.c.draw();
    expect(s.ops.filter((o) => o.op === "drawImage").map(srcId)).toEqual(["a", "c"]);
    expect(s.c.overlays).toHaveLength(3);
    clock += 101;
    s.c.draw();
    expect(s.c.overlays.map((o) => (o.media as { el: { id?: string } }).el.id)).toEqual(["c"]);
  });
});
