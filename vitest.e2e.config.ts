import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Browser and host tests: each file drives real Chromium (or the real host) through playwright-core.
export default defineConfig({
  test: {
    include: ["tests/e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    // Cases of a concurrent group each run a whole page (camera, stage and vision models): two cores hold one
    // such page at a time, so a group runs side by side only as far as the cores allow (under taskset too).
    maxConcurrency: Math.max(1, Math.floor(availableParallelism() / 2)),
    // These drive real browsers, a real host, encoders and vision models on a shared machine; a test that
    // fails is run once more, so only a fault that shows twice fails the run.
    retry: 1,
  },
});
