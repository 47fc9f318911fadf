// What bench/recording.bench.mjs measures, as one module for a page built without it (the host's own page).
export { ReplayBuffer } from "../app/output/replayBuffer";
export { StageRecorder } from "../app/output/stageRecorder";
