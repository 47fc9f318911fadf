// Starts face tracking once some enabled key needs it, and wires its output to the trigger engine.
import { messageOf } from "../engine/errors";
import type { FaceScores, FaceTracker } from "./faceTracker";
import { HeadMotionDetector, type HeadMovement } from "./headMotion";

/** A key as far as this rule reads it. */
export interface FaceBindingLike {
  enabled: boolean;
  trigger: { kind: string };
}

export interface FaceTrackingModules {
  engine: {
    readonly bindings: readonly FaceBindingLike[];
    faceFrame(scores: FaceScores): void;
    headEvent(movement: HeadMovement): void;
  };
  face: Pick<FaceTracker, "started" | "start">;
}

/** The root's side: every accessor reads the root's current value. */
export interface FaceTrackingHost {
  modules(): FaceTrackingModules | null | undefined;
  video(): HTMLVideoElement | null | undefined;
  setStatus(text: string): void;
}

export function needsFaceTracking(bindings: readonly FaceBindingLike[]): boolean {
  return bindings.some((b) => b?.enabled === true && (b.trigger?.kind === "face" || b.trigger?.kind === "head"));
}

/** Never stops the tracker: once running it runs for the life of the page. A failed load is retried next call. */
export function ensureFaceTracking(host: FaceTrackingHost): Promise<void> {
  const modules = host.modules();
  const video = host.video();
  if (!modules || !video) return Promise.resolve();
  if (modules.face.started) return Promise.resolve();
  if (!needsFaceTracking(modules.engine.bindings)) return Promise.resolve();
  const head = new HeadMotionDetector();
  const { engine } = modules;
  return modules.face
    .start(
      video,
      (scores) => engine.faceFrame(scores),
      (x, y, t) => {
        const movement = head.add(x, y, t);
        if (movement) engine.headEvent(movement);
      },
    )
    .catch((error: unknown) => {
      const message = messageOf(error);
      host.setStatus("face model failed to load: " + message);
    });
}
