// The replay buffer: encodes the stage all the time it is on and keeps the stream's first one-second piece
// plus its last `seconds` pieces, so a replay clip can be saved at any moment without stopping anything.
import { type StagePiece, StageEncoder } from "./stageEncoder";
import { fileStamp, pickVideoCodec } from "./stageRecorder";
import { writeWebm } from "./webmWriter";

/** Pieces shorter than this, cut early by a recording's start, are joined to the piece after them. */
const ShortPieceUs = 900_000;

function isShort(piece: StagePiece, next: StagePiece): boolean {
  return piece.end === next.start && piece.end - piece.start < ShortPieceUs;
}

/** A new piece holding both (pieces may be shared with a stage recording, so neither is changed). */
function joined(a: StagePiece, b: StagePiece): StagePiece {
  return { start: a.start, end: b.end, frames: [...a.frames, ...b.frames], bytes: a.bytes + b.bytes };
}

export class ReplayBuffer {
  onSave: (clip: Blob, name: string) => void = () => {};

  /** The running encoder, or null. */
  recorder: StageEncoder | null = null;
  /** The first piece of the current stream: its first second. */
  initChunk: StagePiece | null = null;
  /** The later pieces, oldest first, at most `seconds` of them. */
  ring: StagePiece[] = [];
  seconds = 30;

  private writing: Promise<void> = Promise.resolve();

  get running(): boolean {
    return this.recorder !== null;
  }

  /** Throws when the encoder cannot be made; the buffer then stays off. */
  start(canvas: HTMLCanvasElement, track?: MediaStreamTrack | null, seconds = 30): void {
    if (this.recorder) return;
    this.seconds = seconds;
    const encoder = new StageEncoder({ codec: pickVideoCodec(), videoBitsPerSecond: 6_000_000 });
    encoder.onPiece = (piece) => {
      if (this.recorder === encoder) this.addPiece(piece);
    };
    encoder.onError = (error) => console.error("[zentu] replay buffer encoder failed", error);
    this.clear();
    encoder.start(canvas, track);
    this.recorder = encoder;
  }

  /** Stops encoding and empties the buffer; whatever the stopped encoder still had is dropped. */
  stop(): void {
    const encoder = this.recorder;
    this.recorder = null;
    encoder?.cancel();
    this.clear();
  }

  /**
   * Hands a clip of what is buffered to `onSave` (once it is written, named at this moment); false when
   * nothing is buffered yet. The buffer goes on untouched.
   */
  save(): boolean {
    const encoder = this.recorder;
    if (!encoder || !this.initChunk) return false;
    const name = "zentu-replay-" + fileStamp() + ".webm";
    const pieces = [this.initChunk, ...this.ring];
    const codecs = { ...encoder.codecs };
    const written = writeWebm(codecs, pieces).then(
      (clip) => this.onSave(clip, name),
      (error) => console.error("[zentu] replay clip could not be written", error),
    );
    this.writing = this.writing.then(() => written);
    return true;
  }

  /** Settles when every clip asked for so far has been handed on (for tests and orderly shutdown). */
  settled(): Promise<void> {
    return this.writing;
  }

  private addPiece(piece: StagePiece): void {
    if (!this.initChunk) {
      this.initChunk = piece;
      return;
    }
    // A stage recording starting cuts the shared stream with a key frame of its own; the short piece
    // before the cut is joined to the next, so pieces stay about a second long.
    if (!this.ring.length) {
      if (isShort(this.initChunk, piece)) this.initChunk = joined(this.initChunk, piece);
      else this.ring.push(piece);
    } else if (isShort(this.ring[this.ring.length - 1], piece)) {
      this.ring[this.ring.length - 1] = joined(this.ring[this.ring.length - 1], piece);
    } else {
      this.ring.push(piece);
    }
    while (this.ring.length > this.seconds) this.ring.shift();
  }

  private clear(): void {
    this.initChunk = null;
    this.ring = [];
  }
}
