// The stage's newest picture, kept so that a stage sending no new picture for a second has it encoded
// again: pieces keep to about a second, and the sound of a still stage never piles up.
import { mediaNow } from "./mediaClock";
import { PieceMs } from "./pieceAssembly";

/** How often a still stage is looked at, ms. */
const StillCheckMs = 250;

export class StillPicture {
  /** A copy of the newest picture read. */
  private held: VideoFrame | null = null;
  /** When the held picture arrived, and when a picture (new or repeated) was last encoded, media ms. */
  private heldAt = 0;
  private shownAt = 0;
  private timer: ReturnType<typeof setInterval> | null = null;

  /** `onStill` gets a copy of the held picture, timed now, to encode (and close). */
  constructor(private readonly onStill: (copy: VideoFrame) => void) {}

  start(): void {
    this.timer = setInterval(() => this.check(), StillCheckMs);
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.held?.close();
    this.held = null;
  }

  /** A new picture came in: kept before any skip, so a busy encoder still has the newest picture. */
  hold(frame: VideoFrame): void {
    if (typeof frame.clone !== "function") return;
    this.held?.close();
    this.held = frame.clone();
    this.heldAt = this.shownAt = mediaNow();
  }

  /** The repeated picture was encoded. */
  shown(): void {
    this.shownAt = mediaNow();
  }

  /** Hands on the held picture again when none was encoded for a second. */
  check(): void {
    const held = this.held;
    if (!held || typeof VideoFrame !== "function") return;
    const now = mediaNow();
    if (now - this.shownAt < PieceMs) return;
    let copy: VideoFrame;
    try {
      copy = new VideoFrame(held, { timestamp: held.timestamp + Math.round((now - this.heldAt) * 1000) });
    } catch {
      return;
    }
    this.onStill(copy);
  }
}
