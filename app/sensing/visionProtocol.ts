// The messages between a tracker on the page and its vision worker. Both sides import these types, so a
// change of a message is a type error on whichever side was not changed.
import type { Category, NormalizedLandmark } from "@mediapipe/tasks-vision";
import type { FaceScores } from "../engine/types";

export type Delegate = "CPU" | "GPU";

/** A camera picture handed to a worker; the worker closes it once read. */
export type VisionFrame = VideoFrame | ImageBitmap;

/**
 * Everything a worker needs to build its task, as bytes: a worker has no route to the host's own schemes
 * (the page's fetch of them goes through the host's bridge, which exists only on the page).
 */
export interface VisionLoadMessage {
  type: "load";
  delegate: Delegate;
  /** The runtime's module loader script. */
  loader: ArrayBuffer;
  /** The runtime's WebAssembly binary, compiled once on the page and shared by the workers. */
  wasm: WebAssembly.Module;
  /** The task's model file. */
  model: ArrayBuffer;
}

export interface VisionFrameMessage {
  type: "frame";
  frame: VisionFrame;
  /** The page's monotonic clock (ms) when the frame was taken from the video; the task runs at this time. */
  timestamp: number;
}

export type ToVisionWorker = VisionLoadMessage | VisionFrameMessage;

/** The task is built and takes frames. */
export interface VisionReadyMessage {
  type: "ready";
}

/** The runtime or the model could not be loaded; the worker takes no frames. */
export interface VisionFailedMessage {
  type: "failed";
  message: string;
}

/** One processed frame, with the time stamp it was sent with. */
export interface VisionResultMessage<Output> {
  type: "result";
  timestamp: number;
  output: Output;
}

/** Running the task on a frame threw; the worker takes no more frames. */
export interface VisionErrorMessage {
  type: "error";
  message: string;
}

export type FromVisionWorker<Output> = VisionReadyMessage | VisionFailedMessage | VisionResultMessage<Output> | VisionErrorMessage;

/** What the gesture worker reports of a frame: the recogniser's per-hand categories and hand landmarks. */
export interface GestureOutput {
  gestures: Category[][];
  landmarks: NormalizedLandmark[][];
}

/** What the face worker reports of a frame: the expression scores and face point 1, when a face is seen. */
export interface FaceOutput {
  scores: FaceScores;
  point: { x: number; y: number } | null;
}
