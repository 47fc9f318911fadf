// The face landmarker's own worker. The scores are read here, so only four numbers and one point travel
// back instead of the face's 478 landmarks and 52 blendshapes.
import { FaceLandmarker } from "@mediapipe/tasks-vision";
import type { FaceOutput } from "./visionProtocol";
import { faceScoresFrom } from "./faceScores";
import { faceOptions } from "./visionTasks";
import { serveVisionTask, type VisionWorkerScope } from "./visionWorkerScope";

serveVisionTask<FaceOutput>(self as unknown as VisionWorkerScope<FaceOutput>, async (fileset, load) => {
  const landmarker = await FaceLandmarker.createFromOptions(
    fileset,
    faceOptions({ modelAssetBuffer: new Uint8Array(load.model), delegate: load.delegate }),
  );
  return {
    run(frame, timestamp) {
      const result = landmarker.detectForVideo(frame, timestamp);
      const point = result.faceLandmarks?.[0]?.[1];
      return {
        scores: faceScoresFrom(result.faceBlendshapes?.[0]?.categories),
        point: point ? { x: point.x, y: point.y } : null,
      };
    },
    close: () => landmarker.close(),
  };
});
