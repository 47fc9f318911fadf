// The vision runtime as the page hands it to its workers, and the choice of inference delegate.
import type { Delegate } from "./visionProtocol";

export type { Delegate };

export const VisionWasmPath = "/models/wasm";
export const GestureModelPath = "/models/gesture_recognizer.task";
export const FaceModelPath = "/models/face_landmarker.task";
/**
 * The workers are module workers, and a module worker loads the runtime's module build (the classic build's
 * loader defines its factory only as a script-scope name, which a module does not expose).
 */
export const VisionLoaderPath = `${VisionWasmPath}/vision_wasm_module_internal.js`;
export const VisionBinaryPath = `${VisionWasmPath}/vision_wasm_module_internal.wasm`;

/** A file of the page's own origin as bytes; a failed status is an error naming the file. */
export async function fetchVisionFile(path: string): Promise<ArrayBuffer> {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${path}: ${response.status} ${response.statusText}`.trim());
  return response.arrayBuffer();
}

export type FetchVisionFile = (path: string) => Promise<ArrayBuffer>;

/** What a worker is handed to start the runtime: the loader as bytes, the binary compiled. */
export interface VisionRuntime {
  loader: ArrayBuffer;
  wasm: WebAssembly.Module;
}

const compiledBinaries = new WeakMap<FetchVisionFile, Promise<WebAssembly.Module>>();

/**
 * The runtime's binary, compiled once for the page (off its thread): every worker instantiates the same
 * module, so the engine holds its code and bytes once instead of once per worker.
 */
export function visionBinary(fetchFile: FetchVisionFile = fetchVisionFile): Promise<WebAssembly.Module> {
  let compiled = compiledBinaries.get(fetchFile);
  if (!compiled) {
    compiled = fetchFile(VisionBinaryPath).then((bytes) => WebAssembly.compile(bytes));
    compiledBinaries.set(fetchFile, compiled);
    // A failed read or compile is tried again by the next load.
    compiled.catch(() => compiledBinaries.delete(fetchFile));
  }
  return compiled;
}

/** The runtime's loader, read afresh for each worker (it is handed over, not copied), and the compiled binary. */
export async function loadVisionRuntime(fetchFile: FetchVisionFile = fetchVisionFile): Promise<VisionRuntime> {
  const [loader, wasm] = await Promise.all([fetchFile(VisionLoaderPath), visionBinary(fetchFile)]);
  return { loader, wasm };
}

const SoftwareRenderer = /swiftshader|llvmpipe|softpipe|software|basic render/i;

/** The WebGL renderer's name, or none when WebGL does not run. */
export function webglRenderer(): string | null {
  try {
    const canvas = document.createElement("canvas");
    const gl = (canvas.getContext("webgl2") ?? canvas.getContext("webgl")) as WebGLRenderingContext | null;
    if (!gl) return null;
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
    gl.getExtension("WEBGL_lose_context")?.loseContext();
    return typeof name === "string" ? name : null;
  } catch {
    return null;
  }
}

/**
 * The GPU delegate only when WebGL runs on real graphics hardware. On a software rasteriser the GPU delegate
 * is several times slower than the CPU one (measured: about 2.9 against 15 processed frames a second), which
 * makes gesture holds unreachable. The workers draw through the same renderer (WebGL on an OffscreenCanvas),
 * so the page decides for them.
 */
export function delegateForRenderer(renderer: string | null): Delegate {
  if (!renderer || SoftwareRenderer.test(renderer)) return "CPU";
  return "GPU";
}

let chosen: Delegate | null = null;

export function chooseDelegate(): Delegate {
  if (!chosen) chosen = delegateForRenderer(webglRenderer());
  return chosen;
}
