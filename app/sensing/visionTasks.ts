// The two vision tasks as the trackers build them: the gesture recogniser and the face landmarker, their
// options. The workers build them from handed-over bytes; the page's
// own world (benchmarks, browser tests) can build them from the served files.
import {
  FaceLandmarker,
  FilesetResolver,
  GestureRecognizer,
  type FaceLandmarkerOptions,
  type GestureRecognizerOptions,
} from "@mediapipe/tasks-vision";
import type { Delegate } from "./visionProtocol";
import { FaceModelPath, GestureModelPath } from "./visionRuntime";


export type WasmFileset = Awaited<ReturnType<typeof FilesetResolver.forVisionTasks>>;
type BaseOptions = NonNullable<GestureRecognizerOptions["baseOptions"]>;

/** Only the options named here are set; the tasks' own defaults hold for the rest. */
export function gestureOptions(baseOptions: BaseOptions): GestureRecognizerOptions {
  return { baseOptions, runningMode: "VIDEO", numHands: 2 };
}

export function faceOptions(baseOptions: BaseOptions): FaceLandmarkerOptions {
  return { baseOptions, runningMode: "VIDEO", numFaces: 1, outputFaceBlendshapes: true };
}

let pageFileset: Promise<WasmFileset> | null = null;

/** The runtime's files for the page's own world (classic build, SIMD or not as the runtime decides). */
function visionFileset(): Promise<WasmFileset> {
  if (!pageFileset) {
    pageFileset = FilesetResolver.forVisionTasks("/models/wasm");
    pageFileset.catch(() => {
      pageFileset = null;
    });
  }
  return pageFileset;
}

/** A recogniser on the page's own thread, for measuring and testing the model itself. */
export async function createGestureRecognizer(delegate: Delegate): Promise<GestureRecognizer> {
  return GestureRecognizer.createFromOptions(await visionFileset(), gestureOptions({ modelAssetPath: GestureModelPath, delegate }));
}

/** A landmarker on the page's own thread, for measuring and testing the model itself. */
export async function createFaceLandmarker(delegate: Delegate): Promise<FaceLandmarker> {
  return FaceLandmarker.createFromOptions(await visionFileset(), faceOptions({ modelAssetPath: FaceModelPath, delegate }));
}
