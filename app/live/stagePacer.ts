// Once a second: how the stage kept up with the camera since the last look, and the trackers' caps that
// follow from it (the policy is the sensing side's `TrackerPace`).
import { TrackerPace, paceFloors, type HoldingKey } from "../sensing/trackerPace";

/** What the pacer reads of the compositor. */
export interface KeepUpSource {
  readonly keepUp?: { readonly shown: number; readonly delivered: number };
}

/** What the pacer reads and sets of a tracker. */
export interface PacedTracker {
  minGapMs?: number;
  readonly results?: number;
}

export class StagePacer {
  readonly pace = new TrackerPace();
  private last: { at: number; shown: number; delivered: number; face: number; gesture: number } | null = null;

  constructor(private readonly now: () => number = () => performance.now()) {}

  look(stage: KeepUpSource, gesture: PacedTracker, face: PacedTracker, keys: readonly HoldingKey[]): void {
    const keepUp = stage.keepUp;
    if (!keepUp) return;
    const at = this.now();
    const seen = { at, shown: keepUp.shown, delivered: keepUp.delivered, face: face.results ?? 0, gesture: gesture.results ?? 0 };
    const last = this.last;
    this.last = seen;
    // A tracker or camera started anew counts from nought: this look only takes new bearings.
    if (!last || seen.face < last.face || seen.gesture < last.gesture || seen.shown < last.shown || seen.delivered < last.delivered) return;
    this.pace.judge(
      {
        shown: seen.shown - last.shown,
        delivered: seen.delivered - last.delivered,
        seconds: (at - last.at) / 1000,
        faceResults: seen.face - last.face,
        gestureResults: seen.gesture - last.gesture,
      },
      paceFloors(keys),
    );
    gesture.minGapMs = TrackerPace.gapMs(this.pace.gesture);
    face.minGapMs = TrackerPace.gapMs(this.pace.face);
  }
}
