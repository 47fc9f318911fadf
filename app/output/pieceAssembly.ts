// Puts the coded frames of the stage's stream into one-second pieces: the pictures from one key frame up
// to the next, and the sound of that time. A piece is closed when the next key frame opens another, and
// handed on once its sound has come in (or is not waited for any longer).
import { StageFrameRate } from "../engine/catalog";

export type EncodedTrack = "video" | "audio";

/** One coded frame, with times in microseconds since the encoder started. */
export interface EncodedFrame {
  track: EncodedTrack;
  key: boolean;
  timestamp: number;
  duration: number;
  data: Uint8Array;
}

/** One second of the stream: video from one key frame up to the next, and the audio of that time. */
export interface StagePiece {
  /** Time of the opening key frame. */
  start: number;
  /** Time of the next piece's key frame (or of the stream's end, for the last piece). */
  end: number;
  frames: EncodedFrame[];
  /** Coded bytes held. */
  bytes: number;
}

/** What a decoder needs to read the pieces: known once each encoder has given its first frame. */
export interface StageCodecs {
  video: VideoDecoderConfig | null;
  audio: AudioDecoderConfig | null;
}

export const CaptureFps = StageFrameRate;
export const PieceMs = 1000;
export const PieceUs = PieceMs * 1000;
export const FrameUs = Math.round(1_000_000 / CaptureFps);
/** A piece shorter than this is not closed by a key frame the encoder placed on its own. */
const MinPieceUs = PieceUs / 2;
/** Sound this close to the newest picture counts as caught up (the encoder holds a frame or two), µs. */
const CaughtUpUs = 80_000;

export class PieceAssembly {
  /** A piece handed on, in stream order; `soundShort` when it goes without all of its sound. */
  onPiece: (piece: StagePiece, soundShort: boolean) => void = () => {};

  /** Time of the newest picture placed. */
  lastVideoTime = 0;
  /** Time of the newest sound, and where it ends. */
  lastAudioTime = -Infinity;
  lastAudioEnd = -Infinity;

  private open: StagePiece | null = null;
  /** Pieces whose video is complete, waiting for their audio to come in. */
  private closing: StagePiece[] = [];
  /** Sound not yet placed in a piece. */
  private pendingAudio: EncodedFrame[] = [];

  /** The oldest closed piece not yet handed on. */
  get firstClosed(): StagePiece | undefined {
    return this.closing[0];
  }

  /**
   * Places a coded picture. A key frame opens a new piece when it was asked for out of turn (`forced`) or
   * the open piece has lasted long enough. False when no piece is open yet: a stream opens with a key frame.
   */
  addVideo(frame: EncodedFrame, forced: boolean): boolean {
    if (frame.key && (forced || !this.open || frame.timestamp - this.open.start >= MinPieceUs)) {
      this.closeOpen(frame.timestamp);
      this.open = { start: frame.timestamp, end: frame.timestamp, frames: [], bytes: 0 };
    }
    if (!this.open) return false;
    add(this.open, frame);
    this.lastVideoTime = frame.timestamp;
    this.placeAudio(false);
    return true;
  }

  /** Places a coded stretch of sound; true when it is the newest sound yet. */
  addAudio(frame: EncodedFrame): boolean {
    this.pendingAudio.push(frame);
    this.placeAudio(false);
    const newest = frame.timestamp > this.lastAudioTime;
    this.lastAudioEnd = Math.max(this.lastAudioEnd, frame.timestamp + frame.duration);
    this.lastAudioTime = Math.max(this.lastAudioTime, frame.timestamp);
    return newest;
  }

  /**
   * Hands on the closed pieces that end at or before `upTo`. With `soundDue`, a piece whose sound has not
   * all come in goes without the rest of it, and says so.
   */
  handOn(upTo: number, soundDue = false): void {
    while (this.closing.length && this.closing[0].end <= upTo) {
      const piece = this.closing.shift()!;
      piece.frames.sort(byTime);
      const short = soundDue && this.lastAudioTime > -Infinity && this.lastAudioTime < piece.end - CaughtUpUs;
      this.onPiece(piece, short);
    }
  }

  /** The stream's end: all waiting sound is placed, the open piece closed, and every piece handed on. */
  end(): void {
    this.placeAudio(true);
    this.closeOpen(this.lastVideoTime + FrameUs);
    this.handOn(Infinity);
  }

  /**
   * What is held (closed and open, not yet handed on) of the time from `from` to the picture at `until`,
   * cut there, for a recorder that ends while the stream runs on; nothing held is changed.
   */
  cut(from: number, until: number): StagePiece[] {
    this.placeAudio(false);
    const held = [...this.closing];
    if (this.open && this.open.frames.length) held.push(this.open);
    const pieces: StagePiece[] = [];
    for (const piece of held) {
      if (piece.start < from || piece.start > until) continue;
      const end = piece === this.open ? until + FrameUs : Math.min(piece.end, until + FrameUs);
      const frames = piece.frames.filter((f) => (f.track === "video" ? f.timestamp <= until : f.timestamp < end));
      pieces.push({ ...piece, end, frames: frames.sort(byTime), bytes: frames.reduce((n, f) => n + f.data.length, 0) });
    }
    return pieces;
  }

  /**
   * Puts waiting sound into the piece of its time. Sound later than the newest video frame waits, since a
   * key frame still to come may open a new piece before it; `all` places it in the open piece anyway.
   */
  private placeAudio(all: boolean): void {
    const waiting: EncodedFrame[] = [];
    for (const frame of this.pendingAudio) {
      const t = frame.timestamp;
      const closed = this.closing.find((p) => t >= p.start && t < p.end);
      if (closed) add(closed, frame);
      else if (this.open && t >= this.open.start && (all || t <= this.lastVideoTime)) add(this.open, frame);
      else if (this.open && t > this.lastVideoTime) waiting.push(frame);
      // anything else falls before the stream's first key frame, or into a piece already handed on
    }
    this.pendingAudio = waiting;
  }

  private closeOpen(end: number): void {
    if (!this.open) return;
    this.open.end = Math.max(end, this.open.start + FrameUs);
    this.closing.push(this.open);
    this.open = null;
  }
}

/**
 * The piece as the end of a file: its sound up to the end of its last picture. A piece lasts until the
 * next key frame, and on a slow stage its last picture can be half a second older than that.
 */
export function endingAtLastPicture(piece: StagePiece): StagePiece {
  let last = -Infinity;
  for (const f of piece.frames) if (f.track === "video") last = Math.max(last, f.timestamp);
  if (last === -Infinity) return piece;
  const end = Math.min(piece.end, last + FrameUs);
  const frames = piece.frames.filter((f) => f.track === "video" || f.timestamp < end);
  return { ...piece, end, frames, bytes: frames.reduce((n, f) => n + f.data.length, 0) };
}

/** A coded chunk as a frame of a piece, at `timestamp` on the encoder's time line. */
export function toFrame(track: EncodedTrack, chunk: EncodedVideoChunk | EncodedAudioChunk, timestamp: number): EncodedFrame {
  const data = new Uint8Array(chunk.byteLength);
  chunk.copyTo(data);
  const duration = chunk.duration ?? (track === "video" ? FrameUs : 20_000);
  return { track, key: chunk.type === "key", timestamp, duration, data };
}

function add(piece: StagePiece, frame: EncodedFrame): void {
  piece.frames.push(frame);
  piece.bytes += frame.data.length;
}

/** Time order, the track's own order kept for equal times (sort is stable). */
function byTime(a: EncodedFrame, b: EncodedFrame): number {
  return a.timestamp - b.timestamp;
}
