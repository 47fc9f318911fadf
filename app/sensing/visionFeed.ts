// The page's half of a tracker: one vision worker, loaded with the runtime and a model, fed the newest frame
// of the camera video. The page never waits for the worker: with a frame still out, new video frames are
// skipped, and an answer lets the next new frame go at once.
import type { Delegate, FromVisionWorker, ToVisionWorker, VisionFrame } from "./visionProtocol";
import { fetchVisionFile, loadVisionRuntime, type FetchVisionFile } from "./visionRuntime";

/** The part of a Worker used here, so tests can stand in for one. */
export interface VisionWorkerLike {
  postMessage(message: ToVisionWorker, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  terminate(): void;
}

export interface VisionFeedOptions {
  spawn: () => VisionWorkerLike;
  modelPath: string;
  delegate: Delegate;
  /** Reads a file of the page's origin; the page's fetch by default. */
  fetchFile?: FetchVisionFile;
}

/** The steps of a load, in order: the runtime and the model are read, then the worker builds its task. */
export type VisionLoadStep = "reading" | "building";

/** Raised by a load that a stop cut short. */
export class VisionFeedStopped extends Error {
  constructor() {
    super("stopped while loading");
  }
}

/** The video's current picture, without resizing (resizing on this thread costs tens of milliseconds). */
export function grabFrame(video: HTMLVideoElement): VisionFrame | Promise<VisionFrame> {
  if (typeof VideoFrame === "function") return new VideoFrame(video);
  return createImageBitmap(video);
}

export class VisionFeed<Output> {
  raf = 0;
  /** The video's playback time at the last frame handed to the worker. */
  lastVideoTime = -1;
  /** A frame is out at the worker. */
  busy = false;
  /**
   * The least time between two frames handed to the worker, ms: 0 takes every new frame; more holds the
   * tracker back while the stage is short of time.
   */
  minGapMs = 0;
  /** Results given since the start. */
  results = 0;
  /** When the last frame went to the worker, page ms. */
  private sentAt = -Infinity;
  private worker: VisionWorkerLike | null = null;
  private video: HTMLVideoElement | null = null;
  private onOutput: (output: Output, timestamp: number) => void = () => undefined;
  private running = false;
  private abortLoad: (() => void) | null = null;

  constructor(private readonly options: VisionFeedOptions) {}

  /** Starts the worker and builds its task; rejects with the loading error. `onStep` hears each step begin. */
  async load(onStep: (step: VisionLoadStep) => void = () => undefined): Promise<void> {
    const fetchFile = this.options.fetchFile ?? fetchVisionFile;
    onStep("reading");
    const stopped = new Promise<never>((_, reject) => (this.abortLoad = () => reject(new VisionFeedStopped())));
    stopped.catch(() => undefined);
    const [runtime, model] = await Promise.race([
      Promise.all([loadVisionRuntime(fetchFile), fetchFile(this.options.modelPath)]),
      stopped,
    ]);
    onStep("building");
    const worker = this.options.spawn();
    this.worker = worker;
    const ready = new Promise<void>((resolve, reject) => {
      worker.onmessage = (event: MessageEvent<FromVisionWorker<Output>>) => {
        const message = event.data;
        if (message.type === "ready") resolve();
        else if (message.type === "failed") reject(new Error(message.message));
      };
      worker.onerror = (event) => {
        event.preventDefault?.();
        reject(new Error(event.message || "the vision worker could not start"));
      };
    });
    const { loader, wasm } = runtime;
    // The compiled binary is shared, not moved; the loader and the model move to the worker.
    worker.postMessage({ type: "load", delegate: this.options.delegate, loader, wasm, model }, [loader, model]);
    await Promise.race([ready, stopped]);
    this.abortLoad = null;
  }

  /** Feeds the worker from the video on every display refresh until stop. */
  run(video: HTMLVideoElement, onOutput: (output: Output, timestamp: number) => void): void {
    const worker = this.worker;
    if (!worker) return;
    this.video = video;
    this.onOutput = onOutput;
    this.running = true;
    worker.onmessage = this.receive;
    worker.onerror = (event) => {
      this.halt();
      console.error("[zentu] vision worker failed:", event.message);
    };
    this.raf = requestAnimationFrame(this.step);
  }

  /** Ends the loop and the worker, which frees its model and runtime; also cuts a load short. */
  stop(): void {
    this.halt();
    this.abortLoad?.();
    this.abortLoad = null;
    this.worker?.terminate();
    this.worker = null;
  }

  private halt(): void {
    this.running = false;
    if (this.raf) cancelAnimationFrame(this.raf);
    this.raf = 0;
  }

  private readonly step = (): void => {
    this.offer();
    if (this.running) this.raf = requestAnimationFrame(this.step);
  };

  /** Hands the worker the video's current frame when it is new, has data and the worker is free. */
  private offer(): void {
    const video = this.video;
    const worker = this.worker;
    if (!this.running || !worker || this.busy || !video) return;
    if (video.readyState < 2 || video.currentTime === this.lastVideoTime) return;
    const timestamp = performance.now();
    // Held back: the frame is left for a later refresh, so the one taken then is the newest.
    if (this.minGapMs > 0 && timestamp - this.sentAt < this.minGapMs) return;
    this.lastVideoTime = video.currentTime;
    this.sentAt = timestamp;
    this.busy = true;
    const send = (frame: VisionFrame) => {
      if (this.worker !== worker || !this.running) {
        frame.close();
        this.busy = false;
        return;
      }
      worker.postMessage({ type: "frame", frame, timestamp }, [frame]);
    };
    // A frame the video cannot give (a camera switching streams) is skipped; the next new one is tried.
    const skip = () => {
      this.busy = false;
    };
    try {
      const frame = grabFrame(video);
      if (frame instanceof Promise) frame.then(send, skip);
      else send(frame);
    } catch {
      skip();
    }
  }

  private readonly receive = (event: MessageEvent<FromVisionWorker<Output>>): void => {
    const message = event.data;
    if (message.type === "error") {
      // As on a single thread: a failing frame ends the loop, loudly.
      this.halt();
      throw new Error(message.message);
    }
    if (message.type !== "result" || !this.running) return;
    this.busy = false;
    this.results++;
    try {
      this.onOutput(message.output, message.timestamp);
    } catch (error) {
      // A throwing handler ends the loop too.
      this.halt();
      throw error;
    }
    this.offer();
  };
}
