// The worker's half of a tracker: builds its task from the bytes the page hands over, then runs it on every
// frame it is sent and answers each with one message. Frames are never queued here: the page sends the next
// one only after the answer to the last.
import { messageOf } from "../engine/errors";
import type { FromVisionWorker, ToVisionWorker, VisionFrame, VisionLoadMessage } from "./visionProtocol";
import type { WasmFileset } from "./visionTasks";

export interface VisionTask<Output> {
  run(frame: VisionFrame, timestamp: number): Output;
  close(): void;
}

export type CreateVisionTask<Output> = (fileset: WasmFileset, load: VisionLoadMessage) => Promise<VisionTask<Output>>;

/** The part of a dedicated worker's global scope used here. */
export interface VisionWorkerScope<Output> {
  onmessage: ((event: MessageEvent<ToVisionWorker>) => void) | null;
  postMessage(message: FromVisionWorker<Output>): void;
}

/** What preparing the runtime gives: the file set to build a task from, and a promise that rejects if the binary does not compile. */
export interface PreparedRuntime {
  fileset: WasmFileset;
  failed: Promise<never>;
}


/**
 * Runs the handed-over loader (it defines the runtime's factory on the worker's global scope) and has the
 * runtime instantiate the handed-over binary instead of fetching one: a worker cannot fetch the host's schemes.
 */
export async function prepareRuntime(load: VisionLoadMessage): Promise<PreparedRuntime> {
  const url = URL.createObjectURL(new Blob([load.loader], { type: "text/javascript" }));
  try {
    await import(/* @vite-ignore */ url);
  } finally {
    URL.revokeObjectURL(url);
  }
  let fail: (error: unknown) => void = () => undefined;
  const failed = new Promise<never>((_, reject) => (fail = reject));
  failed.catch(() => undefined);
  // The runtime's factory takes the global Module object as its settings when one exists, and keeps it for
  // the runtime's life: it holds the compiled module only, never the message with the handed-over bytes.
  const binary = load.wasm;
  (globalThis as { Module?: unknown }).Module = {
    instantiateWasm(imports: WebAssembly.Imports, receive: (instance: WebAssembly.Instance, module: WebAssembly.Module) => void) {
      WebAssembly.instantiate(binary, imports).then((instance) => receive(instance, binary), fail);
      return {};
    },
  };
  // An empty loader path: the factory is already defined. The binary's path is never read.
  return { fileset: { wasmLoaderPath: "", wasmBinaryPath: "handed-over.wasm" }, failed };
}

export function serveVisionTask<Output>(
  scope: VisionWorkerScope<Output>,
  create: CreateVisionTask<Output>,
  prepare: (load: VisionLoadMessage) => Promise<PreparedRuntime> = prepareRuntime,
): void {
  let task: VisionTask<Output> | null = null;
  let broken = false;

  const load = async (message: VisionLoadMessage) => {
    try {
      const runtime = await prepare(message);
      task = await Promise.race([create(runtime.fileset, message), runtime.failed]);
      scope.postMessage({ type: "ready" });
    } catch (error) {
      scope.postMessage({ type: "failed", message: messageOf(error) });
    }
  };

  scope.onmessage = (event) => {
    const message = event.data;
    if (message.type === "load") {
      void load(message);
      return;
    }
    const { frame, timestamp } = message;
    try {
      if (!task || broken) return;
      const output = task.run(frame, timestamp);
      scope.postMessage({ type: "result", timestamp, output });
    } catch (error) {
      // As on the page's own thread, a failing frame ends the loop: no frame is run after it.
      broken = true;
      task?.close();
      task = null;
      scope.postMessage({ type: "error", message: messageOf(error) });
    } finally {
      frame.close();
    }
  };
}
