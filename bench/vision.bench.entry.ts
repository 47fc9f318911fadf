// Everything bench/vision.bench.mjs measures, as one module for a page built without it (the host's own page).
export { createGestureRecognizer, createFaceLandmarker } from "../app/sensing/visionTasks";
export { matchCustomGesture } from "../app/sensing/gestureMatcher";
export { chooseDelegate, webglRenderer } from "../app/sensing/visionRuntime";
