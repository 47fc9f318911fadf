// Paints the 1280x720 stage: camera (or a frozen picture), overlays, banners, counter lines and flashes, all
// shifted together by shakes; then the hand landmarks, never shifted. It looks once per display refresh and
// paints only when the picture changed (a new camera frame, a running item, new counters or landmarks), so a
// 30 fps camera costs 30 paints a second and the stage's capture carries each camera frame once.
import type { EffectAction, HandPoint, OverlayAction, TextAction } from "../engine/types";
import {
  coverFit,
  flashAlpha,
  HandConnections,
  isExpired,
  overlaySize,
  placeBox,
  progress,
  shakeOffset,
  StageMargin,
  type VideoTransform,
} from "./geometry";
import type { Recording } from "../storage/takeFile";
import type { CounterEntry } from "./counters";
import type { MediaHandle } from "./mediaLoader";
import { ScaledCopies } from "./scaledCopies";
import { StageRecorder } from "../output/stageRecorder";

export const StageFont = "'Segoe UI', system-ui, sans-serif";
export const StageBoxColor = "rgba(12, 13, 16, 0.62)";
const LandmarkLineColor = "rgba(91, 156, 245, 0.9)";
const LandmarkDotColor = "#7ee0a3";
const CounterFontPx = 28;
const CounterBoxHeight = 42;
const CounterGap = 8;
const CounterPad = 14;
/** Keeps a flash covering the stage edges while a shake moves it. */
const FlashMargin = 60;

export type Hands = ReadonlyArray<ReadonlyArray<HandPoint | undefined>>;

/** One running overlay, banner or effect. */
export interface StageItem<A> {
  cfg: A;
  startedAt: number;
  media?: MediaHandle;
  frame?: ImageBitmap;
}

type StageCtx = CanvasRenderingContext2D;

/** Box with rounded corners; engines without roundRect get the same shape from arcs. */
function fillRoundBox(ctx: StageCtx, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  if (typeof ctx.roundRect === "function") {
    ctx.roundRect(x, y, w, h, r);
  } else {
    const rr = Math.max(0, Math.min(r, w / 2, h / 2));
    ctx.moveTo(x + rr, y);
    ctx.arcTo(x + w, y, x + w, y + h, rr);
    ctx.arcTo(x + w, y + h, x, y + h, rr);
    ctx.arcTo(x, y + h, x, y, rr);
    ctx.arcTo(x, y, x + w, y, rr);
    ctx.closePath();
  }
  ctx.fill();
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

  // Pictures larger than two stages are resampled as they are painted rather than copied.
  private readonly scaled = new ScaledCopies(2 * 1280 * 720);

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

    ctx.fillStyle = "#000";
    ctx.fillRect(0, 0, W, H);

    // Expire effects, releasing frozen pictures.
    const effects = this.effects;
    let kept = 0;
    for (let i = 0; i < effects.length; i++) {
      const e = effects[i];
      if (isExpired(now - e.startedAt, e.cfg.durationMs)) {
        e.frame?.close();
      } else {
        effects[kept++] = e;
      }
    }
    effects.length = kept;

    let ox = 0;
    let oy = 0;
    let frozen: ImageBitmap | null = null;
    for (const e of effects) {
      if (e.cfg.effect === "shake") {
        const p = progress(now - e.startedAt, e.cfg.durationMs);
        ox += shakeOffset(e.cfg.intensity, p, this.random());
        oy += shakeOffset(e.cfg.intensity, p, this.random());
      } else if (e.cfg.effect === "freeze" && e.frame) {
        frozen = e.frame;
      }
    }

    // Whole pixels: a fractional shift would make every bitmap resample on the software canvas.
    ox = Math.round(ox);
    oy = Math.round(oy);
    ctx.save();
    try {
      if (ox !== 0 || oy !== 0) ctx.translate(ox, oy);
      this.drawPicture(ctx, frozen, W, H);
      this.drawOverlays(ctx, now);
      this.drawTexts(ctx, now);
      this.drawCounters(ctx, W);
      this.drawFlashes(ctx, now, W, H);
    } finally {
      ctx.restore();
    }

    if (this.showLandmarks && this.videoTransform && this.video && !frozen) {
      this.drawLandmarks(ctx, this.video);
    }
  }

  private drawPicture(ctx: StageCtx, frozen: ImageBitmap | null, W: number, H: number): void {
    if (frozen) {
      ctx.drawImage(frozen, 0, 0, W, H);
      return;
    }
    const video = this.video;
    const vw = video?.videoWidth ?? 0;
    const vh = video?.videoHeight ?? 0;
    if (!video || !vw || !vh) return;
    const fit = coverFit(vw, vh, W, H);
    ctx.drawImage(video, fit.dx, fit.dy, fit.width, fit.height);
    this.videoTransform = { scale: fit.scale, dx: fit.dx, dy: fit.dy };
  }

  private drawOverlays(ctx: StageCtx, now: number): void {
    const list = this.overlays;
    let kept = 0;
    for (let i = 0; i < list.length; i++) {
      const item = list[i];
      const elapsed = now - item.startedAt;
      if (isExpired(elapsed, item.cfg.durationMs)) {
        if (item.media?.kind === "video") item.media.el.pause();
        continue;
      }
      list[kept++] = item;
      try {
        this.drawOverlay(ctx, item, elapsed);
      } catch {
        // A medium the engine refuses to paint (a broken clip, say) shows nothing and still expires on time.
      }
    }
    list.length = kept;
  }

  private drawTexts(ctx: StageCtx, now: number): void {
    const list = this.texts;
    let kept = 0;
    for (let i = 0; i < list.length; i++) {
      const item = list[i];
      if (isExpired(now - item.startedAt, item.cfg.durationMs)) continue;
      list[kept++] = item;
      this.drawText(ctx, item.cfg);
    }
    list.length = kept;
  }

  /** Counter lines, top to bottom from the margin; a long list runs past the bottom edge. */
  private drawCounters(ctx: StageCtx, W: number): void {
    if (this.counters.length === 0) return;
    ctx.font = `600 ${CounterFontPx}px ${StageFont}`;
    ctx.textBaseline = "middle";
    ctx.textAlign = "left";
    let y = StageMargin;
    for (const entry of this.counters) {
      const text = `${entry.label}: ${entry.value}`;
      const boxW = ctx.measureText(text).width + 2 * CounterPad;
      const x = (W - boxW) / 2;
      ctx.fillStyle = StageBoxColor;
      fillRoundBox(ctx, x, y, boxW, CounterBoxHeight, 8);
      ctx.fillStyle = "#ffffff";
      ctx.fillText(text, x + CounterPad, y + CounterBoxHeight / 2 + 1);
      y += CounterBoxHeight + CounterGap;
    }
  }


  private drawFlashes(ctx: StageCtx, now: number, W: number, H: number): void {
    for (const e of this.effects) {
      if (e.cfg.effect !== "flash") continue;
      const alpha = flashAlpha(e.cfg.intensity, progress(now - e.startedAt, e.cfg.durationMs));
      ctx.globalAlpha = alpha;
      ctx.fillStyle = e.cfg.color;
      ctx.fillRect(-FlashMargin, -FlashMargin, W + 2 * FlashMargin, H + 2 * FlashMargin);
      ctx.globalAlpha = 1;
    }
  }

  drawOverlay(ctx: StageCtx, item: StageItem<OverlayAction>, elapsed: number): void {
    const media = item.media;
    if (!media) return;
    let source: CanvasImageSource;
    let width: number;
    let height: number;
    if (media.kind === "image") {
      source = media.el;
      width = media.el.naturalWidth;
      height = media.el.naturalHeight;
    } else if (media.kind === "video") {
      source = media.el;
      width = media.el.videoWidth;
      height = media.el.videoHeight;
    } else {
      const bmp = media.player.frameAt(elapsed);
      source = bmp;
      width = bmp.width;
      height = bmp.height;
    }
    if (!width || !height) return;
    if (item.cfg.position === "full") {
      this.drawCover(ctx, source, width, height);
      return;
    }
    const W = this.canvas?.width ?? 0;
    const H = this.canvas?.height ?? 0;
    const { w, h } = overlaySize(item.cfg.widthFrac, width, height, W);
    const at = placeBox(item.cfg.position, w, h, W, H);
    this.paint(ctx, source, width, height, at.x, at.y, w, h);
  }

  drawCover(ctx: StageCtx, source: CanvasImageSource, width: number, height: number): void {
    const W = this.canvas?.width ?? 0;
    const H = this.canvas?.height ?? 0;
    const fit = coverFit(width, height, W, H);
    this.paint(ctx, source, width, height, fit.dx, fit.dy, fit.width, fit.height);
  }

  private paint(ctx: StageCtx, source: CanvasImageSource, sw: number, sh: number, x: number, y: number, w: number, h: number): void {
    if (this.prescale && (source instanceof HTMLImageElement || source instanceof ImageBitmap)) {
      this.scaled.draw(ctx, source, sw, sh, x, y, w, h);
    } else {
      ctx.drawImage(source, x, y, w, h);
    }
  }

  /** A banner on one line, never wrapped nor shrunk: a long text runs past the stage edges. */
  drawText(ctx: StageCtx, action: TextAction): void {
    const W = this.canvas?.width ?? 0;
    const H = this.canvas?.height ?? 0;
    const size = Math.max(12, action.fontSize);
    ctx.font = `600 ${size}px ${StageFont}`;
    ctx.textBaseline = "middle";
    ctx.textAlign = "left";
    const padX = 0.5 * size;
    const padY = 0.3 * size;
    const w = ctx.measureText(action.text).width + 2 * padX;
    const h = 1.2 * size + 2 * padY;
    const at = placeBox(action.position, w, h, W, H);
    ctx.fillStyle = StageBoxColor;
    fillRoundBox(ctx, at.x, at.y, w, h, 0.25 * size);
    ctx.fillStyle = action.color;
    ctx.fillText(action.text, at.x + padX, at.y + h / 2 + 0.05 * size);
  }

  drawLandmarks(ctx: StageCtx, video: HTMLVideoElement): void {
    const t = this.videoTransform;
    if (!t) return;
    const sx = video.videoWidth * t.scale;
    const sy = video.videoHeight * t.scale;
    ctx.lineWidth = 2;
    ctx.strokeStyle = LandmarkLineColor;
    ctx.fillStyle = LandmarkDotColor;
    for (const hand of this.landmarks) {
      ctx.beginPath();
      for (const [a, b] of HandConnections) {
        const p = hand[a];
        const q = hand[b];
        if (!p || !q) continue;
        ctx.moveTo(p.x * sx + t.dx, p.y * sy + t.dy);
        ctx.lineTo(q.x * sx + t.dx, q.y * sy + t.dy);
      }
      ctx.stroke();
      ctx.beginPath();
      for (const p of hand) {
        if (!p) continue;
        const x = p.x * sx + t.dx;
        const y = p.y * sy + t.dy;
        ctx.moveTo(x + 4, y);
        ctx.arc(x, y, 4, 0, Math.PI * 2);
      }
      ctx.fill();
    }
  }
}
