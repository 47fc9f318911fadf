import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Binding } from "../engine/types";
import type { HotkeyRegistration } from "../sensing/keys";
import {
  FocusOnlyHotkeysText,
  GestureModelSteps,
  GesturesReadyText,
  InfoShownMs,
  LiveCore,
  NoShortcutServiceText,
  PageRestartedRecordingText,
  PageRestartedText,
  loadFailedText,
  type AskConfirm,
} from "./liveCore";
import type { CameraStepHost } from "../sensing/capture";
import type { LiveServices } from "./liveServices";
import { standIns } from "./testParts";

const key = (id: string, extra: Partial<Binding> = {}): Binding => ({
  id,
  name: `Key ${id}`,
  enabled: true,
  trigger: { kind: "hotkey", code: "F8" },
  actions: [],
  cooldownMs: 0,
  page: 0,
  slot: 0,
  ...extra,
});

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

let cores: LiveCore[] = [];
function makeCore(parts: Partial<LiveServices>, ask: AskConfirm = (_q, action) => action()) {
  const core = new LiveCore(ask, parts);
  cores.push(core);
  return core;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  cores = [];
});
afterEach(() => {
  for (const core of cores) core.stop();
  vi.useRealTimers();
});

describe("start-up", () => {
  it("makes the modules, wires them and runs the sequence in order", async () => {
    const s = standIns();
    const core = makeCore(s.parts);
    const statuses: string[] = [];
    core.subscribe(() => {
      const text = core.snapshot().statusText;
      if (statuses.at(-1) !== text) statuses.push(text);
    });
    expect(core.snapshot().statusText).toBe("starting camera…");
    core.start();
    await settle();
    expect(s.log).toEqual([
      "gestures.subscribe",
      ...["engine", "compositor", "audio", "counters", "replay", "companion", "preview", "runner", "hotkeys", "tracker", "face", "levels"].map((m) => `make ${m}`),
      "companion.start",
      "loadBindings",
      "listMedia",
      "ensureFaceTracking",
      "registerHotkeys",
      "hotkeys.start",
      "compositor.start",
      "preview.start",
      "replay.start",
      "levels.start",
      "camera",
      "tracker.start",
    ]);
    expect(statuses).toEqual(["starting camera…", "", "loading gesture model…", GesturesReadyText]);
    expect(core.snapshot().statusTone).toBe("info");
    vi.advanceTimersByTime(InfoShownMs);
    expect(core.snapshot().statusText).toBe("");
    expect(core.snapshot().media).toEqual(["a.png"]);
    expect(s.devices.ondevicechange).toBeTypeOf("function");
  });

  it("names each step of the gesture model's loading as work under way, then says once that gestures are ready", async () => {
    const s = standIns();
    let finish: () => void = () => undefined;
    const tracker = { start: vi.fn(), stop: vi.fn() };
    tracker.start.mockImplementation((_video, _onResult, onStep: (step: "reading" | "building") => void) => {
      onStep("reading");
      onStep("building");
      return new Promise<void>((done) => (finish = done));
    });
    s.parts.makers = { ...s.parts.makers!, tracker: () => tracker as never };
    const core = makeCore(s.parts);
    const seen: string[] = [];
    core.subscribe(() => seen.push(`${core.snapshot().statusTone}: ${core.snapshot().statusText}`));
    core.start();
    await settle();
    expect(seen.slice(-3)).toEqual(["progress: loading gesture model…", `progress: ${GestureModelSteps.reading}`, `progress: ${GestureModelSteps.building}`]);
    // A long step counts its seconds.
    vi.advanceTimersByTime(2000);
    expect(core.snapshot().statusText).toBe(`${GestureModelSteps.building} · 2 s`);
    finish();
    await settle();
    expect(seen.slice(-1)).toEqual([`info: ${GesturesReadyText}`]);
    // A later text replaces the news at once; the news' own timer then leaves that text alone.
    core.addMediaFile({ name: "x.png" } as File);
    s.storage.uploadMedia.mockRejectedValueOnce(new Error("disk full"));
    core.addMediaFile({ name: "y.png" } as File);
    await settle();
    vi.advanceTimersByTime(InfoShownMs);
    expect(core.snapshot()).toMatchObject({ statusText: "y.png could not be added: disk full", statusTone: "warn" });
  });

  const boom = () => {
    throw new Error("boom");
  };
  it.each([
    ["face tracking", (s: ReturnType<typeof standIns>) => void (s.parts.ensureFaceTracking = boom)],
    ["hotkey registration", (s: ReturnType<typeof standIns>) => void (s.parts.registerHotkeys = boom)],
    [
      "handing the deck to the engine",
      (s: ReturnType<typeof standIns>) => {
        const make = s.parts.makers!.engine;
        s.parts.makers = { ...s.parts.makers!, engine: () => Object.defineProperty(make(), "bindings", { get: () => [], set: boom }) };
      },
    ],
    [
      "the stage",
      (s: ReturnType<typeof standIns>) => {
        const make = s.parts.makers!.compositor;
        s.parts.makers = { ...s.parts.makers!, compositor: () => Object.assign(make(), { start: boom }) };
      },
    ],
    ["the camera", (s: ReturnType<typeof standIns>) => void (s.parts.startCamera = () => Promise.reject(new Error("boom")))],
  ])("a step that throws (%s) stops none of the later ones", async (_what, breakIt) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const s = standIns({ load: async () => [key("a", { slot: undefined })] });
    breakIt(s);
    const core = makeCore(s.parts);
    core.start();
    await settle();
    expect(s.log).toContain("tracker.start");
    expect(s.log).toContain("levels.start");
    expect(core.snapshot().statusText).toBe(GesturesReadyText);
    expect(error.mock.calls.some((c) => String(c[0]).startsWith("[zentu] start-up step failed"))).toBe(true);
  });

  it("leaves the replay buffer off when stored so, and raises the page count to the loaded keys without storing it", async () => {
    const s = standIns({ prefs: { "zentu.replayEnabled": "0", "zentu.deck.pages": "1" }, load: async () => [key("a", { page: 3 })] });
    const core = makeCore(s.parts);
    core.start();
    await settle();
    expect(s.log).not.toContain("replay.start");
    expect(core.snapshot().pageCount).toBe(4);
    expect(s.prefs.values.get("zentu.deck.pages")).toBe("1");
    expect(s.storage.saveBindings).not.toHaveBeenCalled();
  });

  it("after a failed load keeps everything empty, registers nothing, goes on and keeps the failure on the line", async () => {
    const s = standIns({ load: () => Promise.reject(new Error("unreachable")) });
    const core = makeCore(s.parts);
    core.start();
    await settle();
    expect(s.log).not.toContain("registerHotkeys");
    expect(s.log).not.toContain("ensureFaceTracking");
    expect(s.log).toContain("tracker.start");
    vi.advanceTimersByTime(InfoShownMs);
    expect(core.snapshot()).toMatchObject({ bindings: [], media: [], statusText: loadFailedText(false) });
  });

  it("after the host brought the page back, says so once the start-up texts are done, and only once", async () => {
    const s = standIns({ restarted: true });
    const core = makeCore(s.parts);
    const statuses: string[] = [];
    core.subscribe(() => {
      const text = core.snapshot().statusText;
      if (statuses.at(-1) !== text) statuses.push(text);
    });
    core.start();
    await settle();
    expect(statuses).toEqual(["starting camera…", "", "loading gesture model…", PageRestartedText]);
    core.retryCamera();
    await settle();
    expect(core.snapshot().statusText).toBe("");
  });

  it("a page the host brought back goes on where the last one was, and says so in one line with the recovered take", async () => {
    const cases = [
      {
        what: "recording in the live view, the replay buffer on",
        before: { view: "live", recording: true, replay: true },
        view: "live",
        replayStarts: 1,
        recordingStarts: 1,
        text: `${PageRestartedRecordingText} · Recovered an interrupted recording: /v/zentu-a.webm`,
      },
      {
        what: "in the edit view, nothing running",
        before: { view: "edit", recording: false, replay: false },
        view: "edit",
        replayStarts: 0,
        recordingStarts: 0,
        text: `${PageRestartedText} · Recovered an interrupted recording: /v/zentu-a.webm`,
      },
      {
        what: "recording, but the stage does not start",
        before: { view: "live", recording: true, replay: false },
        view: "live",
        replayStarts: 0,
        recordingStarts: 1,
        stageDown: true,
        text: `${PageRestartedText} · Recording could not be started again: the stage is not running · Recovered an interrupted recording: /v/zentu-a.webm`,
      },
      { what: "nothing kept (the user's Restart)", before: null, view: null, replayStarts: 0, recordingStarts: 0, text: `${PageRestartedText} · Recovered an interrupted recording: /v/zentu-a.webm` },
      { what: "a kept state that is not one", before: { view: "stage", recording: "yes" }, view: null, replayStarts: 0, recordingStarts: 0, text: `${PageRestartedText} · Recovered an interrupted recording: /v/zentu-a.webm` },
    ];
    for (const c of cases) {
      const s = standIns({ restarted: true, insideHost: true, prefs: { "zentu.replayEnabled": "0" } });
      const revived = vi.fn(async () => c.before);
      const set = vi.fn(async (_state: Record<string, unknown>) => null);
      const core = makeCore({ ...s.parts, pageState: { set, revived }, recoveredTakes: async () => ["/v/zentu-a.webm"] });
      core.start();
      const compositor = core.modules!.compositor as unknown as { recording: boolean; onRecordingState(on: boolean): void; handleRecordingCommand: ReturnType<typeof vi.fn> };
      compositor.handleRecordingCommand.mockImplementation((command: string) => {
        if (command !== "start" || ("stageDown" in c && c.stageDown)) return;
        compositor.recording = true;
        compositor.onRecordingState(true);
      });
      await settle();
      await vi.advanceTimersByTimeAsync(0);
      expect(core.snapshot().revivedView, c.what).toBe(c.view);
      expect(s.log.filter((l) => l === "replay.start").length, c.what).toBe(c.replayStarts);
      expect(compositor.handleRecordingCommand.mock.calls.filter(([command]) => command === "start").length, c.what).toBe(c.recordingStarts);
      expect(core.snapshot().recording, c.what).toBe(c.recordingStarts === 1 && !("stageDown" in c && c.stageDown));
      expect(core.snapshot().statusText, c.what).toBe(c.text);
      expect(revived, c.what).toHaveBeenCalledTimes(1);
      core.stop();
    }
  });

  it("tells the host what the page is doing whenever that changes, and asks nothing of a page started anew", async () => {
    const s = standIns({ insideHost: true });
    const revived = vi.fn(async () => ({ view: "live", recording: true, replay: true }));
    const set = vi.fn(async (_state: Record<string, unknown>) => null);
    const core = makeCore({ ...s.parts, pageState: { set, revived } });
    core.start();
    await settle();
    core.viewShown("live");
    core.viewShown("live");
    core.setReplayEnabled(false);
    core.modules!.compositor.onRecordingState(true);
    core.modules!.compositor.onRecordingState(false);
    expect(set.mock.calls.map(([state]) => state)).toEqual([
      { view: "edit", recording: false, replay: true },
      { view: "live", recording: false, replay: true },
      { view: "live", recording: false, replay: false },
      { view: "live", recording: true, replay: false },
      { view: "live", recording: false, replay: false },
    ]);
    expect(revived).not.toHaveBeenCalled();
    expect(core.snapshot().revivedView).toBeNull();
    core.stop();
    core.viewShown("edit");
    expect(set).toHaveBeenCalledTimes(5);
  });

  it("saves a placed deck once when a key had no slot, after the engine and the screens hold it", async () => {
    const s = standIns({ load: async () => [key("a", { slot: undefined })] });
    const core = makeCore(s.parts);
    const heldAtSave: unknown[] = [];
    s.storage.saveBindings.mockImplementation((async (list: Binding[]) => {
      heldAtSave.push(list, core.modules?.engine.bindings, core.snapshot().bindings);
    }) as () => Promise<undefined>);
    core.start();
    await settle();
    expect(s.storage.saveBindings).toHaveBeenCalledTimes(1);
    const [saved, engine, shown] = heldAtSave as Binding[][];
    expect(saved.map((k) => k.slot)).toEqual([0]);
    expect(engine).toBe(saved);
    expect(shown).toBe(saved);
  });
});

describe("teardown", () => {
  it("stops every module in order and leaves no timer running", async () => {
    const s = standIns();
    const core = makeCore(s.parts);
    core.start();
    await settle();
    s.log.length = 0;
    core.stop();
    // The compositor first: a recording it ends still hands its file on (see below).
    expect(s.log).toEqual([
      "gestures.unsubscribe",
      "compositor.stop",
      "tracker.stop",
      "face.stop",
      "replay.stop",
      "preview.stop",
      "companion.stop",
      "levels.stop",
      "hotkeys.stop",
    ]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a recording ended by the teardown is still saved, and the saver stops only after it", async () => {
    const s = standIns();
    const core = makeCore(s.parts);
    core.start();
    await settle();
    const compositor = core.modules!.compositor as unknown as { recording: boolean; onRecordingComplete(b: Blob, n: string): void };
    compositor.recording = true;
    core.stop();
    await vi.advanceTimersByTimeAsync(1000);
    compositor.recording = false;
    compositor.onRecordingComplete(new Blob(["x"]), "zentu-1.webm");
    await vi.advanceTimersByTimeAsync(200);
    expect(s.storage.saveRecording).toHaveBeenCalledWith(expect.any(Blob), "zentu-1.webm", expect.any(Function));
    compositor.onRecordingComplete(new Blob(["y"]), "zentu-2.webm");
    expect(s.storage.saveRecording).toHaveBeenCalledTimes(1);
  });

  it("stopped while the deck loads, runs no later step", async () => {
    let loaded: (list: Binding[]) => void = () => undefined;
    const s = standIns({ load: () => new Promise((done) => (loaded = done)) });
    const core = makeCore(s.parts);
    core.start();
    core.stop();
    loaded([]);
    await settle();
    expect(s.log).not.toContain("compositor.start");
    expect(s.log).not.toContain("camera");
  });
});

describe("fires and the deck poll", () => {
  it("a manual fire runs, flashes and logs; the sixth fire drops the oldest row", async () => {
    const s = standIns();
    const core = makeCore(s.parts);
    core.start();
    await settle();
    for (let i = 0; i < 6; i++) core.manualFire(key("a"));
    const { triggerLog, firedTicks } = core.snapshot();
    expect(triggerLog.map((r) => r.key)).toEqual([6, 5, 4, 3, 2]);
    expect(firedTicks.get("a")).toBe(6);
  });

  it("the poll changes nothing while no key cools down", async () => {
    const s = standIns();
    const core = makeCore(s.parts);
    core.start();
    await settle();
    const before = core.snapshot();
    const heard = vi.fn();
    core.subscribe(heard);
    vi.advanceTimersByTime(1200);
    expect(heard).not.toHaveBeenCalled();
    expect(core.snapshot()).toBe(before);
  });
});

describe("hotkeys inside the host", () => {
  const keys = [key("a"), key("b", { trigger: { kind: "hotkey", code: "F9" }, slot: 1 }), key("c", { trigger: { kind: "hotkey", code: "ArrowUp" }, slot: 2 })];
  it.each([
    ["every key held system-wide", { registered: ["F8", "F9"], refused: [] }, null, ""],
    ["a key the desktop refused", { registered: ["F8"], refused: ["F9"] }, ["F9"], FocusOnlyHotkeysText],
    ["the shortcut service unavailable", { registered: [], refused: [], unavailable: true }, ["F8", "F9"], NoShortcutServiceText],
  ])("with %s", async (_what, answer: HotkeyRegistration, only, text) => {
    const s = standIns({ insideHost: true, load: async () => keys });
    s.parts.registerHotkeys = async () => answer;
    const core = makeCore(s.parts);
    core.start();
    await settle();
    vi.advanceTimersByTime(InfoShownMs);
    // A combination without an accelerator name (ArrowUp) is never heard inside the host.
    expect(s.log.includes("hotkeys.start")).toBe(only !== null);
    expect(s.listener.only === null ? null : [...s.listener.only]).toEqual(only ?? []);
    expect(core.snapshot().statusText).toBe(text);
  });

  it("says it once, and the line falls back to it whenever it would go empty", async () => {
    const s = standIns({ insideHost: true, refused: ["F8"], load: async () => [key("a")] });
    const core = makeCore(s.parts);
    core.start();
    await settle();
    core.retryCamera();
    await settle();
    // An empty line falls back to the notice; a text set after it wins.
    expect(core.snapshot().statusText).toBe(FocusOnlyHotkeysText);
    const statuses: string[] = [];
    core.subscribe(() => statuses.push(core.snapshot().statusText));
    core.commitKeys([key("a"), key("c", { slot: 2 })]);
    await settle();
    expect(statuses.length).toBeGreaterThan(0);
    expect(statuses.every((t) => t === FocusOnlyHotkeysText)).toBe(true);
    core.retryCamera();
    core.commitKeys([key("a")]);
    await settle();
    expect(core.snapshot().statusText).toBe(FocusOnlyHotkeysText);
  });

  it("uses only the newest registration's answer", async () => {
    const s = standIns({ insideHost: true });
    const answers: ((r: HotkeyRegistration) => void)[] = [];
    s.parts.registerHotkeys = () => new Promise((done) => answers.push(done));
    const core = makeCore(s.parts);
    core.start();
    await settle();
    core.commitKeys([key("a")]);
    core.commitKeys([key("b")]);
    answers[answers.length - 1]({ registered: ["F8"], refused: [] });
    answers[answers.length - 2]({ registered: [], refused: ["F8"] });
    await settle();
    expect(s.log).not.toContain("hotkeys.start");
  });
});

describe("operations", () => {
  it("asks before deleting a media file, then refreshes the list; a failed step says why and keeps the list", async () => {
    const s = standIns();
    const asked: unknown[] = [];
    const core = makeCore(s.parts, (question, action) => {
      asked.push(question);
      action();
    });
    core.start();
    await settle();
    core.removeMediaFile("a.png");
    await settle();
    expect(asked).toEqual([{ kind: "media", name: "a.png", count: 0 }]);
    expect(s.storage.deleteMedia).toHaveBeenCalledWith("a.png");
    s.storage.uploadMedia.mockRejectedValueOnce(new Error("disk full"));
    core.addMediaFile({ name: "b.png" } as File);
    await settle();
    expect(core.snapshot().statusText).toBe("b.png could not be added: disk full");
    expect(core.snapshot().media).toEqual(["a.png"]);
  });

  it("keeps a chosen device's name beside its id, takes new ids without a restart, and names a missing device until it is back", async () => {
    const s = standIns({ prefs: { "zentu.devices": '{"micId":"old"}' } });
    const runs: CameraStepHost[] = [];
    const mics = [{ kind: "audioinput", deviceId: "usb", label: "USB Mic", groupId: "g" } as MediaDeviceInfo];
    s.parts.startCamera = async (host) => {
      runs.push(host);
      host.setDevices({ cameras: [], mics, speakers: [] });
    };
    const core = makeCore(s.parts);
    core.start();
    await settle();
    const stored = () => JSON.parse(s.prefs.values.get("zentu.devices") ?? "{}");
    // An old stored choice is read as before.
    expect(runs[0].devicePrefs()).toEqual({ micId: "old" });

    await core.setDevicePrefs({ micId: "usb" });
    expect(stored()).toEqual({ micId: "usb", micLabel: "USB Mic" });
    expect(runs).toHaveLength(2);

    runs[1].rememberDevicePrefs!({ micId: "usb-2", micLabel: "USB Mic" });
    expect(runs).toHaveLength(2);
    expect(core.snapshot().devicePrefs).toEqual({ micId: "usb-2", micLabel: "USB Mic" });
    expect(stored()).toEqual({ micId: "usb-2", micLabel: "USB Mic" });
    expect(runs[1].devicePrefs()).toEqual({ micId: "usb-2", micLabel: "USB Mic" });

    const missing = 'the chosen microphone "USB Mic" is not connected: the system default is used';
    runs[1].setDeviceNotice!(missing);
    expect(core.snapshot()).toMatchObject({ statusText: missing, statusTone: "warn" });
    runs[1].setStatus("starting camera…");
    runs[1].setStatus("");
    expect(core.snapshot().statusText).toBe(missing);
    runs[1].setDeviceNotice!("");
    expect(core.snapshot().statusText).toBe("");
  });

  it("a commit before the deck is read saves nothing; after it, the whole list", async () => {
    let loaded: (list: Binding[]) => void = () => undefined;
    const s = standIns({ load: () => new Promise((done) => (loaded = done)) });
    const core = makeCore(s.parts);
    core.start();
    core.commitKeys([key("early")]);
    loaded([]);
    await settle();
    core.commitKeys([key("late")]);
    expect(s.storage.saveBindings.mock.calls).toEqual([[[key("late")]]]);
  });

  it("adding a page shows it and stores the count; toggles change module and snapshot together", async () => {
    const s = standIns();
    const core = makeCore(s.parts);
    core.start();
    await settle();
    core.deck.addPage();
    expect(core.snapshot()).toMatchObject({ pageCount: 2, currentPage: 1 });
    expect(s.prefs.values.get("zentu.deck.pages")).toBe("2");
    core.toggleArmed();
    expect(core.snapshot().armed).toBe(false);
    expect(core.modules!.engine.armed).toBe(false);
  });

  it("a replay buffer that fails shows off and says why, without storing the switch; recording problems reach the status line", async () => {
    const s = standIns();
    const core = makeCore(s.parts);
    core.start();
    await settle();
    expect(core.snapshot().replayEnabled).toBe(true);
    const replay = core.modules!.replay as unknown as { onFailure(text: string, stopped: boolean): void };
    replay.onFailure("Replay clip x.webm could not be written: broken", false);
    expect([core.snapshot().replayEnabled, core.snapshot().statusText]).toEqual([true, "Replay clip x.webm could not be written: broken"]);
    replay.onFailure("Replay buffer stopped: the encoder broke", true);
    expect([core.snapshot().replayEnabled, core.snapshot().statusText]).toEqual([false, "Replay buffer stopped: the encoder broke"]);
    expect(s.prefs.values.get("zentu.replayEnabled")).toBeUndefined();
    const compositor = core.modules!.compositor as unknown as { onRecordingProblem(text: string, gone?: boolean): void };
    compositor.onRecordingProblem("Recording without sound: the sound is not running");
    expect(core.snapshot().statusText).toBe("Recording without sound: the sound is not running");
    // A problem that no longer holds leaves the line, but only while the line still shows it.
    compositor.onRecordingProblem("Recording without sound: the sound is not running", true);
    expect(core.snapshot().statusText).toBe("");
    compositor.onRecordingProblem("Recording without sound: the sound is not running");
    replay.onFailure("Replay clip y.webm could not be written: broken", false);
    compositor.onRecordingProblem("Recording without sound: the sound is not running", true);
    expect(core.snapshot().statusText).toBe("Replay clip y.webm could not be written: broken");
  });

  it("before the host closes its window: a running recording is stopped, and the window waits while it is written and saved", async () => {
    const s = standIns({ insideHost: true });
    const core = makeCore(s.parts);
    core.start();
    await settle();
    const hook = (globalThis as { zentuBeforeClose?: () => boolean }).zentuBeforeClose!;
    expect(hook).toBe(core.beforeClose);
    const compositor = core.modules!.compositor as unknown as {
      recording: boolean;
      handleRecordingCommand: ReturnType<typeof vi.fn>;
      onRecordingComplete(b: Blob, n: string): void;
    };
    expect(hook()).toBe(false);
    expect(compositor.handleRecordingCommand).not.toHaveBeenCalled();
    compositor.recording = true;
    expect(hook()).toBe(true);
    expect(compositor.handleRecordingCommand).toHaveBeenCalledWith("stop");
    // Written and handed to the save dialog: still waiting until the save has ended.
    let saved: () => void = () => undefined;
    s.storage.saveRecording.mockImplementationOnce(() => new Promise<undefined>((done) => (saved = () => done(undefined))));
    compositor.recording = false;
    compositor.onRecordingComplete(new Blob(["x"]), "zentu-1.webm");
    expect(hook()).toBe(true);
    saved();
    await settle();
    expect(hook()).toBe(false);
    core.stop();
    expect((globalThis as { zentuBeforeClose?: unknown }).zentuBeforeClose).toBeUndefined();
  });

  it("a recording that cannot be saved says so by name", async () => {
    const s = standIns();
    const core = makeCore(s.parts);
    core.start();
    await settle();
    s.storage.saveRecording.mockRejectedValueOnce(new Error("no room"));
    core.modules!.compositor.onRecordingComplete(new Blob(["x"]), "zentu-1.webm");
    await settle();
    expect(core.snapshot().statusText).toBe("Could not save zentu-1.webm: no room");
  });
});
