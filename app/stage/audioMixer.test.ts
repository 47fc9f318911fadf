import { afterEach, describe, expect, it, vi } from "vitest";
import { AudioMixer } from "./audioMixer";

// A stand-in audio context that records the graph as "from->to" edges.
class FakeNode {
  static edges: string[] = [];
  gain = { value: 1 };
  buffer: unknown = null;
  started = false;
  constructor(public name: string) {}
  connect(to: FakeNode) {
    FakeNode.edges.push(`${this.name}->${to.name}`);
    return to;
  }
  disconnect() {
    FakeNode.edges = FakeNode.edges.filter((e) => !e.startsWith(this.name + "->"));
  }
  start() {
    this.started = true;
  }
}

function fakeContext(opts: { decode?: (b: ArrayBuffer) => Promise<unknown>; state?: string; sink?: boolean } = {}) {
  FakeNode.edges = [];
  let n = 0;
  const track = { kind: "audio" };
  const ctx = {
    state: opts.state ?? "running",
    destination: new FakeNode("speakers"),
    resume: vi.fn(async function (this: { state: string }) {
      this.state = "running";
    }),
    createMediaStreamDestination: () => Object.assign(new FakeNode("mix"), { stream: { getAudioTracks: () => [track] } }),
    createGain: () => new FakeNode(`gain${n++}`),
    createBufferSource: () => new FakeNode(`player${n++}`),
    createMediaStreamSource: (s: { id: string }) => new FakeNode(`mic:${s.id}`),
    decodeAudioData: vi.fn(opts.decode ?? (async () => ({ duration: 1 }))),
    ...(opts.sink ? { setSinkId: vi.fn(async () => {}) } : {}),
  };
  return { ctx, track };
}
const stream = (id: string, audio = 1) => ({ id, getAudioTracks: () => Array.from({ length: audio }, () => ({})) }) as unknown as MediaStream;

function mixer(opts?: Parameters<typeof fakeContext>[0]) {
  const f = fakeContext(opts);
  return { m: new AudioMixer(f.ctx as unknown as AudioContext), ...f };
}

afterEach(() => vi.unstubAllGlobals());

describe("microphone", () => {
  it("feeds the mix through the mute gain and never the speakers", () => {
    const { m, track } = mixer();
    m.attachMic(stream("a"));
    // The mute gain feeds the mix bus (gain1), where the recorders read their sound, and the bus the track.
    expect(FakeNode.edges.sort()).toEqual(["gain0->gain1", "gain1->mix", "mic:a->gain0"]);
    expect(m.mixTrack).toBe(track);
  });

  it("replaces the previous microphone everywhere it fed and keeps the mute state", () => {
    const { m } = mixer();
    m.attachMic(stream("a"));
    FakeNode.edges.push("mic:a->meter");
    m.setMicMuted("mute");
    m.attachMic(stream("b"));
    expect(FakeNode.edges.filter((e) => e.startsWith("mic:"))).toEqual(["mic:b->gain0"]);
    expect(m.micMuted).toBe(true);
  });

  it("ignores a stream without an audio track", () => {
    const { m } = mixer();
    m.attachMic(stream("a"));
    m.attachMic(stream("video-only", 0));
    expect(m.micSource && (m.micSource as unknown as FakeNode).name).toBe("mic:a");
  });

  it.each([
    // starting state, command, muted after
    [false, "mute", true],
    [true, "mute", true],
    [false, "toggle", true],
    [true, "toggle", false],
    [true, "unmute", false],
    [true, "", false],
    [true, "louder", false],
    [false, "unmute", false],
  ])("muted %s, %j -> muted %s, reported every time", (start, command, after) => {
    const { m } = mixer();
    if (start) m.setMicMuted("mute");
    const seen: boolean[] = [];
    m.onMicMuted = (v) => seen.push(v);
    m.setMicMuted(command);
    expect(m.micMuted).toBe(after);
    expect(m.micGain.gain.value).toBe(after ? 0 : 1);
    expect(seen).toEqual([after]);
  });
});

describe("sound effects", () => {
  it("plays each sound through its own gain to the speakers and the mix, sharing one decode", async () => {
    const fetch = vi.fn(async () => new Response(new Uint8Array([1])));
    vi.stubGlobal("fetch", fetch);
    const { m, ctx } = mixer({ state: "suspended" });
    await Promise.all([m.playSfx("/media/a.wav", 0.5), m.playSfx("/media/a.wav", 2)]);
    expect(ctx.resume).toHaveBeenCalled();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(ctx.decodeAudioData).toHaveBeenCalledTimes(1);
    const gains = FakeNode.edges.filter((e) => /^player\d+->/.test(e)).map((e) => e.split("->")[1]);
    expect(gains).toHaveLength(2);
    for (const g of gains) {
      expect(FakeNode.edges).toContain(`${g}->speakers`);
      expect(FakeNode.edges).toContain(`${g}->gain1`);
    }
  });

  it("keeps a failed load: every later play of that address fails at once without fetching", async () => {
    const fetch = vi.fn(async () => new Response(new Uint8Array([1])));
    vi.stubGlobal("fetch", fetch);
    const { m } = mixer({ decode: async () => Promise.reject(new DOMException("bad", "EncodingError")) });
    await expect(m.playSfx("/media/bad.wav", 1)).rejects.toThrow("bad");
    await expect(m.playSfx("/media/bad.wav", 1)).rejects.toThrow("bad");
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(FakeNode.edges.some((e) => e.startsWith("player"))).toBe(false);
  });
});

describe("output device", () => {
  it("switches where the context offers it and does nothing elsewhere", async () => {
    const a = mixer({ sink: true });
    await a.m.setOutputDevice("speaker-2");
    expect((a.ctx as unknown as { setSinkId: unknown }).setSinkId).toHaveBeenCalledWith("speaker-2");
    const b = mixer();
    await expect(b.m.setOutputDevice("speaker-2")).resolves.toBeUndefined();
  });

  it("reports the choice per kind of context", () => {
    vi.stubGlobal("AudioContext", class {});
    expect(AudioMixer.canSetOutputDevice).toBe(false);
    vi.stubGlobal("AudioContext", class { setSinkId() {} });
    expect(AudioMixer.canSetOutputDevice).toBe(true);
  });
});
