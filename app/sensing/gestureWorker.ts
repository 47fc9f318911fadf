// The gesture recogniser's own worker.
import { GestureRecognizer } from "@mediapipe/tasks-vision";
import type { GestureOutput } from "./visionProtocol";
import { gestureOptions } from "./visionTasks";
import { serveVisionTask, type VisionWorkerScope } from "./visionWorkerScope";

serveVisionTask<GestureOutput>(self as unknown as VisionWorkerScope<GestureOutput>, async (fileset, load) => {
  const recognizer = await GestureRecognizer.createFromOptions(
    fileset,
    gestureOptions({ modelAssetBuffer: new Uint8Array(load.model), delegate: load.delegate }),
  );
  return {
    run(frame, timestamp) {
      const result = recognizer.recognizeForVideo(frame, timestamp);
      return { gestures: result.gestures ?? [], landmarks: result.landmarks ?? [] };
    },
    close: () => recognizer.close(),
  };
});
