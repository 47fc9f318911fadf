// The real host as the user starts it: its own engine switches take effect whatever QTWEBENGINE_CHROMIUM_FLAGS
// holds (unset, empty, or switches of the user's own, which are kept); the gesture model reads a picture with
// the variable unset; the engine's profile lives out of the page's reach and an old one moves there with its
// local storage; a start-up that cannot build its event loop ends with one line and exit code 101.
import { spawn, type ChildProcess } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { testdata } from "./support/browser";
import { appDataDir, ensureXvfb, hostExe, repoRoot, sleep, startHost, type RunningHost } from "./support/host";

const DISPLAY = ":61";

let xvfb: ChildProcess | null = null;
const homes: string[] = [];
const newHome = () => {
  const home = mkdtempSync(join(tmpdir(), "zentu-engine-"));
  homes.push(home);
  return home;
};

beforeAll(async () => {
  xvfb = await ensureXvfb(DISPLAY);
});

afterAll(() => {
  xvfb?.kill();
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

/** Starts the host with QTWEBENGINE_CHROMIUM_FLAGS unset (undefined), or set to `flags`. */
function start(home: string, flags: string | undefined): Promise<RunningHost> {
  // An undefined value leaves the variable out of the child's environment altogether.
  return startHost({ display: DISPLAY, home, env: { QTWEBENGINE_CHROMIUM_FLAGS: flags } as unknown as Record<string, string> });
}

interface EngineFacts {
  webgl2: boolean;
  webgl: boolean;
  gc: string;
}

const engineFacts = (host: RunningHost) =>
  host.page.evaluate(
    (): EngineFacts => ({
      webgl2: document.createElement("canvas").getContext("webgl2") !== null,
      webgl: document.createElement("canvas").getContext("webgl") !== null,
      gc: typeof (globalThis as { gc?: unknown }).gc,
    }),
  );

/** The switches the engine reports it started with (Qt's own start-up report, "Init Parameters:"). */
function engineSwitches(log: string): Record<string, string> {
  const list = log.split("Init Parameters:")[1] ?? "";
  const switches: Record<string, string> = {};
  for (const line of list.split("\n")) {
    const m = /^\s+\*\s+(\S+)\s*(.*?)\s*$/.exec(line);
    if (m) switches[m[1]] = m[2];
    else if (line.trim() !== "" && Object.keys(switches).length > 0) break;
  }
  return switches;
}

describe("the host's engine switches", () => {
  const ours = {
    "ignore-gpu-blocklist": "",
    "enable-speech-dispatcher": "",
    "autoplay-policy": "no-user-gesture-required",
  };
  const cases: { name: string; flags: string | undefined; page: EngineFacts; engine: Record<string, string> }[] = [
    { name: "unset", flags: undefined, page: { webgl2: true, webgl: true, gc: "undefined" }, engine: ours },
    { name: "empty", flags: "", page: { webgl2: true, webgl: true, gc: "undefined" }, engine: ours },
    {
      // The user's own switches are kept, and the user's choice wins where both name the same switch.
      name: "set by the user",
      flags: "--js-flags=--expose-gc --autoplay-policy=user-gesture-required",
      page: { webgl2: true, webgl: true, gc: "function" },
      engine: { ...ours, "autoplay-policy": "user-gesture-required", "js-flags": "--expose-gc" },
    },
  ];
  for (const c of cases) {
    it(`take effect with QTWEBENGINE_CHROMIUM_FLAGS ${c.name}`, async () => {
      const host = await start(newHome(), c.flags);
      try {
        expect(await engineFacts(host)).toEqual(c.page);
        expect(engineSwitches(host.log())).toMatchObject(c.engine);
      } finally {
        expect(await host.close()).toBe(0);
      }
    });
  }
});

describe("the gesture model in the host started without QTWEBENGINE_CHROMIUM_FLAGS", () => {
  let server: Server;
  let base = "";
  beforeAll(async () => {
    // The vision runtime's API, the same package the page is built from, served on the loopback for the test's
    // own script; the wasm and the model come from the page's own origin, the picture through the media scheme.
    const bundle = readFileSync(join(repoRoot, "node_modules", "@mediapipe", "tasks-vision", "vision_bundle.mjs"));
    server = createServer((_, res) => {
      res.writeHead(200, { "content-type": "text/javascript", "access-control-allow-origin": "*" });
      res.end(bundle);
    });
    await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
    base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  });
  afterAll(() => new Promise<void>((done) => server.close(() => done())));

  it("has WebGL, loads the model and reads a still picture", async () => {
    const home = newHome();
    const assets = join(appDataDir(home), "assets");
    mkdirSync(assets, { recursive: true });
    copyFileSync(testdata("photos/hand_thumb_up.jpg"), join(assets, "hand.jpg"));
    const host = await start(home, undefined);
    try {
      // Installed as script text so the test runner never rewrites the dynamic import.
      await host.page.evaluate("window.__import = (p) => import(p)");
      const result = await host.page.evaluate(
        async ({ url, picture }) => {
          const vision = await (window as unknown as { __import(p: string): Promise<any> }).__import(url);
          const files = await vision.FilesetResolver.forVisionTasks("/models/wasm");
          const recognizer = await vision.GestureRecognizer.createFromOptions(files, {
            baseOptions: { modelAssetPath: "/models/gesture_recognizer.task", delegate: "CPU" },
            runningMode: "IMAGE",
          });
          const img = new Image();
          img.src = window.__zentuHost!.mediaUrl(picture);
          await img.decode();
          const seen = recognizer.recognize(img);
          recognizer.close();
          return {
            webgl: document.createElement("canvas").getContext("webgl2") !== null,
            hands: seen.landmarks.length,
            gesture: seen.gestures[0]?.[0]?.categoryName ?? null,
          };
        },
        { url: `${base}/vision_bundle.mjs`, picture: join(assets, "hand.jpg") },
      );
      expect(result).toEqual({ webgl: true, hands: 1, gesture: "Thumb_Up" });
    } finally {
      expect(await host.close()).toBe(0);
    }
  });
});

describe("the engine's profile", () => {
  it("lives in the local state folder, out of the page's reach, and never takes a folder the page could have written", async () => {
    const home = newHome();
    const appData = appDataDir(home);
    const oldPlace = join(appData, "QtWebEngine", "zentu");
    const newPlace = join(home, ".local", "state", "app.zentu.desktop", "QtWebEngine", "zentu");

    let host = await start(home, undefined);
    try {
      await host.page.evaluate(() => localStorage.setItem("zentu.probe", "kept across runs"));
      // The page plants a profile where earlier versions kept theirs, inside its own file scope.
      await host.page.evaluate(async () => {
        const h = window.__zentuHost!;
        await h.invoke("fs.mkdir", { path: "QtWebEngine/zentu", recursive: true, base: "appData" });
        await h.invoke("fs.write_text_file", { path: "QtWebEngine/zentu/user_prefs.json", contents: '{"planted":true}', base: "appData" });
      });
    } finally {
      expect(await host.close()).toBe(0);
    }
    expect(existsSync(join(newPlace, "Local Storage", "leveldb"))).toBe(true);
    expect(readdirSync(oldPlace)).toEqual(["user_prefs.json"]);

    // The same run again keeps its storage; the planted folder is neither taken nor touched.
    host = await start(home, undefined);
    try {
      expect(await host.page.evaluate(() => localStorage.getItem("zentu.probe"))).toBe("kept across runs");
    } finally {
      expect(await host.close()).toBe(0);
    }
    expect(host.log()).toContain(`an earlier web profile at ${oldPlace} is left unused`);

    // With the state folder gone, the planted folder is still not taken: a fresh profile starts.
    rmSync(join(home, ".local", "state"), { recursive: true, force: true });
    host = await start(home, undefined);
    try {
      expect(await host.page.evaluate(() => localStorage.getItem("zentu.probe"))).toBeNull();
      expect(readdirSync(oldPlace)).toEqual(["user_prefs.json"]);
      expect(readFileSync(join(oldPlace, "user_prefs.json"), "utf8")).toBe("{\"planted\":true}");
      expect(existsSync(join(newPlace, "Local Storage", "leveldb"))).toBe(true);

      const answers = await host.page.evaluate(async (places) => {
        const h = window.__zentuHost!;
        const tryCall = (command: string, args: Record<string, unknown>) =>
          h.invoke(command, args).then(
            (v) => `ok ${JSON.stringify(v).slice(0, 80)}`,
            (e) => `error ${String(e)}`,
          );
        return {
          appData: await tryCall("fs.read_dir", { path: places.appData, base: null }),
          oldPlace: await tryCall("fs.read_dir", { path: "QtWebEngine/zentu", base: "appData" }),
          newPlace: await tryCall("fs.read_dir", { path: places.newPlace, base: null }),
          storage: await tryCall("fs.read_text_file", { path: `${places.newPlace}/Local Storage/leveldb/CURRENT`, base: null }),
          prefs: await tryCall("fs.read_text_file", { path: `${places.newPlace}/user_prefs.json`, base: null }),
        };
      }, { newPlace, appData });
      expect(answers.appData).toMatch(/^ok /);
      expect(answers.appData).not.toMatch(/QtWebEngine/);
      expect(answers.oldPlace).toMatch(/^ok .*user_prefs\.json/);
      expect(answers.newPlace).toBe(`error forbidden path: ${newPlace}`);
      expect(answers.storage).toBe(`error forbidden path: ${newPlace}/Local Storage/leveldb/CURRENT`);
      expect(answers.prefs).toBe(`error forbidden path: ${newPlace}/user_prefs.json`);
    } finally {
      expect(await host.close()).toBe(0);
    }
  });
});

describe("a start-up that cannot build its event loop", () => {
  const cases: { name: string; env: Record<string, string> }[] = [
    { name: "no display", env: {} },
    { name: "no such platform plugin", env: { QT_QPA_PLATFORM: "no-such-platform" } },
  ];
  for (const c of cases) {
    it(`ends with exit code 101 and one line on stderr: ${c.name}`, async () => {
      const home = newHome();
      // DISPLAY (and any Wayland display) unset: Qt cannot reach a window system.
      const child = spawn(hostExe("zentu"), [], {
        env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_RUNTIME_DIR: home, QTWEBENGINE_DISABLE_SANDBOX: "1", ...c.env },
        stdio: ["ignore", "ignore", "pipe"],
      });
      let err = "";
      child.stderr!.on("data", (d) => (err += d));
      const code = await Promise.race([
        new Promise<number | null>((done) => child.once("exit", (code) => done(code))),
        sleep(30_000).then(() => "timeout" as const),
      ]);
      if (code === "timeout") child.kill("SIGKILL");
      expect(code).toBe(101);
      const lines = err.split("\n").filter((l) => l.length > 0);
      expect(lines).toHaveLength(1);
      expect(lines[0]).toMatch(/^failed to build the event loop: .*no Qt platform plugin could be initialized/);
    });
  }
});
