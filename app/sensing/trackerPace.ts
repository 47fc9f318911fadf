// The stage comes first: what the audience sees and what is recorded is the stage, while a tracker that
// answers a little less often only delays a key by a fraction of a second. When the stage falls behind the
// camera, the trackers are held to fewer frames a second (the face tracker first, then the gesture
// tracker) and let back up when the stage keeps up again; a stage that keeps up leaves them every new frame.

/** The caps a tracker steps through, results a second; Infinity: every new frame. */
export const PaceSteps: readonly number[] = [Infinity, 20, 15, 12, 10, 8, 6, 5, 4];

/** The lowest caps: under these a tracker is no longer worth running. */
export const FaceFloor = 4;
export const GestureFloor = 5;
/** The longest a hold of a key's frames in a row may take at the lowest cap, s. */
export const LongestHoldSeconds = 1.5;
/** Camera frames missed by the stage beyond this share: it is behind. */
export const BehindShare = 0.1;
/** At or under this share the stage keeps up with room to spare. */
export const RoomShare = 0.03;
/** Fewer camera frames than this in a look say nothing (the camera is starting or stopped). */
export const MinDelivered = 5;

/** What was seen since the last look. */
export interface PaceLook {
  /** Camera frames the stage showed. */
  shown: number;
  /** Camera frames the camera handed the stage's video. */
  delivered: number;
  /** Length of the look, s. */
  seconds: number;
  /** Results each tracker gave. */
  faceResults: number;
  gestureResults: number;
}

/** A key as far as its hold is read here. */
export interface HoldingKey {
  enabled: boolean;
  trigger: { kind: string; holdFrames?: number };
}

/** The lowest caps the deck allows: a key's hold must not take much longer than a second and a half. */
export function paceFloors(keys: readonly HoldingKey[]): { face: number; gesture: number } {
  let face = FaceFloor;
  let gesture = GestureFloor;
  for (const key of keys) {
    const hold = key?.trigger?.holdFrames;
    if (!key?.enabled || typeof hold !== "number" || !Number.isFinite(hold) || hold <= 0) continue;
    const need = hold / LongestHoldSeconds;
    const kind = key.trigger.kind;
    if (kind === "face") face = Math.max(face, need);
    else if (kind === "gesture" || kind === "combo") gesture = Math.max(gesture, need);
  }
  return { face, gesture };
}

/** The step below what a tracker gives now (its cap may sit far above what it reaches), not under its floor. */
function stepDown(cap: number, measured: number, floor: number): number {
  const from = Math.min(cap, measured);
  const lower = PaceSteps.find((s) => s < from && s < cap);
  return Math.max(floor, lower ?? floor);
}

function stepUp(cap: number): number {
  for (let i = PaceSteps.length - 1; i >= 0; i--) if (PaceSteps[i] > cap) return PaceSteps[i];
  return Infinity;
}

export class TrackerPace {
  /** The caps now, results a second. */
  face = Infinity;
  gesture = Infinity;

  /** Takes one look and moves at most one cap by one step. */
  judge(look: PaceLook, floors: { face: number; gesture: number } = { face: FaceFloor, gesture: GestureFloor }): void {
    if (!(look.delivered >= MinDelivered) || !(look.seconds > 0)) return;
    // A cap the deck now forbids is lifted at once.
    if (this.face < floors.face) this.face = floors.face;
    if (this.gesture < floors.gesture) this.gesture = floors.gesture;
    const missed = 1 - Math.min(look.shown, look.delivered) / look.delivered;
    if (missed > BehindShare) {
      const faceRate = look.faceResults / look.seconds;
      const gestureRate = look.gestureResults / look.seconds;
      // A face tracker that gives nothing (no face key) frees nothing: the gesture tracker goes next.
      if (this.face > floors.face && faceRate > 0) this.face = stepDown(this.face, faceRate, floors.face);
      else if (this.gesture > floors.gesture && gestureRate > 0) this.gesture = stepDown(this.gesture, gestureRate, floors.gesture);
    } else if (missed <= RoomShare) {
      // Back up in the other order: the gesture tracker answers the keys most used.
      if (this.gesture < Infinity) this.gesture = stepUp(this.gesture);
      else if (this.face < Infinity) this.face = stepUp(this.face);
    }
  }

  /** The least time between two frames handed to a tracker with this cap, ms (0: every new frame). */
  static gapMs(cap: number): number {
    return Number.isFinite(cap) && cap > 0 ? 1000 / cap : 0;
  }
}
