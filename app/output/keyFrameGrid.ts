// Where the stage's stream places its key frames. Key frames keep to a one-second grid from the first, so
// pieces last a second on average even when frames come far apart; a stall skips grid points rather than
// piling them up. A frame can also be asked to open a piece out of turn (a recorder joins, or a still
// picture is encoded again).
import { PieceUs } from "./pieceAssembly";

export class KeyFrameGrid {
  private nextKeyAt: number | null = null;
  /** The next frame becomes a key frame opening a piece, whatever the grid says. */
  private forceNext = false;
  /** Input timestamps of the frames asked to open a piece out of turn. */
  private readonly forced = new Set<number>();

  force(): void {
    this.forceNext = true;
  }

  /** Whether the frame read at `input` (its own timestamp), at `time` on the encoder's line, is a key frame. */
  keyFrameAt(input: number, time: number): boolean {
    const forced = this.forceNext;
    if (forced) this.forced.add(input);
    this.forceNext = false;
    const keyFrame = forced || this.nextKeyAt === null || time >= this.nextKeyAt;
    if (this.nextKeyAt === null) this.nextKeyAt = time;
    while (this.nextKeyAt <= time) this.nextKeyAt += PieceUs;
    return keyFrame;
  }

  /** Whether the coded frame of this input timestamp was asked to open a piece out of turn (told once). */
  takeForced(input: number): boolean {
    return this.forced.delete(input);
  }
}
