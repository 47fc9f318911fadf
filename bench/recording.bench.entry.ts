// What bench/recording.bench.mjs measures, as one module for a page built without it (the host's own page).
export { ReplayBuffer } from "../app/stage/replayBuffer";
export { StageRecorder } from "../app/stage/stageRecorder";
