// Offers the composed stage as a peer-to-peer stream to every consumer the companion server introduces.
// The server only relays signalling over the link; media flow directly between the page and the consumer.
import type { OutgoingCompanionMessage } from "./companionLink";

export interface PreviewLink {
  send(message: OutgoingCompanionMessage): void;
}

/** Frames per second of the stage capture, the same as the recorders'. */
export const PreviewFrameRate = 30;

/** Connection states after which a consumer's connection is dropped; it has to ask again. */
const EndedStates: ReadonlySet<string> = new Set(["failed", "closed", "disconnected"]);

/** Truthy in the sense the server's messages use: present, and not false, zero or the empty text. */
const carries = (value: unknown) => Boolean(value);

export class PreviewPublisher {
  readonly obs: PreviewLink;
  stream: MediaStream | null = null;
  readonly peers = new Map<string, RTCPeerConnection>();
  private ownTracks: MediaStreamTrack[] = [];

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
        await this.offer(consumerId);
        return;
      case "preview-answer": {
        if (!carries(m.sdp)) return;
        const pc = this.peers.get(consumerId);
        // An answer before our offer is set, or a second answer, is dropped.
        if (!pc || pc.signalingState !== "have-local-offer") return;
        try {
          await pc.setRemoteDescription(m.sdp as RTCSessionDescriptionInit);
        } catch {
          // the connection forms or fails on its own
        }
        return;
      }
      case "preview-ice": {
        // Only the consumer's candidates; the page's own echoed back are ignored.
        if (m.from !== "consumer" || !carries(m.candidate)) return;
        const pc = this.peers.get(consumerId);
        if (!pc) return;
        try {
          await pc.addIceCandidate(m.candidate as RTCIceCandidateInit);
        } catch {
          // as above
        }
        return;
      }
      default:
        return;
    }
  }

  /** A fresh connection for a consumer, replacing any earlier one, and the offer for it. */
  async offer(consumerId: string): Promise<void> {
    const stream = this.stream;
    if (!stream) return;
    this.peers.get(consumerId)?.close();
    let pc: RTCPeerConnection;
    try {
      // No configuration at all: no discovery or relay servers.
      pc = new RTCPeerConnection();
    } catch (error) {
      this.peers.delete(consumerId);
      console.warn("[zentu] live preview: cannot create a peer connection", error);
      return;
    }
    // Entered before the first wait, so an answer or candidate arriving meanwhile finds this connection.
    this.peers.set(consumerId, pc);
    pc.onicecandidate = (event: RTCPeerConnectionIceEvent) => {
      const candidate = event.candidate;
      if (!candidate || !candidate.candidate) return;
      this.obs.send({ type: "preview-ice", from: "producer", consumerId, candidate: candidate.toJSON() });
    };
    pc.onconnectionstatechange = () => {
      if (!EndedStates.has(pc.connectionState)) return;
      pc.close();
      // A newer connection of the same consumer stays.
      if (this.peers.get(consumerId) === pc) this.peers.delete(consumerId);
    };
    try {
      for (const track of stream.getTracks()) pc.addTrack(track, stream);
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      this.obs.send({ type: "preview-offer", consumerId, sdp: { type: offer.type, sdp: offer.sdp } });
    } catch {
      // Nothing is sent; the connection waits for the consumer to ask again.
    }
  }
}
