import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  candidateAddress,
  PreviewAnswerTimeoutMs,
  PreviewConnectionBudget,
  PreviewMaxConsumers,
  PreviewMaxPendingCandidates,
  PreviewPublisher,
} from "./previewPublisher";

// A peer connection that records what the publisher does and lets the test play the browser's part.
class FakePeer {
  static all: FakePeer[] = [];
  static failOffer = false;
  readonly args: unknown[];
  signalingState = "stable";
  connectionState = "new";
  tracks: [unknown, unknown][] = [];
  remote: unknown[] = [];
  candidates: unknown[] = [];
  closeCalls = 0;
  onicecandidate: ((e: unknown) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  constructor(...args: unknown[]) {
    this.args = args;
    FakePeer.all.push(this);
  }
  addTrack(track: unknown, stream: unknown) {
    this.tracks.push([track, stream]);
  }
  async createOffer() {
    if (FakePeer.failOffer) throw new Error("no offer");
    return { type: "offer", sdp: "offer-" + FakePeer.all.indexOf(this) };
  }
  async setLocalDescription() {
    if (this.signalingState === "closed") throw new Error("closed");
    this.signalingState = "have-local-offer";
  }
  async setRemoteDescription(d: { sdp?: string }) {
    if (d.sdp === "bad") throw new Error("bad answer");
    this.remote.push(d);
    this.signalingState = "stable";
  }
  async addIceCandidate(c: { candidate?: string }) {
    if (c.candidate === "bad") throw new Error("bad candidate");
    this.candidates.push(c);
  }
  close() {
    this.closeCalls += 1;
    this.signalingState = "closed";
  }
  // browser events
  reportState(state: string) {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }
  reportCandidate(json: Record<string, unknown> | null) {
    this.onicecandidate?.({ candidate: json ? { ...json, toJSON: () => json } : null });
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("PreviewPublisher", () => {
  let sent: Record<string, unknown>[];
  let publisher: PreviewPublisher;
  const video = { kind: "video", stop: vi.fn() };
  const mix = { kind: "audio", stop: vi.fn() };
  let stream: { getTracks: () => unknown[]; addTrack: (t: unknown) => void; tracks: unknown[] };
  let canvas: { captureStream: ReturnType<typeof vi.fn> };

  const start = (withMix = true) => publisher.start(canvas as unknown as HTMLCanvasElement, (withMix ? mix : null) as MediaStreamTrack | null);
  const request = (consumerId: unknown) => publisher.handleMessage({ type: "preview-request", consumerId });
  const peerOf = (id: string) => publisher.peers.get(id) as unknown as FakePeer | undefined;

  beforeEach(() => {
    FakePeer.all = [];
    FakePeer.failOffer = false;
    vi.stubGlobal("RTCPeerConnection", FakePeer);
    sent = [];
    publisher = new PreviewPublisher({ send: (m) => sent.push(m as unknown as Record<string, unknown>) });
    stream = {
      tracks: [video],
      getTracks: () => [...stream.tracks],
      addTrack: (t) => stream.tracks.push(t),
    };
    canvas = { captureStream: vi.fn(() => stream) };
    video.stop.mockClear();
    mix.stop.mockClear();
  });
  afterEach(() => vi.unstubAllGlobals());

  it("captures the stage at 30 fps with the mix track and offers every track, with no configuration at all", async () => {
    start();
    expect(canvas.captureStream).toHaveBeenCalledWith(30);
    await request("c1");
    const pc = FakePeer.all[0];
    expect(pc.args).toEqual([]);
    expect(pc.tracks).toEqual([
      [video, stream],
      [mix, stream],
    ]);
    expect(sent).toEqual([{ type: "preview-offer", consumerId: "c1", sdp: { type: "offer", sdp: "offer-0" } }]);
  });

  it("without a mix track offers the video alone", async () => {
    start(false);
    await request("c1");
    expect(FakePeer.all[0].tracks).toEqual([[video, stream]]);
  });

  it.each([
    ["null", null],
    ["a number", 7],
    ["a text", "preview-request"],
    ["no consumerId", { type: "preview-request" }],
    ["a numeric consumerId", { type: "preview-request", consumerId: 5 }],
    ["another type", { type: "action", consumerId: "c1" }],
  ])("ignores %s", async (_what, message) => {
    start();
    await publisher.handleMessage(message);
    expect(FakePeer.all).toHaveLength(0);
    expect(sent).toEqual([]);
  });

  it("answers nothing before start and after stop; stop closes every connection", async () => {
    await request("early");
    expect(FakePeer.all).toHaveLength(0);
    start();
    await request("a");
    await request("b");
    publisher.stop();
    expect(FakePeer.all.map((p) => p.closeCalls)).toEqual([1, 1]);
    expect(publisher.peers.size).toBe(0);
    expect(publisher.stream).toBeNull();
    expect(video.stop).toHaveBeenCalled();
    expect(mix.stop).not.toHaveBeenCalled(); // the recorders still use it
    sent.length = 0;
    await request("late");
    await publisher.handleMessage({ type: "preview-answer", consumerId: "a", sdp: { type: "answer", sdp: "x" } });
    expect(FakePeer.all).toHaveLength(2);
    expect(sent).toEqual([]);
  });

  it("enters the connection before its first wait and sends each candidate, not the end of gathering", async () => {
    start();
    const pending = request("c1");
    const pc = peerOf("c1")!;
    expect(pc).toBe(FakePeer.all[0]);
    // An answer that overtakes the offer finds the connection but is dropped: the offer is not set yet.
    await publisher.handleMessage({ type: "preview-answer", consumerId: "c1", sdp: { type: "answer", sdp: "early" } });
    await pending;
    expect(pc.remote).toEqual([]);
    const candidate = { candidate: "candidate:1 1 udp 1 192.0.2.2 5000 typ host", sdpMid: "0", sdpMLineIndex: 0, usernameFragment: "u" };
    pc.reportCandidate(candidate);
    pc.reportCandidate(null);
    pc.reportCandidate({ candidate: "", sdpMid: "0", sdpMLineIndex: 0 });
    expect(sent.slice(1)).toEqual([{ type: "preview-ice", from: "producer", consumerId: "c1", candidate }]);
    expect(Object.keys(sent[1])).toEqual(["type", "from", "consumerId", "candidate"]);
  });

  it("applies one answer in have-local-offer and ignores later, empty or failing ones", async () => {
    start();
    await request("c1");
    const pc = peerOf("c1")!;
    for (const sdp of [undefined, null, false, 0, ""]) {
      await publisher.handleMessage({ type: "preview-answer", consumerId: "c1", sdp });
    }
    expect(pc.remote).toEqual([]);
    await publisher.handleMessage({ type: "preview-answer", consumerId: "c1", sdp: { type: "answer", sdp: "first" } });
    await publisher.handleMessage({ type: "preview-answer", consumerId: "c1", sdp: { type: "answer", sdp: "second" } });
    expect(pc.remote).toEqual([{ type: "answer", sdp: "first" }]);

    await request("c2");
    await expect(
      publisher.handleMessage({ type: "preview-answer", consumerId: "c2", sdp: { type: "answer", sdp: "bad" } }),
    ).resolves.toBeUndefined();
    await publisher.handleMessage({ type: "preview-answer", consumerId: "nobody", sdp: { type: "answer", sdp: "x" } });
  });

  const line = (address: string, type = "host") => `candidate:1 1 udp 2122260223 ${address} 50000 typ ${type} generation 0`;
  /** The page's own candidates gathered (one at `own`) and the consumer's answer set. */
  const connect = async (id: string, own = "192.0.2.7", sdp = "answer") => {
    const pc = peerOf(id)!;
    pc.reportCandidate({ candidate: line(own), sdpMid: "0", sdpMLineIndex: 0 });
    pc.reportCandidate(null);
    await publisher.handleMessage({ type: "preview-answer", consumerId: id, sdp: { type: "answer", sdp } });
    return pc;
  };
  const ice = (id: string, candidate: unknown, from = "consumer") =>
    publisher.handleMessage({ type: "preview-ice", from, consumerId: id, candidate });

  it("adds only the consumer's candidates", async () => {
    start();
    await request("c1");
    const pc = await connect("c1");
    const c = (address: string) => ({ candidate: line(address), sdpMid: "0", sdpMLineIndex: 0 });
    await ice("c1", c("127.0.0.1"), "producer");
    await publisher.handleMessage({ type: "preview-ice", consumerId: "c1", candidate: c("127.0.0.1") });
    await ice("c1", null);
    await ice("other", c("127.0.0.1"));
    await ice("c1", { candidate: "bad" });
    await ice("c1", c("127.0.0.1"));
    expect(pc.candidates).toEqual([c("127.0.0.1")]);
  });

  describe("stays on this machine", () => {
    it("tries only the loopback and the page's own addresses, never another machine or a host name", async () => {
      start();
      await request("c1");
      const pc = await connect("c1", "192.0.2.7");
      const tried = ["127.0.0.1", "::1", "[::1]", "192.0.2.7", "192.0.2.8", "127.0.0.2", "10.0.0.1", "8.8.8.8",
        "2001:db8::1", "3f1c2e0a-5b1d-4c3e-9f7a-1b2c3d4e5f60.local", "localhost", "0.0.0.0"];
      for (const address of tried) await ice("c1", { candidate: line(address), sdpMid: "0", sdpMLineIndex: 0 });
      await ice("c1", { candidate: line("198.51.100.4", "srflx"), sdpMid: "0", sdpMLineIndex: 0 });
      await ice("c1", { candidate: line("203.0.113.9", "relay"), sdpMid: "0", sdpMLineIndex: 0 });
      expect(pc.candidates.map((c) => (c as { candidate: string }).candidate)).toEqual(
        ["127.0.0.1", "::1", "[::1]", "192.0.2.7"].map((a) => line(a)),
      );
    });

    it("holds candidates until the answer is set, within a bound, and one naming a later own address until then", async () => {
      start();
      await request("c1");
      const pc = peerOf("c1")!;
      for (let i = 0; i < PreviewMaxPendingCandidates + 10; i++)
        await ice("c1", { candidate: line("127.0.0.1").replace("50000", String(50000 + i)), sdpMid: "0", sdpMLineIndex: 0 });
      expect(pc.candidates).toEqual([]);
      await publisher.handleMessage({ type: "preview-answer", consumerId: "c1", sdp: { type: "answer", sdp: "answer" } });
      expect(pc.candidates).toHaveLength(PreviewMaxPendingCandidates);
      // Before the page has gathered its own address, a candidate naming it waits for it.
      await ice("c1", { candidate: line("192.0.2.7"), sdpMid: "0", sdpMLineIndex: 0 });
      await ice("c1", { candidate: line("192.0.2.99"), sdpMid: "0", sdpMLineIndex: 0 });
      expect(pc.candidates).toHaveLength(PreviewMaxPendingCandidates);
      pc.reportCandidate({ candidate: line("192.0.2.7"), sdpMid: "0", sdpMLineIndex: 0 });
      await settle();
      expect(pc.candidates).toHaveLength(PreviewMaxPendingCandidates + 1);
      pc.reportCandidate(null);
      await settle();
      expect((pc.candidates.at(-1) as { candidate: string }).candidate).toBe(line("192.0.2.7"));
      expect(pc.candidates).toHaveLength(PreviewMaxPendingCandidates + 1);
    });

    it("judges the candidates an answer carries in its description alike", async () => {
      start();
      await request("c1");
      const sdp = ["v=0", "m=video 9 UDP/TLS/RTP/SAVPF 96", "c=IN IP4 0.0.0.0", `a=${line("127.0.0.2")}`, "a=mid:0",
        `a=${line("127.0.0.1")}`, "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=mid:1", `a=${line("192.0.2.9")}`, ""].join("\r\n");
      const pc = await connect("c1", "192.0.2.7", sdp);
      const set = (pc.remote[0] as { sdp: string }).sdp;
      expect(set).not.toContain("a=candidate");
      expect(set).toContain("a=mid:1");
      expect(pc.candidates).toEqual([{ candidate: line("127.0.0.1"), sdpMid: "0", sdpMLineIndex: 0 }]);
    });

    it("reads a candidate's address", () => {
      expect(candidateAddress(line("127.0.0.1"))).toBe("127.0.0.1");
      expect(candidateAddress(`a=${line("[::1]")}`)).toBe("::1");
      expect(candidateAddress(line("ABC.local"))).toBe("abc.local");
      expect(candidateAddress("candidate:1 1 udp 1 127.0.0.1")).toBeNull();
      expect(candidateAddress("not a candidate at all here ok")).toBeNull();
    });
  });

  it("a second request replaces the connection, and the first one's late end does not remove the second", async () => {
    start();
    await request("c1");
    const first = peerOf("c1")!;
    await request("c1");
    const second = peerOf("c1")!;
    expect(second).not.toBe(first);
    expect(first.closeCalls).toBe(1);
    expect(sent.filter((m) => m.type === "preview-offer")).toHaveLength(2);
    first.reportState("closed");
    first.reportState("failed");
    expect(peerOf("c1")).toBe(second);
    expect(second.closeCalls).toBe(0);
  });

  it("a second request while the first offer is still being made sends only the second offer", async () => {
    start();
    const one = request("c1");
    const two = request("c1");
    await Promise.all([one, two]);
    expect(sent).toEqual([{ type: "preview-offer", consumerId: "c1", sdp: { type: "offer", sdp: "offer-1" } }]);
    expect(peerOf("c1")).toBe(FakePeer.all[1]);
  });

  it.each(["failed", "closed", "disconnected"])("drops a connection that reports %s; other consumers keep theirs", async (state) => {
    start();
    await request("a");
    await request("b");
    const a = peerOf("a")!;
    a.reportState("connected");
    expect(publisher.peers.size).toBe(2);
    a.reportState(state);
    expect(a.closeCalls).toBe(1);
    expect([...publisher.peers.keys()]).toEqual(["b"]);
  });

  it("sends nothing when the offer cannot be made, keeping the connection until asked again", async () => {
    start();
    FakePeer.failOffer = true;
    await request("c1");
    expect(sent).toEqual([]);
    expect(peerOf("c1")).toBe(FakePeer.all[0]);
    FakePeer.failOffer = false;
    await request("c1");
    await settle();
    expect(sent).toHaveLength(1);
  });
  describe("answer deadline", () => {
    beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] }));
    afterEach(() => vi.useRealTimers());

    const answer = (consumerId: string, sdp: string) =>
      publisher.handleMessage({ type: "preview-answer", consumerId, sdp: { type: "answer", sdp } });

    it.each([
      ["no answer", null, false],
      ["an answer that cannot be set", "bad", false],
      ["an answer", "good", true],
    ])("a connection with %s after the deadline: kept %s", async (_what, sdp, kept) => {
      start();
      await request("c1");
      const pc = peerOf("c1")!;
      if (sdp) await answer("c1", sdp);
      vi.advanceTimersByTime(PreviewAnswerTimeoutMs - 1);
      expect(peerOf("c1")).toBe(pc);
      expect(pc.closeCalls).toBe(0);
      vi.advanceTimersByTime(1);
      expect(peerOf("c1")).toBe(kept ? pc : undefined);
      expect(pc.closeCalls).toBe(kept ? 0 : 1);
    });

    it("a replaced connection's deadline leaves the new one alone, which has its own", async () => {
      start();
      await request("c1");
      const first = peerOf("c1")!;
      vi.advanceTimersByTime(PreviewAnswerTimeoutMs / 2);
      await request("c1");
      const second = peerOf("c1")!;
      vi.advanceTimersByTime(PreviewAnswerTimeoutMs / 2);
      expect(first.closeCalls).toBe(1);
      expect(peerOf("c1")).toBe(second);
      vi.advanceTimersByTime(PreviewAnswerTimeoutMs / 2);
      expect(peerOf("c1")).toBeUndefined();
      expect(second.closeCalls).toBe(1);
    });

    it("stop cancels every deadline", async () => {
      start();
      await request("a");
      await request("b");
      publisher.stop();
      expect(vi.getTimerCount()).toBe(0);
      vi.advanceTimersByTime(PreviewAnswerTimeoutMs);
      expect(FakePeer.all.map((p) => p.closeCalls)).toEqual([1, 1]);
    });
  });

  describe("bound on consumers and connections", () => {
    beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] }));
    afterEach(() => vi.useRealTimers());
    const tick = PreviewAnswerTimeoutMs / PreviewConnectionBudget;
    const offered = () => sent.filter((m) => m.type === "preview-offer").map((m) => m.consumerId);

    it("a flood of unanswered requests makes a bounded number of connections, and a real consumer still gets one", async () => {
      start();
      const flood = Array.from({ length: 600 }, (_, i) => "flood-" + i);
      await Promise.all(flood.map((id) => request(id)));
      // The budget's worth of connections, each already dropped for newer askers; the newest few wait.
      expect(FakePeer.all).toHaveLength(PreviewConnectionBudget);
      expect(FakePeer.all.every((p) => p.closeCalls === 1)).toBe(true);
      expect(publisher.peers.size).toBe(0);

      const real = request("real");
      await vi.advanceTimersByTimeAsync(tick);
      await real;
      // The newest asker is served first as the budget comes back.
      expect(peerOf("real")).toBe(FakePeer.all[PreviewConnectionBudget]);
      expect(offered().at(-1)).toBe("real");
      await publisher.handleMessage({ type: "preview-answer", consumerId: "real", sdp: { type: "answer", sdp: "real" } });

      await vi.advanceTimersByTimeAsync(4 * PreviewAnswerTimeoutMs);
      // Every flood connection met its deadline; the answered one stays; fewer than three budgets were spent.
      expect([...publisher.peers.keys()]).toEqual(["real"]);
      expect(FakePeer.all.length).toBeLessThanOrEqual(2 * PreviewConnectionBudget);
      expect(FakePeer.all.filter((p) => p.closeCalls === 0)).toEqual([peerOf("real")]);
      expect(vi.getTimerCount()).toBe(0);
    });

    it("holds at most the bound, dropping the consumer that asked longest ago, connected or waiting", async () => {
      start();
      const ids = Array.from({ length: PreviewMaxConsumers }, (_, i) => "c" + i);
      for (const id of ids) await request(id);
      expect(publisher.peers.size).toBe(PreviewMaxConsumers);
      // c0 asks again with the budget spent: its old connection closes at once, the new one waits.
      const firstOfC0 = peerOf("c0")!;
      await request("c0");
      expect(firstOfC0.closeCalls).toBe(1);
      expect(peerOf("c0")).toBeUndefined();
      expect(ids.slice(1).every((id) => peerOf(id)!.closeCalls === 0)).toBe(true);
      // A newcomer makes room by dropping c1, now the oldest; c0's renewed request counts as recent.
      const c1 = peerOf("c1")!;
      await request("newcomer");
      expect(c1.closeCalls).toBe(1);
      expect([...publisher.peers.keys()]).toEqual(ids.slice(2));
      await vi.advanceTimersByTimeAsync(tick);
      expect(peerOf("newcomer")).toBeDefined();
      expect(peerOf("c0")).toBeUndefined();
      await vi.advanceTimersByTimeAsync(tick);
      expect(peerOf("c0")).toBeDefined();
      expect(publisher.peers.size).toBe(PreviewMaxConsumers);
    });
  });
});
