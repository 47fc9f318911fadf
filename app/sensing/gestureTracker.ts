// Watches the camera video for hand gestures, once per new frame, with MediaPipe's gesture recogniser.
import { GestureRecognizer, type GestureRecognizerResult, type NormalizedLandmark } from "@mediapipe/tasks-vision";
import { matchCustomGesture, type CustomMatch } from "./gestureMatcher";
import { chooseDelegate, visionFileset, type Delegate } from "./visionRuntime";

export const GestureModelPath = "/models/gesture_recognizer.task";

export interface GestureResult {
  name: string | null;
  score: number;
  landmarks: NormalizedLandmark[][];
}

/** What the tracker uses of a recogniser, so tests can stand in for the model. */
export interface GestureRecognizerLike {
  recognizeForVideo(video: HTMLVideoElement, timestamp: number): Pick<GestureRecognizerResult, "gestures" | "landmarks">;
  close(): void;
}

export interface GestureTrackerOptions {
  /** Defaults to the choice by the WebGL renderer. */
  delegate?: Delegate;
  /** Defaults to MediaPipe's recogniser from "/models/". */
  createRecognizer?: (delegate: Delegate) => Promise<GestureRecognizerLike>;
  /** Defaults to the stored poses. */
  matchCustom?: (hands: NormalizedLandmark[][]) => CustomMatch | null;
}

export async function createGestureRecognizer(delegate: Delegate): Promise<GestureRecognizer> {
  return GestureRecognizer.createFromOptions(await visionFileset(), {
    baseOptions: { modelAssetPath: GestureModelPath, delegate },
    runningMode: "VIDEO",
    numHands: 2,
  });
}

/**
 * The frame's best gesture: each hand's top category ("None" skipped), the strictly best over hands, replaced
 * by a strictly better custom pose.
 */
export function pickGesture(
  result: Pick<GestureRecognizerResult, "gestures">,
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
  recognizer: GestureRecognizerLike | null = null;
  raf = 0;
  lastVideoTime = -1;
  private video: HTMLVideoElement | null = null;
  private onResult: (result: GestureResult) => void = () => undefined;
  /** Bumped by stop, so a load that finishes after a stop neither keeps its recogniser nor starts a loop. */
  private generation = 0;

  constructor(private readonly options: GestureTrackerOptions = {}) {}

  async start(video: HTMLVideoElement, onResult: (result: GestureResult) => void): Promise<void> {
    const generation = this.generation;
    const delegate = this.options.delegate ?? chooseDelegate();
    const recognizer = await (this.options.createRecognizer ?? createGestureRecognizer)(delegate);
    if (generation !== this.generation) {
      recognizer.close();
      return;
    }
    this.recognizer = recognizer;
    this.video = video;
    this.onResult = onResult;
    this.raf = requestAnimationFrame(this.step);
  }

  stop(): void {
    this.generation++;
    if (this.raf) cancelAnimationFrame(this.raf);
    this.raf = 0;
    this.recognizer?.close();
    this.recognizer = null;
  }

  // Errors from the recogniser or onResult are not caught: they end the loop, since the next frame is asked
  // for only after a step completes.
  private readonly step = (): void => {
    const recognizer = this.recognizer;
    const video = this.video;
    if (recognizer && video && video.readyState >= 2 && video.currentTime !== this.lastVideoTime) {
      this.lastVideoTime = video.currentTime;
      const result = recognizer.recognizeForVideo(video, performance.now());
      const landmarks = result.landmarks ?? [];
      const custom = (this.options.matchCustom ?? matchCustomGesture)(landmarks);
      const best = pickGesture(result, custom);
      this.onResult({ name: best.name, score: best.score, landmarks });
    }
    if (this.recognizer) this.raf = requestAnimationFrame(this.step);
  };
}
