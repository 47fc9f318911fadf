// End-to-end latency of the live preview: from a change of the stage (an overlay of a new colour added to
// the real compositor) to the first frame at a consumer page whose centre shows that colour.
// Both pages run in Debian's Chromium, the signalling goes through the companion double on a free port,
// and both ends read the same wall clock (performance.timeOrigin + performance.now()).
//   node bench/preview_latency.bench.mjs            (add --changes=N for another number than 20)
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createServer } from "vite";

const repoRoot = resolve(import.meta.dirname, "..");
const changes = Number(process.argv.find((a) => a.startsWith("--changes="))?.slice(10) ?? 20);

// The page helpers are TypeScript; a Vite server in middleware mode loads them without new tools.
const loader = await createServer({
  configFile: false,
  root: repoRoot,
  logLevel: "error",
  server: { middlewareMode: true, hmr: false },
  optimizeDeps: { noDiscovery: true, include: [] },
});
const pages = await loader.ssrLoadModule("/bench/preview_latency.pages.ts");
const { launchBrowser } = await loader.ssrLoadModule("/tests/e2e/support/browser.ts");
const { startDevServer } = await loader.ssrLoadModule("/tests/e2e/support/devServer.ts");
const { startCompanion } = await import("../tests/companion/server.mjs");

const dataDir = mkdtempSync(join(tmpdir(), "zentu-preview-bench-"));
const companion = await startCompanion({ port: 0, dataDir });
const wsUrl = `ws://127.0.0.1:${companion.port}/ws`;
const app = await startDevServer();
const browser = await launchBrowser({ args: pages.PreviewBrowserArgs });

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

try {
  const stage = await (await browser.newContext()).newPage();
  await pages.startStagePage(stage, app.url, wsUrl);
  await stage.evaluate(() => window.stage.show([0, 0, 0], "full", 1));

  const consumer = await (await browser.newContext()).newPage();
  const asked = Date.now();
  await pages.startConsumer(consumer, app.url, wsUrl, "bench");
  await consumer.evaluate(() => window.consumer.waitForColour([0, 0, 0], 40, 30_000));
  const firstFrameMs = Date.now() - asked;

  // Alternating colours far apart, so each change is unmistakable after compression.
  const palette = [
    [255, 0, 200],
    [0, 220, 60],
    [255, 140, 0],
    [0, 90, 255],
  ];
  const latencies = [];
  for (let i = 0; i < changes; i++) {
    const rgb = palette[i % palette.length];
    const seen = consumer.evaluate((rgb) => window.consumer.waitForColour(rgb, 48, 10_000), rgb);
    await new Promise((r) => setTimeout(r, 50)); // the consumer is watching before the change
    const changedAt = await stage.evaluate((rgb) => window.stage.show(rgb, "full", 1), rgb);
    latencies.push((await seen) - changedAt);
    await new Promise((r) => setTimeout(r, 150));
  }
  const sorted = [...latencies].sort((a, b) => a - b);
  console.log(`live preview, ${changes} stage changes, 1280x720 at 30 fps, one consumer, ${process.platform}`);
  console.log(`  first frame after the consumer connects: ${firstFrameMs} ms`);
  console.log(
    `  stage change -> consumer frame: median ${quantile(sorted, 0.5).toFixed(1)} ms, ` +
      `min ${sorted[0].toFixed(1)} ms, p90 ${quantile(sorted, 0.9).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`,
  );
} finally {
  await browser.close();
  await app.close();
  await companion.close();
  await loader.close();
  rmSync(dataDir, { recursive: true, force: true });
}
