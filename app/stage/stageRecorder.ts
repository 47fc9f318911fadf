// The stage recording: encodes the stage canvas and the mix track to one WebM file, from a start command to
// a stop command. The compositor holds one of these and forwards its recording commands here.

export const WebmTypes = ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"] as const;

/** The first WebM type the platform's recorder supports, or null. */
export function pickWebmType(): string | null {
  if (typeof MediaRecorder === "undefined" || typeof MediaRecorder.isTypeSupported !== "function") return null;
  for (const type of WebmTypes) {
    if (MediaRecorder.isTypeSupported(type)) return type;
  }
  return null;
}

/** UTC ISO-8601 with milliseconds, ":" and "." made "-" so it fits in a file name. */
export function fileStamp(date: Date = new Date()): string {
  return date.toISOString().replace(/[:.]/g, "-");
}

export const CaptureFps = 30;
export const PieceMs = 1000;

/** A capture of the canvas at 30 frames a second, with the mix track added when there is one. */
export function captureStage(canvas: HTMLCanvasElement, track: MediaStreamTrack | null | undefined): MediaStream {
  const stream = canvas.captureStream(CaptureFps);
  if (track) stream.addTrack(track);
  return stream;
}

/** A recorder at the picked type and this video bit rate, or with no settings when no WebM type is known. */
export function makeRecorder(stream: MediaStream, videoBitsPerSecond: number, extra: Record<string, unknown> = {}): MediaRecorder {
  const mimeType = pickWebmType();
  return mimeType
    ? new MediaRecorder(stream, { mimeType, videoBitsPerSecond, ...extra } as MediaRecorderOptions)
    : new MediaRecorder(stream);
}

export type RecordingCommand = "start" | "stop" | "toggle" | string;

type Source<T> = T | (() => T);

export class StageRecorder {
  onRecordingState: (recording: boolean) => void = () => {};
  onRecordingComplete: (file: Blob, name: string) => void = () => {};

  recorder: MediaRecorder | null = null;
  chunks: Blob[] = [];
  /** Held while recording: Chromium stops feeding a canvas capture nobody references any more. */
  stream: MediaStream | null = null;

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

  /** A recorder exists: from the start until the stopped recorder has delivered its last piece. */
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

  /** Throws when the recorder cannot be made; nothing changes then. */
  startRecording(track?: MediaStreamTrack | null): void {
    if (this.recorder) return;
    const canvas = read(this.canvasSource);
    if (!canvas) return;
    const stream = captureStage(canvas, track ?? read(this.trackSource));
    let recorder: MediaRecorder;
    try {
      recorder = makeRecorder(stream, 8_000_000);
    } catch (error) {
      stopVideoTracks(stream);
      throw error;
    }
    this.chunks = [];
    recorder.ondataavailable = (event: BlobEvent) => {
      if (event.data && event.data.size > 0) this.chunks.push(event.data);
    };
    recorder.onstop = () => {
      const file = new Blob(this.chunks, { type: "video/webm" });
      this.chunks = [];
      this.recorder = null;
      this.stream = null;
      // Only the canvas capture is ours; the mix track belongs to the mixer and keeps running.
      stopVideoTracks(stream);
      this.onRecordingState(false);
      this.onRecordingComplete(file, "zentu-" + fileStamp() + ".webm");
    };
    try {
      recorder.start(PieceMs);
    } catch (error) {
      stopVideoTracks(stream);
      throw error;
    }
    this.recorder = recorder;
    this.stream = stream;
    this.onRecordingState(true);
  }

  /** Asks the running recorder to stop; the file follows when it has. Asking again while stopping is harmless. */
  stopRecording(): void {
    const recorder = this.recorder;
    if (!recorder || recorder.state === "inactive") return;
    recorder.stop();
  }

  /** The compositor's stop: a running recording ends and its file is still handed on. */
  stop(): void {
    this.stopRecording();
  }
}

function read<T>(source: Source<T>): T {
  return typeof source === "function" ? (source as () => T)() : source;
}

export function stopVideoTracks(stream: MediaStream): void {
  for (const t of stream.getVideoTracks()) t.stop();
}
