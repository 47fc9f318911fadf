import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, type LaunchedBrowser } from "./support/browser";
import { startDevServer, type DevServer } from "./support/devServer";

describe("browser harness", () => {
  let server: DevServer;
  let browser: LaunchedBrowser;
  beforeAll(async () => {
    server = await startDevServer();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("serves the models and runtime from the page's own origin", async () => {
    const page = await browser.context.newPage();
    await page.goto(server.url + "/harness.html");
    const sizes = await page.evaluate(async () => {
      const names = ["/models/gesture_recognizer.task", "/models/face_landmarker.task", "/models/wasm/vision_wasm_internal.wasm"];
      return Promise.all(names.map(async (n) => (await (await fetch(n)).arrayBuffer()).byteLength));
    });
    expect(sizes[0]).toBe(8_375_023);
    expect(sizes[1]).toBe(3_758_596);
    expect(sizes[2]).toBeGreaterThan(1_000_000);
  });
});
