// The replay buffer: encodes the stage all the time it is on and keeps the stream's opening plus its last
// `seconds` one-second pieces, so a replay clip can be saved at any moment without stopping anything.
import { captureStage, fileStamp, makeRecorder, PieceMs, stopVideoTracks } from "./stageRecorder";
import { joinClip, readHeader, startsLikeWebm } from "./webmClip";

/** Pieces gathered into the opening at most, should the stream's header never show up complete. */
const MaxOpeningPieces = 3;

export class ReplayBuffer {
  onSave: (clip: Blob, name: string) => void = () => {};

  recorder: MediaRecorder | null = null;
  /**
   * The opening of the current stream: its header and first second. The recorder may hand the header over
   * split across its first pieces (Chromium delivers the very first byte on its own), so pieces gather here
   * until the header and the first cluster have arrived.
   */
  initChunk: Uint8Array | null = null;
  /** The later pieces, oldest first, at most `seconds` of them. */
  ring: Uint8Array[] = [];
  seconds = 30;

  private opening: Uint8Array[] = [];
  /** True once a piece has left the ring: the clip then skips time and must be rebuilt to decode. */
  private trimmed = false;
  private stream: MediaStream | null = null;
  /** Bumped at every start and stop, so pieces of a stopped stream are recognised and dropped. */
  private generation = 0;
  private reading: Promise<void> = Promise.resolve();

  get running(): boolean {
    return this.recorder !== null;
  }

  /** Throws when the recorder cannot be made; the buffer then stays off. */
  start(canvas: HTMLCanvasElement, track?: MediaStreamTrack | null, seconds = 30): void {
    if (this.recorder) return;
    this.seconds = seconds;
    const stream = captureStage(canvas, track);
    let recorder: MediaRecorder;
    try {
      // One key frame a second where the engine allows it, so a clip that skips time resumes within a
      // second; older engines ignore the setting and place key frames about every three seconds.
      recorder = makeRecorder(stream, 6_000_000, { videoKeyFrameIntervalDuration: 1000 });
    } catch (error) {
      stopVideoTracks(stream);
      throw error;
    }
    const generation = ++this.generation;
    this.clear();
    recorder.ondataavailable = (event: BlobEvent) => {
      const data = event.data;
      if (!data || data.size === 0 || generation !== this.generation) return;
      // Pieces are read one after the other so they stay in the recorder's order.
      this.reading = this.reading
        .then(() => readBytes(data))
        .then((bytes) => {
          if (generation === this.generation) this.addPiece(bytes);
        })
        .catch(() => undefined);
    };
    try {
      recorder.start(PieceMs);
    } catch (error) {
      this.generation++;
      stopVideoTracks(stream);
      throw error;
    }
    this.recorder = recorder;
    this.stream = stream;
  }

  stop(): void {
    const recorder = this.recorder;
    this.generation++;
    this.recorder = null;
    if (recorder && recorder.state !== "inactive") {
      try {
        recorder.stop();
      } catch {
        // already stopped by the platform
      }
    }
    if (this.stream) stopVideoTracks(this.stream);
    this.stream = null;
    this.clear();
  }

  /** Hands a clip of what is buffered to `onSave`; false when nothing is buffered yet. */
  save(): boolean {
    if (!this.initChunk) return false;
    let parts = [this.initChunk, ...this.ring] as BlobPart[];
    if (this.trimmed && this.ring.length) {
      const rebuilt = joinClip(this.initChunk, joinBytes(this.ring));
      if (rebuilt) parts = [rebuilt as BlobPart];
    }
    this.onSave(new Blob(parts, { type: "video/webm" }), "zentu-replay-" + fileStamp() + ".webm");
    return true;
  }

  /** Settles when every piece delivered so far has been taken in (for tests and orderly shutdown). */
  settled(): Promise<void> {
    return this.reading;
  }

  private addPiece(piece: Uint8Array): void {
    if (!this.initChunk) {
      this.opening.push(piece);
      const bytes = joinBytes(this.opening);
      const complete =
        !startsLikeWebm(bytes) || readHeader(bytes) !== null || this.opening.length >= MaxOpeningPieces;
      if (complete) {
        this.initChunk = bytes;
        this.opening = [];
      }
      return;
    }
    this.ring.push(piece);
    while (this.ring.length > this.seconds) {
      this.ring.shift();
      this.trimmed = true;
    }
  }

  private clear(): void {
    this.initChunk = null;
    this.ring = [];
    this.opening = [];
    this.trimmed = false;
  }
}

function joinBytes(parts: Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0];
  let total = 0;
  for (const p of parts) total += p.length;
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function readBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return blob.arrayBuffer().then((b) => new Uint8Array(b));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}
