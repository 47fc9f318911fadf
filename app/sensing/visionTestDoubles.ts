// Stand-ins for a vision worker and the camera video, for the trackers' unit tests.
import { vi } from "vitest";
import type { FromVisionWorker, ToVisionWorker } from "./visionProtocol";
import type { VisionWorkerLike } from "./visionFeed";

export class FakeFrame {
  closed = false;
  close() {
    this.closed = true;
  }
}

/** The eight bytes of an empty WebAssembly module. */
export const EmptyWasm = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);

/** A worker that answers a load at once with `loadAnswer`, and frames only when told to. */
export class FakeWorker<Output> implements VisionWorkerLike {
  posted: { message: ToVisionWorker; transfer: Transferable[] }[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;

  constructor(private readonly loadAnswer: FromVisionWorker<Output> | null = { type: "ready" }) {}

  postMessage(message: ToVisionWorker, transfer: Transferable[]): void {
    this.posted.push({ message, transfer });
    if (message.type === "load" && this.loadAnswer) queueMicrotask(() => this.send(this.loadAnswer!));
  }

  terminate(): void {
    this.terminated = true;
  }

  send(message: FromVisionWorker<Output>): void {
    this.onmessage?.({ data: message } as MessageEvent);
  }

  /** The frames sent so far, with their time stamps. */
  frames() {
    return this.posted.flatMap((p) => (p.message.type === "frame" ? [p.message] : []));
  }

  /** Answers the last frame sent. */
  answer(output: Output): void {
    const last = this.frames().at(-1)!;
    this.send({ type: "result", timestamp: last.timestamp, output });
  }
}

/** Animation frames run by hand, a VideoFrame stand-in, and a video whose state the test sets. */
export function visionStage() {
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => {
    frames[id - 1] = () => undefined;
  });
  vi.stubGlobal("VideoFrame", FakeFrame);
  const video = { readyState: 0, currentTime: 0 } as unknown as HTMLVideoElement & { readyState: number; currentTime: number };
  return {
    frames,
    video,
    runFrame: () => frames[frames.length - 1](0),
    // The binary is the smallest valid module, as the page compiles it before any worker starts.
    fetchFile: vi.fn(async (path: string) =>
      path.endsWith(".wasm") ? EmptyWasm.slice().buffer : (new TextEncoder().encode(path).buffer as ArrayBuffer),
    ),
  };
}
