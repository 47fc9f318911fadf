// One recorder's share of the stage's encoder: the pieces of the canvas's shared stream from its start to
// its stop, and what it must hear of the stream's sound.
import type { StageCodecs, StagePiece } from "./pieceAssembly";
import { SharedStageEncoder } from "./sharedStageEncoder";

export interface StageSubscriptionOptions {
  videoBitsPerSecond: number;
  /** "vp9" or "vp8". */
  codec: "vp9" | "vp8";
}

export class StageSubscription {
  /** A closed piece, in stream order. */
  onPiece: (piece: StagePiece) => void = () => {};
  /** The encoders failed; no more pieces come. */
  onError: (error: unknown) => void = () => {};
  /** The sound cannot be recorded (said at the start, or when it fails later); the video goes on. */
  onSoundLost: (reason: string) => void = () => {};
  /** The sound that was not running runs again. */
  onSoundBack: () => void = () => {};
  /** A piece was handed on without all of its sound, which came too late; `at` is its end. */
  onSoundGap: (at: number) => void = () => {};
  /** Pieces starting before this time (in the stream's clock) belong to recorders started earlier. */
  from = -Infinity;

  private encoder: SharedStageEncoder | null = null;
  private static readonly none: StageCodecs = { video: null, audio: null };

  constructor(readonly options: StageSubscriptionOptions) {}

  get codecs(): StageCodecs {
    return this.encoder?.codecs ?? StageSubscription.none;
  }

  /** Throws when the platform cannot encode the stage; nothing is left running then. */
  start(canvas: HTMLCanvasElement, track?: MediaStreamTrack | null): void {
    if (this.encoder) return;
    const encoder = SharedStageEncoder.of(canvas, this.options.codec);
    encoder.join(this, track);
    this.encoder = encoder;
  }

  /** Why the sound cannot be recorded, or null. */
  get soundProblem(): string | null {
    return this.encoder?.soundProblem ?? null;
  }

  /** Ends this recorder's stream: the pieces of its time still held come out first. */
  async stop(): Promise<void> {
    const encoder = this.encoder;
    if (!encoder) return;
    await encoder.leave(this, true);
  }

  /** Ends at once; nothing more is handed on. */
  cancel(): void {
    this.onPiece = () => {};
    void this.encoder?.leave(this, false);
  }
}
