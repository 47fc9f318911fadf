import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Action, OverlayAction } from "../engine/types";
import {
  ActionRunner,
  type RunnerAudio,
  type RunnerCompositor,
  type RunnerCounters,
  type RunnerLink,
  type RunnerReplay,
} from "./actionRunner";
import { MediaLoader, type MediaHandle } from "./mediaLoader";
import type { StageCompositor } from "./compositor";
import type { AudioMixer } from "./audioMixer";
import type { CounterStore } from "./counters";
import type { ReplayBuffer } from "../output/replayBuffer";
import type { CompanionLink } from "../link/companionLink";

vi.mock("./mediaLoader", () => ({ MediaLoader: vi.fn() }));
const loadMedia = vi.mocked(MediaLoader);

const overlay = (extra: Partial<Action> = {}): Action =>
  ({ type: "overlay", url: "/media/a.png", durationMs: 3000, position: "center", widthFrac: 0.35, ...extra }) as Action;
const text = (extra: Partial<Action> = {}): Action =>
  ({ type: "text", text: "Nice one!", fontSize: 48, color: "#ffffff", position: "top-left", durationMs: 3000, ...extra }) as Action;
const sound = (extra: Partial<Action> = {}): Action => ({ type: "sound", url: "/media/boom.mp3", volume: 0.5, ...extra }) as Action;
const effect = (extra: Partial<Action> = {}): Action =>
  ({ type: "effect", effect: "flash", color: "#ffffff", intensity: 0.8, durationMs: 600, ...extra }) as Action;

describe("ActionRunner", () => {
  // One log of everything the runner does, in order, with the fake clock's time.
  let log: string[];
  let sent: { type: string; action: Action }[];
  let runner: ActionRunner;
  let replaySaves: boolean;
  const mixTrack = { kind: "audio" } as MediaStreamTrack;
  const image = { kind: "image" } as MediaHandle;
  const at = (what: string) => log.push(`${Date.now()} ${what}`);

  const modules = () => ({
    compositor: {
      addOverlay: vi.fn((a: Action, media: MediaHandle) => at(`overlay ${"url" in a ? a.url : ""} ${media.kind}`)),
      addText: vi.fn((a: Action) => at(`text ${"text" in a ? a.text : ""}`)),
      addEffect: vi.fn(() => at("effect")),
      handleRecordingCommand: vi.fn((command: string, _track?: MediaStreamTrack | null) => at(`recording ${command}`)),
    },
    audio: {
      playSfx: vi.fn(async (url: string, volume: number) => {
        at(`sound ${url} ${volume}`);
      }),
      setMicMuted: vi.fn((command: string) => at(`mic ${command}`)),
      mixTrack,
    },
    counters: { apply: vi.fn((name: string, op: string) => at(`counter ${name} ${op}`)) },
    replay: { save: vi.fn(() => replaySaves) },
    link: {
      mirrorAction: vi.fn((action: Action) => {
        sent.push({ type: "action", action });
        at(`send ${action.type}`);
      }),
    },
  });
  let m: ReturnType<typeof modules>;

  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
    log = [];
    sent = [];
    replaySaves = true;
    loadMedia.mockReset();
    loadMedia.mockImplementation(async () => image);
    m = modules();
    runner = new ActionRunner(m.compositor, m.audio, m.counters, m.replay, m.link as never);
  });
  afterEach(() => vi.useRealTimers());

  it("holds its five modules in order", () => {
    expect(Object.keys(runner)).toEqual(["compositor", "audio", "counters", "replay", "companion"]);
  });

  it("runs and sends nothing for a key whose actions are all disabled", async () => {
    await runner.run([overlay({ disabled: true }), text({ disabled: true }), { type: "counter", counter: "x", op: "increment", showOnScreen: true, disabled: true }]);
    await vi.runAllTimersAsync();
    expect(log).toEqual([]);
    expect(loadMedia).not.toHaveBeenCalled();
  });

  it.each([["missing", undefined], ["0", 0], ["negative", -250]])("a delay that is %s means at once", (_what, delayMs) => {
    void runner.run([text({ delayMs })]);
    expect(log).toEqual(["0 send text", "0 text Nice one!"]);
  });

  it("sends overlay at once and text 500 ms later, each before it takes effect, the record whole", async () => {
    const o = overlay({ url: "zentu-media://localhost/" + encodeURIComponent("/home/me/assets/My clip.png") }) as OverlayAction;
    const t = text({ delayMs: 500 });
    const done = runner.run([o, t]);
    await vi.advanceTimersByTimeAsync(499);
    expect(log).toEqual(["0 send overlay", `0 overlay ${o.url} image`]);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(log.slice(2)).toEqual(["500 send text", "500 text Nice one!"]);
    expect(sent).toEqual([
      // The record goes out whole; the link rewrites the address for the server.
      { type: "action", action: o },
      { type: "action", action: t },
    ]);
    expect(loadMedia).toHaveBeenCalledWith(o.url); // the local overlay loads the page's own address
  });

  it("counts each delay from the fire; equal delays take effect in list order", async () => {
    const done = runner.run([
      text({ text: "late", delayMs: 300 }),
      effect(),
      sound({ delayMs: 300 }),
      overlay({ delayMs: 100 }),
      text({ text: "also late", delayMs: 300 }),
    ]);
    await vi.runAllTimersAsync();
    await done;
    expect(log).toEqual([
      "0 send effect",
      "0 effect",
      "100 send overlay",
      "100 overlay /media/a.png image",
      "300 send text",
      "300 text late",
      "300 send sound",
      "300 sound /media/boom.mp3 0.5",
      "300 send text",
      "300 text also late",
    ]);
  });

  it("a text listed after an overlay may show first: the overlay waits for its medium", async () => {
    let finish!: (h: MediaHandle) => void;
    loadMedia.mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    const done = runner.run([overlay(), text()]);
    expect(log).toEqual(["0 send overlay", "0 send text", "0 text Nice one!"]);
    finish(image);
    await done;
    expect(log.at(-1)).toBe("0 overlay /media/a.png image");
  });

  it("a key fired twice within a long delay runs its delayed actions twice", async () => {
    const actions = [text({ delayMs: 5000 }), { type: "counter", counter: "deaths", op: "increment", showOnScreen: true, delayMs: 5000 } as Action];
    void runner.run(actions);
    await vi.advanceTimersByTimeAsync(1000);
    void runner.run(actions);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(log).toEqual([
      "5000 send text",
      "5000 text Nice one!",
      "5000 counter deaths increment",
      "6000 send text",
      "6000 text Nice one!",
      "6000 counter deaths increment",
    ]);
  });

  it("a failing overlay is logged while the key's sound still plays; the server got both", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("failed to load image: /media/missing.png");
    loadMedia.mockRejectedValue(failure);
    const o = overlay({ url: "/media/missing.png" });
    await runner.run([o, sound()]);
    expect(log).toEqual(["0 send overlay", "0 send sound", "0 sound /media/boom.mp3 0.5"]);
    expect(m.compositor.addOverlay).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith("[zentu] action failed", o, failure);
  });

  it("logs any failing action, asynchronous or not, and never rejects", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    m.counters.apply.mockImplementation(() => {
      throw new Error("quota");
    });
    m.audio.playSfx.mockRejectedValue(new Error("decode failed"));
    m.compositor.handleRecordingCommand.mockImplementation(() => {
      throw new Error("no recorder");
    });
    await expect(
      runner.run([
        { type: "counter", counter: "x", op: "increment", showOnScreen: true },
        sound(),
        { type: "recording", command: "start" },
        text(),
        null as unknown as Action,
      ]),
    ).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledTimes(4);
    expect(error.mock.calls.every((c) => c[0] === "[zentu] action failed")).toBe(true);
    expect(error.mock.calls.map((c) => (c[2] as Error).message).sort()).toEqual(
      ["decode failed", "no recorder", "quota", expect.stringContaining("null")].sort(),
    );
    expect(m.compositor.addText).toHaveBeenCalled();
    await expect(runner.run(undefined as unknown as Action[])).resolves.toBeUndefined();
  });

  it("warns when the replay buffer has nothing, and saves quietly when it has", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    replaySaves = false;
    await runner.run([{ type: "replay" }]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith("[zentu] replay save requested but the buffer is not running");
    replaySaves = true;
    await runner.run([{ type: "replay" }]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(m.replay.save).toHaveBeenCalledTimes(2);
    expect(sent).toEqual([]);
  });

  it("gives each remaining type to its module, sending none of them to the server", async () => {
    const speak = vi.spyOn(runner, "speakText").mockImplementation(() => {});
    await runner.run([
      { type: "counter", counter: "deaths", op: "decrement", showOnScreen: false },
      { type: "tts", text: "Hello chat!", rate: 3, volume: 0.4 },
      { type: "mic", command: "mute" },
      { type: "recording", command: "toggle" },
      { type: "confetti", command: "stop" } as unknown as Action,
    ]);
    expect(speak).toHaveBeenCalledWith("Hello chat!", 3, 0.4);
    expect(log).toEqual(["0 counter deaths decrement", "0 mic mute", "0 recording toggle", "0 recording stop"]);
    expect(m.compositor.handleRecordingCommand.mock.calls.map((c) => c[1])).toEqual([mixTrack, mixTrack]);
    expect(sent).toEqual([]);
  });
});

// The real modules must fit the runner's shapes (checked by the type checker; nothing runs).
type Fits<T, U extends T> = U;
export type RealModulesFit = [
  Fits<RunnerCompositor, StageCompositor>,
  Fits<RunnerAudio, AudioMixer>,
  Fits<RunnerCounters, CounterStore>,
  Fits<RunnerReplay, ReplayBuffer>,
  Fits<RunnerLink, CompanionLink>,
];
