// Everything bench/vision.bench.mjs measures, as one module for a page built without it (the host's own page).
export { createGestureRecognizer } from "../app/sensing/gestureTracker";
export { createFaceLandmarker } from "../app/sensing/faceTracker";
export { matchCustomGesture } from "../app/sensing/gestureMatcher";
export { chooseDelegate, webglRenderer } from "../app/sensing/visionRuntime";
