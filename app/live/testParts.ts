// Stand-ins for the live core's services, for the tests of the core and of the view over it.
import { vi } from "vitest";
import { TriggerEngine } from "../engine/triggerEngine";
import type { Binding } from "../engine/types";
import type { HotkeyRegistration } from "../sensing/keys";
import type { StorageBackend } from "../storage/backend";
import type { LiveServices, ModuleMakers } from "./liveServices";

/** A memory of the store's preferences. */
export function memoryPrefs(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (k: string) => values.get(k) ?? null,
    setItem: (k: string, v: string) => void values.set(k, v),
    removeItem: (k: string) => void values.delete(k),
  };
}

/**
 * Stand-ins for every service: each module logs what is done to it into one list, so the order of
 * start-up and teardown can be read off it.
 */
export function standIns(
  options: { insideHost?: boolean; load?: () => Promise<Binding[]>; refused?: string[]; prefs?: Record<string, string>; restarted?: boolean } = {},
) {
  const log: string[] = [];
  const note = (what: string) => () => void log.push(what);
  const listener = {
    suspended: false,
    only: null as ReadonlySet<string> | null,
    start: note("hotkeys.start"),
    stop: note("hotkeys.stop"),
  };
  const ctx = { createGain: () => ({}) };
  /** The meter's reading as the core hears it: `level.onLevel(db)` once the core started the meter. */
  const level = { onLevel: (_db: number) => {} };
  const makers = {
    engine: () => (log.push("make engine"), new TriggerEngine()),
    compositor: () => (log.push("make compositor"), { start: note("compositor.start"), stop: note("compositor.stop"), setLandmarks: vi.fn(), setCounters: vi.fn(), handleRecordingCommand: vi.fn(), showLandmarks: false, recording: false }),
    audio: () => (log.push("make audio"), { ctx, mixTrack: null, resume: vi.fn(async () => undefined), setMicMuted: vi.fn(), setOutputDevice: vi.fn(async () => undefined) }),
    counters: () => (log.push("make counters"), { all: {} }),
    replay: () => (log.push("make replay"), { running: false, pendingWrites: 0, start: note("replay.start"), stop: note("replay.stop"), settled: async () => undefined }),
    companion: () => (log.push("make companion"), { start: note("companion.start"), stop: note("companion.stop"), send: vi.fn() }),
    preview: () => (log.push("make preview"), { start: note("preview.start"), stop: note("preview.stop"), handleMessage: vi.fn() }),
    runner: () => (log.push("make runner"), { run: vi.fn(async () => undefined) }),
    hotkeys: (onKey: (combo: string) => void) => (log.push("make hotkeys"), Object.assign(listener, { onKey })),
    tracker: () => (log.push("make tracker"), { start: vi.fn(async () => void log.push("tracker.start")), stop: note("tracker.stop") }),
    face: () => (log.push("make face"), { started: false, stop: note("face.stop") }),
    levels: () => (
      log.push("make levels"),
      {
        start: (_ctx: unknown, _node: unknown, onLevel: (db: number) => void) => {
          log.push("levels.start");
          level.onLevel = onLevel;
        },
        stop: note("levels.stop"),
      }
    ),
  } as unknown as ModuleMakers;
  const storage = {
    loadBindings: options.load ?? (async () => (log.push("loadBindings"), [])),
    listMedia: vi.fn(async () => (log.push("listMedia"), ["a.png"])),
    saveBindings: vi.fn(async () => undefined),
    uploadMedia: vi.fn(async () => "url"),
    deleteMedia: vi.fn(async () => undefined),
    mediaUrl: (name: string) => `m://${name}`,
    saveRecording: vi.fn(async () => undefined),
  } satisfies StorageBackend;
  const devices = { ondevicechange: null as unknown };
  const pointer = new EventTarget();
  const registrations: string[][] = [];
  const prefs = memoryPrefs(options.prefs);
  const parts: Partial<LiveServices> = {
    makers,
    storage,
    insideHost: options.insideHost ?? false,
    preferences: prefs,
    makeStageCanvas: () => document.createElement("canvas"),
    makeCameraVideo: () => document.createElement("video"),
    startCamera: async (camera) => {
      log.push("camera");
      camera.setStatus("starting camera…");
      camera.setStatus("");
    },
    listDevices: async () => ({ cameras: [], mics: [], speakers: [] }),
    ensureFaceTracking: async () => void log.push("ensureFaceTracking"),
    registerHotkeys: async (bindings): Promise<HotkeyRegistration> => {
      const combos = bindings.filter((b) => b.trigger.kind === "hotkey").map((b) => (b.trigger as { code: string }).code);
      registrations.push(combos);
      log.push("registerHotkeys");
      const refused = combos.filter((c) => (options.refused ?? []).includes(c));
      return { registered: combos.filter((c) => !refused.includes(c)), refused };
    },
    customGestures: { list: () => [], subscribe: () => (log.push("gestures.subscribe"), () => void log.push("gestures.unsubscribe")), remove: vi.fn() },
    pointerTarget: pointer,
    mediaDevices: () => devices as never,
    reload: vi.fn(),
    now: () => Date.now(),
    takeRestartedMark: () => options.restarted ?? false,
  };
  return { log, parts, storage, listener, registrations, prefs, pointer, devices, level };
}
