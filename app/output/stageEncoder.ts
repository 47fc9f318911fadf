// Encodes the stage canvas (and the mix track) with the platform's video and audio encoders and hands the
// result on in one-second pieces, each opening with a video key frame. A key frame is asked for every
// second, so any piece can follow any other in a file: the replay buffer keeps the last thirty, the stage
// recording keeps them all. A stage that sends no new picture for a second has its last picture encoded
// again, so pieces keep to about a second and the sound of a still stage never piles up.
import { StageFrameRate } from "../engine/catalog";
import { messageOf } from "../engine/errors";
import { canTap, MixTap, mixNodeOf } from "./mixTap";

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

export interface StageEncoderOptions {
  videoBitsPerSecond: number;
  /** "vp9" or "vp8". */
  codec: "vp9" | "vp8";
}

export const CaptureFps = StageFrameRate;
export const PieceMs = 1000;
const PieceUs = PieceMs * 1000;
const FrameUs = Math.round(1_000_000 / CaptureFps);
/** A piece shorter than this is not closed by a key frame the encoder placed on its own. */
const MinPieceUs = PieceUs / 2;
/** Frames waiting in the video encoder beyond which new ones are skipped (a busy machine). */
const MaxQueuedFrames = 3;
/** Frames the intake may take at once beyond its steady 30 a second (a paint that came late, then one early). */
const IntakeBurst = 2;
/** Input frames closer together than this are one frame to the file (it counts in milliseconds). */
const MinFrameGapUs = 2000;
/**
 * A closed piece this far (in video time) behind the newest picture without all its sound is looked after:
 * on a busy page the sound queues up behind other work while the newest picture is always read at once.
 */
const AudioWaitUs = 3 * PieceUs;
/**
 * How long the sound may come in no further before what waits for it goes on without it, ms. Sound that
 * keeps coming, however late (a starved page reads it late), is waited for: it exists, and dropping it
 * leaves a hole in the take.
 */
const SoundStallMs = 3000;
/** How long the sound may stay stopped at the start before a recorder is told: the Record button wakes it
 *  just before the recording starts, ms. */
const SoundWakeMs = 1500;
const SoundNotRunning = "the sound is not running";
/** Sound this close to the newest picture counts as caught up (the encoder holds a frame or two), µs. */
const CaughtUpUs = 80_000;
/** Audio frames a track processor keeps while the page is late to read them (10 ms each). */
const AudioBufferFrames = 1000;
/** How often a still stage is looked at, ms. */
const StillCheckMs = 250;
const AudioBitsPerSecond = 128_000;
const VideoCodecStrings = { vp9: "vp09.00.10.08", vp8: "vp8" } as const;

/** Whether this platform has what the stage encoder needs. */
export function canEncodeStage(): boolean {
  return (
    typeof VideoEncoder === "function" &&
    typeof MediaStreamTrackProcessor === "function" &&
    typeof EncodedVideoChunk === "function"
  );
}

/** Reads one track's frames through a track processor until stopped. */
class TrackReader<T extends { timestamp: number; close(): void }> {
  private reader: ReadableStreamDefaultReader<T> | null;
  private stopped = false;

  constructor(
    readonly track: MediaStreamTrack,
    private readonly onFrame: (frame: T) => void,
    maxBufferSize?: number,
  ) {
    const processor = new MediaStreamTrackProcessor((maxBufferSize ? { track, maxBufferSize } : { track }) as never);
    this.reader = (processor.readable as unknown as ReadableStream<T>).getReader();
  }

  start(): void {
    void this.pump();
  }

  stop(): void {
    this.stopped = true;
    this.reader?.cancel().catch(() => undefined);
    this.reader = null;
    this.track.stop();
  }

  private async pump(): Promise<void> {
    while (!this.stopped && this.reader) {
      let result: ReadableStreamReadResult<T>;
      try {
        result = await this.reader.read();
      } catch {
        return;
      }
      if (result.done) return;
      if (this.stopped) {
        result.value.close();
        return;
      }
      this.onFrame(result.value);
    }
  }
}

/**
 * Maps a track's own clock onto the encoder's: the first frame of each track is placed at the moment it
 * arrived after the start, later frames keep their spacing.
 */
class TrackClock {
  private origin: number | null = null;
  private offset = 0;

  constructor(private readonly startedAt: number) {}

  map(timestamp: number): number {
    if (this.origin === null) {
      this.origin = timestamp;
      this.offset = Math.max(0, Math.round((performance.now() - this.startedAt) * 1000));
    }
    return timestamp - this.origin + this.offset;
  }
}

/** Maps times already on the page's clock (µs of `performance.now()`) onto the encoder's. */
class PageClock {
  constructor(private readonly startedAt: number) {}

  map(timestamp: number): number {
    return timestamp - Math.round(this.startedAt * 1000);
  }
}

/**
 * One capture and one pair of encoders per stage canvas, shared by every recorder of it: the replay buffer
 * and a stage recording side by side cost one encoder, not two. It encodes at the highest bit rate any of
 * them asks for, and hands each the pieces from its own start on.
 */
class StageStream {
  private static readonly streams = new WeakMap<HTMLCanvasElement, StageStream>();

  static of(canvas: HTMLCanvasElement, codec: StageEncoderOptions["codec"]): StageStream {
    let stream = StageStream.streams.get(canvas);
    if (!stream || stream.codec !== codec || stream.ended) {
      stream = new StageStream(canvas, codec);
      StageStream.streams.set(canvas, stream);
    }
    return stream;
  }

  readonly codecs: StageCodecs = { video: null, audio: null };
  readonly subscribers: StageEncoder[] = [];

  private video: VideoEncoder | null = null;
  private audio: AudioEncoder | null = null;
  private videoReader: TrackReader<VideoFrame> | null = null;
  private audioReader: { start(): void; stop(): void; sync?(): Promise<void> } | null = null;
  /** The graph the mix comes from, followed while the stream runs: its sound stops while it is suspended. */
  private soundContext: AudioContext | null = null;
  private soundWake: ReturnType<typeof setTimeout> | null = null;
  /** The newest picture read (a copy of it), encoded again when the stage stays still. */
  private held: VideoFrame | null = null;
  /** When the held picture arrived, and when a picture (new or repeated) was last encoded, page ms. */
  private heldAt = 0;
  private shownAt = 0;
  private stillTimer: ReturnType<typeof setInterval> | null = null;
  /** Why the sound of this stream cannot be recorded now, or null while it can. */
  soundProblem: string | null = null;
  private capture: MediaStream | null = null;
  private videoClock: TrackClock | null = null;
  private audioClock: TrackClock | PageClock | null = null;
  private nextKeyAt: number | null = null;
  private open: StagePiece | null = null;
  /** Pieces whose video is complete, waiting for their audio to come in. */
  private closing: StagePiece[] = [];
  private lastVideoTime = 0;
  private lastAudioTime = -Infinity;
  /** Pieces are due without their sound: the tap was asked for what the graph has rendered. */
  private catchingUp = false;
  /** When the newest sound came in from the encoder, page ms, and where it ends, µs. */
  private audioCameAt = 0;
  private lastAudioEnd = -Infinity;
  /** Sound not yet placed in a piece. */
  private pendingAudio: EncodedFrame[] = [];
  private failed = false;
  private running = false;
  /** Stopped or failed: a new recorder of the canvas makes a new stream. */
  ended = false;
  private config: VideoEncoderConfig | null = null;
  /** The next frame becomes a key frame opening a piece, whatever the grid says. */
  private forceKey = false;
  /** Input timestamps of the frames asked to open a piece out of turn. */
  private readonly forcedKeys = new Set<number>();
  /** Input timestamp of the newest frame handed to the encoder. */
  private lastRead = -Infinity;
  /** Frames the intake may still take now: refilled at 30 a second, up to the burst. */
  private intakeCredit = IntakeBurst;
  /** Input timestamp of the newest painted frame the intake looked at. */
  private lastOffered = -Infinity;

  private constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly codec: StageEncoderOptions["codec"],
  ) {}

  /** Adds a recorder: the first starts the stream (and may throw), a later one starts at the next frame. */
  join(sub: StageEncoder, track: MediaStreamTrack | null | undefined): void {
    if (!this.running) {
      this.start(track, sub.options.videoBitsPerSecond);
      this.subscribers.push(sub);
      return;
    }
    if (this.soundProblem) sub.onSoundLost(this.soundProblem);
    sub.from = this.lastRead === -Infinity ? -Infinity : this.videoClock!.map(this.lastRead) + 1;
    this.subscribers.push(sub);
    this.forceKey = true;
    this.fitBitRate();
  }

  /**
   * Takes a recorder off. When others stay, one that `finish`es gets what the stream holds of its time,
   * down to the newest encoded frame; the last one to go ends the stream (flushing it when finishing).
   */
  async leave(sub: StageEncoder, finish: boolean): Promise<void> {
    const at = this.subscribers.indexOf(sub);
    if (at < 0) return;
    if (this.subscribers.length > 1) {
      // The recorder ends at this picture. The stream runs on for the others while the sound catches up
      // (it comes in behind the pictures on a busy page), so what comes after is cut off: a take that
      // waited would otherwise end on pictures whose sound has not come in yet.
      const until = this.lastVideoTime;
      if (finish) await this.soundCaughtUp(until);
      this.subscribers.splice(this.subscribers.indexOf(sub), 1);
      if (finish) {
        this.placeAudio(false);
        const held = [...this.closing];
        if (this.open && this.open.frames.length) held.push(this.open);
        for (const piece of held) {
          if (piece.start < sub.from || piece.start > until) continue;
          const end = piece === this.open ? until + FrameUs : Math.min(piece.end, until + FrameUs);
          const frames = piece.frames.filter((f) => (f.track === "video" ? f.timestamp <= until : f.timestamp < end));
          sub.onPiece({ ...piece, end, frames: frames.sort(byTime), bytes: frames.reduce((n, f) => n + f.data.length, 0) });
        }
      }
      this.fitBitRate();
      return;
    }
    if (finish) await this.stop();
    this.subscribers.splice(0);
    this.cancel();
  }

  /** Throws when the platform cannot encode the stage; nothing is left running then. */
  private start(track: MediaStreamTrack | null | undefined, bitrate: number): void {
    if (!canEncodeStage()) throw new Error("this browser cannot encode video (no WebCodecs)");
    const canvas = this.canvas;
    // Without a rate the capture hands on every paint of the stage: with one, a paint that falls between
    // two ticks of the capture's own clock after another is lost. The intake keeps to 30 a second itself.
    const capture = canvas.captureStream();
    const [canvasTrack] = capture.getVideoTracks();
    try {
      this.video = new VideoEncoder({
        output: (chunk, meta) => this.takeVideo(chunk, meta),
        error: (e) => this.fail(e),
      });
      this.config = {
        codec: VideoCodecStrings[this.codec],
        width: canvas.width,
        height: canvas.height,
        bitrate,
        framerate: CaptureFps,
        latencyMode: "realtime",
      };
      this.video.configure(this.config);
      const startedAt = performance.now();
      this.videoClock = new TrackClock(startedAt);
      this.videoReader = new TrackReader<VideoFrame>(canvasTrack, (f) => this.encodeVideo(f));
      if (track && typeof AudioEncoder === "function") {
        const tap = canTap(track) ? mixNodeOf(track) : null;
        // A tap times its sound on the page's clock; a track processor's frames carry a clock of their own.
        this.audioClock = tap ? new PageClock(startedAt) : new TrackClock(startedAt);
        this.audioReader = tap
          ? new MixTap(tap.ctx, tap.node, (d) => this.encodeAudio(d), (e) => this.loseSound(e))
          : // The mixer's track stays the mixer's: a clone is read, and stopped with the encoder.
            new TrackReader<AudioData>(track.clone(), (d) => this.encodeAudio(d), AudioBufferFrames);
        if (tap) this.soundContext = tap.ctx;
      } else {
        this.soundProblem = track ? "this engine cannot encode sound" : "there is no sound to record";
      }
    } catch (error) {
      this.release();
      this.ended = true;
      for (const t of capture.getTracks()) t.stop();
      throw error;
    }
    this.capture = capture;
    this.running = true;
    this.videoReader.start();
    this.audioReader?.start();
    this.soundContext?.addEventListener("statechange", this.followSound);
    this.followSound();
    this.stillTimer = setInterval(() => this.repeatStill(), StillCheckMs);
  }

  /**
   * Keeps `soundProblem` to what the graph does now: a suspended graph makes no sound (told once it stays
   * so for a moment), and a graph that runs again clears it, also for a recorder started meanwhile.
   */
  private readonly followSound = (): void => {
    const ctx = this.soundContext;
    if (!ctx || !this.audioReader) return;
    if (ctx.state === "running") {
      if (this.soundWake !== null) clearTimeout(this.soundWake);
      this.soundWake = null;
      if (this.soundProblem !== SoundNotRunning) return;
      this.soundProblem = null;
      for (const sub of [...this.subscribers]) sub.onSoundBack();
    } else if (this.soundProblem === null && this.soundWake === null) {
      this.soundWake = setTimeout(() => {
        this.soundWake = null;
        if (ctx.state === "running" || this.soundProblem !== null || !this.audioReader) return;
        this.soundProblem = SoundNotRunning;
        for (const sub of [...this.subscribers]) sub.onSoundLost(SoundNotRunning);
      }, SoundWakeMs);
    }
  };

  private unfollowSound(): void {
    this.soundContext?.removeEventListener("statechange", this.followSound);
    this.soundContext = null;
    if (this.soundWake !== null) clearTimeout(this.soundWake);
    this.soundWake = null;
  }

  /** The sound stopped (or never started); the video goes on. Every recorder hears why. */
  private loseSound(error: unknown): void {
    if (!this.audioReader) return;
    this.unfollowSound();
    this.soundProblem = "the sound could not be encoded: " + messageOf(error);
    this.audioReader?.stop();
    this.audioReader = null;
    const audio = this.audio;
    this.audio = null;
    if (audio && audio.state !== "closed") {
      try {
        audio.close();
      } catch {
        // closed by its error
      }
    }
    // Closed pieces no longer wait for sound.
    this.emitClosing(Infinity);
    for (const sub of [...this.subscribers]) sub.onSoundLost(this.soundProblem);
  }

  /** Encodes the newest picture again when none came for a second, opening a piece with it. */
  private repeatStill(): void {
    const held = this.held;
    if (!held || !this.running || typeof VideoFrame !== "function") return;
    const now = performance.now();
    if (now - this.shownAt < PieceMs) return;
    let copy: VideoFrame;
    try {
      copy = new VideoFrame(held, { timestamp: held.timestamp + Math.round((now - this.heldAt) * 1000) });
    } catch {
      return;
    }
    this.forceKey = true;
    this.encodeVideo(copy, true);
  }

  /** The highest bit rate asked for by the recorders still on. */
  private fitBitRate(): void {
    const bitrate = Math.max(...this.subscribers.map((s) => s.options.videoBitsPerSecond));
    if (!this.video || !this.config || this.video.state !== "configured" || bitrate === this.config.bitrate) return;
    this.config = { ...this.config, bitrate };
    try {
      this.video.configure(this.config);
    } catch (error) {
      this.fail(error);
    }
  }

  /** Ends the stream: what the encoders still hold comes out, then the last pieces. */
  private async stop(): Promise<void> {
    if (!this.running) return;
    this.running = false;
    this.ended = true;
    this.stopStill();
    this.videoReader?.stop();
    await this.soundCaughtUp(this.lastVideoTime);
    this.audioReader?.stop();
    const flushes: Promise<void>[] = [];
    for (const encoder of [this.video, this.audio]) {
      if (encoder && encoder.state === "configured") flushes.push(encoder.flush().catch(() => undefined));
    }
    await Promise.all(flushes);
    this.placeAudio(true);
    this.closeOpen(this.lastVideoTime + FrameUs);
    this.emitClosing(Infinity);
    this.release();
  }

  /**
   * Brings the sound in up to `until` without waiting for a busy page to catch up by itself: the tap hands
   * on all the graph rendered (and the time it fell behind, as silence), then the encoder gives back its
   * last frames. At once when no sound ever came or it is not running.
   */
  private async soundCaughtUp(until: number): Promise<void> {
    const reader = this.audioReader;
    if (!reader || this.soundProblem || this.lastAudioTime === -Infinity) return;
    await reader.sync?.();
    // What the tap handed on just now is with the encoder: give it its moment.
    this.audioCameAt = Math.max(this.audioCameAt, performance.now());
    while (this.audioReader && this.lastAudioEnd < until && performance.now() - this.audioCameAt < SoundStallMs) {
      await new Promise((done) => setTimeout(done, 10));
    }
  }

  /** Ends the stream at once; nothing more is handed on. */
  private cancel(): void {
    this.running = false;
    this.ended = true;
    this.subscribers.splice(0);
    this.videoReader?.stop();
    this.audioReader?.stop();
    this.release();
  }

  private stopStill(): void {
    if (this.stillTimer !== null) clearInterval(this.stillTimer);
    this.stillTimer = null;
    this.held?.close();
    this.held = null;
  }

  private release(): void {
    this.stopStill();
    this.unfollowSound();
    for (const encoder of [this.video, this.audio]) {
      if (encoder && encoder.state !== "closed") {
        try {
          encoder.close();
        } catch {
          // already closed by an error
        }
      }
    }
    this.video = null;
    this.audio = null;
    this.videoReader = null;
    this.audioReader = null;
    if (this.capture) for (const t of this.capture.getTracks()) t.stop();
    this.capture = null;
  }

  private fail(error: unknown): void {
    if (this.failed) return;
    this.failed = true;
    this.running = false;
    this.ended = true;
    this.videoReader?.stop();
    this.audioReader?.stop();
    // What is complete so far still goes to the recorders, so a recording keeps it.
    this.placeAudio(true);
    this.closeOpen(this.lastVideoTime + FrameUs);
    this.emitClosing(Infinity);
    this.release();
    for (const sub of [...this.subscribers]) sub.onError(error);
  }

  private encodeVideo(frame: VideoFrame, repeated = false): void {
    const video = this.video;
    try {
      if (!repeated && typeof frame.clone === "function") {
        // Kept for a still stage; taken before any skip, so a busy encoder still has the newest picture.
        this.held?.close();
        this.held = frame.clone();
        this.heldAt = this.shownAt = performance.now();
      }
      if (!video || video.state !== "configured" || video.encodeQueueSize > MaxQueuedFrames) return;
      // A burst after a stall can bring frames a fraction of a millisecond apart: one of them is enough.
      if (frame.timestamp < this.lastRead + MinFrameGapUs) return;
      if (!repeated) {
        // A stage that paints faster than the camera (animations) is taken 30 times a second.
        const since = frame.timestamp - this.lastOffered;
        this.lastOffered = frame.timestamp;
        this.intakeCredit = Math.min(IntakeBurst, this.intakeCredit + Math.max(0, since) / FrameUs);
        if (this.intakeCredit < 1) return;
        this.intakeCredit -= 1;
      }
      const time = this.videoClock!.map(frame.timestamp);
      const forced = this.forceKey;
      if (forced) this.forcedKeys.add(frame.timestamp);
      this.forceKey = false;
      this.lastRead = frame.timestamp;
      if (repeated) this.shownAt = performance.now();
      const keyFrame = forced || this.nextKeyAt === null || time >= this.nextKeyAt;
      // Key frames keep to a one-second grid from the first, so pieces last a second on average even when
      // frames come far apart; a stall skips grid points rather than piling them up.
      if (this.nextKeyAt === null) this.nextKeyAt = time;
      while (this.nextKeyAt <= time) this.nextKeyAt += PieceUs;
      video.encode(frame, { keyFrame });
    } catch (error) {
      this.fail(error);
    } finally {
      frame.close();
    }
  }

  private encodeAudio(data: AudioData): void {
    try {
      if (this.failed || !this.audioReader) return;
      if (!this.audio) {
        this.audio = new AudioEncoder({
          output: (chunk, meta) => this.takeAudio(chunk, meta),
          error: (e) => this.loseSound(e),
        });
        this.audio.configure({
          codec: "opus",
          sampleRate: data.sampleRate,
          numberOfChannels: data.numberOfChannels,
          bitrate: AudioBitsPerSecond,
        });
      }
      if (this.audio.state === "configured") this.audio.encode(data);
    } catch (error) {
      this.loseSound(error);
    } finally {
      data.close();
    }
  }

  private takeVideo(chunk: EncodedVideoChunk, meta?: EncodedVideoChunkMetadata): void {
    if (meta?.decoderConfig && !this.codecs.video) this.codecs.video = meta.decoderConfig;
    // The encoder's output keeps the input frame's own timestamp: map it like the frame was.
    const frame = toFrame("video", chunk, this.videoClock!.map(chunk.timestamp));
    const forced = this.forcedKeys.delete(chunk.timestamp);
    if (frame.key && (forced || !this.open || frame.timestamp - this.open.start >= MinPieceUs)) {
      this.closeOpen(frame.timestamp);
      this.open = { start: frame.timestamp, end: frame.timestamp, frames: [], bytes: 0 };
    }
    if (!this.open) return; // a stream opens with a key frame
    add(this.open, frame);
    this.lastVideoTime = frame.timestamp;
    this.placeAudio(false);
    // A closed piece waits for its sound to come in while it keeps coming.
    if (!this.audioReader) this.emitClosing(Infinity);
    else this.giveUpOnSound(frame.timestamp - AudioWaitUs);
  }

  /**
   * Hands on the closed pieces ending by `upTo` whose sound has not come in. A tap is first asked for all
   * the graph has rendered: after a long task the newest picture is read before the sound queued behind
   * it, which is late only in its reading.
   */
  private giveUpOnSound(upTo: number): void {
    const due = this.closing[0];
    if (!due || due.end > upTo || due.end <= this.lastAudioTime) {
      this.emitClosing(this.lastAudioTime);
      return;
    }
    // Sound that keeps coming is waited for, however late it is.
    if (performance.now() - this.audioCameAt < SoundStallMs) return;
    const reader = this.audioReader;
    if (!reader?.sync || this.soundProblem || this.lastAudioTime === -Infinity) {
      this.emitClosing(Math.max(this.lastAudioTime, upTo), true);
      return;
    }
    if (this.catchingUp) return;
    this.catchingUp = true;
    void this.soundCaughtUp(due.end).then(() => {
      this.catchingUp = false;
      this.emitClosing(Math.max(this.lastAudioTime, upTo), true);
    });
  }

  private takeAudio(chunk: EncodedAudioChunk, meta?: EncodedAudioChunkMetadata): void {
    if (!this.audioReader) return;
    if (meta?.decoderConfig && !this.codecs.audio) this.codecs.audio = meta.decoderConfig;
    const frame = toFrame("audio", chunk, this.audioClock!.map(chunk.timestamp));
    this.pendingAudio.push(frame);
    this.placeAudio(false);
    if (frame.timestamp > this.lastAudioTime) this.audioCameAt = performance.now();
    this.lastAudioEnd = Math.max(this.lastAudioEnd, frame.timestamp + frame.duration);
    this.lastAudioTime = Math.max(this.lastAudioTime, frame.timestamp);
    this.emitClosing(this.lastAudioTime);
    // Sound keeps coming where timers may be held back (a hidden page): look at the still stage here too.
    this.repeatStill();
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

  /**
   * Hands on the closed pieces that end at or before `upTo`. With `soundDue`, a piece whose sound has not
   * all come in while the sound runs goes without the rest of it, and its recorders hear so.
   */
  private emitClosing(upTo: number, soundDue = false): void {
    while (this.closing.length && this.closing[0].end <= upTo) {
      const piece = this.closing.shift()!;
      piece.frames.sort(byTime);
      const short = soundDue && !this.soundProblem && this.lastAudioTime > -Infinity && this.lastAudioTime < piece.end - CaughtUpUs;
      for (const sub of [...this.subscribers]) {
        if (piece.start < sub.from) continue;
        sub.onPiece(piece);
        if (short) sub.onSoundGap(piece.end);
      }
    }
  }
}

/** One recorder of the stage: its own pieces of the canvas's shared stream, from its start to its stop. */
export class StageEncoder {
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

  private stream: StageStream | null = null;
  private static readonly none: StageCodecs = { video: null, audio: null };

  constructor(readonly options: StageEncoderOptions) {}

  get codecs(): StageCodecs {
    return this.stream?.codecs ?? StageEncoder.none;
  }

  /** Throws when the platform cannot encode the stage; nothing is left running then. */
  start(canvas: HTMLCanvasElement, track?: MediaStreamTrack | null): void {
    if (this.stream) return;
    const stream = StageStream.of(canvas, this.options.codec);
    stream.join(this, track);
    this.stream = stream;
  }

  /** Why the sound cannot be recorded, or null. */
  get soundProblem(): string | null {
    return this.stream?.soundProblem ?? null;
  }

  /** Ends this recorder's stream: the pieces of its time still held come out first. */
  async stop(): Promise<void> {
    const stream = this.stream;
    if (!stream) return;
    await stream.leave(this, true);
  }

  /** Ends at once; nothing more is handed on. */
  cancel(): void {
    this.onPiece = () => {};
    void this.stream?.leave(this, false);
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

function toFrame(track: EncodedTrack, chunk: EncodedVideoChunk | EncodedAudioChunk, timestamp: number): EncodedFrame {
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
