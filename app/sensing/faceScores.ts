// The four expression scores of a face, read from the landmarker's blendshapes.
import type { Category } from "@mediapipe/tasks-vision";
import type { FaceScores } from "../engine/types";

export const NoFace: Readonly<FaceScores> = { smile: 0, jawOpen: 0, browRaise: 0, pucker: 0 };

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
