// The real host executable under Xvfb: the window "main", the page it serves from its own origin, and the
// ways start-up ends. Needs a built tree (build/ or $ZENTU_BUILD_DIR): zentu, zentu-broken-context, x11-close.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  hostExe,
  launchHost,
  makeHome,
  removeHome,
  run,
  sleep,
  startDisplay,
  startHost,
  waitFor,
  xrun,
  type RunningHost,
  type XDisplay,
} from "./support/host";

let xvfb: XDisplay | undefined;
const x = (cmd: string, args: string[]) => xrun(xvfb!.display, cmd, args);

async function geometry(win: string): Promise<{ width: number; height: number }> {
  const { stdout } = await x("xwininfo", ["-id", win]);
  const width = Number(/Width:\s+(\d+)/.exec(stdout)?.[1]);
  const height = Number(/Height:\s+(\d+)/.exec(stdout)?.[1]);
  return { width, height };
}

beforeAll(async () => {
  for (const name of ["zentu", "zentu-broken-context", "x11-close"])
    if (!existsSync(hostExe(name))) throw new Error(`${hostExe(name)} is missing: build the host first`);
  xvfb = await startDisplay();
});

afterAll(async () => {
  await xvfb?.stop();
});

describe("host start-up", () => {
  let host: RunningHost;
  let win: string;

  beforeAll(async () => {
    // Arguments and variables of its own change nothing: not even Qt's "-platform" reaches the host's Qt.
    host = await startHost({
      display: xvfb!.display,
      home: makeHome("zentu-host-"),
      args: ["-platform", "offscreen", "http://127.0.0.1:5173/"],
      env: { ZENTU_DEV_SERVER: "1" },
      ready: "#root > *",
    });
    win = host.win;
  });

  afterAll(async () => {
    if (host.child.exitCode === null) host.child.kill("SIGKILL");
    await removeHome(host.home);
  });

  it("opens the window \"main\" titled Zentu at 1480x920, with the icon", async () => {
    expect((await x("xdotool", ["getwindowname", win])).stdout.trim()).toBe("Zentu");
    expect(await geometry(win)).toEqual({ width: 1480, height: 920 });
    const hints = (await x("xprop", ["-id", win, "WM_NORMAL_HINTS", "_NET_WM_ICON"])).stdout;
    expect(hints).toMatch(/minimum size: 980 by 640/);
    expect(hints).toMatch(/_NET_WM_ICON\(CARDINAL\) =\s+Icon \(32 x 32\)/);
  });

  it("refuses to shrink below 980x640 and grows without limit", async () => {
    await x("xdotool", ["windowsize", win, "600", "400"]);
    await waitFor("the minimum size", async () => {
      const g = await geometry(win);
      return g.width === 980 && g.height === 640 ? g : undefined;
    });
    await x("xdotool", ["windowsize", win, "1800", "500"]);
    await waitFor("a wide, minimum-height window", async () => {
      const g = await geometry(win);
      return g.width === 1800 && g.height === 640 ? g : undefined;
    });
    await x("xdotool", ["windowsize", win, "1900", "1060"]);
    await waitFor("a larger window", async () => {
      const g = await geometry(win);
      return g.width === 1900 && g.height === 1060 ? g : undefined;
    });
  });

  it("renders the page from its own origin (not blank, not an error page)", async () => {
    const shot = join(host.home, "shot.png");
    await waitFor("a painted window", async () => {
      await x("import", ["-window", win, shot]);
      const { stdout } = await run("convert", [shot, "-format", "%k %[fx:standard_deviation]", "info:"]);
      const [colours, deviation] = stdout.trim().split(" ").map(Number);
      return colours > 8 && deviation > 0.005 ? true : undefined;
    });

    const page = host.page;
    const facts = await page.evaluate(() => ({
      href: location.href,
      secure: window.isSecureContext,
      title: document.title,
      script: (document.querySelector("script[type=module]") as HTMLScriptElement | null)?.src ?? "",
    }));
    expect(facts).toMatchObject({ href: "zentu://localhost/index.html", secure: true, title: "Zentu" });

    // The file server: content types, the fallbacks, and byte ranges over a buffer of the whole file.
    const answers = await page.evaluate(async (script) => {
      const get = (url: string, range?: string) =>
        new Promise<{ status: number; type: string; size: number; head: string; range: string }>((done) => {
          const xhr = new XMLHttpRequest();
          xhr.open("GET", url);
          xhr.responseType = "arraybuffer";
          if (range) xhr.setRequestHeader("Range", range);
          xhr.onloadend = () => {
            const bytes = new Uint8Array(xhr.response ?? new ArrayBuffer(0));
            done({
              status: xhr.status,
              type: xhr.getResponseHeader("content-type") ?? "",
              size: bytes.byteLength,
              head: String.fromCharCode(...bytes.slice(0, 15)),
              range: xhr.getResponseHeader("content-range") ?? "",
            });
          };
          xhr.send();
        });
      return {
        script: await get(script),
        scriptSlash: await get(script + "/"),
        wasm: await get("/models/wasm/vision_wasm_internal.wasm"),
        wasmRange: await get("/models/wasm/vision_wasm_internal.wasm", "bytes=0-3"),
        model: await get("/models/face_landmarker.task"),
        icon: await get("/zentu-icon.svg"),
        unknown: await get("/no/such/file.js"),
        climbing: await get("/assets/../../etc/passwd"),
      };
    }, facts.script);
    expect(answers.script.type).toMatch(/javascript/);
    expect(answers.scriptSlash.size).toBe(answers.script.size);
    expect(answers.wasm.type).toBe("application/wasm");
    expect(answers.wasm.head.slice(0, 4)).toBe("\0asm");
    expect(answers.wasmRange.status).toBe(206);
    expect(answers.wasmRange.size).toBe(4);
    expect(answers.wasmRange.range).toBe(`bytes 0-3/${answers.wasm.size}`);
    expect(answers.model.size).toBe(3_758_596);
    expect(answers.icon.type).toBe("image/svg+xml");
    for (const fallback of [answers.unknown, answers.climbing]) {
      expect(fallback.type).toMatch(/text\/html/);
      expect(fallback.head.toLowerCase()).toBe("<!doctype html>");
    }
  });

  it("ends with exit code 0 when the window is closed", async () => {
    const code = await host.close();
    expect(code).toBe(0);
    // The page's profile lives in the local state folder named by the identifier, out of the page's file scope.
    expect(existsSync(join(host.home, ".local", "state", "app.zentu.desktop", "QtWebEngine", "zentu"))).toBe(true);
    expect(existsSync(join(host.home, "data", "app.zentu.desktop", "QtWebEngine"))).toBe(false);
  });
});

describe("a broken built-in context", () => {
  it("ends the test build with exit code 101 and one line on stderr", async () => {
    const host = await launchHost({ display: xvfb!.display, executable: "zentu-broken-context" });
    const code = await Promise.race([host.exited, sleep(30_000).then(() => "timeout" as const)]);
    await removeHome(host.home);
    expect(code).toBe(101);
    const lines = host.stderr().split("\n").filter((l) => l.length > 0);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^the generated application context failed during its creation: /);
  });
});

