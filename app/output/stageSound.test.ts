import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { registerMixNode } from "./mixTap";
import { ReplayBuffer } from "./replayBuffer";
import { endingAtLastPicture, type EncodedFrame } from "./pieceAssembly";
import { StageRecorder } from "./stageRecorder";

// Whether the recorders say the sound is missing, against what the audio graph does at the time. Stand-ins:
// a graph whose state the test sets (it may start suspended until the user presses something), the mix
// track registered as the mixer does, and encoders and a canvas capture that give nothing (no picture is
// needed to know the sound's state).

class FakeContext extends EventTarget {
  state: AudioContextState = "suspended";
  readonly sampleRate = 48000;
  readonly currentTime = 0;
  readonly audioWorklet = { addModule: () => Promise.resolve() };
  set(state: AudioContextState) {
    this.state = state;
    this.dispatchEvent(new Event("statechange"));
  }
}

class FakeNode {
  readonly port = { onmessage: null, postMessage: () => undefined };
}

class FakeEncoder {
  state = "unconfigured";
  encodeQueueSize = 0;
  configure() {
    this.state = "configured";
  }
  encode() {}
  flush() {
    return Promise.resolve();
  }
  close() {
    this.state = "closed";
  }
}

class SilentProcessor {
  readonly readable = new ReadableStream();
}

const track = () => ({ kind: "audio", stop() {}, clone: track }) as unknown as MediaStreamTrack;

function stage() {
  const ctx = new FakeContext();
  const mix = track();
  registerMixNode(mix, ctx as unknown as AudioContext, { connect() {}, disconnect() {} } as unknown as AudioNode);
  const canvas = {
    width: 1280,
    height: 720,
    captureStream: () => {
      const video = track();
      return { getVideoTracks: () => [video], getTracks: () => [video] };
    },
  } as unknown as HTMLCanvasElement;
  return { ctx, mix, canvas };
}

function recorderOf(canvas: HTMLCanvasElement, mix: MediaStreamTrack) {
  const rec = new StageRecorder(canvas, () => mix);
  const told: string[] = [];
  rec.onRecordingProblem = (text, gone) => told.push(gone ? `gone: ${text}` : text);
  return { rec, told };
}

const NotRunning = "Recording without sound: the sound is not running";

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("MediaRecorder", { isTypeSupported: () => true });
  vi.stubGlobal("VideoEncoder", FakeEncoder);
  vi.stubGlobal("AudioEncoder", FakeEncoder);
  vi.stubGlobal("EncodedVideoChunk", class {});
  vi.stubGlobal("MediaStreamTrackProcessor", SilentProcessor);
  vi.stubGlobal("AudioWorkletNode", FakeNode);
  vi.stubGlobal("AudioData", class {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the sound's state as the recorders tell it", () => {
  it("a buffer started while the graph slept does not make a later recording claim it has no sound", async () => {
    const { ctx, mix, canvas } = stage();
    const buffer = new ReplayBuffer();
    buffer.start(canvas, mix);
    await vi.advanceTimersByTimeAsync(5000);
    // The user's first press wakes the graph; the buffer's stream runs on.
    ctx.set("running");
    const { rec, told } = recorderOf(canvas, mix);
    rec.startRecording();
    await vi.advanceTimersByTimeAsync(5000);
    expect(told).toEqual([]);
    buffer.stop();
    rec.stopRecording();
  });

  it.each([
    ["wakes a moment after the start (the Record button wakes it)", [[200, "running"]], []],
    ["stays asleep: told once, and the text withdrawn when it runs", [[4000, "running"]], [NotRunning, `gone: ${NotRunning}`]],
    ["falls asleep during the take and wakes again", [[0, "running"], [1000, "suspended"], [5000, "running"]], [NotRunning, `gone: ${NotRunning}`]],
  ] as [string, [number, AudioContextState][], string[]][])("a graph that %s", async (_, changes, expected) => {
    const { ctx, mix, canvas } = stage();
    const { rec, told } = recorderOf(canvas, mix);
    rec.startRecording();
    let at = 0;
    for (const [when, state] of changes) {
      await vi.advanceTimersByTimeAsync(when - at);
      at = when;
      ctx.set(state);
    }
    await vi.advanceTimersByTimeAsync(5000);
    expect(told).toEqual(expected);
    rec.stopRecording();
  });

  it("a take whose sound never ran is handed on with a note that it has no sound", async () => {
    const { mix, canvas } = stage();
    const { rec, told } = recorderOf(canvas, mix);
    const notes: (string | undefined)[] = [];
    rec.onRecordingComplete = (_file, _name, note) => notes.push(note);
    rec.startRecording();
    await vi.advanceTimersByTimeAsync(3000);
    rec.stopRecording();
    await vi.advanceTimersByTimeAsync(3000);
    expect(told).toEqual([NotRunning]);
    expect(notes).toEqual(["it has no sound: the sound is not running"]);
  });
});

describe("the end of a clip", () => {
  const frame = (track: "video" | "audio", timestamp: number): EncodedFrame => ({ track, key: false, timestamp, duration: 20_000, data: new Uint8Array(10) });

  it("keeps the sound of the last piece to the end of its last picture, not to the next key frame", () => {
    // A slow stage: the last picture at 0.4 s of a piece that lasts to 1 s; sound every 20 ms throughout.
    const frames = [frame("video", 0), frame("video", 400_000)];
    for (let t = 0; t < 1_000_000; t += 20_000) frames.push(frame("audio", t));
    const cut = endingAtLastPicture({ start: 0, end: 1_000_000, frames, bytes: frames.length * 10 });
    const audio = cut.frames.filter((f) => f.track === "audio").map((f) => f.timestamp);
    expect([cut.end, audio.at(-1), cut.frames.filter((f) => f.track === "video").length]).toEqual([433_333, 420_000, 2]);
    expect(cut.bytes).toBe(cut.frames.length * 10);
    // Without a picture there is nothing to end at: the piece stays whole.
    const sound = frames.filter((f) => f.track === "audio");
    expect(endingAtLastPicture({ start: 0, end: 1_000_000, frames: sound, bytes: 0 }).frames).toHaveLength(sound.length);
  });
});
