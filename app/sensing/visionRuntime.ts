// Shared pieces of the two vision trackers: the runtime's file set from the page's own "/models/", and the
// choice of inference delegate.
import { FilesetResolver } from "@mediapipe/tasks-vision";

type WasmFileset = Awaited<ReturnType<typeof FilesetResolver.forVisionTasks>>;

export const VisionWasmPath = "/models/wasm";

export type Delegate = "CPU" | "GPU";

let fileset: Promise<WasmFileset> | null = null;

/** MediaPipe's runtime files (SIMD or not, as the runtime decides); a failed resolve is tried again later. */
export function visionFileset(): Promise<WasmFileset> {
  if (!fileset) {
    fileset = FilesetResolver.forVisionTasks(VisionWasmPath);
    fileset.catch(() => {
      fileset = null;
    });
  }
  return fileset;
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
 * makes gesture holds unreachable.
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
