import { describe, expect, it, vi } from "vitest";
import type { FromVisionWorker, VisionFrame, VisionLoadMessage } from "./visionProtocol";
import { serveVisionTask, type PreparedRuntime, type VisionTask, type VisionWorkerScope } from "./visionWorkerScope";
import { EmptyWasm, FakeFrame } from "./visionTestDoubles";

const load: VisionLoadMessage = { type: "load", delegate: "CPU", loader: new ArrayBuffer(1), wasm: new WebAssembly.Module(EmptyWasm), model: new ArrayBuffer(1) };
const flush = () => new Promise((r) => setTimeout(r, 0));

function scope() {
  const sent: FromVisionWorker<number>[] = [];
  const s: VisionWorkerScope<number> = { onmessage: null, postMessage: (m) => sent.push(m) };
  const frame = (timestamp: number) => {
    const f = new FakeFrame();
    s.onmessage!({ data: { type: "frame", frame: f as unknown as VisionFrame, timestamp } } as MessageEvent);
    return f;
  };
  return { s, sent, frame, load: () => s.onmessage!({ data: load } as MessageEvent) };
}

const prepared =
  (failed: () => Promise<never> = () => new Promise(() => undefined)): (() => Promise<PreparedRuntime>) =>
  async () => ({ fileset: { wasmLoaderPath: "", wasmBinaryPath: "x.wasm" }, failed: failed() });

describe("serveVisionTask", () => {
  it("builds the task once, runs each frame at its own time stamp, answers each, and closes every frame", async () => {
    const w = scope();
    const run = vi.fn((_f: VisionFrame, t: number) => t * 2);
    const create = vi.fn(async (_fileset: unknown, _load: VisionLoadMessage): Promise<VisionTask<number>> => ({ run, close: vi.fn() }));
    serveVisionTask(w.s, create, prepared());
    w.load();
    await flush();
    expect(create.mock.calls[0][1]).toBe(load);
    const frames = [w.frame(10), w.frame(20)];
    expect(w.sent).toEqual([
      { type: "ready" },
      { type: "result", timestamp: 10, output: 20 },
      { type: "result", timestamp: 20, output: 40 },
    ]);
    expect(frames.every((f) => f.closed)).toBe(true);
  });

  it.each([
    ["the model does not load", () => Promise.reject(new Error("bad model")), prepared(), "bad model"],
    ["the binary does not instantiate", () => new Promise<never>(() => undefined), prepared(() => Promise.reject(new Error("bad wasm"))), "bad wasm"],
  ])("answers a load with its failure when %s", async (_label, create, prepare, message) => {
    const w = scope();
    serveVisionTask(w.s, create, prepare);
    w.load();
    await flush();
    expect(w.sent).toEqual([{ type: "failed", message }]);
  });

  it("reports a frame that fails, closes the task, and runs no frame after it", async () => {
    const w = scope();
    const close = vi.fn();
    const run = vi.fn(() => {
      throw new Error("no texture");
    });
    serveVisionTask(w.s, async () => ({ run, close }), prepared());
    w.load();
    await flush();
    const frames = [w.frame(1), w.frame(2)];
    expect(w.sent.slice(1)).toEqual([{ type: "error", message: "no texture" }]);
    expect(run).toHaveBeenCalledTimes(1);
    expect(close).toHaveBeenCalledTimes(1);
    expect(frames.every((f) => f.closed)).toBe(true);
  });
});
