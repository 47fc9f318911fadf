// Watches the camera video for hand gestures, once per new frame, with the gesture recogniser running in a
// worker of its own; picks the frame's best gesture here, where the user's own poses are stored.
import type { NormalizedLandmark } from "@mediapipe/tasks-vision";
import { matchCustomGesture, type CustomMatch } from "./gestureMatcher";
import type { GestureOutput } from "./visionProtocol";
import { VisionFeed, VisionFeedStopped, type VisionLoadStep, type VisionWorkerLike } from "./visionFeed";
import { GestureModelPath, chooseDelegate, type Delegate } from "./visionRuntime";

export { GestureModelPath };
export type { VisionLoadStep };

export interface GestureResult {
  name: string | null;
  score: number;
  landmarks: NormalizedLandmark[][];
}

export interface GestureTrackerOptions {
  /** Defaults to the choice by the WebGL renderer. */
  delegate?: Delegate;
  /** Defaults to the recogniser's worker. */
  spawnWorker?: () => VisionWorkerLike;
  /** Defaults to the page's fetch. */
  fetchFile?: (path: string) => Promise<ArrayBuffer>;
  /** Defaults to the stored poses. */
  matchCustom?: (hands: NormalizedLandmark[][]) => CustomMatch | null;
}

export function spawnGestureWorker(): VisionWorkerLike {
  return new Worker(new URL("./gestureWorker.ts", import.meta.url), { type: "module", name: "zentu-gesture" });
}

/**
 * The frame's best gesture: each hand's top category ("None" skipped), the strictly best over hands, replaced
 * by a strictly better custom pose.
 */
export function pickGesture(
  result: Pick<GestureOutput, "gestures">,
  custom: CustomMatch | null,
): { name: string | null; score: number } {
  let best: { name: string; score: number } | null = null;
  for (const categories of result.gestures ?? []) {
    const top = categories?.[0];
    if (!top || top.categoryName === "None") continue;
    if (best === null || top.score > best.score) best = { name: top.categoryName, score: top.score };
  }
  if (custom && (best === null || custom.score > best.score)) best = { name: custom.name, score: custom.score };
  return best ? { name: best.name, score: best.score } : { name: null, score: 0 };
}

export class GestureTracker {
  /** The recogniser's worker while it loads or runs; null before start and after stop. */
  feed: VisionFeed<GestureOutput> | null = null;
  /** Bumped by stop, so a load that finishes after a stop neither keeps its worker nor starts a loop. */
  private generation = 0;
  /** Every worker started; a second start runs a second one, and stop ends them all. */
  private readonly feeds = new Set<VisionFeed<GestureOutput>>();

  private gapMs = 0;

  constructor(private readonly options: GestureTrackerOptions = {}) {}

  /** The least time between two frames handed to the recogniser, ms; 0 takes every new frame. */
  get minGapMs(): number {
    return this.gapMs;
  }

  set minGapMs(ms: number) {
    this.gapMs = ms;
    for (const feed of this.feeds) feed.minGapMs = ms;
  }

  /** Results given by the running recogniser since it started. */
  get results(): number {
    return this.feed?.results ?? 0;
  }

  /** The video's playback time at the last frame handed to the recogniser. */
  get lastVideoTime(): number {
    return this.feed?.lastVideoTime ?? -1;
  }

  /** Settles once the model runs; `onStep` hears each loading step begin (they take seconds on a slow machine). */
  async start(video: HTMLVideoElement, onResult: (result: GestureResult) => void, onStep?: (step: VisionLoadStep) => void): Promise<void> {
    const generation = this.generation;
    const feed = new VisionFeed<GestureOutput>({
      spawn: this.options.spawnWorker ?? spawnGestureWorker,
      modelPath: GestureModelPath,
      delegate: this.options.delegate ?? chooseDelegate(),
      fetchFile: this.options.fetchFile,
    });
    feed.minGapMs = this.gapMs;
    this.feed = feed;
    this.feeds.add(feed);
    try {
      await feed.load(onStep);
    } catch (error) {
      if (this.feed === feed) this.feed = null;
      this.feeds.delete(feed);
      feed.stop();
      if (error instanceof VisionFeedStopped || generation !== this.generation) return;
      throw error;
    }
    if (generation !== this.generation) {
      feed.stop();
      return;
    }
    const match = this.options.matchCustom ?? matchCustomGesture;
    feed.run(video, (output) => {
      const landmarks = output.landmarks;
      const best = pickGesture(output, match(landmarks));
      onResult({ name: best.name, score: best.score, landmarks });
    });
  }

  stop(): void {
    this.generation++;
    for (const feed of this.feeds) feed.stop();
    this.feeds.clear();
    this.feed = null;
  }
}
