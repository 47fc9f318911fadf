import { BufferSource, EncodedPacketSink, Input, WEBM } from "mediabunny";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReplayBuffer } from "./replayBuffer";
import { StageSubscription } from "./stageSubscription";
import { fileStamp, pickVideoCodec, pickWebmType, StageRecorder } from "./stageRecorder";
import { WebmWriter, writeWebm, WrittenBytes } from "./webmWriter";
import type { EncodedFrame, StagePiece } from "./pieceAssembly";
import { isTakeFile, type Recording, type TakeFile, type TakeOutcome } from "../storage/takeFile";
import { HostTakeSink, MemorySink } from "./takeSink";

/** Outside the host every file is held in memory. */
function blobOf(file: Recording): Blob {
  if (isTakeFile(file)) throw new Error("a take on disk where the bytes were expected");
  return file;
}

// Stand-ins for the platform: track processors whose frames the test pushes, and encoders that turn each
// input into one coded frame at once. A coded frame's bytes carry its track and its input timestamp, so
// a written file can be read back to see which frames it holds and where.

interface FakeTrack {
  kind: string;
  stopped: boolean;
  stop(): void;
  clone(): FakeTrack;
  push(frame: { timestamp: number }): void;
  clones: FakeTrack[];
}

function fakeTrack(kind: string): FakeTrack {
  let sink: ((frame: { timestamp: number; close(): void }) => void) | null = null;
  const pending: { timestamp: number; close(): void }[] = [];
  const track: FakeTrack & { attach(s: typeof sink): void } = {
    kind,
    stopped: false,
    clones: [],
    stop() {
      track.stopped = true;
    },
    clone() {
      const c = fakeTrack(kind);
      track.clones.push(c);
      return c;
    },
    push(frame) {
      const f = { ...frame, close: () => closed.push(frame.timestamp) };
      if (sink) sink(f);
      else pending.push(f);
    },
    attach(s) {
      sink = s;
      for (const f of pending.splice(0)) s!(f);
    },
  };
  return track;
}

const closed: number[] = [];

class FakeProcessor {
  readonly readable: ReadableStream;
  constructor({ track }: { track: FakeTrack & { attach(s: unknown): void } }) {
    this.readable = new ReadableStream({
      start(controller) {
        track.attach((f: unknown) => {
          try {
            controller.enqueue(f);
          } catch {
            // the reader has gone: a real processor delivers nothing more either
          }
        });
      },
    });
  }
}

function chunk(type: string, timestamp: number, tag: number, duration: number | null) {
  const bytes = new Uint8Array(9);
  bytes[0] = tag;
  new DataView(bytes.buffer).setFloat64(1, timestamp);
  return { type, timestamp, duration, byteLength: 9, copyTo: (d: Uint8Array) => d.set(bytes) };
}

class FakeVideoEncoder {
  static made: FakeVideoEncoder[] = [];
  static failConfigure = false;
  /** The coded width the encoder reports: 0 makes a decoder config the muxer refuses. */
  static codedWidth = 1280;
  state = "unconfigured";
  encodeQueueSize = 0;
  config: Record<string, unknown> | null = null;
  configs: Record<string, unknown>[] = [];
  keys: number[] = [];
  encoded: number[] = [];
  private sentConfig = false;
  constructor(private readonly init: { output: (c: unknown, m?: unknown) => void; error: (e: unknown) => void }) {
    FakeVideoEncoder.made.push(this);
  }
  configure(config: Record<string, unknown>) {
    if (FakeVideoEncoder.failConfigure) throw new DOMException("unsupported", "NotSupportedError");
    this.config = config;
    this.configs.push(config);
    this.state = "configured";
  }
  encode(frame: { timestamp: number }, options: { keyFrame: boolean }) {
    this.encoded.push(frame.timestamp);
    if (options.keyFrame) this.keys.push(frame.timestamp);
    const meta = this.sentConfig ? undefined : { decoderConfig: { codec: this.config!.codec, codedWidth: FakeVideoEncoder.codedWidth, codedHeight: 720 } };
    this.sentConfig = true;
    this.init.output(chunk(options.keyFrame ? "key" : "delta", frame.timestamp, 1, null), meta);
  }
  flush() {
    return Promise.resolve();
  }
  close() {
    this.state = "closed";
  }
  /** The platform reports an encoding error. */
  fail(message: string) {
    this.state = "closed";
    this.init.error(new DOMException(message, "EncodingError"));
  }
}

class FakeAudioEncoder {
  static made: FakeAudioEncoder[] = [];
  state = "unconfigured";
  config: Record<string, unknown> | null = null;
  private sentConfig = false;
  constructor(private readonly init: { output: (c: unknown, m?: unknown) => void }) {
    FakeAudioEncoder.made.push(this);
  }
  configure(config: Record<string, unknown>) {
    this.config = config;
    this.state = "configured";
  }
  encode(data: { timestamp: number }) {
    const meta = this.sentConfig ? undefined : { decoderConfig: { codec: "opus", sampleRate: 48000, numberOfChannels: 2 } };
    this.sentConfig = true;
    this.init.output(chunk("key", data.timestamp, 2, 20_000), meta);
  }
  flush() {
    return Promise.resolve();
  }
  close() {
    this.state = "closed";
  }
}

let recorderTypes: Set<string>;
let now = 0;

function fakeCanvas() {
  const captures: { fps: number; video: FakeTrack }[] = [];
  const canvas = {
    width: 1280,
    height: 720,
    captureStream(fps: number) {
      const video = fakeTrack("video");
      captures.push({ fps, video });
      return { getVideoTracks: () => [video], getTracks: () => [video] };
    },
  } as unknown as HTMLCanvasElement;
  return { canvas, captures };
}

/** Lets the track readers take what was pushed. */
const tick = () => new Promise((r) => setTimeout(r, 0));

/** Pushes `seconds` of stage: video every 1/30 s, sound every 20 ms, both from `from` (µs). */
async function feed(video: FakeTrack, audio: FakeTrack | null, seconds: number, from = 0) {
  const end = from + seconds * 1e6;
  const videoAt = (k: number) => from + Math.round((k * 1e6) / 30);
  let k = 0;
  let a = from;
  let pushed = 0;
  while (videoAt(k) < end || (audio && a < end)) {
    const v = videoAt(k);
    if (!audio || (v <= a && v < end) || a >= end) {
      now = v / 1000;
      video.push({ timestamp: v });
      k++;
    } else {
      now = a / 1000;
      audio.push({ timestamp: a, sampleRate: 48000, numberOfChannels: 2 } as never);
      a += 20_000;
    }
    // The readers take frames in batches, as a busy page would; each track's clock starts at its first frame.
    if (++pushed < 10 || pushed % 20 === 0) await tick();
  }
  await tick();
}

beforeEach(() => {
  FakeVideoEncoder.made = [];
  FakeVideoEncoder.failConfigure = false;
  FakeVideoEncoder.codedWidth = 1280;
  FakeAudioEncoder.made = [];
  closed.length = 0;
  now = 0;
  recorderTypes = new Set(["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"]);
  vi.stubGlobal("MediaRecorder", { isTypeSupported: (t: string) => recorderTypes.has(t) });
  vi.stubGlobal("VideoEncoder", FakeVideoEncoder);
  vi.stubGlobal("AudioEncoder", FakeAudioEncoder);
  vi.stubGlobal("EncodedVideoChunk", class {});
  vi.stubGlobal("MediaStreamTrackProcessor", FakeProcessor);
  vi.spyOn(performance, "now").mockImplementation(() => now);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

interface ReadBack {
  /** Metadata duration in seconds (what players show), or null. */
  duration: number | null;
  /** [time in the file, input timestamp] of every video frame, in seconds. */
  video: [number, number][];
  audio: [number, number][];
  hasCues: boolean;
}

function bytesOf(blob: Blob): Promise<Uint8Array> {
  return new Promise((resolve) => {
    const r = new FileReader();
    r.onload = () => resolve(new Uint8Array(r.result as ArrayBuffer));
    r.readAsArrayBuffer(blob);
  });
}

async function readBack(file: Blob): Promise<ReadBack> {
  const bytes = await bytesOf(file);
  const input = new Input({ formats: [WEBM], source: new BufferSource(bytes) });
  const out: ReadBack = { duration: await input.getDurationFromMetadata(), video: [], audio: [], hasCues: false };
  for (const [kind, track] of [
    ["video", await input.getPrimaryVideoTrack()],
    ["audio", await input.getPrimaryAudioTrack()],
  ] as const) {
    if (!track) continue;
    const sink = new EncodedPacketSink(track);
    for (let p = await sink.getFirstPacket(); p; p = await sink.getNextPacket(p)) {
      const source = new DataView(p.data.buffer, p.data.byteOffset).getFloat64(1) / 1e6;
      out[kind].push([p.timestamp, source]);
    }
  }
  for (let i = 0; i + 4 <= bytes.length && !out.hasCues; i++) {
    out.hasCues = bytes[i] === 0x1c && bytes[i + 1] === 0x53 && bytes[i + 2] === 0xbb && bytes[i + 3] === 0x6b;
  }
  return out;
}

/** The largest step between successive frame times. */
function largestStep(times: number[]): number {
  let most = 0;
  for (let i = 1; i < times.length; i++) most = Math.max(most, times[i] - times[i - 1]);
  return most;
}

describe("codec choice and file stamps", () => {
  it.each([
    [["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"], "video/webm;codecs=vp9,opus", "vp9"],
    [["video/webm;codecs=vp8,opus", "video/webm"], "video/webm;codecs=vp8,opus", "vp8"],
    [["video/webm"], "video/webm", "vp8"],
    [["video/mp4"], null, "vp8"],
  ])("with %j picks %s and encodes %s", (supported, type, codec) => {
    recorderTypes = new Set(supported);
    expect(pickWebmType()).toBe(type);
    expect(pickVideoCodec()).toBe(codec);
  });

  it("stamps UTC with milliseconds, ':' and '.' made '-'", () => {
    expect(fileStamp(new Date(Date.UTC(2026, 11, 14, 18, 5, 9, 42)))).toBe("2026-12-14T18-05-09-042Z");
  });
});

describe("StageEncoder", () => {
  it("asks for a key frame every second and hands on one-second pieces, each opening with one, with their sound", async () => {
    const { canvas, captures } = fakeCanvas();
    const mix = fakeTrack("audio");
    const encoder = new StageSubscription({ codec: "vp8", videoBitsPerSecond: 6_000_000 });
    const pieces: { start: number; end: number; video: number; audio: number; firstKey: boolean }[] = [];
    encoder.onPiece = (p) =>
      pieces.push({
        start: p.start,
        end: p.end,
        video: p.frames.filter((f) => f.track === "video").length,
        audio: p.frames.filter((f) => f.track === "audio").length,
        firstKey: p.frames.find((f) => f.track === "video")!.key,
      });
    encoder.start(canvas, mix as unknown as MediaStreamTrack);
    // No rate of its own: the capture hands on every paint, and the intake keeps to 30 a second.
    expect(captures.map((c) => c.fps)).toEqual([undefined]);
    const video = FakeVideoEncoder.made[0];
    expect(video.config).toMatchObject({ codec: "vp8", width: 1280, height: 720, bitrate: 6_000_000, framerate: 30 });
    await feed(captures[0].video, mix.clones[0], 3.5);
    expect(video.keys.map((t) => Math.round(t / 1e5) / 10)).toEqual([0, 1, 2, 3]);
    // Pieces wait for their sound; the last two come with the stop.
    expect(pieces.length).toBeGreaterThanOrEqual(2);
    await encoder.stop();
    expect(pieces.map((p) => [Math.round(p.start / 1e5) / 10, Math.round(p.end / 1e5) / 10])).toEqual([
      [0, 1],
      [1, 2],
      [2, 3],
      [3, 3.5],
    ]);
    expect(pieces.every((p) => p.firstKey)).toBe(true);
    expect(pieces.slice(0, 3).map((p) => p.video)).toEqual([30, 30, 30]);
    expect(pieces.slice(0, 3).map((p) => p.audio)).toEqual([50, 50, 50]);
    expect(FakeAudioEncoder.made[0].config).toMatchObject({ codec: "opus", sampleRate: 48000, numberOfChannels: 2 });
    // Every frame read is let go; the capture and the clone stop, the mixer's own track does not.
    expect(closed.length).toBe(video.encoded.length + 175);
    expect([captures[0].video.stopped, mix.clones[0].stopped, mix.stopped]).toEqual([true, true, false]);
  });

  it("without sound, a piece is handed on as soon as the next key frame closes it", async () => {
    const { canvas, captures } = fakeCanvas();
    const encoder = new StageSubscription({ codec: "vp9", videoBitsPerSecond: 8_000_000 });
    const starts: number[] = [];
    encoder.onPiece = (p) => starts.push(Math.round(p.start / 1e5) / 10);
    encoder.start(canvas, null);
    expect(FakeVideoEncoder.made[0].config!.codec).toBe("vp09.00.10.08");
    await feed(captures[0].video, null, 3.1);
    expect(starts).toEqual([0, 1, 2]);
    expect(FakeAudioEncoder.made).toHaveLength(0);
  });

  it.each([
    // paint gaps in ms, repeated over two seconds; how many of the paints the encoder takes (null: all)
    { stage: "a steady 30 a second", gaps: [33.3], taken: null },
    { stage: "30 a second painted unevenly (late, then early)", gaps: [50, 16.7], taken: null },
    { stage: "a stall and the catch-up after it", gaps: [33.3, 100, 16.7, 16.7, 33.3], taken: null },
    { stage: "a slow stage of 12 a second", gaps: [83.3], taken: null },
    { stage: "an animation painted 60 times a second", gaps: [16.7], taken: 60 },
  ])("takes every frame the stage shows, up to 30 a second: $stage", async ({ gaps, taken }) => {
    const { canvas, captures } = fakeCanvas();
    const encoder = new StageSubscription({ codec: "vp8", videoBitsPerSecond: 6_000_000 });
    encoder.start(canvas, null);
    let painted = 0;
    for (let t = 0; t < 2_000_000; t += gaps[painted % gaps.length] * 1000) {
      captures[0].video.push({ timestamp: Math.round(t) });
      painted++;
    }
    await tick();
    const encoded = FakeVideoEncoder.made[0].encoded.length;
    if (taken === null) expect(encoded).toBe(painted);
    else expect(Math.abs(encoded - taken)).toBeLessThanOrEqual(1);
    encoder.cancel();
  });

  it("skips frames while the encoder is behind, and throws without WebCodecs", async () => {
    const { canvas, captures } = fakeCanvas();
    const encoder = new StageSubscription({ codec: "vp8", videoBitsPerSecond: 6_000_000 });
    encoder.start(canvas, null);
    const video = FakeVideoEncoder.made[0];
    await feed(captures[0].video, null, 0.2);
    video.encodeQueueSize = 4;
    await feed(captures[0].video, null, 0.2, 200_000);
    expect(video.encoded).toHaveLength(6);
    expect(closed).toHaveLength(12);
    encoder.cancel();

    // A burst after a stall: frames less than 2 ms apart are one frame to a file counted in milliseconds.
    const burst = FakeVideoEncoder.made.length;
    const again = fakeCanvas();
    const bursting = new StageSubscription({ codec: "vp8", videoBitsPerSecond: 6_000_000 });
    bursting.start(again.canvas, null);
    for (const timestamp of [0, 500, 1500, 2100, 40_000, 40_900]) again.captures[0].video.push({ timestamp });
    await tick();
    expect(FakeVideoEncoder.made[burst].encoded).toEqual([0, 2100, 40_000]);
    bursting.cancel();

    vi.stubGlobal("VideoEncoder", undefined);
    const { canvas: other, captures: none } = fakeCanvas();
    expect(() => new StageSubscription({ codec: "vp8", videoBitsPerSecond: 1 }).start(other, null)).toThrow(/WebCodecs/);
    expect(none).toHaveLength(0);
  });
});

describe("ReplayBuffer", () => {
  function started(seconds?: number) {
    const fake = fakeCanvas();
    const mix = fakeTrack("audio");
    const buffer = new ReplayBuffer();
    const clips: { clip: Blob; name: string }[] = [];
    buffer.onSave = (clip, name) => clips.push({ clip: blobOf(clip), name });
    buffer.start(fake.canvas, mix as unknown as MediaStreamTrack, seconds);
    const video = () => fake.captures.at(-1)!.video;
    const audio = () => mix.clones.at(-1)!;
    return { buffer, clips, fake, mix, video, audio };
  }

  it("encodes at 6 Mbit/s, and answers false until its first piece is in", async () => {
    const { buffer, video, audio } = started();
    expect(FakeVideoEncoder.made[0].config).toMatchObject({ codec: "vp09.00.10.08", bitrate: 6_000_000 });
    expect(buffer.running).toBe(true);
    expect(buffer.seconds).toBe(30);
    expect(buffer.save()).toBe(false);
    await feed(video(), audio(), 0.9);
    expect(buffer.save()).toBe(false);
    await feed(video(), audio(), 0.3, 900_000);
    expect(buffer.save()).toBe(true);
  });

  it("after 45 s saves the last 30 seconds only, from the key frame opening them, with a duration and cues", async () => {
    const { buffer, clips, video, audio } = started();
    await feed(video(), audio(), 45.5);
    expect(buffer.ring).toHaveLength(30);
    vi.useFakeTimers({ now: Date.UTC(2026, 11, 14, 18, 5, 9, 42), toFake: ["Date"] });
    expect(buffer.save()).toBe(true);
    vi.useRealTimers();
    await buffer.settled();
    expect(clips[0].name).toBe("zentu-replay-2026-12-14T18-05-09-042Z.webm");
    expect(clips[0].clip.type).toBe("video/webm");
    const clip = await readBack(clips[0].clip);
    expect(clip.hasCues).toBe(true);
    expect(clip.duration).toBeGreaterThan(29.9);
    expect(clip.duration).toBeLessThan(30.1);
    // Nothing older than the last 30 s: the clip opens on second 15 (a key frame) and runs on to the end.
    expect(largestStep(clip.video.map(([t]) => t))).toBeLessThan(0.04);
    expect(clip.video[0]).toEqual([0, 15]);
    expect(clip.video.at(-1)![1]).toBeGreaterThan(44.9);
    expect(largestStep(clip.audio.map(([t]) => t))).toBeLessThan(0.03);
    expect(clip.audio.length).toBeGreaterThan(1450);
    // Saving emptied nothing: the buffer goes on.
    expect(buffer.ring).toHaveLength(30);
    expect(buffer.running).toBe(true);
  });

  it("two saves 5 s apart overlap; a clip in the first 31 s is the whole stream", async () => {
    const { buffer, clips, video, audio } = started();
    await feed(video(), audio(), 10.2);
    buffer.save();
    await feed(video(), audio(), 5, 10_200_000);
    buffer.save();
    await buffer.settled();
    const [ten, fifteen] = await Promise.all(clips.map((c) => readBack(c.clip)));
    expect(ten.video[0][1]).toBe(0);
    expect(fifteen.video[0][1]).toBe(0);
    expect(fifteen.duration! - ten.duration!).toBeCloseTo(5, 0);
    for (const c of [ten, fifteen]) expect(c.video.every(([at, source]) => Math.abs(at - source) < 1e-3)).toBe(true);
  });

  it("stop drops the buffer and what the stopped encoder still had; a new start is a new stream", async () => {
    const { buffer, fake, video, audio, clips } = started();
    await feed(video(), audio(), 2.5);
    const first = video();
    buffer.stop();
    expect([buffer.running, buffer.save(), first.stopped]).toEqual([false, false, true]);
    await feed(first, null, 0.5, 2_500_000); // late frames of the old capture
    expect(buffer.save()).toBe(false);
    now = 10_000;
    buffer.start(fake.canvas, null);
    expect(FakeVideoEncoder.made).toHaveLength(2);
    await feed(video(), null, 2.2, 90_000_000);
    expect(buffer.save()).toBe(true);
    await buffer.settled();
    const clip = await readBack(clips[0].clip);
    expect(clip.video[0][1]).toBe(90);
    expect(clip.audio).toEqual([]);
  });

  it("a second start while running changes nothing; an encoder that cannot be made leaves it off", () => {
    const { buffer, fake } = started();
    buffer.start(fake.canvas, null);
    expect(FakeVideoEncoder.made).toHaveLength(1);
    buffer.stop();
    FakeVideoEncoder.failConfigure = true;
    expect(() => buffer.start(fake.canvas, null)).toThrow("unsupported");
    expect([buffer.running, buffer.save()]).toEqual([false, false]);
    expect(fake.captures.at(-1)!.video.stopped).toBe(true);
  });
});

describe("StageRecorder", () => {
  it("records at 8 Mbit/s with the mix track and hands on one seekable file after the state", async () => {
    const { canvas, captures } = fakeCanvas();
    const mix = fakeTrack("audio");
    const rec = new StageRecorder(canvas, () => mix as unknown as MediaStreamTrack);
    const seen: string[] = [];
    let file = null as Blob | null;
    let name = "";
    rec.onRecordingState = (on) => seen.push(`state ${on}`);
    rec.onRecordingComplete = (f, n) => {
      seen.push("complete");
      file = blobOf(f);
      name = n;
    };
    rec.handleRecordingCommand("start");
    expect(seen).toEqual(["state true"]);
    expect(FakeVideoEncoder.made[0].config).toMatchObject({ bitrate: 8_000_000, framerate: 30 });
    await feed(captures[0].video, mix.clones[0], 3.4);
    vi.useFakeTimers({ now: Date.UTC(2026, 11, 14, 18, 5, 9, 42), toFake: ["Date"] });
    rec.handleRecordingCommand("stop");
    expect([rec.recording, rec.takesFinishing]).toEqual([false, 1]); // stopping: its file is still being written
    while (!file) await tick();
    vi.useRealTimers();
    expect(seen).toEqual(["state true", "state false", "complete"]);
    expect(rec.takesFinishing).toBe(0);
    expect(name).toBe("zentu-2026-12-14T18-05-09-042Z.webm");
    expect(file!.type).toBe("video/webm");
    const back = await readBack(file!);
    expect(back.hasCues).toBe(true);
    expect(back.duration).toBeCloseTo(3.4, 1);
    expect(back.video).toHaveLength(102);
    expect(largestStep(back.video.map(([t]) => t))).toBeLessThan(0.04);
    expect(back.audio).toHaveLength(170);
    expect([rec.recording, rec.chunks]).toEqual([false, []]);
    expect([captures[0].video.stopped, mix.stopped]).toEqual([true, false]);
  });

  it("writes each piece to its file as it comes, holding none; a write that fails ends the take and hands on what reached the file", async () => {
    /** A file target that counts its writes and fails, like a full disk, from the given write on. */
    class CountingSink extends MemorySink {
      flushes: number[] = [];
      constructor(private readonly failAt = Infinity) {
        super();
      }
      override async flush(): Promise<void> {
        if (this.flushes.length + 1 >= this.failAt) throw new Error("failed to write the recording: No space left on device (os error 28)");
        this.flushes.push(this.bytes.size);
      }
      override async salvage(): Promise<Recording | null> {
        return { kind: "take", id: 1, size: this.flushes.at(-1) ?? 0 };
      }
    }
    for (const failAt of [Infinity, 3]) {
      FakeVideoEncoder.made = [];
      const { canvas, captures } = fakeCanvas();
      const mix = fakeTrack("audio");
      const rec = new StageRecorder(canvas, () => mix as unknown as MediaStreamTrack);
      const sink = new CountingSink(failAt);
      rec.openSink = () => sink;
      const seen: string[] = [];
      let file = null as Recording | null;
      rec.onRecordingState = (on) => seen.push(`state ${on}`);
      rec.onRecordingProblem = (text) => seen.push(text);
      rec.onRecordingComplete = (f) => (file = f);
      vi.spyOn(console, "error").mockImplementation(() => undefined);
      rec.startRecording();
      const held: number[] = [];
      for (let second = 0; second < 6; second++) {
        await feed(captures[0].video, mix.clones[0], 1, second * 1_000_000);
        held.push(rec.chunks.length);
      }
      if (failAt === Infinity) {
        // The file grows a piece at a time while the take runs; the page keeps at most the piece in hand.
        expect(sink.flushes.length).toBeGreaterThanOrEqual(3);
        expect(sink.flushes.every((size, i) => i === 0 || size > sink.flushes[i - 1])).toBe(true);
        expect(Math.max(...held.slice(2))).toBeLessThanOrEqual(1);
        rec.stopRecording();
        while (!file) await tick();
        const back = await readBack(blobOf(file));
        expect(back.duration).toBeCloseTo(6, 1);
        expect(back.hasCues).toBe(true);
        expect(seen).toEqual(["state true", "state false"]);
      } else {
        // No stop asked: the take ends by itself and what was written is kept and handed on.
        while (!file) await tick();
        expect(file).toEqual({ kind: "take", id: 1, size: sink.flushes.at(-1) });
        expect(seen[0]).toBe("state true");
        expect(seen[1]).toMatch(/^Recording zentu-.*\.webm could not be written: the disk is full — the recording stopped; what was recorded until then is kept$/);
        expect(seen[2]).toBe("state false");
        expect(rec.recording).toBe(false);
        expect(captures[0].video.stopped).toBe(true);
      }
      vi.restoreAllMocks();
    }
  });

  it("inside the host a stopped take is handed on at its stop, before the host has finished it, and tells how it ended", async () => {
    const cases: ["finished" | "repaired" | "lost", (take: TakeFile) => TakeOutcome | null][] = [
      ["finished", () => ({ note: undefined })],
      ["repaired", () => ({ note: undefined })],
      ["lost", () => null],
    ];
    for (const [end, expected] of cases) {
      FakeVideoEncoder.made = [];
      const { canvas, captures } = fakeCanvas();
      const mix = fakeTrack("audio");
      const rec = new StageRecorder(canvas, () => mix as unknown as MediaStreamTrack);
      // The host's take commands, its finish held until the test lets it go.
      let release: () => void = () => {};
      const held = new Promise<void>((done) => (release = done));
      const calls: string[] = [];
      let size = 0;
      rec.openSink = () =>
        new HostTakeSink({
          begin: async () => 7,
          write: async (_id, at, data) => (size = Math.max(size, at + atob(data).length)),
          finish: async (_id, repair) => {
            calls.push(`finish ${repair}`);
            await held;
            if (!repair && end !== "finished") throw new Error("failed to write the recording: No space left on device (os error 28)");
            return repair ? (end === "repaired" ? 100 : 0) : size;
          },
          discard: async () => (calls.push("discard"), null),
        });
      const seen: string[] = [];
      let take = null as TakeFile | null;
      rec.onRecordingState = (on) => seen.push(`state ${on}`);
      rec.onRecordingProblem = () => seen.push("problem");
      rec.onRecordingComplete = (file) => {
        seen.push("complete");
        take = file as TakeFile;
      };
      vi.spyOn(console, "error").mockImplementation(() => undefined);
      rec.startRecording();
      await feed(captures[0].video, mix.clones[0], 3);
      await vi.waitUntil(() => size > 0, { interval: 1 });
      rec.stopRecording();
      // At the stop itself: the clock stops and the take goes on, while the host has not finished it.
      expect(seen, end).toEqual(["state true", "state false", "complete"]);
      expect(take, end).toMatchObject({ kind: "take", id: 7 });
      expect(take!.size, end).toBeGreaterThan(0);
      expect(calls, end).toEqual([]);
      expect([rec.recording, rec.takesFinishing], end).toEqual([false, 1]);
      let outcome: TakeOutcome | null | "pending" = "pending";
      void take!.finished!.then((o) => (outcome = o));
      release();
      await vi.waitUntil(() => outcome !== "pending", { interval: 1 });
      expect(outcome, end).toEqual(expected(take!));
      expect([rec.recording, rec.takesFinishing], end).toEqual([false, 0]);
      if (end === "repaired") expect(take!.size).toBe(100);
      expect(seen.slice(3), end).toEqual(end === "finished" ? [] : ["problem"]);
      expect(calls, end).toEqual(end === "finished" ? ["finish false"] : end === "repaired" ? ["finish false", "finish true"] : ["finish false", "finish true", "discard"]);
    }
  });

  it("follows the start/stop/toggle table through idle, recording and stopping", async () => {
    const { canvas, captures } = fakeCanvas();
    const rec = new StageRecorder(canvas);
    const states: boolean[] = [];
    let files = 0;
    rec.onRecordingState = (on) => states.push(on);
    rec.onRecordingComplete = () => files++;
    rec.handleRecordingCommand("stop"); // idle: nothing
    expect(FakeVideoEncoder.made).toHaveLength(0);
    rec.handleRecordingCommand("toggle"); // idle: starts
    rec.handleRecordingCommand("start"); // recording: nothing
    expect(FakeVideoEncoder.made).toHaveLength(1);
    await feed(captures[0].video, null, 1.5);
    rec.handleRecordingCommand("toggle"); // recording: stops
    rec.handleRecordingCommand("stop"); // stopping: nothing is being made, nothing happens
    expect([rec.recording, rec.takesFinishing, FakeVideoEncoder.made.length]).toEqual([false, 1, 1]);
    rec.handleRecordingCommand("whatever"); // stopping: the next take starts at once
    expect([rec.recording, FakeVideoEncoder.made.length]).toEqual([true, 2]);
    rec.handleRecordingCommand("start"); // recording again: nothing
    expect(FakeVideoEncoder.made).toHaveLength(2);
    await vi.waitUntil(() => rec.takesFinishing === 0, { interval: 1 });
    expect([files, rec.recording]).toEqual([1, true]);
    rec.handleRecordingCommand("stop");
    await vi.waitUntil(() => files === 2, { interval: 1 });
    expect(states).toEqual([true, false, true, false]);

    // Stopped with the compositor (the page closing): a later press starts nothing, until it starts again.
    rec.stop();
    for (const command of ["start", "toggle"]) rec.handleRecordingCommand(command);
    expect([rec.recording, FakeVideoEncoder.made.length]).toEqual([false, 2]);
    rec.start();
    rec.handleRecordingCommand("start");
    expect([rec.recording, FakeVideoEncoder.made.length]).toEqual([true, 3]);
    rec.stop();
    await vi.waitUntil(() => files === 3, { interval: 1 });
  });

  it("a press while the last take is being finished starts the next one at once, in a file of its own; both are handed on whole, in turn", async () => {
    const { canvas, captures } = fakeCanvas();
    const mix = fakeTrack("audio");
    const rec = new StageRecorder(canvas, () => mix as unknown as MediaStreamTrack);
    // The host's take commands, each take a file of its own; the first take's finish held until let go.
    const sizes = new Map<number, number>();
    let nextId = 1;
    let release: () => void = () => {};
    const held = new Promise<void>((done) => (release = done));
    const finishes: number[] = [];
    rec.openSink = () =>
      new HostTakeSink({
        begin: async () => nextId++,
        write: async (id, at, data) => {
          sizes.set(id, Math.max(sizes.get(id) ?? 0, at + atob(data).length));
          return sizes.get(id)!;
        },
        finish: async (id) => {
          if (id === 1) await held;
          finishes.push(id);
          return sizes.get(id) ?? 0;
        },
        discard: async () => null,
      });
    const seen: string[] = [];
    const takes: TakeFile[] = [];
    rec.onRecordingState = (on) => seen.push(`state ${on}`);
    rec.onRecordingComplete = (file, name) => {
      seen.push(`complete ${(file as TakeFile).id}`);
      takes.push(file as TakeFile);
      expect(name).toMatch(/^zentu-.*\.webm$/);
    };
    rec.startRecording();
    await feed(captures[0].video, mix.clones[0], 3);
    await vi.waitUntil(() => (sizes.get(1) ?? 0) > 0, { interval: 1 });
    rec.handleRecordingCommand("toggle"); // Stop and save
    rec.handleRecordingCommand("toggle"); // Record, at once
    expect(seen).toEqual(["state true", "state false", "complete 1", "state true"]);
    expect([rec.recording, rec.takesFinishing]).toEqual([true, 1]);
    // The new take runs on its own stream and file while the first is still being finished.
    const second = captures.at(-1)!;
    expect(second).not.toBe(captures[0]);
    await feed(second.video, mix.clones.at(-1)!, 3);
    await vi.waitUntil(() => (sizes.get(2) ?? 0) > 0, { interval: 1 });
    expect(finishes).toEqual([]);
    const firstSize = sizes.get(1);
    release();
    await expect(takes[0].finished).resolves.toEqual({ note: undefined });
    expect([finishes, rec.takesFinishing, rec.recording]).toEqual([[1], 0, true]);
    expect(sizes.get(1)).toBeGreaterThanOrEqual(firstSize!);
    rec.stopRecording();
    await vi.waitUntil(() => takes.length === 2, { interval: 1 });
    await expect(takes[1].finished).resolves.toEqual({ note: undefined });
    expect(takes.map((t) => t.id)).toEqual([1, 2]);
    expect(seen.slice(4)).toEqual(["state false", "complete 2"]);
  });

  it("an end that fails where nothing expected it lets go of the recorder and keeps what was written as a crash would", async () => {
    const cases = [
      ["inside the host", "/home/u/Videos/zentu-2026-12-14T18-05-09-042Z.webm", /; what was written is in \/home\/u\/Videos\/zentu-2026-12-14T18-05-09-042Z\.webm$/],
      ["inside the host, nothing playable", null, /; nothing of it could be kept$/],
    ] as const;
    for (const [what, place, told] of cases) {
      FakeVideoEncoder.made = [];
      const { canvas, captures } = fakeCanvas();
      const mix = fakeTrack("audio");
      const rec = new StageRecorder(canvas, () => mix as unknown as MediaStreamTrack);
      const recovered: number[] = [];
      rec.openSink = () =>
        new HostTakeSink({
          begin: async () => 4,
          write: async (_id, at, data) => at + atob(data).length,
          finish: async () => 0,
          discard: async () => null,
          recover: async (id) => (recovered.push(id), place),
        });
      const seen: string[] = [];
      let take = null as TakeFile | null;
      rec.onRecordingState = (on) => seen.push(`state ${on}`);
      rec.onRecordingProblem = (text) => seen.push(text);
      rec.onRecordingComplete = (file) => (take = file as TakeFile);
      vi.spyOn(console, "error").mockImplementation(() => undefined);
      rec.startRecording();
      await feed(captures[0].video, mix.clones[0], 3);
      await vi.waitUntil(() => rec.chunks.length === 0, { interval: 1 });
      // The encoder's flush throws instead of settling.
      for (const encoder of FakeVideoEncoder.made) encoder.flush = () => {
        throw new DOMException("the encoder went away", "InvalidStateError");
      };
      rec.stopRecording();
      await expect(take!.finished, what).resolves.toBeNull();
      await vi.waitUntil(() => seen.length === 3, { interval: 1 });
      expect(seen[2], what).toMatch(/^Recording zentu-.*\.webm could not be finished: the encoder went away/);
      expect(seen[2], what).toMatch(told);
      expect([recovered, rec.recording, rec.takesFinishing], what).toEqual([[4], false, 0]);
      expect(captures[0].video.stopped, what).toBe(true);
      // Record works again.
      rec.startRecording();
      expect(rec.recording, what).toBe(true);
      rec.stopRecording();
      vi.restoreAllMocks();
    }
  });

  it("does nothing without a canvas; throws when the encoder cannot be made, reporting no state", () => {
    let canvas: HTMLCanvasElement | null = null;
    const rec = new StageRecorder(() => canvas);
    const states: boolean[] = [];
    rec.onRecordingState = (on) => states.push(on);
    rec.handleRecordingCommand("start");
    expect(FakeVideoEncoder.made).toHaveLength(0);
    const fake = fakeCanvas();
    canvas = fake.canvas;
    FakeVideoEncoder.failConfigure = true;
    expect(() => rec.handleRecordingCommand("start")).toThrow("unsupported");
    expect([rec.recording, states, fake.captures[0].video.stopped]).toEqual([false, [], true]);
  });

  it("a recording stopped before any frame hands on an empty file, which the root does not save", async () => {
    const { canvas } = fakeCanvas();
    const rec = new StageRecorder(canvas);
    let size = -1;
    rec.onRecordingComplete = (f) => (size = f.size);
    rec.startRecording();
    rec.stop();
    await vi.waitUntil(() => size >= 0, { interval: 1 });
    expect(size).toBe(0);
  });
});

describe("a stage recording beside the replay buffer", () => {
  it("shares the buffer's capture and encoder at 8 Mbit/s, opens with a key frame at its start, and leaves the buffer whole", async () => {
    const { canvas, captures } = fakeCanvas();
    const mix = fakeTrack("audio");
    const buffer = new ReplayBuffer();
    const clips: Blob[] = [];
    buffer.onSave = (clip) => clips.push(blobOf(clip));
    buffer.start(canvas, mix as unknown as MediaStreamTrack);
    const video = captures[0].video;
    const audio = mix.clones[0];
    await feed(video, audio, 2.5);
    const rec = new StageRecorder(canvas, () => mix as unknown as MediaStreamTrack);
    let file: Blob | null = null;
    rec.onRecordingComplete = (f) => (file = blobOf(f));
    rec.startRecording();
    expect([captures.length, mix.clones.length, FakeVideoEncoder.made.length]).toEqual([1, 1, 1]);
    const encoder = FakeVideoEncoder.made[0];
    expect(encoder.configs.map((c) => c.bitrate)).toEqual([6_000_000, 8_000_000]);
    await feed(video, audio, 2, 2_500_000);
    rec.stopRecording();
    while (!file) await tick();
    expect(encoder.configs.map((c) => c.bitrate)).toEqual([6_000_000, 8_000_000, 6_000_000]);
    expect(encoder.keys.map((t) => Math.round(t / 1e5) / 10)).toEqual([0, 1, 2, 2.5, 3, 4]);
    // The recording holds its own time only, from the key frame at its start, and plays from 0.
    const recording = await readBack(file!);
    expect(recording.video[0]).toEqual([0, 2.5]);
    expect(recording.video.at(-1)![1]).toBeGreaterThan(4.4);
    expect(largestStep(recording.video.map(([t]) => t))).toBeLessThan(0.04);
    expect(recording.audio.length).toBeGreaterThan(90);
    // The buffer went on: its clip runs through the recording's time without a jump, and the piece cut
    // short by the recording's key frame is joined to the next.
    await feed(video, audio, 1.2, 4_500_000);
    expect(buffer.ring.map((p) => [Math.round(p.start / 1e5) / 10, Math.round(p.end / 1e5) / 10])).toEqual([
      [0, 1],
      [1, 2],
      [2, 3],
      [3, 4],
      [4, 5],
    ]);
    expect(buffer.running).toBe(true);
    expect(video.stopped).toBe(false);
    buffer.save();
    await buffer.settled();
    const clip = await readBack(clips[0]);
    expect(clip.video[0][1]).toBe(0);
    expect(clip.video.every(([at, source]) => Math.abs(at - source) < 1e-3)).toBe(true);
    expect(clip.video.at(-1)![1]).toBeGreaterThan(4.9);
    buffer.stop();
    expect([video.stopped, audio.stopped, mix.stopped]).toEqual([true, true, false]);
  });
  it("a take stopped while its sound runs a second behind ends at the stop, with sound to its end", async () => {
    const { canvas, captures } = fakeCanvas();
    const mix = fakeTrack("audio");
    const buffer = new ReplayBuffer();
    buffer.start(canvas, mix as unknown as MediaStreamTrack);
    const video = captures[0].video;
    const audio = mix.clones[0];
    // A busy page: the pictures are read at once; the sound opens on time, then falls a second behind.
    let v = 0;
    let a = 0;
    const run = async (until: number) => {
      while (v < until) {
        now = v / 1000;
        video.push({ timestamp: v });
        v += Math.round(1e6 / 30);
        while (a === 0 || a < v - 1_000_000) {
          audio.push({ timestamp: a, sampleRate: 48000, numberOfChannels: 2 } as never);
          a += 20_000;
        }
        await tick();
      }
    };
    await run(2_000_000);
    const rec = new StageRecorder(canvas, () => mix as unknown as MediaStreamTrack);
    let file: Blob | null = null;
    rec.onRecordingComplete = (f) => (file = blobOf(f));
    rec.startRecording();
    await run(5_000_000);
    const stopAt = v - Math.round(1e6 / 30);
    rec.stopRecording();
    // The stream runs on for the buffer while the take waits for its sound.
    while (!file) await run(v + 100_000);
    const take = await readBack(file!);
    const lastVideo = take.video.at(-1)!;
    expect(lastVideo[1]).toBeCloseTo(stopAt / 1e6, 3);
    const lastAudio = take.audio.at(-1)!;
    expect(lastVideo[0] - lastAudio[0]).toBeLessThan(0.05);
    expect(take.video[0][1]).toBeCloseTo(2, 1);
    buffer.stop();
  });
});

describe("failures are told, never reported as success", () => {
  it("an encoder error stops the replay buffer: it reads as off, save answers false, and the reason is told", async () => {
    const fake = fakeCanvas();
    const buffer = new ReplayBuffer();
    const failures: [string, boolean][] = [];
    buffer.onFailure = (text, stopped) => failures.push([text, stopped]);
    buffer.start(fake.canvas, null);
    await feed(fake.captures[0].video, null, 10);
    expect(buffer.save()).toBe(true);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    FakeVideoEncoder.made[0].fail("the encoder broke");
    expect(failures).toEqual([["Replay buffer stopped: the encoder broke", true]]);
    expect([buffer.running, buffer.save(), buffer.ring]).toEqual([false, false, []]);
    expect(fake.captures[0].video.stopped).toBe(true);
  });

  it("a clip the muxer refuses is told, and no clip is handed on", async () => {
    FakeVideoEncoder.codedWidth = 0;
    const fake = fakeCanvas();
    const buffer = new ReplayBuffer();
    const clips: Blob[] = [];
    const failures: string[] = [];
    buffer.onSave = (clip) => clips.push(blobOf(clip));
    buffer.onFailure = (text) => failures.push(text);
    buffer.start(fake.canvas, null);
    await feed(fake.captures[0].video, null, 3);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(buffer.save()).toBe(true);
    expect(buffer.pendingWrites).toBe(1);
    await buffer.settled();
    expect(clips).toEqual([]);
    expect(failures).toHaveLength(1);
    expect(failures[0]).toMatch(/^Replay clip zentu-replay-.*\.webm could not be written: /);
    expect([buffer.running, buffer.pendingWrites]).toEqual([true, 0]);
  });

  it("a recording whose encoder fails keeps what was encoded, hands it on and says so", async () => {
    const { canvas, captures } = fakeCanvas();
    const mix = fakeTrack("audio");
    const rec = new StageRecorder(canvas, () => mix as unknown as MediaStreamTrack);
    const seen: string[] = [];
    let file: Blob | null = null;
    rec.onRecordingState = (on) => seen.push(`state ${on}`);
    rec.onRecordingProblem = (text) => seen.push(text);
    rec.onRecordingComplete = (f) => (file = blobOf(f));
    rec.startRecording();
    await feed(captures[0].video, mix.clones[0], 4.2);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    FakeVideoEncoder.made[0].fail("out of memory");
    await vi.waitUntil(() => file !== null, { interval: 1 });
    expect(seen).toEqual(["state true", "Recording stopped: the encoder failed: out of memory", "state false"]);
    const back = await readBack(file!);
    expect(back.video.at(-1)![1]).toBeGreaterThan(4.1);
    expect(back.audio.length).toBeGreaterThan(200);
  });

  it("a recording the muxer refuses is told and not handed on; one that cannot record sound says so at its start", async () => {
    const seen: string[] = [];
    FakeVideoEncoder.codedWidth = 0;
    const first = fakeCanvas();
    const rec = new StageRecorder(first.canvas);
    let files = 0;
    rec.onRecordingComplete = () => files++;
    rec.onRecordingProblem = (text) => seen.push(text);
    rec.startRecording();
    expect(seen).toEqual(["Recording without sound: there is no sound to record"]);
    await feed(first.captures[0].video, null, 2);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    rec.stopRecording();
    await vi.waitUntil(() => !rec.recording, { interval: 1 });
    expect(files).toBe(0);
    expect(seen[1]).toMatch(/^Recording zentu-.*\.webm could not be written: /);

    vi.stubGlobal("AudioEncoder", undefined);
    const mix = fakeTrack("audio");
    const other = new StageRecorder(fakeCanvas().canvas, () => mix as unknown as MediaStreamTrack);
    other.onRecordingProblem = (text) => seen.push(text);
    other.startRecording();
    expect(seen[2]).toBe("Recording without sound: this engine cannot encode sound");
    other.stop();
  });
});

describe("a still stage", () => {
  /** Frames that can be copied, as the platform's are, and a frame constructor that copies with a new time. */
  function copyableFrames() {
    const make = (timestamp: number): { timestamp: number; close(): void; clone(): unknown } => ({
      timestamp,
      close: () => undefined,
      clone: () => make(timestamp),
    });
    vi.stubGlobal(
      "VideoFrame",
      class {
        constructor(_from: unknown, init: { timestamp: number }) {
          return make(init.timestamp);
        }
      },
    );
    return make;
  }

  it("repeats its last picture every second, so pieces stay a second and the buffer and a clip stay within 30 s", async () => {
    const make = copyableFrames();
    const fake = fakeCanvas();
    const mix = fakeTrack("audio");
    const buffer = new ReplayBuffer();
    const clips: Blob[] = [];
    buffer.onSave = (clip) => clips.push(blobOf(clip));
    buffer.start(fake.canvas, mix as unknown as MediaStreamTrack);
    const video = fake.captures[0].video;
    const audio = mix.clones[0];
    // Two seconds of pictures, then only sound for a minute: the stage does not change.
    for (let k = 0; k < 60; k++) {
      now = (k * 1e6) / 30 / 1000;
      video.push(make(Math.round((k * 1e6) / 30)) as never);
      audio.push({ timestamp: k * 33_333, sampleRate: 48000, numberOfChannels: 2 } as never);
      await tick();
    }
    for (let a = 2_000_000; a < 62_000_000; a += 20_000) {
      now = a / 1000;
      audio.push({ timestamp: a, sampleRate: 48000, numberOfChannels: 2 } as never);
      if (a % 200_000 === 0) await tick();
    }
    await tick();
    const lengths = buffer.ring.map((p) => (p.end - p.start) / 1e6);
    expect(buffer.ring.length).toBeGreaterThanOrEqual(28);
    expect(buffer.ring.length).toBeLessThanOrEqual(31);
    expect(Math.max(...lengths)).toBeLessThan(1.3);
    expect(buffer.ring[0].frames[0]).toMatchObject({ track: "video", key: true });
    buffer.save();
    await buffer.settled();
    const clip = await readBack(clips[0]);
    expect(clip.duration).toBeLessThan(31);
    expect(clip.duration).toBeGreaterThan(28);
    expect(clip.video[0][1]).toBeGreaterThan(30);
    expect(largestStep(clip.audio.map(([t]) => t))).toBeLessThan(0.03);
    buffer.stop();
  });
});

describe("writeWebm", () => {
  it("keeps each track's frames at least a millisecond apart, as the file counts time", async () => {
    const frame = (track: "video" | "audio", timestamp: number, key = false) => {
      const data = chunk("", timestamp, track === "video" ? 1 : 2, null);
      const bytes = new Uint8Array(9);
      data.copyTo(bytes);
      return { track, key: key || track === "audio", timestamp, duration: 20_000, data: bytes };
    };
    const piece = {
      start: 0,
      end: 100_000,
      bytes: 0,
      frames: [frame("video", 0, true), frame("audio", 0), frame("video", 33_000), frame("audio", 20_000), frame("video", 33_400), frame("video", 66_000)],
    };
    const codecs = { video: { codec: "vp8", codedWidth: 1280, codedHeight: 720 }, audio: { codec: "opus", sampleRate: 48000, numberOfChannels: 2 } };
    const back = await readBack(blobOf(await writeWebm(codecs, [piece])));
    expect(back.video.map(([t]) => t)).toEqual([0, 0.033, 0.034, 0.066]);
    expect(back.audio.map(([t]) => t)).toEqual([0, 0.02]);
  });
});

/** A coded frame as the stand-in encoders give it: its bytes carry its track and its time (see `chunk`). */
function codedFrame(track: "video" | "audio", timestamp: number, key = track === "audio"): EncodedFrame {
  const data = new Uint8Array(9);
  chunk("", timestamp, track === "video" ? 1 : 2, null).copyTo(data);
  return { track, key, timestamp, duration: track === "video" ? 33_333 : 20_000, data };
}

/** The piece of the second from `start` (µs): pictures every 1/30 s from a key frame, sound every 20 ms. */
function secondFrom(start: number, withSound: boolean): StagePiece {
  const frames: EncodedFrame[] = [];
  for (let k = 0; k < 30; k++) frames.push(codedFrame("video", start + Math.round((k * 1e6) / 30), k === 0));
  if (withSound) for (let t = 0; t < 1e6; t += 20_000) frames.push(codedFrame("audio", start + t));
  frames.sort((a, b) => a.timestamp - b.timestamp);
  return { start, end: start + 1e6, frames, bytes: frames.length * 9 };
}

interface ClusterHeld {
  /** The input times (s) of its pictures and of its sound, in file order. */
  video: number[];
  audio: number[];
}

/**
 * The whole clusters of a WebM file, finished or still being written, read from its EBML layout: a cluster
 * that runs past the end of the bytes is not whole, and is not counted.
 */
function wholeClusters(bytes: Uint8Array): ClusterHeld[] {
  const vint = (at: number, keepMarker: boolean) => {
    let length = 1;
    while (length < 8 && !(bytes[at] & (0x80 >> (length - 1)))) length++;
    let value = keepMarker ? bytes[at] : bytes[at] & (0xff >> length);
    for (let i = 1; i < length; i++) value = value * 256 + bytes[at + i];
    return { value, next: at + length };
  };
  const element = (at: number) => {
    const id = vint(at, true);
    const size = vint(id.next, false);
    return { id: id.value, data: size.next, end: size.next + size.value };
  };
  const segment = element(element(0).end);
  const clusters: ClusterHeld[] = [];
  for (let at = segment.data; at < bytes.length; ) {
    const top = element(at);
    if (top.end > bytes.length) break;
    if (top.id === 0x1f43b675) {
      const cluster: ClusterHeld = { video: [], audio: [] };
      for (let b = top.data; b < top.end; ) {
        const child = element(b);
        // A SimpleBlock, or a BlockGroup opening with its Block: track, time and flags, then the frame.
        const block = child.id === 0xa0 ? element(child.data) : child;
        if (block.id === 0xa3 || block.id === 0xa1) {
          const frame = new DataView(bytes.buffer, bytes.byteOffset + block.data + 4);
          (frame.getUint8(0) === 1 ? cluster.video : cluster.audio).push(frame.getFloat64(1) / 1e6);
        }
        b = child.end;
      }
      clusters.push(cluster);
    }
    at = top.end;
  }
  return clusters;
}

describe("WebmWriter", () => {
  const video = { codec: "vp8", codedWidth: 1280, codedHeight: 720 };
  const audio = { codec: "opus", sampleRate: 48000, numberOfChannels: 2 };
  const pieces = (sound: boolean) => [0, 1, 2, 3].map((k) => secondFrom(k * 1e6, sound));
  const held = (piece: StagePiece, withSound: boolean): ClusterHeld => ({
    video: piece.frames.filter((f) => f.track === "video").map((f) => f.timestamp / 1e6),
    audio: withSound ? piece.frames.filter((f) => f.track === "audio").map((f) => f.timestamp / 1e6) : [],
  });
  const clustersIn = async (blob: Blob) => wholeClusters(await bytesOf(blob));

  /** The finished file: its length, its cues, and the frames of every cluster on both tracks. */
  async function expectWhole(file: Blob, frames: ClusterHeld[]) {
    const back = await readBack(file);
    expect(back.duration).toBeCloseTo(4, 2);
    expect(back.hasCues).toBe(true);
    expect(back.video.map(([, at]) => at)).toEqual(frames.flatMap((c) => c.video));
    expect(back.audio.map(([, at]) => at)).toEqual(frames.flatMap((c) => c.audio));
  }

  it.each([
    { name: "pictures and sound", sound: true, soundEndsAfter: Infinity },
    { name: "pictures only", sound: false, soundEndsAfter: Infinity },
    { name: "sound that ends after the second piece", sound: true, soundEndsAfter: 1 },
  ])("each piece reaches the sink as a whole cluster of its own once it is added: $name", async ({ sound, soundEndsAfter }) => {
    const sink = new MemorySink();
    const writer = new WebmWriter({ video, audio: sound ? audio : null }, sink);
    const warned = vi.spyOn(console, "warn");
    await writer.start();
    const expected = pieces(sound).map((piece, k) => held(piece, sound && k <= soundEndsAfter));
    for (const [k, piece] of pieces(sound).entries()) {
      await writer.add(piece);
      if (k === soundEndsAfter) writer.endSound();
      expect(await clustersIn(sink.bytes.toBlob("video/webm"))).toEqual(expected.slice(0, k + 1));
    }
    const file = blobOf(await writer.finish());
    expect(await clustersIn(file)).toEqual(expected);
    await expectWhole(file, expected);
    expect(warned).not.toHaveBeenCalled();
  });

  it("when the muxer's insides are not as expected, a piece goes out with the next one, and the file is still whole", async () => {
    const sink = new MemorySink();
    const writer = new WebmWriter({ video, audio }, sink);
    const warned = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    // A muxer whose cluster cannot be closed from outside any longer, as after an upgrade.
    const muxer = (writer as unknown as { output: { _muxer: { writeCurrentCluster(): void } } }).output._muxer;
    vi.spyOn(muxer, "writeCurrentCluster").mockImplementationOnce(() => {
      throw new Error("not as it was");
    });
    await writer.start();
    for (const [k, piece] of pieces(true).entries()) {
      await writer.add(piece);
      expect(await clustersIn(sink.bytes.toBlob("video/webm"))).toHaveLength(k);
    }
    await expectWhole(blobOf(await writer.finish()), pieces(true).map((piece) => held(piece, true)));
    expect(warned).toHaveBeenCalledTimes(1);
  });
});

describe("WrittenBytes", () => {
  it.each([
    ["appends", [[[1, 2], 0], [[3], 2]], [1, 2, 3]],
    ["overwrites inside one part", [[[1, 2, 3], 0], [[9], 1]], [1, 9, 3]],
    ["overwrites across parts and runs past the end", [[[1, 2], 0], [[3, 4], 2], [[7, 8, 9], 1]], [1, 7, 8, 9]],
    ["pads a gap with zeros", [[[1], 0], [[5], 3]], [1, 0, 0, 5]],
  ] as [string, [number[], number][], number[]][])("%s", async (_, writes, expected) => {
    const bytes = new WrittenBytes();
    for (const [data, at] of writes) bytes.write(Uint8Array.from(data), at);
    expect(Array.from(await bytesOf(bytes.toBlob("x")))).toEqual(expected);
    expect(bytes.size).toBe(expected.length);
  });
});
