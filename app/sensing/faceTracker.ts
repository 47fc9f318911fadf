// Reads four expression scores and the position of one face point from the camera video, once per new frame,
// with the face landmarker running in a worker of its own.
import type { FaceScores } from "../engine/types";
import type { FaceOutput } from "./visionProtocol";
import { VisionFeed, VisionFeedStopped, type VisionWorkerLike } from "./visionFeed";
import { NoFace, faceScoresFrom } from "./faceScores";
import { FaceModelPath, chooseDelegate, type Delegate } from "./visionRuntime";

export { FaceModelPath, NoFace, faceScoresFrom };
export type { FaceScores };

export interface FaceTrackerOptions {
  delegate?: Delegate;
  /** Defaults to the landmarker's worker. */
  spawnWorker?: () => VisionWorkerLike;
  /** Defaults to the page's fetch. */
  fetchFile?: (path: string) => Promise<ArrayBuffer>;
}

export function spawnFaceWorker(): VisionWorkerLike {
  return new Worker(new URL("./faceWorker.ts", import.meta.url), { type: "module", name: "zentu-face" });
}

export class FaceTracker {
  /** The landmarker's worker once loaded; null before and after stop. */
  feed: VisionFeed<FaceOutput> | null = null;
  starting = false;
  private generation = 0;

  private gapMs = 0;

  constructor(private readonly options: FaceTrackerOptions = {}) {}

  /** The least time between two frames handed to the landmarker, ms; 0 takes every new frame. */
  get minGapMs(): number {
    return this.gapMs;
  }

  set minGapMs(ms: number) {
    this.gapMs = ms;
    if (this.feed) this.feed.minGapMs = ms;
    if (this.pending) this.pending.minGapMs = ms;
  }

  /** Results given by the running landmarker since it started. */
  get results(): number {
    return this.feed?.results ?? 0;
  }

  /** True while the model loads and once the landmarker runs. */
  get started(): boolean {
    return this.starting || this.feed !== null;
  }

  get lastVideoTime(): number {
    return this.feed?.lastVideoTime ?? -1;
  }

  async start(
    video: HTMLVideoElement,
    onScores: (scores: FaceScores) => void,
    onPoint?: (x: number, y: number, t: number) => void,
  ): Promise<void> {
    if (this.started) return;
    // Set before the first wait, so overlapping calls never load two landmarkers.
    this.starting = true;
    const generation = this.generation;
    const feed = new VisionFeed<FaceOutput>({
      spawn: this.options.spawnWorker ?? spawnFaceWorker,
      modelPath: FaceModelPath,
      delegate: this.options.delegate ?? chooseDelegate(),
      fetchFile: this.options.fetchFile,
    });
    feed.minGapMs = this.gapMs;
    this.pending = feed;
    try {
      await feed.load();
    } catch (error) {
      feed.stop();
      if (error instanceof VisionFeedStopped || generation !== this.generation) return;
      throw error;
    } finally {
      this.starting = false;
      this.pending = null;
    }
    if (generation !== this.generation) {
      feed.stop();
      return;
    }
    this.feed = feed;
    // The time stamp is the one the landmarker ran at, so the head detector sees the frame's own time.
    feed.run(video, (output, t) => {
      if (output.point && onPoint) onPoint(output.point.x, output.point.y, t);
      onScores(output.scores);
    });
  }

  stop(): void {
    this.generation++;
    this.pending?.stop();
    this.pending = null;
    this.feed?.stop();
    this.feed = null;
  }

  private pending: VisionFeed<FaceOutput> | null = null;
}
