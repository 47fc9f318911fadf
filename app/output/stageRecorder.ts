// The stage recording: encodes the stage canvas and the mix track to one WebM file, from a start command to
// a stop command. The compositor holds one of these and forwards its recording commands here.
import { type StagePiece, StageEncoder } from "./stageEncoder";
import { writeWebm } from "./webmWriter";

export { CaptureFps, PieceMs } from "./stageEncoder";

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
  /** The finished file; `soundNote` says why it has no sound track, when it has none. */
  onRecordingComplete: (file: Blob, name: string, soundNote?: string) => void = () => {};
  /**
   * Something the user must know of the recording: it has no sound, lost some, or failed. With `gone`, a
   * text told before no longer holds (the sound runs again).
   */
  onRecordingProblem: (text: string, gone?: boolean) => void = () => {};

  /** The running encoder, or null: from the start until the file has been handed on. */
  recorder: StageEncoder | null = null;
  /** The pieces delivered so far, in order. */
  chunks: StagePiece[] = [];

  private stopping = false;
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
    const encoder = new StageEncoder({ codec: pickVideoCodec(), videoBitsPerSecond: 8_000_000 });
    const chunks: StagePiece[] = [];
    encoder.onPiece = (piece) => chunks.push(piece);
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
    encoder.onSoundLost = (reason) => tell("Recording without sound: " + reason);
    encoder.onSoundBack = () => {
      if (this.recorder === encoder && told !== null) this.onRecordingProblem(told, true);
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
    this.onRecordingState(true);
    if (encoder.soundProblem) tell("Recording without sound: " + encoder.soundProblem);
  }

  /** Asks the running encoder to stop; the file follows when it is written. Asking again is harmless. */
  stopRecording(): void {
    const encoder = this.recorder;
    if (!encoder || this.stopping) return;
    void this.finish(encoder);
  }

  /** The compositor's stop: a running recording ends and its file is still handed on. */
  stop(): void {
    this.stopRecording();
  }

  private async finish(encoder: StageEncoder): Promise<void> {
    if (this.recorder !== encoder || this.stopping) return;
    this.stopping = true;
    await encoder.stop();
    const name = "zentu-" + fileStamp() + ".webm";
    const chunks = this.chunks;
    let file: Blob | null = null;
    try {
      file = chunks.length ? await writeWebm(encoder.codecs, drain(chunks)) : new Blob([], { type: "video/webm" });
    } catch (error) {
      console.error("[zentu] recording could not be written", error);
      this.onRecordingProblem(`Recording ${name} could not be written: ${messageOf(error)}`);
    }
    // A file without a sound track is never handed on unsaid (the sound never ran, or could not be encoded).
    const soundNote = encoder.codecs.audio ? undefined : "it has no sound: " + (encoder.soundProblem ?? "no sound came in");
    this.chunks = [];
    this.recorder = null;
    this.stopping = false;
    this.onRecordingState(false);
    if (file) this.onRecordingComplete(file, name, soundNote);
  }
}

/** The pieces one by one, each let go once it has been written. */
function* drain(pieces: StagePiece[]): Generator<StagePiece> {
  while (pieces.length) yield pieces.shift()!;
}

const messageOf = (error: unknown) =>
  typeof (error as { message?: unknown } | null)?.message === "string" ? (error as { message: string }).message : String(error);

function read<T>(source: Source<T>): T {
  return typeof source === "function" ? (source as () => T)() : source;
}
