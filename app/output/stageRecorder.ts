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

/**
 * One take: its share of the stage's encoder and its own file, from its start until the file is handed on.
 * Takes never share a file: one being finished goes on beside the next.
 */
interface Take {
  readonly encoder: StageSubscription;
  /** The pieces delivered and not yet written, in order. */
  chunks: StagePiece[];
  writer: WebmWriter | null;
  sink: ByteSink | null;
  /** The writes so far, one after the other. */
  writing: Promise<void>;
  /** The file could not be written (a full disk): the take ends, keeping what reached it. */
  writeFailure: unknown;
  /** Its end has begun. */
  ending: boolean;
  /** Its file was handed on (or given up); nothing more of it is written or said. */
  done: boolean;
}

/** What the end of a take came to. */
interface Ended {
  file: Recording | null;
  soundNote?: string;
}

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

  /** Where each take's file goes; inside the host, straight to disk. */
  openSink: () => ByteSink = openTakeSink;

  /** The take being made: from its start until its stop is asked (one a failure ends, until it is handed on). */
  private current: Take | null = null;
  /** Stopped with the compositor: no take is started until it starts again. */
  private closed = false;
  /** Takes whose end is being written. */
  private readonly ending = new Set<Take>();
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

  /** The encoder of the take being made, or null. */
  get recorder(): StageSubscription | null {
    return this.current?.encoder ?? null;
  }

  /** The pieces of the take being made that are delivered and not yet written, in order. */
  get chunks(): StagePiece[] {
    return this.current?.chunks ?? [];
  }

  /**
   * A take is being made. Once its stop is asked it is not: the next start begins a new take at once, while
   * the stopped one is still finished (`takesFinishing`). A take that a failure ends stays being made until
   * its file is handed on.
   */
  get recording(): boolean {
    return this.current !== null;
  }

  /** Takes whose end is still being written; their files follow. */
  get takesFinishing(): number {
    return this.ending.size;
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
    if (this.current || this.closed) return;
    const canvas = read(this.canvasSource);
    if (!canvas) return;
    const encoder = new StageSubscription({ codec: pickVideoCodec(), videoBitsPerSecond: 8_000_000 });
    const take: Take = { encoder, chunks: [], writer: null, sink: null, writing: Promise.resolve(), writeFailure: null, ending: false, done: false };
    encoder.onPiece = (piece) => {
      if (take.done) return;
      take.chunks.push(piece);
      this.pump(take, false);
    };
    encoder.onError = (error) => {
      console.error("[zentu] recording encoder failed", error);
      // What was encoded before the failure is still written and handed on.
      this.onRecordingProblem("Recording stopped: the encoder failed: " + messageOf(error));
      void this.finish(take);
    };
    let told: string | null = null;
    const tell = (text: string) => {
      if (take.done) return;
      told = text;
      this.onRecordingProblem(text);
    };
    encoder.onSoundLost = (reason) => {
      if (take.done) return;
      // The file goes on without its sound from here, so its pictures are written without waiting for it.
      take.writer?.endSound();
      tell("Recording without sound: " + reason);
    };
    encoder.onSoundBack = () => {
      // Withdrawn only while the file still takes sound: a sound track once ended stays ended.
      if (!take.done && told !== null && take.writer?.soundEnded !== true) this.onRecordingProblem(told, true);
      told = null;
    };
    let gapTold = false;
    encoder.onSoundGap = () => {
      if (gapTold) return;
      gapTold = true;
      tell("Recording lost some of its sound: the machine is too busy");
    };
    encoder.start(canvas, track ?? read(this.trackSource));
    this.current = take;
    this.onRecordingState(true);
    if (encoder.soundProblem) tell("Recording without sound: " + encoder.soundProblem);
  }

  /** Asks the take being made to stop; its file follows when it is written. Asking again is harmless. */
  stopRecording(): void {
    const take = this.current;
    if (!take || take.ending) return;
    void this.finish(take, true);
  }

  /** With the compositor's start: takes may be made again after a stop. */
  start(): void {
    this.closed = false;
  }

  /** The compositor's stop: a running recording ends and its file is still handed on; a press that comes
   *  later (a delayed action, a shortcut while the page closes) starts nothing that would outlive it. */
  stop(): void {
    this.closed = true;
    this.stopRecording();
  }

  /**
   * Writes the waiting pieces in order. The file's tracks are fixed by its first piece, so while the sound
   * has not told its format yet (and has not failed) a few pieces wait for it; `all` writes them anyway.
   */
  private pump(take: Take, all: boolean): void {
    if (!take.writer && !all) {
      const codecs = take.encoder.codecs;
      if (!codecs.audio && !take.encoder.soundProblem && take.chunks.length < PiecesBeforeSound) return;
    }
    take.writing = take.writing.then(() => this.writeWaiting(take));
  }

  private async writeWaiting(take: Take): Promise<void> {
    const { encoder } = take;
    while (take.chunks.length && !take.writeFailure && !take.done) {
      const piece = take.chunks[0];
      try {
        if (!take.writer) {
          if (!encoder.codecs.video) {
            take.chunks.shift();
            continue;
          }
          take.sink = this.openSink();
          take.writer = new WebmWriter({ ...encoder.codecs }, take.sink);
          if (encoder.soundProblem) take.writer.endSound();
          await take.writer.start();
        }
        // Pieces that come together (at a stop) go out together.
        await take.writer.add(piece, take.chunks.length === 1);
        take.chunks.shift();
      } catch (error) {
        take.writeFailure = error;
        console.error("[zentu] recording could not be written", error);
        // The take ends here; what reached the file is kept.
        void this.finish(take);
      }
    }
  }

  /**
   * Ends the take; `asked` for a stop asked for (rather than a failure ending it). However the end goes,
   * the take lets go of the recorder before its file is handed on, so Record works again; an end that fails
   * unexpectedly keeps what was written as a crash would.
   */
  private async finish(take: Take, asked = false): Promise<void> {
    if (take.ending || take.done) return;
    take.ending = true;
    this.ending.add(take);
    // The take ends at the picture of the stop, and takes its name from it: the clock shown stops here, and
    // a take already on the host's disk is handed on now, so its place is asked for while its end is written.
    const name = "zentu-" + fileStamp() + ".webm";
    let handedOn: HandedOn | null = null;
    if (asked) {
      // The next press starts the next take at once, beside this one's end.
      this.current = null;
      this.onRecordingState(false);
      handedOn = this.handOnAtStop(take, name);
    }
    try {
      let ended: Ended | null = null;
      let failure: unknown = null;
      try {
        ended = await this.end(take, name);
      } catch (error) {
        failure = error;
      }
      this.release(take);
      if (ended) this.handOn(ended, name, handedOn);
      else await this.keepAfterFailedEnd(take, name, failure);
    } finally {
      // However it ended, a take handed on at the stop is told (a second answer is ignored).
      handedOn?.settle(null);
    }
  }

  /** Flushes the encoder and writes the file's end, or keeps what reached the disk after a failed write. */
  private async end(take: Take, name: string): Promise<Ended> {
    const { encoder } = take;
    if (take.writeFailure) encoder.cancel();
    else await encoder.stop();
    this.pump(take, true);
    await take.writing;
    let file: Recording | null = null;
    let failure = take.writeFailure;
    if (!failure) {
      try {
        file = take.writer ? await take.writer.finish() : new Blob([], { type: "video/webm" });
      } catch (error) {
        console.error("[zentu] recording could not be written", error);
        failure = error;
      }
    }
    if (failure) {
      // What reached the disk before is kept, made playable, when it can be.
      file = (await take.sink?.salvage().catch(() => null)) ?? null;
      const kept = file ? " — the recording stopped; what was recorded until then is kept" : "";
      this.onRecordingProblem(`Recording ${name} could not be written: ${plainReason(failure)}${kept}`);
    }
    // A file without its sound is never handed on unsaid (the sound never ran, was lost, or could not be encoded).
    const soundNote = !encoder.codecs.audio
      ? "it has no sound: " + (encoder.soundProblem ?? "no sound came in")
      : take.writer?.soundEnded
        ? "its sound stops early: " + (encoder.soundProblem ?? "the sound was lost")
        : undefined;
    return { file, soundNote };
  }

  /** The take is over: nothing more of it is written, and a take a failure ended says so now. */
  private release(take: Take): void {
    take.done = true;
    take.chunks = [];
    this.ending.delete(take);
    if (this.current === take) {
      this.current = null;
      this.onRecordingState(false);
    }
  }

  private handOn({ file, soundNote }: Ended, name: string, handedOn: HandedOn | null): void {
    if (handedOn && file && isTakeFile(file) && file.id === handedOn.take.id) {
      handedOn.take.size = file.size;
      handedOn.settle({ note: soundNote });
      return;
    }
    if (file) this.onRecordingComplete(file, name, soundNote);
  }

  /**
   * The end threw where nothing expected it: the encoder is let go, and what reached the file is put where
   * a crash would have put it (inside the host, the videos folder), and the user is told where.
   */
  private async keepAfterFailedEnd(take: Take, name: string, failure: unknown): Promise<void> {
    console.error("[zentu] recording could not be finished", failure);
    try {
      take.encoder.cancel();
    } catch {
      // already let go by its failure
    }
    let place: string | null = null;
    if (take.sink) {
      await take.writing.catch(() => undefined);
      try {
        place = await take.sink.recover();
      } catch (error) {
        console.error("[zentu] an unfinished recording could not be kept", error);
      }
    }
    const where = place ? `; what was written is in ${place}` : take.sink ? "; nothing of it could be kept" : "";
    this.onRecordingProblem(`Recording ${name} could not be finished: ${plainReason(failure)}${where}`);
  }

  /**
   * Hands on at once a take whose file the host holds, still being finished; null when the file comes once
   * whole (held in memory outside the host, or nothing of it written yet).
   */
  private handOnAtStop(take: Take, name: string): HandedOn | null {
    const id = take.writer ? take.sink?.takeId : null;
    if (id === null || id === undefined) return null;
    let settle: (outcome: TakeOutcome | null) => void = () => {};
    const finished = new Promise<TakeOutcome | null>((done) => (settle = done));
    const handedOn: HandedOn = { take: { kind: "take", id, size: take.sink?.size ?? 0, finished }, settle };
    this.onRecordingComplete(handedOn.take, name);
    return handedOn;
  }
}


function read<T>(source: Source<T>): T {
  return typeof source === "function" ? (source as () => T)() : source;
}
