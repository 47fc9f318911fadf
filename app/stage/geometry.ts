// Stage geometry shared by the compositor's painting steps: placements, cover fit and effect curves.

/** Distance of corner placements from the stage edges; also the top of the first counter line. */
export const StageMargin = 24;

/** The 21 bones of the hand skeleton as pairs of landmark indexes. */
export const HandConnections: ReadonlyArray<readonly [number, number]> = [
  [0, 1], [1, 2], [2, 3], [3, 4],
  [0, 5], [5, 6], [6, 7], [7, 8],
  [5, 9], [9, 10], [10, 11], [11, 12],
  [9, 13], [13, 14], [14, 15], [15, 16],
  [13, 17], [17, 18], [18, 19], [19, 20],
  [0, 17],
];

export interface Point {
  x: number;
  y: number;
}

/** Where the camera frame was last painted: stage pixels per camera pixel and the frame's top-left corner. */
export interface VideoTransform {
  scale: number;
  dx: number;
  dy: number;
}

export interface CoverFit extends VideoTransform {
  width: number;
  height: number;
}

/** Scales a source so it fills the stage, cutting its overflow equally on both sides. */
export function coverFit(srcW: number, srcH: number, stageW: number, stageH: number): CoverFit {
  const scale = Math.max(stageW / srcW, stageH / srcH);
  const width = srcW * scale;
  const height = srcH * scale;
  return { scale, width, height, dx: (stageW - width) / 2, dy: (stageH - height) / 2 };
}

/** Top-left corner of a w x h box placed on the stage by a position name; unknown names centre it. */
export function placeBox(position: string, w: number, h: number, stageW: number, stageH: number): Point {
  switch (position) {
    case "top-left":
      return { x: StageMargin, y: StageMargin };
    case "top-right":
      return { x: stageW - w - StageMargin, y: StageMargin };
    case "bottom-left":
      return { x: StageMargin, y: stageH - h - StageMargin };
    case "bottom-right":
      return { x: stageW - w - StageMargin, y: stageH - h - StageMargin };
    default:
      return { x: (stageW - w) / 2, y: (stageH - h) / 2 };
  }
}

/** Drawn size of a placed overlay: a fraction of the stage width, aspect kept. */
export function overlaySize(widthFrac: number, srcW: number, srcH: number, stageW: number): { w: number; h: number } {
  const w = stageW * widthFrac;
  return { w, h: (w * srcH) / srcW };
}

/** An item lives until the first paint at which its elapsed time exceeds its duration. */
export function isExpired(elapsedMs: number, durationMs: number): boolean {
  return elapsedMs > durationMs;
}

/** Progress of an effect through its duration, 0..1. */
export function progress(elapsedMs: number, durationMs: number): number {
  if (!(durationMs > 0)) return 1;
  const p = elapsedMs / durationMs;
  return p < 0 ? 0 : p > 1 ? 1 : p;
}

/** One axis of a shake's offset: r is uniform in [0, 1). */
export function shakeOffset(intensity: number, p: number, r: number): number {
  const n = intensity * 36 * (1 - p);
  return (2 * r - 1) * n;
}

/** Opacity of a flash: starts at its intensity and fades linearly to nothing. */
export function flashAlpha(intensity: number, p: number): number {
  const a = intensity * (1 - p);
  return a < 0 ? 0 : a > 1 ? 1 : Number.isNaN(a) ? 0 : a;
}
