// The stage's encoder: one capture and one pair of encoders per stage canvas, shared by every recorder of
// it, so the replay buffer and a stage recording side by side cost one encoder, not two. It encodes at
// the highest bit rate any of them asks for and hands each, as one-second pieces, what it encoded from
// that recorder's start on. A key frame is asked for every second, so any piece can follow any other in
// a file: the replay buffer keeps the last thirty, the stage recording keeps them all.
import { messageOf } from "../engine/errors";
import { type MediaTimeline, MediaClock, mediaNow } from "./mediaClock";
import { canTap, MixTap, mixNodeOf } from "./mixTap";
import { KeyFrameGrid } from "./keyFrameGrid";
import { CaptureFps, FrameUs, PieceAssembly, PieceUs, type StageCodecs, toFrame } from "./pieceAssembly";
import type { StageSubscription, StageSubscriptionOptions } from "./stageSubscription";
import { StillPicture } from "./stillPicture";
import { SoundState } from "./soundState";
import { type SoundReader, TrackReader } from "./trackReader";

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
/** Audio frames a track processor keeps while the page is late to read them (10 ms each). */
const AudioBufferFrames = 1000;
const AudioBitsPerSecond = 128_000;
const VideoCodecStrings = { vp9: "vp09.00.10.08", vp8: "vp8" } as const;

type Codec = StageSubscriptionOptions["codec"];

/** Whether this platform has what the stage encoder needs. */
export function canEncodeStage(): boolean {
  return (
    typeof VideoEncoder === "function" &&
    typeof MediaStreamTrackProcessor === "function" &&
    typeof EncodedVideoChunk === "function"
  );
}

export class SharedStageEncoder {
  private static readonly encoders = new WeakMap<HTMLCanvasElement, SharedStageEncoder>();

  /** The running encoder of this canvas, or a new one when it has none (or one with another codec). */
  static of(canvas: HTMLCanvasElement, codec: Codec): SharedStageEncoder {
    let encoder = SharedStageEncoder.encoders.get(canvas);
    if (!encoder || encoder.codec !== codec || encoder.ended) {
      encoder = new SharedStageEncoder(canvas, codec);
      SharedStageEncoder.encoders.set(canvas, encoder);
    }
    return encoder;
  }

  readonly codecs: StageCodecs = { video: null, audio: null };
  readonly subscribers: StageSubscription[] = [];

  private video: VideoEncoder | null = null;
  private audio: AudioEncoder | null = null;
  private videoReader: TrackReader<VideoFrame> | null = null;
  private audioReader: SoundReader | null = null;
  /** The graph the mix comes from is followed while the stream runs: its sound stops while it is suspended. */
  private readonly sound = new SoundState(() => this.audioReader !== null);
  private readonly still = new StillPicture((copy) => {
    this.grid.force();
    this.encodeVideo(copy, true);
  });
  private capture: MediaStream | null = null;
  private videoClock: MediaTimeline | null = null;
  private audioClock: MediaTimeline | null = null;
  private readonly grid = new KeyFrameGrid();
  private readonly pieces = new PieceAssembly();
  /** Pieces are due without their sound: the tap was asked for what the graph has rendered. */
  private catchingUp = false;
  /** When the newest sound came in from the encoder, media ms. */
  private audioCameAt = 0;
  private failed = false;
  private running = false;
  /** Stopped or failed: a new recorder of the canvas makes a new encoder. */
  ended = false;
  private config: VideoEncoderConfig | null = null;
  /** Input timestamp of the newest frame handed to the encoder. */
  private lastRead = -Infinity;
  /** Frames the intake may still take now: refilled at 30 a second, up to the burst. */
  private intakeCredit = IntakeBurst;
  /** Input timestamp of the newest painted frame the intake looked at. */
  private lastOffered = -Infinity;

  private constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly codec: Codec,
  ) {
    this.sound.onStopped = (reason) => {
      for (const sub of [...this.subscribers]) sub.onSoundLost(reason);
    };
    this.sound.onBack = () => {
      for (const sub of [...this.subscribers]) sub.onSoundBack();
    };
    this.pieces.onPiece = (piece, soundShort) => {
      for (const sub of [...this.subscribers]) {
        if (piece.start < sub.from) continue;
        sub.onPiece(piece);
        if (soundShort) sub.onSoundGap(piece.end);
      }
    };
  }

  /** Why the sound of this stream cannot be recorded now, or null while it can. */
  get soundProblem(): string | null {
    return this.sound.problem;
  }

  /** Adds a recorder: the first starts the stream (and may throw), a later one starts at the next frame. */
  join(sub: StageSubscription, track: MediaStreamTrack | null | undefined): void {
    if (!this.running) {
      this.start(track, sub.options.videoBitsPerSecond);
      this.subscribers.push(sub);
      return;
    }
    if (this.soundProblem) sub.onSoundLost(this.soundProblem);
    sub.from = this.lastRead === -Infinity ? -Infinity : this.videoClock!.map(this.lastRead) + 1;
    this.subscribers.push(sub);
    this.grid.force();
    this.fitBitRate();
  }

  /**
   * Takes a recorder off. When others stay, one that `finish`es gets what the stream holds of its time,
   * down to the newest encoded frame; the last one to go ends the stream (flushing it when finishing).
   */
  async leave(sub: StageSubscription, finish: boolean): Promise<void> {
    const at = this.subscribers.indexOf(sub);
    if (at < 0) return;
    if (this.subscribers.length > 1) {
      // The recorder ends at this picture. The stream runs on for the others while the sound catches up
      // (it comes in behind the pictures on a busy page), so what comes after is cut off: a take that
      // waited would otherwise end on pictures whose sound has not come in yet.
      const until = this.pieces.lastVideoTime;
      if (finish) await this.soundCaughtUp(until);
      this.subscribers.splice(this.subscribers.indexOf(sub), 1);
      if (finish) for (const piece of this.pieces.cut(sub.from, until)) sub.onPiece(piece);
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
    let soundContext: AudioContext | null = null;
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
      const clock = new MediaClock();
      this.videoClock = clock.forPictures();
      this.videoReader = new TrackReader<VideoFrame>(canvasTrack, (f) => this.encodeVideo(f));
      if (track && typeof AudioEncoder === "function") {
        const tap = canTap(track) ? mixNodeOf(track) : null;
        // A tap times its sound on the media clock; a track processor's frames carry a clock of their own.
        this.audioClock = tap ? clock.forMediaClock() : clock.forTrack();
        this.audioReader = tap
          ? new MixTap(tap.ctx, tap.node, (d) => this.encodeAudio(d), (e) => this.loseSound(e))
          : // The mixer's track stays the mixer's: a clone is read, and stopped with the encoder.
            new TrackReader<AudioData>(track.clone(), (d) => this.encodeAudio(d), AudioBufferFrames);
        if (tap) soundContext = tap.ctx;
      } else {
        this.sound.problem = track ? "this engine cannot encode sound" : "there is no sound to record";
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
    this.sound.follow(soundContext);
    this.still.start();
  }
  /** The sound stopped (or never started); the video goes on. Every recorder hears why. */
  private loseSound(error: unknown): void {
    if (!this.audioReader) return;
    this.sound.unfollow();
    const reason = "the sound could not be encoded: " + messageOf(error);
    this.sound.problem = reason;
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
    this.pieces.handOn(Infinity);
    for (const sub of [...this.subscribers]) sub.onSoundLost(reason);
  }

  /** Encodes the newest picture again when none came for a second, opening a piece with it. */
  private repeatStill(): void {
    if (this.running) this.still.check();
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
    this.still.stop();
    this.videoReader?.stop();
    await this.soundCaughtUp(this.pieces.lastVideoTime);
    this.audioReader?.stop();
    const flushes: Promise<void>[] = [];
    for (const encoder of [this.video, this.audio]) {
      if (encoder && encoder.state === "configured") flushes.push(encoder.flush().catch(() => undefined));
    }
    await Promise.all(flushes);
    this.pieces.end();
    this.release();
  }

  /**
   * Brings the sound in up to `until` without waiting for a busy page to catch up by itself: the tap hands
   * on all the graph rendered (and the time it fell behind, as silence), then the encoder gives back its
   * last frames. At once when no sound ever came or it is not running.
   */
  private async soundCaughtUp(until: number): Promise<void> {
    const reader = this.audioReader;
    if (!reader || this.soundProblem || this.pieces.lastAudioTime === -Infinity) return;
    await reader.sync?.();
    // What the tap handed on just now is with the encoder: give it its moment.
    this.audioCameAt = Math.max(this.audioCameAt, mediaNow());
    while (this.audioReader && this.pieces.lastAudioEnd < until && mediaNow() - this.audioCameAt < SoundStallMs) {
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

  private release(): void {
    this.still.stop();
    this.sound.unfollow();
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
    this.pieces.end();
    this.release();
    for (const sub of [...this.subscribers]) sub.onError(error);
  }

  private encodeVideo(frame: VideoFrame, repeated = false): void {
    const video = this.video;
    try {
      if (!repeated) this.still.hold(frame);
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
      const keyFrame = this.grid.keyFrameAt(frame.timestamp, this.videoClock!.map(frame.timestamp));
      this.lastRead = frame.timestamp;
      if (repeated) this.still.shown();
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
    if (!this.pieces.addVideo(frame, this.grid.takeForced(chunk.timestamp))) return;
    // A closed piece waits for its sound to come in while it keeps coming.
    if (!this.audioReader) this.pieces.handOn(Infinity);
    else this.giveUpOnSound(frame.timestamp - AudioWaitUs);
  }

  /**
   * Hands on the closed pieces ending by `upTo` whose sound has not come in. A tap is first asked for all
   * the graph has rendered: after a long task the newest picture is read before the sound queued behind
   * it, which is late only in its reading.
   */
  private giveUpOnSound(upTo: number): void {
    const pieces = this.pieces;
    const due = pieces.firstClosed;
    if (!due || due.end > upTo || due.end <= pieces.lastAudioTime) {
      pieces.handOn(pieces.lastAudioTime);
      return;
    }
    // Sound that keeps coming is waited for, however late it is.
    if (mediaNow() - this.audioCameAt < SoundStallMs) return;
    const reader = this.audioReader;
    if (!reader?.sync || this.soundProblem || pieces.lastAudioTime === -Infinity) {
      pieces.handOn(Math.max(pieces.lastAudioTime, upTo), !this.soundProblem);
      return;
    }
    if (this.catchingUp) return;
    this.catchingUp = true;
    void this.soundCaughtUp(due.end).then(() => {
      this.catchingUp = false;
      pieces.handOn(Math.max(pieces.lastAudioTime, upTo), !this.soundProblem);
    });
  }

  private takeAudio(chunk: EncodedAudioChunk, meta?: EncodedAudioChunkMetadata): void {
    if (!this.audioReader) return;
    if (meta?.decoderConfig && !this.codecs.audio) this.codecs.audio = meta.decoderConfig;
    const frame = toFrame("audio", chunk, this.audioClock!.map(chunk.timestamp));
    if (this.pieces.addAudio(frame)) this.audioCameAt = mediaNow();
    this.pieces.handOn(this.pieces.lastAudioTime);
    // Sound keeps coming where timers may be held back (a hidden page): look at the still stage here too.
    this.repeatStill();
  }
}
