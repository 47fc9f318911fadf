// The replay buffer: encodes the stage all the time it is on and keeps the last `seconds` of it in
// one-second pieces, so a replay clip can be saved at any moment without stopping anything. A clip holds
// the recent seconds only, from the first piece (each opens with a key frame) that lies inside them.
// Inside the host a clip is written straight to a working file of the host's, so it never waits in the
// page's memory while a save dialog is open.
import { ReplaySeconds } from "../engine/catalog";
import { messageOf } from "../engine/errors";
import type { Recording } from "../storage/takeFile";
import { endingAtLastPicture, type StagePiece } from "./pieceAssembly";
import { StageSubscription } from "./stageSubscription";
import { fileStamp, pickVideoCodec } from "./stageRecorder";
import { type ByteSink, openTakeSink } from "./takeSink";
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
  /** A clip to save; `soundNote` says why it has no sound track, when it has none. */
  onSave: (clip: Recording, name: string, soundNote?: string) => void = () => {};
  /** Where each clip's file goes; inside the host, straight to disk. */
  openSink: () => ByteSink = () => openTakeSink("replay");
  /** The buffer stopped by itself (its encoder failed) or a clip could not be written: a text for the user. */
  onFailure: (text: string, stopped: boolean) => void = () => {};

  /** The running encoder, or null. */
  recorder: StageSubscription | null = null;
  /** The pieces, oldest first, spanning at most `seconds`. */
  ring: StagePiece[] = [];
  seconds = ReplaySeconds;
  /** Clips asked for and not yet handed on. */
  pendingWrites = 0;

  private writing: Promise<void> = Promise.resolve();

  get running(): boolean {
    return this.recorder !== null;
  }

  /** Throws when the encoder cannot be made; the buffer then stays off. */
  start(canvas: HTMLCanvasElement, track?: MediaStreamTrack | null, seconds = 30): void {
    if (this.recorder) return;
    this.seconds = seconds;
    const encoder = new StageSubscription({ codec: pickVideoCodec(), videoBitsPerSecond: 6_000_000 });
    encoder.onPiece = (piece) => {
      if (this.recorder === encoder) this.addPiece(piece);
    };
    encoder.onError = (error) => {
      if (this.recorder !== encoder) return;
      console.error("[zentu] replay buffer encoder failed", error);
      this.stop();
      this.onFailure("Replay buffer stopped: " + messageOf(error), true);
    };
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
   * nothing is buffered yet or the buffer is off. The buffer goes on untouched. A clip that cannot be
   * written is reported through `onFailure`.
   */
  save(): boolean {
    const encoder = this.recorder;
    if (!encoder || !this.ring.length) return false;
    const name = "zentu-replay-" + fileStamp() + ".webm";
    const pieces = [...this.ring];
    pieces.push(endingAtLastPicture(pieces.pop()!));
    const codecs = { ...encoder.codecs };
    const soundNote = codecs.audio ? undefined : "it has no sound: " + (encoder.soundProblem ?? "no sound came in");
    const written = writeWebm(codecs, pieces, this.openSink()).then(
      (clip) => this.onSave(clip, name, soundNote),
      (error) => {
        console.error("[zentu] replay clip could not be written", error);
        this.onFailure(`Replay clip ${name} could not be written: ${messageOf(error)}`, false);
      },
    );
    this.writing = this.writing.then(() => written);
    this.pendingWrites++;
    void written.finally(() => this.pendingWrites--);
    return true;
  }

  /** Settles when every clip asked for so far has been handed on (for tests and orderly shutdown). */
  settled(): Promise<void> {
    return this.writing;
  }

  private addPiece(piece: StagePiece): void {
    // A stage recording starting cuts the shared stream with a key frame of its own; the short piece
    // before the cut is joined to the next, so pieces stay about a second long.
    const last = this.ring[this.ring.length - 1];
    if (last && isShort(last, piece)) this.ring[this.ring.length - 1] = joined(last, piece);
    else this.ring.push(piece);
    // Bounded by time, whatever the pieces' lengths: only pieces that start within the last `seconds`.
    const from = piece.end - this.seconds * 1_000_000;
    while (this.ring.length > 1 && this.ring[0].start < from) this.ring.shift();
  }

  private clear(): void {
    this.ring = [];
  }
}
