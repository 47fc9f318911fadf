import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReplayBuffer } from "./replayBuffer";
import { fileStamp, pickWebmType, StageRecorder } from "./stageRecorder";
import { pieces, stream } from "./testWebmStream";

// A stand-in for the platform's media recorder: records how it was made, delivers pieces on demand.
class FakeRecorder {
  static supported = new Set(["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"]);
  static made: FakeRecorder[] = [];
  static failNext = false;
  static isTypeSupported(type: string) {
    return FakeRecorder.supported.has(type);
  }
  state: "inactive" | "recording" = "inactive";
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  timeslice = 0;
  stops = 0;
  readonly args: unknown[];
  constructor(...args: unknown[]) {
    if (FakeRecorder.failNext) {
      FakeRecorder.failNext = false;
      throw new DOMException("not supported", "NotSupportedError");
    }
    this.args = args;
    FakeRecorder.made.push(this);
  }
  start(timeslice: number) {
    this.timeslice = timeslice;
    this.state = "recording";
  }
  stop() {
    this.stops++;
    this.state = "inactive";
  }
  deliver(bytes: number[] | Uint8Array) {
    this.ondataavailable?.({ data: new Blob([Uint8Array.from(bytes)]) });
  }
  finish() {
    this.onstop?.();
  }
}

function fakeCanvas() {
  const stopped: string[] = [];
  const captures: { fps: number; added: unknown[] }[] = [];
  const canvas = {
    captureStream(fps: number) {
      const capture = { fps, added: [] as unknown[] };
      captures.push(capture);
      const video = { kind: "video", stop: () => stopped.push("video") };
      return {
        addTrack: (t: unknown) => capture.added.push(t),
        getVideoTracks: () => [video],
      };
    },
  } as unknown as HTMLCanvasElement;
  return { canvas, captures, stopped };
}

const mixTrack = { kind: "audio", stop: () => {} } as unknown as MediaStreamTrack;

function bytesOf(blob: Blob): Promise<number[]> {
  return new Promise((resolve) => {
    const r = new FileReader();
    r.onload = () => resolve(Array.from(new Uint8Array(r.result as ArrayBuffer)));
    r.readAsArrayBuffer(blob);
  });
}

beforeEach(() => {
  FakeRecorder.made = [];
  FakeRecorder.supported = new Set(["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"]);
  vi.stubGlobal("MediaRecorder", FakeRecorder);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("pickWebmType and file stamps", () => {
  it.each([
    [["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"], "video/webm;codecs=vp9,opus"],
    [["video/webm;codecs=vp8,opus", "video/webm"], "video/webm;codecs=vp8,opus"],
    [["video/webm"], "video/webm"],
    [["video/mp4"], null],
  ])("with %j picks %s", (supported, expected) => {
    FakeRecorder.supported = new Set(supported);
    expect(pickWebmType()).toBe(expected);
  });

  it("has no type without a media recorder", () => {
    vi.stubGlobal("MediaRecorder", undefined);
    expect(pickWebmType()).toBeNull();
  });

  it("stamps UTC with milliseconds, ':' and '.' made '-'", () => {
    expect(fileStamp(new Date(Date.UTC(2026, 11, 14, 18, 5, 9, 42)))).toBe("2026-12-14T18-05-09-042Z");
  });
});

describe("StageRecorder", () => {
  it("records the canvas at 30 fps with the mix track, 8 Mbit/s, 1 s pieces, and hands on one file", async () => {
    const { canvas, captures, stopped } = fakeCanvas();
    const rec = new StageRecorder(canvas, () => mixTrack);
    const seen: string[] = [];
    let file: Blob | null = null;
    let name = "";
    rec.onRecordingState = (on) => seen.push(`state ${on}`);
    rec.onRecordingComplete = (f, n) => {
      seen.push("complete");
      file = f;
      name = n;
    };
    rec.handleRecordingCommand("start");
    const r = FakeRecorder.made[0];
    expect(captures).toEqual([{ fps: 30, added: [mixTrack] }]);
    expect(r.args[1]).toEqual({ mimeType: "video/webm;codecs=vp9,opus", videoBitsPerSecond: 8_000_000 });
    expect(r.timeslice).toBe(1000);
    expect(seen).toEqual(["state true"]);
    r.deliver([1, 2]);
    r.deliver([]);
    r.deliver([3]);
    rec.handleRecordingCommand("stop");
    expect(rec.recording).toBe(true); // stopping: until the last piece is in
    vi.useFakeTimers({ now: Date.UTC(2026, 11, 14, 18, 5, 9, 42), toFake: ["Date"] });
    r.deliver([4]);
    r.finish();
    expect(seen).toEqual(["state true", "state false", "complete"]);
    expect(name).toBe("zentu-2026-12-14T18-05-09-042Z.webm");
    expect(file!.type).toBe("video/webm");
    expect(await bytesOf(file!)).toEqual([1, 2, 3, 4]);
    expect(rec.recording).toBe(false);
    expect(rec.chunks).toEqual([]);
    expect(stopped).toEqual(["video"]); // the capture ends; the mixer's track is not ours to stop
  });

  it("follows the start/stop/toggle table, idle, recording and stopping", () => {
    const { canvas } = fakeCanvas();
    const rec = new StageRecorder(canvas);
    const states: boolean[] = [];
    rec.onRecordingState = (on) => states.push(on);
    rec.handleRecordingCommand("stop"); // idle: nothing
    expect(FakeRecorder.made).toHaveLength(0);
    rec.handleRecordingCommand("toggle"); // idle: starts
    rec.handleRecordingCommand("start"); // recording: nothing
    expect(FakeRecorder.made).toHaveLength(1);
    rec.handleRecordingCommand("toggle"); // recording: stops
    const r = FakeRecorder.made[0];
    expect(r.stops).toBe(1);
    rec.handleRecordingCommand("start"); // stopping: nothing
    rec.handleRecordingCommand("whatever"); // stopping: asks again, harmlessly
    rec.handleRecordingCommand("stop");
    expect(FakeRecorder.made).toHaveLength(1);
    expect(r.stops).toBe(1);
    r.finish();
    rec.handleRecordingCommand("start"); // idle again: a new recording
    expect(FakeRecorder.made).toHaveLength(2);
    expect(states).toEqual([true, false, true]);
  });

  it("does nothing without a canvas, and uses a track given with the command", () => {
    let canvas: HTMLCanvasElement | null = null;
    const rec = new StageRecorder(() => canvas);
    rec.handleRecordingCommand("start");
    expect(FakeRecorder.made).toHaveLength(0);
    const fake = fakeCanvas();
    canvas = fake.canvas;
    rec.handleRecordingCommand("start", mixTrack);
    expect(fake.captures[0].added).toEqual([mixTrack]);
  });

  it("makes the recorder with no settings when no WebM type is supported, still labelling the file WebM", () => {
    FakeRecorder.supported = new Set();
    const { canvas } = fakeCanvas();
    const rec = new StageRecorder(canvas);
    let type = "";
    rec.onRecordingComplete = (f) => (type = f.type);
    rec.startRecording();
    expect(FakeRecorder.made[0].args).toHaveLength(1);
    rec.stopRecording();
    FakeRecorder.made[0].finish();
    expect(type).toBe("video/webm");
  });

  it("throws when the recorder cannot be made, and reports no state", () => {
    const { canvas, stopped } = fakeCanvas();
    const rec = new StageRecorder(canvas);
    const states: boolean[] = [];
    rec.onRecordingState = (on) => states.push(on);
    FakeRecorder.failNext = true;
    expect(() => rec.handleRecordingCommand("start")).toThrow("not supported");
    expect(rec.recording).toBe(false);
    expect(states).toEqual([]);
    expect(stopped).toEqual(["video"]);
  });

  it("stop() of the compositor stops a running recording and still hands the file on", () => {
    const { canvas } = fakeCanvas();
    const rec = new StageRecorder(canvas);
    let done = false;
    rec.onRecordingComplete = () => (done = true);
    rec.startRecording();
    rec.stop();
    FakeRecorder.made[0].finish();
    expect(done).toBe(true);
  });
});

describe("ReplayBuffer", () => {
  async function started(seconds?: number) {
    const fake = fakeCanvas();
    const buffer = new ReplayBuffer();
    const clips: { clip: Blob; name: string }[] = [];
    buffer.onSave = (clip, name) => clips.push({ clip, name });
    buffer.start(fake.canvas, mixTrack, seconds);
    return { buffer, clips, fake, recorder: FakeRecorder.made.at(-1)! };
  }

  it("records at 6 Mbit/s in 1 s pieces, and answers false until its first piece", async () => {
    const { buffer, recorder, fake } = await started();
    expect(recorder.args[1]).toMatchObject({ mimeType: "video/webm;codecs=vp9,opus", videoBitsPerSecond: 6_000_000 });
    expect(recorder.timeslice).toBe(1000);
    expect(fake.captures).toEqual([{ fps: 30, added: [mixTrack] }]);
    expect(buffer.running).toBe(true);
    expect(buffer.seconds).toBe(30);
    expect(buffer.save()).toBe(false);
  });

  it("keeps the first piece and the last `seconds`, and saves them joined without emptying anything", async () => {
    const { buffer, recorder, clips } = await started(3);
    for (let i = 1; i <= 3; i++) recorder.deliver([i]);
    recorder.deliver([]); // dropped
    await buffer.settled();
    vi.useFakeTimers({ now: Date.UTC(2026, 11, 14, 18, 5, 9, 42), toFake: ["Date"] });
    expect(buffer.save()).toBe(true);
    expect(clips[0].name).toBe("zentu-replay-2026-12-14T18-05-09-042Z.webm");
    expect(clips[0].clip.type).toBe("video/webm");
    expect(await bytesOf(clips[0].clip)).toEqual([1, 2, 3]);
    for (let i = 4; i <= 7; i++) recorder.deliver([i]);
    await buffer.settled();
    expect(Array.from(buffer.initChunk!)).toEqual([1]);
    expect(buffer.ring.map((p) => p[0])).toEqual([5, 6, 7]);
    // These bytes are no WebM, so the clip stays as the pieces are: first, then the last three.
    expect(buffer.save()).toBe(true);
    expect(await bytesOf(clips[1].clip)).toEqual([1, 5, 6, 7]);
    expect(buffer.running).toBe(true);
  });

  it("gathers the opening until the WebM header is whole (the first piece may be one byte)", async () => {
    const { buffer, recorder } = await started();
    const s = stream(4, 30);
    recorder.deliver(s.slice(0, 1));
    await buffer.settled();
    expect(buffer.save()).toBe(false);
    recorder.deliver(s.slice(1, 400));
    recorder.deliver(s.slice(400, 800));
    await buffer.settled();
    expect(buffer.initChunk!.length).toBe(400);
    expect(buffer.ring).toHaveLength(1);
    expect(buffer.save()).toBe(true);
  });

  it("once pieces have left the ring, saves a rebuilt clip that starts with the stream's header", async () => {
    const { buffer, recorder, clips } = await started(30);
    const all = pieces(stream(45, 30), 45);
    for (const p of all) recorder.deliver(p);
    await buffer.settled();
    expect(buffer.ring).toHaveLength(30);
    expect(buffer.save()).toBe(true);
    const bytes = await bytesOf(clips[0].clip);
    expect(bytes.slice(0, 4)).toEqual([0x1a, 0x45, 0xdf, 0xa3]);
    const plain = all[0].length + buffer.ring.reduce((n, p) => n + p.length, 0);
    expect(bytes.length).not.toBe(plain);
  });

  it("stop drops the buffer and whatever the stopped recorder still delivers; a new start is a new stream", async () => {
    const { buffer, recorder, fake } = await started();
    recorder.deliver([1]);
    recorder.deliver([2]);
    await buffer.settled();
    buffer.stop();
    expect(recorder.stops).toBe(1);
    expect(fake.stopped).toEqual(["video"]);
    expect(buffer.running).toBe(false);
    expect(buffer.save()).toBe(false);
    recorder.deliver([3]); // late piece of the old stream
    await buffer.settled();
    expect(buffer.save()).toBe(false);
    buffer.start(fake.canvas, mixTrack);
    const next = FakeRecorder.made.at(-1)!;
    expect(next).not.toBe(recorder);
    recorder.deliver([4]);
    next.deliver([9]);
    await buffer.settled();
    expect(Array.from(buffer.initChunk!)).toEqual([9]);
  });

  it("a second start while running changes nothing; a recorder that cannot be made leaves it off", async () => {
    const { buffer, fake } = await started();
    buffer.start(fake.canvas, mixTrack);
    expect(FakeRecorder.made).toHaveLength(1);
    buffer.stop();
    FakeRecorder.failNext = true;
    expect(() => buffer.start(fake.canvas, mixTrack)).toThrow("not supported");
    expect(buffer.running).toBe(false);
    expect(buffer.save()).toBe(false);
  });
});
