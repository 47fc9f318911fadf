// Paints the 1280x720 stage: camera (or a frozen picture), overlays, banners, counter lines and flashes, all
// shifted together by shakes; then the hand landmarks, never shifted. It looks once per display refresh and
// paints only when the picture changed (a new camera frame, a running item, new counters or landmarks), so a
// 30 fps camera costs 30 paints a second and the stage's capture carries each camera frame once. The layers'
// painters live in painters/; this class holds the loop, takes the items in, drops them when their time is
// over and paints the layers in their order.
import type { EffectAction, OverlayAction, TextAction } from "../engine/types";
import { isExpired, type VideoTransform } from "./geometry";
import type { Recording } from "../storage/takeFile";
import type { CounterEntry } from "./counters";
import type { MediaHandle } from "./mediaLoader";
import type { Hands, StageItem } from "./stageItem";
import { effectsAt, paintFlashes } from "./painters/effects";
import { paintLandmarks } from "./painters/hands";
import { MediaPainter, paintCamera, paintFrozen } from "./painters/pictures";
import { paintBanner, paintCounterLines } from "./painters/textBoxes";
import { StageRecorder } from "../output/stageRecorder";

export { StageBoxColor, StageFont } from "./painters/textBoxes";
export type { Hands, StageItem } from "./stageItem";

type StageCtx = CanvasRenderingContext2D;

/** Removes, in place, the items whose time is over at `now`, handing each to `onDrop` first. */
function dropExpired<A extends { durationMs: number }>(list: StageItem<A>[], now: number, onDrop?: (item: StageItem<A>) => void): void {
  let kept = 0;
  for (let i = 0; i < list.length; i++) {
    const item = list[i];
    if (isExpired(now - item.startedAt, item.cfg.durationMs)) {
      onDrop?.(item);
    } else {
      list[kept++] = item;
    }
  }
  list.length = kept;
}

/** What the last paint showed of the camera: a change of any of these changes the picture. */
interface CameraState {
  source: MediaProvider | null;
  width: number;
  height: number;
  canvasWidth: number;
  canvasHeight: number;
}

export class StageCompositor {
  onRecordingState: (recording: boolean) => void = () => {};
  onRecordingComplete: (file: Recording, name: string, soundNote?: string) => void = () => {};
  /** A recording has no sound or failed: a text for the status line (`gone`: it no longer holds). */
  onRecordingProblem: (text: string, gone?: boolean) => void = () => {};
  canvas: HTMLCanvasElement | null = null;
  ctx: StageCtx | null = null;
  video: HTMLVideoElement | null = null;
  overlays: StageItem<OverlayAction>[] = [];
  texts: StageItem<TextAction>[] = [];
  effects: StageItem<EffectAction>[] = [];
  counters: CounterEntry[] = [];
  landmarks: Hands = [];
  videoTransform: VideoTransform | null = null;
  raf = 0;

  /** The page's monotonic clock; replaceable so tests can step time. */
  now: () => number = () => performance.now();
  /** Uniform in [0, 1): the shake's jitter. */
  random: () => number = Math.random;
  /** Paint still pictures and animated frames from copies scaled once (off only in tests of the plain path). */
  prescale = typeof createImageBitmap === "function" && typeof ImageBitmap === "function";

  private readonly media = new MediaPainter();

  private mixTrack: MediaStreamTrack | null = null;
  private landmarksShown = false;
  /** Something changed since the last paint. */
  private dirty = true;
  /** The video whose new frames are watched, and the pending callback's handle. */
  private watched: HTMLVideoElement | null = null;
  private frameCallback = 0;
  private painted: CameraState | null = null;
  // Reads the canvas at each start, so a recording asked for before `start` does nothing.
  private readonly recorder = new StageRecorder(
    () => this.canvas,
    () => this.mixTrack,
  );
  private readonly loop = () => {
    // Scheduled before painting so a failing paint never ends the loop.
    this.raf = requestAnimationFrame(this.loop);
    if (this.changed()) this.draw();
  };
  private readonly onVideoFrame = (_now?: number, metadata?: { presentedFrames?: number }) => {
    this.countShown(metadata?.presentedFrames);
    this.dirty = true;
    this.frameCallback = 0;
    this.watchFrames();
  };

  constructor() {
    this.recorder.onRecordingState = (on) => this.onRecordingState(on);
    this.recorder.onRecordingComplete = (file, name, soundNote) => this.onRecordingComplete(file, name, soundNote);
    this.recorder.onRecordingProblem = (text, gone) => this.onRecordingProblem(text, gone);
  }

  get recording(): boolean {
    return this.recorder.recording;
  }

  /** Stopped takes whose end is still being written; their files follow. */
  get takesFinishing(): number {
    return this.recorder.takesFinishing;
  }

  get showLandmarks(): boolean {
    return this.landmarksShown;
  }

  set showLandmarks(on: boolean) {
    if (on !== this.landmarksShown) this.dirty = true;
    this.landmarksShown = on;
  }

  start(canvas: HTMLCanvasElement, video: HTMLVideoElement): void {
    if (this.raf) cancelAnimationFrame(this.raf);
    this.unwatchFrames();
    this.canvas = canvas;
    this.ctx = canvas.getContext("2d");
    this.video = video;
    this.dirty = true;
    this.watchFrames();
    this.recorder.start();
    this.raf = requestAnimationFrame(this.loop);
  }

  /** Ends the paint loop; a running recording is stopped and its file still handed on. */
  stop(): void {
    if (this.raf) cancelAnimationFrame(this.raf);
    this.raf = 0;
    this.unwatchFrames();
    this.recorder.stop();
  }

  /** Asks to hear of the video's next new frame; engines without the callback paint on every refresh. */
  private watchFrames(): void {
    const video = this.video;
    if (!video || typeof video.requestVideoFrameCallback !== "function") return;
    this.watched = video;
    this.frameCallback = video.requestVideoFrameCallback(this.onVideoFrame);
  }

  /**
   * Camera frames shown on the stage and those the camera handed the video since the start: the video's
   * presented-frame count skips the frames the stage had no time for.
   */
  readonly keepUp = { shown: 0, delivered: 0 };
  private presented: number | null = null;

  private countShown(presented: number | undefined): void {
    this.keepUp.shown++;
    const step = typeof presented === "number" && this.presented !== null ? presented - this.presented : 1;
    // A new stream counts anew.
    this.keepUp.delivered += step >= 1 ? step : 1;
    this.presented = typeof presented === "number" ? presented : null;
  }

  private unwatchFrames(): void {
    if (this.watched && this.frameCallback) this.watched.cancelVideoFrameCallback(this.frameCallback);
    this.watched = null;
    this.frameCallback = 0;
    this.presented = null;
  }

  /** Whether this refresh has anything new to paint. */
  private changed(): boolean {
    // Running items move, animate or expire with time.
    if (this.dirty || !this.watched || this.overlays.length || this.texts.length || this.effects.length) return true;
    // A camera that stopped, changed size or was swapped shows without a new frame callback.
    const was = this.painted;
    const video = this.video;
    const canvas = this.canvas;
    return (
      !was ||
      !video ||
      !canvas ||
      was.source !== video.srcObject ||
      was.width !== video.videoWidth ||
      was.height !== video.videoHeight ||
      was.canvasWidth !== canvas.width ||
      was.canvasHeight !== canvas.height
    );
  }

  /** "start", "stop", anything else toggles; the track is the mixer's mix track. */
  handleRecordingCommand(command: string, track?: MediaStreamTrack | null): void {
    if (track) this.mixTrack = track;
    this.recorder.handleRecordingCommand(command, this.mixTrack);
  }

  setLandmarks(hands: Hands): void {
    if (this.landmarksShown) this.dirty = true;
    this.landmarks = hands;
  }

  setCounters(entries: CounterEntry[]): void {
    this.dirty = true;
    this.counters = entries;
  }

  addOverlay(action: OverlayAction, media: MediaHandle): void {
    if (media.kind === "video") {
      const el = media.el;
      try {
        el.currentTime = 0;
      } catch {
        // not seekable yet; it starts at 0 anyway
      }
      // A clip that will not play is drawn at its first frame for its time; a key press is no moment to ask.
      el.play()?.catch(() => undefined);
    }
    this.overlays.push({ cfg: action, media, startedAt: this.now() });
  }

  addText(action: TextAction): void {
    this.texts.push({ cfg: action, startedAt: this.now() });
  }

  addEffect(action: EffectAction): void {
    if (action.effect === "freeze" && this.canvas) {
      let capture: Promise<ImageBitmap>;
      try {
        capture = createImageBitmap(this.canvas);
      } catch {
        return;
      }
      capture.then(
        (frame) => this.effects.push({ cfg: action, frame, startedAt: this.now() }),
        () => undefined,
      );
      return;
    }
    this.effects.push({ cfg: action, startedAt: this.now() });
  }

  /** Paints one frame. */
  draw(): void {
    const ctx = this.ctx;
    const canvas = this.canvas;
    if (!ctx || !canvas) return;
    const now = this.now();
    const W = canvas.width;
    const H = canvas.height;
    const video = this.video;
    this.dirty = false;
    this.painted = {
      source: video?.srcObject ?? null,
      width: video?.videoWidth ?? 0,
      height: video?.videoHeight ?? 0,
      canvasWidth: W,
      canvasHeight: H,
    };
    this.expire(now);

    ctx.fillStyle = "#000";
    ctx.fillRect(0, 0, W, H);

    const { ox, oy, frozen } = effectsAt(this.effects, now, () => this.random());
    // Where the camera frame lies: this paint's, or the last one's while the camera has no frame.
    let camera = this.videoTransform;
    ctx.save();
    try {
      if (ox !== 0 || oy !== 0) ctx.translate(ox, oy);
      if (frozen) {
        paintFrozen(ctx, frozen, W, H);
      } else {
        camera = paintCamera(ctx, video, W, H) ?? camera;
        this.videoTransform = camera;
      }
      this.paintOverlays(ctx, now, W, H);
      for (const item of this.texts) paintBanner(ctx, item.cfg, W, H);
      paintCounterLines(ctx, this.counters, W);
      paintFlashes(ctx, this.effects, now, W, H);
    } finally {
      ctx.restore();
    }

    if (this.showLandmarks && camera && video && !frozen) paintLandmarks(ctx, this.landmarks, video, camera);
  }

  /** Drops the items whose time is over, pausing their clips and releasing frozen pictures. */
  private expire(now: number): void {
    dropExpired(this.effects, now, (e) => e.frame?.close());
    dropExpired(this.overlays, now, (item) => {
      if (item.media?.kind === "video") item.media.el.pause();
    });
    dropExpired(this.texts, now);
  }

  private paintOverlays(ctx: StageCtx, now: number, W: number, H: number): void {
    for (const item of this.overlays) {
      try {
        this.media.overlay(ctx, item, now - item.startedAt, W, H, this.prescale);
      } catch {
        // A medium the engine refuses to paint (a broken clip, say) shows nothing and still expires on time.
      }
    }
  }

  /** One overlay at its elapsed time, as a paint would show it. */
  drawOverlay(ctx: StageCtx, item: StageItem<OverlayAction>, elapsed: number): void {
    this.media.overlay(ctx, item, elapsed, this.canvas?.width ?? 0, this.canvas?.height ?? 0, this.prescale);
  }

  /** A picture cover-fitted to the stage. */
  drawCover(ctx: StageCtx, source: CanvasImageSource, width: number, height: number): void {
    this.media.cover(ctx, source, width, height, this.canvas?.width ?? 0, this.canvas?.height ?? 0, this.prescale);
  }

  /** A banner on one line, never wrapped nor shrunk: a long text runs past the stage edges. */
  drawText(ctx: StageCtx, action: TextAction): void {
    paintBanner(ctx, action, this.canvas?.width ?? 0, this.canvas?.height ?? 0);
  }

  /** The hands where the camera frame was last painted; nothing before the camera's first frame. */
  drawLandmarks(ctx: StageCtx, video: HTMLVideoElement): void {
    const t = this.videoTransform;
    if (t) paintLandmarks(ctx, this.landmarks, video, t);
  }
}
