// Offers the composed stage as a peer-to-peer stream to every consumer the companion server introduces.
// The server only relays signalling over the link; media flow directly between the page and the consumer.
// The consumers are programs on this machine: the connection uses no discovery or relay servers, and of a
// consumer's candidates only those naming the loopback or one of this machine's own addresses (those of the
// page's own candidates) are tried, so the stream never goes to another machine, whatever the link says.
import { StageFrameRate } from "../engine/catalog";
import type { OutgoingCompanionMessage } from "./companionLink";

export interface PreviewLink {
  send(message: OutgoingCompanionMessage): void;
}

/** Frames per second of the stage capture, the same as the recorders'. */
export const PreviewFrameRate = StageFrameRate;

/**
 * A connection whose consumer has not answered the offer within this time is closed: anyone on the companion
 * port can ask, and a connection left waiting holds engine resources until the page reloads.
 */
export const PreviewAnswerTimeoutMs = 10_000;

/** Consumers held at once (connected or waiting); a new one beyond this drops the one that asked longest ago. */
export const PreviewMaxConsumers = 8;

/**
 * New connections made within any answer deadline, at most. The engine counts a closed connection against
 * its own limit (about 500 a page) until it is garbage-collected, so a flood of requests must not become a
 * flood of connections: beyond this budget a request waits, and the newest waiting one is served first as the
 * budget comes back (one connection every PreviewAnswerTimeoutMs / PreviewMaxConsumers).
 */
export const PreviewConnectionBudget = PreviewMaxConsumers;

/** Candidates of a consumer held per connection until its answer is set and they can be judged. */
export const PreviewMaxPendingCandidates = 32;

/** The loopback addresses, as candidates write them. */
const LoopbackAddresses: ReadonlySet<string> = new Set(["127.0.0.1", "::1"]);

/** The connection address of a candidate line ("candidate:<foundation> <component> <transport> <priority> <address> …"). */
export function candidateAddress(line: string): string | null {
  const fields = line.trim().replace(/^a=/, "").split(/\s+/);
  if (!/^candidate:/i.test(fields[0] ?? "") || fields.length < 8) return null;
  return fields[4].toLowerCase().replace(/^\[(.*)\]$/, "$1");
}

/** What one connection may reach: the page's own addresses, and the consumer's candidates not yet judged. */
interface Reach {
  own: Set<string>;
  gathered: boolean;
  answered: boolean;
  pending: RTCIceCandidateInit[];
}

/** Takes the candidate lines out of a session description, each with the media section it belongs to. */
export function takeCandidates(sdp: string): { sdp: string; candidates: RTCIceCandidateInit[] } {
  if (!/^a=candidate:/m.test(sdp)) return { sdp, candidates: [] };
  const lines = sdp.split("\n");
  const mids: (string | null)[] = [];
  let section = -1;
  const sectionOf = lines.map((raw) => {
    if (raw.startsWith("m=")) mids[++section] = null;
    else if (raw.startsWith("a=mid:") && section >= 0) mids[section] = raw.replace(/\r$/, "").slice("a=mid:".length);
    return Math.max(section, 0);
  });
  const candidates: RTCIceCandidateInit[] = [];
  const kept = lines.filter((raw, i) => {
    if (!raw.startsWith("a=candidate:")) return true;
    const index = sectionOf[i];
    candidates.push({ candidate: raw.replace(/\r$/, "").slice(2), sdpMLineIndex: index, sdpMid: mids[index] ?? null });
    return false;
  });
  return { sdp: kept.join("\n"), candidates };
}

/** Connection states after which a consumer's connection is dropped; it has to ask again. */
const EndedStates: ReadonlySet<string> = new Set(["failed", "closed", "disconnected"]);

/** Truthy in the sense the server's messages use: present, and not false, zero or the empty text. */
const carries = (value: unknown) => Boolean(value);

export class PreviewPublisher {
  readonly obs: PreviewLink;
  stream: MediaStream | null = null;
  readonly peers = new Map<string, RTCPeerConnection>();
  private ownTracks: MediaStreamTrack[] = [];
  /** The pending answer deadline of each connection still waiting for its consumer's answer. */
  private readonly answerTimers = new Map<RTCPeerConnection, ReturnType<typeof setTimeout>>();
  /** What each connection may reach. */
  private readonly reach = new WeakMap<RTCPeerConnection, Reach>();
  /** Consumers that asked while the connection budget was spent, oldest first. */
  private readonly waiting = new Set<string>();
  /** When each held consumer last asked (a running count), to find the oldest. */
  private readonly askedAt = new Map<string, number>();
  private asks = 0;
  private budget = PreviewConnectionBudget;
  private refill: ReturnType<typeof setInterval> | null = null;

  constructor(obs: PreviewLink) {
    this.obs = obs;
  }

  /** Captures the stage at 30 frames a second, with the mix's audio track when there is one. */
  start(canvas: HTMLCanvasElement, mixTrack?: MediaStreamTrack | null): void {
    if (this.stream) return;
    if (typeof canvas?.captureStream !== "function") {
      throw new Error("live preview: this browser cannot capture the stage canvas");
    }
    const stream = canvas.captureStream(PreviewFrameRate);
    this.ownTracks = stream.getTracks();
    if (mixTrack) stream.addTrack(mixTrack);
    this.stream = stream;
  }

  /** Closes every consumer's connection and forgets the stream; later messages are ignored. */
  stop(): void {
    for (const pc of this.peers.values()) pc.close();
    this.peers.clear();
    for (const timer of this.answerTimers.values()) clearTimeout(timer);
    this.answerTimers.clear();
    this.waiting.clear();
    this.askedAt.clear();
    if (this.refill !== null) clearInterval(this.refill);
    this.refill = null;
    this.budget = PreviewConnectionBudget;
    // Only the capture's own tracks end here: the mix track is shared with the recorders.
    for (const track of this.ownTracks) track.stop();
    this.ownTracks = [];
    this.stream = null;
  }

  /** Handles one message from the link. Never rejects; the link does not wait for it. */
  async handleMessage(message: unknown): Promise<void> {
    if (!this.stream || !message || typeof message !== "object") return;
    const m = message as Record<string, unknown>;
    const consumerId = m.consumerId;
    if (typeof consumerId !== "string") return;
    switch (m.type) {
      case "preview-request":
        await this.request(consumerId);
        return;
      case "preview-answer": {
        if (!carries(m.sdp)) return;
        const pc = this.peers.get(consumerId);
        // An answer before our offer is set, or a second answer, is dropped.
        if (!pc || pc.signalingState !== "have-local-offer") return;
        const answer = m.sdp as RTCSessionDescriptionInit;
        // Its candidates are judged like those sent one by one.
        const taken = typeof answer.sdp === "string" ? takeCandidates(answer.sdp) : { sdp: answer.sdp, candidates: [] };
        try {
          await pc.setRemoteDescription({ type: answer.type, sdp: taken.sdp });
          this.clearAnswerTimer(pc);
        } catch {
          // the connection forms or fails on its own (or meets its answer deadline)
          return;
        }
        const reach = this.reach.get(pc);
        if (!reach) return;
        reach.answered = true;
        for (const candidate of taken.candidates) this.hold(reach, candidate);
        await this.tryCandidates(pc);
        return;
      }
      case "preview-ice": {
        // Only the consumer's candidates; the page's own echoed back are ignored.
        if (m.from !== "consumer" || !carries(m.candidate)) return;
        const pc = this.peers.get(consumerId);
        const reach = pc && this.reach.get(pc);
        if (!pc || !reach) return;
        this.hold(reach, m.candidate as RTCIceCandidateInit);
        await this.tryCandidates(pc);
        return;
      }
      default:
        return;
    }
  }

  /**
   * A consumer asks for the stage: its earlier connection closes at once, the oldest held consumer makes room
   * when the bound is reached, and the request is served as soon as the connection budget allows.
   */
  private request(consumerId: string): Promise<void> {
    const previous = this.peers.get(consumerId);
    if (previous) this.drop(consumerId, previous);
    this.waiting.delete(consumerId);
    this.askedAt.delete(consumerId);
    this.makeRoom();
    this.askedAt.set(consumerId, ++this.asks);
    this.waiting.add(consumerId);
    return this.serveWaiting();
  }

  /** Offers to waiting consumers, newest first, while the budget lasts. */
  private serveWaiting(): Promise<void> {
    const offers: Promise<void>[] = [];
    while (this.budget > 0 && this.waiting.size > 0) {
      const newest = [...this.waiting].pop()!;
      this.waiting.delete(newest);
      this.budget -= 1;
      this.startRefill();
      offers.push(this.offer(newest));
    }
    return Promise.all(offers).then(() => undefined);
  }

  private startRefill(): void {
    if (this.refill !== null) return;
    this.refill = setInterval(() => {
      this.budget = Math.min(PreviewConnectionBudget, this.budget + 1);
      if (this.budget === PreviewConnectionBudget && this.refill !== null) {
        clearInterval(this.refill);
        this.refill = null;
      }
      void this.serveWaiting();
    }, PreviewAnswerTimeoutMs / PreviewConnectionBudget);
  }

  /** Drops the consumers that asked longest ago (connected or waiting) until a new one fits. */
  private makeRoom(): void {
    while (this.peers.size + this.waiting.size >= PreviewMaxConsumers) {
      let oldest: string | undefined;
      for (const [id, at] of this.askedAt) if (oldest === undefined || at < this.askedAt.get(oldest)!) oldest = id;
      if (oldest === undefined) return;
      this.askedAt.delete(oldest);
      this.waiting.delete(oldest);
      const pc = this.peers.get(oldest);
      if (pc) this.drop(oldest, pc);
    }
  }

  /** A fresh connection for a consumer, replacing any earlier one, and the offer for it. */
  async offer(consumerId: string): Promise<void> {
    const stream = this.stream;
    if (!stream) return;
    const previous = this.peers.get(consumerId);
    if (previous) this.drop(consumerId, previous);
    let pc: RTCPeerConnection;
    try {
      // No configuration at all: no discovery or relay servers.
      pc = new RTCPeerConnection();
    } catch (error) {
      this.askedAt.delete(consumerId);
      console.warn("[zentu] live preview: cannot create a peer connection", error);
      return;
    }
    // Entered before the first wait, so an answer or candidate arriving meanwhile finds this connection.
    this.peers.set(consumerId, pc);
    if (!this.askedAt.has(consumerId)) this.askedAt.set(consumerId, ++this.asks);
    this.answerTimers.set(
      pc,
      setTimeout(() => this.drop(consumerId, pc), PreviewAnswerTimeoutMs),
    );
    const reach: Reach = { own: new Set(), gathered: false, answered: false, pending: [] };
    this.reach.set(pc, reach);
    pc.onicecandidate = (event: RTCPeerConnectionIceEvent) => {
      const candidate = event.candidate;
      if (!candidate) {
        reach.gathered = true;
        void this.tryCandidates(pc);
        return;
      }
      if (!candidate.candidate) return;
      const address = candidateAddress(candidate.candidate);
      if (address) reach.own.add(address);
      void this.tryCandidates(pc);
      this.obs.send({ type: "preview-ice", from: "producer", consumerId, candidate: candidate.toJSON() });
    };
    pc.onconnectionstatechange = () => {
      if (EndedStates.has(pc.connectionState)) this.drop(consumerId, pc);
    };
    try {
      for (const track of stream.getTracks()) pc.addTrack(track, stream);
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      this.obs.send({ type: "preview-offer", consumerId, sdp: { type: offer.type, sdp: offer.sdp } });
    } catch {
      // Nothing is sent; the connection waits for the consumer to ask again, until its answer deadline.
    }
  }

  /** Keeps a consumer's candidate until it can be judged; beyond the bound, the newest are dropped. */
  private hold(reach: Reach, candidate: RTCIceCandidateInit): void {
    if (reach.pending.length < PreviewMaxPendingCandidates) reach.pending.push(candidate);
  }

  /**
   * Once the answer is set, adds the consumer's candidates that name the loopback or one of the page's own
   * addresses known so far; the others wait for the page's later candidates and are dropped once its gathering
   * ends. A host name (".local") cannot be told from a place on another machine without asking the network.
   */
  private async tryCandidates(pc: RTCPeerConnection): Promise<void> {
    const reach = this.reach.get(pc);
    if (!reach || !reach.answered) return;
    const local = (candidate: RTCIceCandidateInit) => {
      const address = typeof candidate.candidate === "string" ? candidateAddress(candidate.candidate) : null;
      return address !== null && (LoopbackAddresses.has(address) || reach.own.has(address));
    };
    const ready = reach.pending.filter(local);
    reach.pending = reach.gathered ? [] : reach.pending.filter((c) => !local(c));
    for (const candidate of ready) {
      try {
        await pc.addIceCandidate(candidate);
      } catch {
        // the connection forms or fails on its own (or meets its answer deadline)
      }
    }
  }

  /** Closes a connection and forgets it, but only its own entry: a newer connection of the consumer stays. */
  private drop(consumerId: string, pc: RTCPeerConnection): void {
    this.clearAnswerTimer(pc);
    pc.close();
    if (this.peers.get(consumerId) !== pc) return;
    this.peers.delete(consumerId);
    if (!this.waiting.has(consumerId)) this.askedAt.delete(consumerId);
  }

  private clearAnswerTimer(pc: RTCPeerConnection): void {
    const timer = this.answerTimers.get(pc);
    if (timer === undefined) return;
    clearTimeout(timer);
    this.answerTimers.delete(pc);
  }
}
