// The stage recording: encodes the stage canvas and the mix track to one WebM file, from a start command to
// a stop command. The compositor holds one of these and forwards its recording commands here. The file is
// written as the take is made, a piece (about a second) at a time, so a take of any length holds only the
// piece being written in the page, and what was written survives a crash (inside the host).
import { messageOf } from "../engine/errors";
import { plainReason } from "../storage/saveFailure";
import { isTakeFile, type Recording, type TakeOutcome } from "../storage/takeFile";
import type { StagePiece } from "./pieceAssembly";
import { StageSubscription } from "./stageSubscription";
import { type ByteSink, openTakeSink } from "./takeSink";
import { WebmWriter } from "./webmWriter";

/** Pieces held back while the sound has not yet told its format, before the file's tracks are fixed. */
const PiecesBeforeSound = 3;

/** A take handed on at its stop, and how it is told that the host has finished it. */
interface HandedOn {
  take: { kind: "take"; id: number; size: number; finished: Promise<TakeOutcome | null> };
  settle: (outcome: TakeOutcome | null) => void;
}

export { CaptureFps, PieceMs } from "./pieceAssembly";

export const WebmTypes = ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"] as const;

/** The first WebM type the platform's recorder supports, or null. */
export function pickWebmType(): string | null {
  if (typeof MediaRecorder === "undefined" || typeof MediaRecorder.isTypeSupported !== "function") return null;
  for (const type of WebmTypes) {
    if (MediaRecorder.isTypeSupported(type)) return type;
  }
  return null;
}

/** The video codec of both recorders: VP9 where the platform records it, VP8 otherwise. */
export function pickVideoCodec(): "vp9" | "vp8" {
  return pickWebmType()?.includes("vp9") ? "vp9" : "vp8";
}

/** UTC ISO-8601 with milliseconds, ":" and "." made "-" so it fits in a file name. */
export function fileStamp(date: Date = new Date()): string {
  return date.toISOString().replace(/[:.]/g, "-");
}

export type RecordingCommand = "start" | "stop" | "toggle" | string;

type Source<T> = T | (() => T);

export class StageRecorder {
  onRecordingState: (recording: boolean) => void = () => {};
  /**
   * The file; `soundNote` says why it has no sound track, when it has none. Inside the host a stopped take
   * comes at once, while its end is still being written (see `TakeFile.finished`, which then tells the note).
   */
  onRecordingComplete: (file: Recording, name: string, soundNote?: string) => void = () => {};
  /**
   * Something the user must know of the recording: it has no sound, lost some, or failed. With `gone`, a
   * text told before no longer holds (the sound runs again).
   */
  onRecordingProblem: (text: string, gone?: boolean) => void = () => {};

  /** The running encoder, or null: from the start until the file has been handed on. */
  recorder: StageSubscription | null = null;
  /** The pieces delivered and not yet written, in order. */
  chunks: StagePiece[] = [];
  /** Where each take's file goes; inside the host, straight to disk. */
  openSink: () => ByteSink = openTakeSink;

  private stopping = false;
  private writer: WebmWriter | null = null;
  private sink: ByteSink | null = null;
  /** The writes so far, one after the other. */
  private writing: Promise<void> = Promise.resolve();
  /** The file could not be written (a full disk): the take ends, keeping what reached it. */
  private writeFailure: unknown = null;
  private readonly canvasSource: Source<HTMLCanvasElement | null | undefined>;
  private readonly trackSource: Source<MediaStreamTrack | null | undefined>;

  /**
   * `canvas` and `mixTrack` may be given as functions, read at each start: the compositor only gets its
   * canvas when it starts, and the mixer's track exists once the audio has woken.
   */
  constructor(
    canvas: Source<HTMLCanvasElement | null | undefined>,
    mixTrack: Source<MediaStreamTrack | null | undefined> = null,
  ) {
    this.canvasSource = canvas;
    this.trackSource = mixTrack;
  }

  /** An encoder exists: from the start until the stopped encoder's file is ready. */
  get recording(): boolean {
    return this.recorder !== null;
  }

  /** "start", "stop", anything else toggles. A track given here is used instead of the mix-track source. */
  handleRecordingCommand(command: RecordingCommand, track?: MediaStreamTrack | null): void {
    if (command === "start") this.startRecording(track);
    else if (command === "stop") this.stopRecording();
    else if (this.recording) this.stopRecording();
    else this.startRecording(track);
  }

  /** Throws when the encoder cannot be made; nothing changes then. */
  startRecording(track?: MediaStreamTrack | null): void {
    if (this.recorder) return;
    const canvas = read(this.canvasSource);
    if (!canvas) return;
    const encoder = new StageSubscription({ codec: pickVideoCodec(), videoBitsPerSecond: 8_000_000 });
    const chunks: StagePiece[] = [];
    encoder.onPiece = (piece) => {
      chunks.push(piece);
      if (this.recorder === encoder) this.pump(encoder, false);
    };
    encoder.onError = (error) => {
      console.error("[zentu] recording encoder failed", error);
      // What was encoded before the failure is still written and handed on.
      this.onRecordingProblem("Recording stopped: the encoder failed: " + messageOf(error));
      void this.finish(encoder);
    };
    let told: string | null = null;
    const tell = (text: string) => {
      if (this.recorder !== encoder) return;
      told = text;
      this.onRecordingProblem(text);
    };
    encoder.onSoundLost = (reason) => {
      if (this.recorder !== encoder) return;
      // The file goes on without its sound from here, so its pictures are written without waiting for it.
      this.writer?.endSound();
      tell("Recording without sound: " + reason);
    };
    encoder.onSoundBack = () => {
      // Withdrawn only while the file still takes sound: a sound track once ended stays ended.
      if (this.recorder === encoder && told !== null && this.writer?.soundEnded !== true) this.onRecordingProblem(told, true);
      told = null;
    };
    let gapTold = false;
    encoder.onSoundGap = () => {
      if (gapTold) return;
      gapTold = true;
      tell("Recording lost some of its sound: the machine is too busy");
    };
    encoder.start(canvas, track ?? read(this.trackSource));
    this.chunks = chunks;
    this.recorder = encoder;
    this.stopping = false;
    this.writer = null;
    this.sink = null;
    this.writing = Promise.resolve();
    this.writeFailure = null;
    this.onRecordingState(true);
    if (encoder.soundProblem) tell("Recording without sound: " + encoder.soundProblem);
  }

  /** Asks the running encoder to stop; the file follows when it is written. Asking again is harmless. */
  stopRecording(): void {
    const encoder = this.recorder;
    if (!encoder || this.stopping) return;
    void this.finish(encoder, true);
  }

  /** The compositor's stop: a running recording ends and its file is still handed on. */
  stop(): void {
    this.stopRecording();
  }

  /**
   * Writes the waiting pieces in order. The file's tracks are fixed by its first piece, so while the sound
   * has not told its format yet (and has not failed) a few pieces wait for it; `all` writes them anyway.
   */
  private pump(encoder: StageSubscription, all: boolean): void {
    if (!this.writer && !all) {
      const codecs = encoder.codecs;
      if (!codecs.audio && !encoder.soundProblem && this.chunks.length < PiecesBeforeSound) return;
    }
    this.writing = this.writing.then(() => this.writeWaiting(encoder));
  }

  private async writeWaiting(encoder: StageSubscription): Promise<void> {
    while (this.chunks.length && !this.writeFailure) {
      const piece = this.chunks[0];
      try {
        if (!this.writer) {
          if (!encoder.codecs.video) {
            this.chunks.shift();
            continue;
          }
          this.sink = this.openSink();
          this.writer = new WebmWriter({ ...encoder.codecs }, this.sink);
          if (encoder.soundProblem) this.writer.endSound();
          await this.writer.start();
        }
        // Pieces that come together (at a stop) go out together.
        await this.writer.add(piece, this.chunks.length === 1);
        this.chunks.shift();
      } catch (error) {
        this.writeFailure = error;
        console.error("[zentu] recording could not be written", error);
        // The take ends here; what reached the file is kept.
        void this.finish(encoder);
      }
    }
  }

  /** Ends the take; `asked` for a stop asked for (rather than a failure ending it). */
  private async finish(encoder: StageSubscription, asked = false): Promise<void> {
    if (this.recorder !== encoder || this.stopping) return;
    this.stopping = true;
    // The take ends at the picture of the stop, and takes its name from it: the clock shown stops here, and
    // a take already on the host's disk is handed on now, so its place is asked for while its end is written.
    const name = "zentu-" + fileStamp() + ".webm";
    let handedOn: HandedOn | null = null;
    if (asked) {
      this.onRecordingState(false);
      handedOn = this.handOnAtStop(name);
    }
    try {
      await this.end(encoder, asked, name, handedOn);
    } finally {
      // However it ended, a take handed on at the stop is told (a second answer is ignored).
      handedOn?.settle(null);
    }
  }

  /** Flushes the encoder, writes the file's end (or keeps what reached the disk) and hands the file on. */
  private async end(encoder: StageSubscription, asked: boolean, name: string, handedOn: HandedOn | null): Promise<void> {
    if (this.writeFailure) encoder.cancel();
    else await encoder.stop();
    this.pump(encoder, true);
    await this.writing;
    let file: Recording | null = null;
    let failure = this.writeFailure;
    if (!failure) {
      try {
        file = this.writer ? await this.writer.finish() : new Blob([], { type: "video/webm" });
      } catch (error) {
        console.error("[zentu] recording could not be written", error);
        failure = error;
      }
    }
    if (failure) {
      // What reached the disk before is kept, made playable, when it can be.
      file = (await this.sink?.salvage().catch(() => null)) ?? null;
      const kept = file ? " — the recording stopped; what was recorded until then is kept" : "";
      this.onRecordingProblem(`Recording ${name} could not be written: ${plainReason(failure)}${kept}`);
    }
    // A file without its sound is never handed on unsaid (the sound never ran, was lost, or could not be encoded).
    const soundNote = !encoder.codecs.audio
      ? "it has no sound: " + (encoder.soundProblem ?? "no sound came in")
      : this.writer?.soundEnded
        ? "its sound stops early: " + (encoder.soundProblem ?? "the sound was lost")
        : undefined;
    this.chunks = [];
    this.writer = null;
    this.sink = null;
    this.recorder = null;
    this.stopping = false;
    if (!asked) this.onRecordingState(false);
    if (handedOn && file && isTakeFile(file) && file.id === handedOn.take.id) {
      handedOn.take.size = file.size;
      handedOn.settle({ note: soundNote });
      return;
    }
    if (file) this.onRecordingComplete(file, name, soundNote);
  }

  /**
   * Hands on at once a take whose file the host holds, still being finished; null when the file comes once
   * whole (held in memory outside the host, or nothing of it written yet).
   */
  private handOnAtStop(name: string): HandedOn | null {
    const id = this.writer ? this.sink?.takeId : null;
    if (id === null || id === undefined) return null;
    let settle: (outcome: TakeOutcome | null) => void = () => {};
    const finished = new Promise<TakeOutcome | null>((done) => (settle = done));
    const handedOn: HandedOn = { take: { kind: "take", id, size: this.sink?.size ?? 0, finished }, settle };
    this.onRecordingComplete(handedOn.take, name);
    return handedOn;
  }
}


function read<T>(source: Source<T>): T {
  return typeof source === "function" ? (source as () => T)() : source;
}
