// Reads four expression scores and the position of one face point from the camera video, once per new frame.
import { FaceLandmarker, type Category, type FaceLandmarkerResult } from "@mediapipe/tasks-vision";
import type { FaceScores } from "../engine/types";
import { chooseDelegate, visionFileset, type Delegate } from "./visionRuntime";

export const FaceModelPath = "/models/face_landmarker.task";

export type { FaceScores };

export const NoFace: Readonly<FaceScores> = { smile: 0, jawOpen: 0, browRaise: 0, pucker: 0 };

export interface FaceLandmarkerLike {
  detectForVideo(video: HTMLVideoElement, timestamp: number): Pick<FaceLandmarkerResult, "faceLandmarks" | "faceBlendshapes">;
  close(): void;
}

export interface FaceTrackerOptions {
  delegate?: Delegate;
  createLandmarker?: (delegate: Delegate) => Promise<FaceLandmarkerLike>;
}

export async function createFaceLandmarker(delegate: Delegate): Promise<FaceLandmarker> {
  return FaceLandmarker.createFromOptions(await visionFileset(), {
    baseOptions: { modelAssetPath: FaceModelPath, delegate },
    runningMode: "VIDEO",
    numFaces: 1,
    outputFaceBlendshapes: true,
  });
}

/** The expression scores of one face's blendshapes; a missing blendshape counts as 0. */
export function faceScoresFrom(categories: readonly Category[] | undefined): FaceScores {
  if (!categories) return { ...NoFace };
  const score = new Map<string, number>();
  for (const c of categories) score.set(c.categoryName, c.score);
  const s = (name: string) => score.get(name) ?? 0;
  return {
    smile: Math.max(s("mouthSmileLeft"), s("mouthSmileRight")),
    jawOpen: s("jawOpen"),
    browRaise: Math.max(s("browInnerUp"), s("browOuterUpLeft"), s("browOuterUpRight")),
    pucker: s("mouthPucker"),
  };
}

export class FaceTracker {
  landmarker: FaceLandmarkerLike | null = null;
  raf = 0;
  lastVideoTime = -1;
  starting = false;
  private video: HTMLVideoElement | null = null;
  private onScores: (scores: FaceScores) => void = () => undefined;
  private onPoint: ((x: number, y: number, t: number) => void) | undefined;
  private generation = 0;

  constructor(private readonly options: FaceTrackerOptions = {}) {}

  /** True while the model loads and once a landmarker exists. */
  get started(): boolean {
    return this.starting || this.landmarker !== null;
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
    let landmarker: FaceLandmarkerLike;
    try {
      const delegate = this.options.delegate ?? chooseDelegate();
      landmarker = await (this.options.createLandmarker ?? createFaceLandmarker)(delegate);
    } finally {
      this.starting = false;
    }
    if (generation !== this.generation) {
      landmarker.close();
      return;
    }
    this.landmarker = landmarker;
    this.video = video;
    this.onScores = onScores;
    this.onPoint = onPoint;
    this.raf = requestAnimationFrame(this.step);
  }

  stop(): void {
    this.generation++;
    if (this.raf) cancelAnimationFrame(this.raf);
    this.raf = 0;
    this.landmarker?.close();
    this.landmarker = null;
  }

  private readonly step = (): void => {
    const landmarker = this.landmarker;
    const video = this.video;
    if (landmarker && video && video.readyState >= 2 && video.currentTime !== this.lastVideoTime) {
      this.lastVideoTime = video.currentTime;
      const t = performance.now();
      const result = landmarker.detectForVideo(video, t);
      const point = result.faceLandmarks?.[0]?.[1];
      if (point && this.onPoint) this.onPoint(point.x, point.y, t);
      this.onScores(faceScoresFrom(result.faceBlendshapes?.[0]?.categories));
    }
    if (this.landmarker) this.raf = requestAnimationFrame(this.step);
  };
}
