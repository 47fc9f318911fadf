// The page's one WebSocket connection to the companion server: mirrored actions and counters go out,
// preview signalling goes both ways. It retries every 10 s for as long as the page runs.
import type { Action, CounterEntry } from "../engine/types";

/** Where the companion server listens on this machine. */
export const DefaultCompanionUrl = "ws://127.0.0.1:5175/ws";
/** The server's overlay page, shown in the settings for a browser source; the page never opens it. */
export const OverlayPageUrl = "http://127.0.0.1:5175/overlay/";
/** Fixed time from a closed or failed attempt to the next one; no backoff, no limit. */
export const ReconnectDelay = 10_000;

/** The JSON form WebRTC gives a connection candidate. */
export interface CandidateJson {
  candidate?: string;
  sdpMid?: string | null;
  sdpMLineIndex?: number | null;
  usernameFragment?: string | null;
}

export interface DescriptionJson {
  type: string;
  sdp?: string;
}

export type OutgoingCompanionMessage =
  | { type: "action"; action: Action }
  | { type: "counters"; counters: CounterEntry[] }
  | { type: "preview-offer"; consumerId: string; sdp: DescriptionJson }
  | { type: "preview-ice"; from: "producer"; consumerId: string; candidate: CandidateJson };

export type IncomingCompanionMessage =
  | { type: "preview-request"; consumerId: string }
  | { type: "preview-answer"; consumerId: string; sdp: DescriptionJson }
  | { type: "preview-ice"; from: "consumer"; consumerId: string; candidate: CandidateJson };

export type CompanionMessage = OutgoingCompanionMessage | IncomingCompanionMessage;

const SocketOpen = 1;

export class CompanionLink {
  readonly url: string;
  socket: WebSocket | null = null;
  connected = false;
  retryTimer: ReturnType<typeof setTimeout> | 0 = 0;
  stopped = false;
  onStatus: (connected: boolean) => void = () => {};
  /** Every JSON value a text frame carries; the receiver checks its shape. */
  onMessage: (message: unknown) => void = () => {};

  constructor(url: string = DefaultCompanionUrl) {
    this.url = url;
  }

  start(): void {
    this.stopped = false;
    // A live attempt or connection is kept; a second socket would only compete with it.
    if (this.socket || this.retryTimer) return;
    this.connect();
  }

  stop(): void {
    this.stopped = true;
    this.cancelRetry();
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      try {
        socket.close();
      } catch {
        // already closing
      }
    }
  }

  /** Mirrors a fired action to the server, with media addresses the server can serve. */
  mirrorAction(action: Action): void {
    this.send({ type: "action", action: rewriteForCompanion(action) });
  }

  /** Sends one compact JSON text frame while the link is open; otherwise the message is lost. */
  send(message: OutgoingCompanionMessage): void {
    const socket = this.socket;
    if (!socket || socket.readyState !== SocketOpen) return;
    socket.send(JSON.stringify(message));
  }

  private connect(): void {
    if (this.stopped) return;
    let socket: WebSocket;
    try {
      socket = new WebSocket(this.url);
    } catch {
      this.scheduleRetry();
      return;
    }
    this.socket = socket;
    let opened = false;
    // Events of a socket that stop() has forgotten still update the state, but never a newer socket's.
    const owns = () => this.socket === socket || this.socket === null;

    socket.onopen = () => {
      if (!owns()) return;
      opened = true;
      this.connected = true;
      this.onStatus(true);
    };
    socket.onmessage = (event: MessageEvent) => {
      if (this.socket !== socket) return;
      const text = typeof event.data === "string" ? event.data : "";
      let message: unknown;
      try {
        message = JSON.parse(text);
      } catch {
        return;
      }
      try {
        this.onMessage(message);
      } catch {
        // A receiver's failure must not take the link down.
      }
    };
    socket.onerror = () => {
      if (this.socket !== socket) return;
      try {
        socket.close();
      } catch {
        // the close event follows anyway
      }
    };
    socket.onclose = () => {
      if (!owns()) return;
      const wasOpen = opened && this.connected;
      opened = false;
      this.connected = false;
      if (wasOpen) this.onStatus(false);
      if (this.socket === socket) {
        this.socket = null;
        this.scheduleRetry();
      }
    };
  }

  private scheduleRetry(): void {
    if (this.stopped) return;
    this.cancelRetry();
    this.retryTimer = setTimeout(() => {
      this.retryTimer = 0;
      this.connect();
    }, ReconnectDelay);
  }

  private cancelRetry(): void {
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = 0;
  }
}

/**
 * The companion server serves media by file name, so a host file address becomes "/media/" + the name.
 * Addresses that already are server paths, and anything that does not parse, pass unchanged.
 */
export function rewriteForCompanion<T extends Action>(action: T): T {
  if (action.type !== "overlay" && action.type !== "sound") return action;
  const url = (action as { url?: unknown }).url;
  if (typeof url !== "string" || url.startsWith("/")) return action;
  let piece: string;
  try {
    const path = decodeURIComponent(new URL(url).pathname);
    piece = path.split(/[/\\]/).pop() ?? "";
  } catch {
    return action;
  }
  if (!piece) return action;
  return { ...action, url: "/media/" + encodeURIComponent(piece) };
}
