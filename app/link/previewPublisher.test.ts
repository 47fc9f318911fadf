import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PreviewPublisher } from "./previewPublisher";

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

  it("adds only the consumer's candidates", async () => {
    start();
    await request("c1");
    const pc = peerOf("c1")!;
    const c = (candidate: string) => ({ candidate, sdpMid: "0", sdpMLineIndex: 0 });
    await publisher.handleMessage({ type: "preview-ice", from: "producer", consumerId: "c1", candidate: c("echo") });
    await publisher.handleMessage({ type: "preview-ice", consumerId: "c1", candidate: c("no from") });
    await publisher.handleMessage({ type: "preview-ice", from: "consumer", consumerId: "c1", candidate: null });
    await publisher.handleMessage({ type: "preview-ice", from: "consumer", consumerId: "other", candidate: c("x") });
    await publisher.handleMessage({ type: "preview-ice", from: "consumer", consumerId: "c1", candidate: c("bad") });
    await publisher.handleMessage({ type: "preview-ice", from: "consumer", consumerId: "c1", candidate: c("good") });
    expect(pc.candidates).toEqual([c("good")]);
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
});
