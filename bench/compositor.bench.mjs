// Cost of one stage paint (StageCompositor.draw) with the fake camera, 10 banners, 10 counter lines and a shake,
// for 0, 5, 20 and 50 overlays (a mix of still pictures, animated pictures and clips).
// Runs in Debian's Chromium (headless, software raster) against a Vite dev server over app/:
//   node bench/compositor.bench.mjs            (add --paints=N to change the 240 paints per figure)
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { createServer } from "vite";

const repoRoot = resolve(import.meta.dirname, "..");
const testdata = (name) => resolve(repoRoot, "tests", "data", name);
const paints = Number(process.argv.find((a) => a.startsWith("--paints="))?.slice(9) ?? 240);
// --without=camera,banners,counters,shake leaves parts out, to see what each costs.
const without = (process.argv.find((a) => a.startsWith("--without="))?.slice(10) ?? "").split(",");
// --kinds=image,gif,video chooses the overlay media, in rotation.
const kinds = (process.argv.find((a) => a.startsWith("--kinds="))?.slice(8) ?? "image,gif,video").split(",");

const server = await createServer({
  configFile: resolve(repoRoot, "vite.config.ts"),
  server: { port: 0, host: "127.0.0.1", hmr: false },
  logLevel: "error",
});
await server.listen();
const url = `http://127.0.0.1:${server.httpServer.address().port}`;
const profile = mkdtempSync(join(tmpdir(), "zentu-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.ZENTU_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--autoplay-policy=no-user-gesture-required",
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-video-capture=${testdata("video/camera_video.mjpeg")}`,
  ],
});

try {
  const page = await context.newPage();
  await page.goto(url + "/harness.html");
  console.log(`Chromium ${context.browser()?.version() ?? ""}; ${paints} paints per row, one per display refresh`);
  console.log("| overlays | median ms per draw() | p90 ms | min ms | median ms draw() + raster | p90 ms |");
  console.log("|---:|---:|---:|---:|---:|---:|");
  for (const count of [0, 5, 20, 50]) {
    await page.evaluate(
      async ({ count, without, kinds }) => {
        const { StageCompositor } = await import("/stage/compositor.ts");
        const { AnimatedImage } = await import("/stage/animatedImage.ts");
        const stats = (xs) => {
          const s = [...xs].sort((a, b) => a - b);
          return { min: s[0], median: s[Math.floor(s.length / 2)], p90: s[Math.floor(s.length * 0.9)] };
        };
        const frame = () => new Promise((done) => requestAnimationFrame(() => done()));

        const camera = await navigator.mediaDevices.getUserMedia({ video: true });
        const video = document.createElement("video");
        video.muted = true;
        video.srcObject = camera;
        await video.play();

        const solid = async (w, h, color) => {
          const cv = document.createElement("canvas");
          cv.width = w;
          cv.height = h;
          const g = cv.getContext("2d");
          g.fillStyle = color;
          g.fillRect(0, 0, w, h);
          g.fillStyle = "#fff";
          g.fillRect(w / 4, h / 4, w / 2, h / 2);
          return cv;
        };
        const still = new Image();
        still.src = (await solid(400, 300, "#c03")).toDataURL("image/png");
        await still.decode();
        const bitmaps = [];
        for (let i = 0; i < 12; i++) bitmaps.push(await createImageBitmap(await solid(240, 240, `hsl(${i * 30}, 80%, 50%)`)));
        const animated = new AnimatedImage(bitmaps.map((bmp) => ({ bmp, durMs: 80 })));
        const clip = document.createElement("video");
        clip.muted = true;
        clip.loop = true;
        clip.srcObject = camera.clone();
        await clip.play();

        const canvas = document.createElement("canvas");
        canvas.width = 1280;
        canvas.height = 720;
        document.body.appendChild(canvas);
        const c = new StageCompositor();
        c.start(canvas, without.includes("camera") ? document.createElement("video") : video);
        c.stop(); // the bench paints by itself, one paint per display refresh
        while (!video.videoWidth || !clip.videoWidth) await frame();

        const long = 3_600_000;
        const positions = ["center", "top-left", "top-right", "bottom-left", "bottom-right"];
        for (let i = 0; i < count; i++) {
          const kind = kinds[i % kinds.length];
          const media = kind === "image" ? { kind, el: still } : kind === "gif" ? { kind, player: animated } : { kind: "video", el: clip };
          c.overlays.push({
            cfg: { type: "overlay", url: "", durationMs: long, position: positions[i % 5], widthFrac: 0.2 + (i % 4) * 0.05 },
            media,
            startedAt: performance.now() - i * 37,
          });
        }
        for (let i = 0; i < (without.includes("banners") ? 0 : 10); i++) {
          c.addText({ type: "text", text: `Banner number ${i + 1}!`, fontSize: 24 + i * 4, color: "#ffffff", position: positions[(i + 1) % 5], durationMs: long });
        }
        c.setCounters(Array.from({ length: without.includes("counters") ? 0 : 10 }, (_, i) => ({ label: `counter${i}`, value: i * 7 })));
        if (!without.includes("shake")) c.addEffect({ type: "effect", effect: "shake", color: "#ffffff", intensity: 0.6, durationMs: long });

        window.__bench = { c, ctx: canvas.getContext("2d"), frame, stats, camera, clip, canvas };
      },
      { count, without, kinds },
    );
    // Wall time per paint, timed in the page.
    const r = await page.evaluate(async (paints) => {
      const { c, ctx, frame, stats } = window.__bench;
      const drawOnly = [];
      const withRaster = [];
      for (let i = 0; i < paints + 20; i++) {
        await frame();
        const t0 = performance.now();
        c.draw();
        const t1 = performance.now();
        // Reading one pixel makes the canvas raster whatever it still holds back.
        ctx.getImageData(0, 0, 1, 1);
        const t2 = performance.now();
        if (i >= 20) {
          drawOnly.push(t1 - t0);
          withRaster.push(t2 - t0);
        }
      }
      return { draw: stats(drawOnly), raster: stats(withRaster) };
    }, paints);
    await page.evaluate(() => {
      const { camera, clip, canvas } = window.__bench;
      for (const t of camera.getTracks()) t.stop();
      clip.srcObject.getTracks().forEach((t) => t.stop());
      canvas.remove();
    });
    const f = (v) => v.toFixed(3);
    console.log(`| ${count} | ${f(r.draw.median)} | ${f(r.draw.p90)} | ${f(r.draw.min)} | ${f(r.raster.median)} | ${f(r.raster.p90)} |`);
  }
} finally {
  await context.close().catch(() => undefined);
  rmSync(profile, { recursive: true, force: true });
  await server.close();
}
