// What the live core is made of: one maker per module and the browser services it reaches. The page
// uses the real ones; tests hand in stand-ins.
import { TriggerEngine } from "../engine/triggerEngine";
import type { Binding } from "../engine/types";
import { CompanionLink } from "../link/companionLink";
import { PreviewPublisher } from "../link/previewPublisher";
import { listDevices, startCamera, type CameraStepHost, type DeviceLists } from "../sensing/capture";
import {
  deleteCustomGesture,
  listCustomGestures,
  subscribeCustomGestures,
  type CustomGesture,
} from "../sensing/customGestures";
import { FaceTracker } from "../sensing/faceTracker";
import { ensureFaceTracking, type FaceTrackingHost } from "../sensing/faceTracking";
import { GestureTracker } from "../sensing/gestureTracker";
import { KeyListener, registerHotkeys, type HotkeyRegistration } from "../sensing/keys";
import { LevelMeter } from "../sensing/levelMeter";
import { ActionRunner } from "../stage/actionRunner";
import { AudioMixer } from "../stage/audioMixer";
import { StageCompositor } from "../stage/compositor";
import { CounterStore } from "../stage/counters";
import { ReplayBuffer } from "../output/replayBuffer";
import { insideHost, storageBackend, type StorageBackend } from "../storage/backend";
import { hostPage, hostTakes } from "../platform/host";
import { pageStorage, type PreferenceStorage } from "../storage/preferences";

/** One maker per module, called in start-up order. */
export interface ModuleMakers {
  engine(): TriggerEngine;
  compositor(): StageCompositor;
  audio(): AudioMixer;
  counters(): CounterStore;
  replay(): ReplayBuffer;
  companion(): CompanionLink;
  preview(companion: CompanionLink): PreviewPublisher;
  runner(compositor: StageCompositor, audio: AudioMixer, counters: CounterStore, replay: ReplayBuffer, companion: CompanionLink): ActionRunner;
  hotkeys(onKey: (combo: string) => void): KeyListener;
  tracker(): GestureTracker;
  face(): FaceTracker;
  levels(): LevelMeter;
}

/** The browser and the other modules' free functions, as the core reaches them. */
export interface LiveServices {
  makers: ModuleMakers;
  storage: StorageBackend;
  /** The page runs inside the desktop host (keys then come as system-wide shortcuts). */
  insideHost: boolean;
  preferences: PreferenceStorage | null;
  makeStageCanvas(): HTMLCanvasElement;
  makeCameraVideo(): HTMLVideoElement;
  startCamera(camera: CameraStepHost): Promise<void>;
  listDevices(): Promise<DeviceLists>;
  ensureFaceTracking(tracking: FaceTrackingHost): Promise<void>;
  registerHotkeys(bindings: readonly Binding[], engine: () => { keyDown(code: string): void } | null | undefined): Promise<HotkeyRegistration>;
  customGestures: {
    list(): CustomGesture[];
    subscribe(listener: () => void): () => void;
    remove(id: string): void;
  };
  /** Where a pointer press is heard anywhere in the window. */
  pointerTarget: Pick<EventTarget, "addEventListener" | "removeEventListener">;
  /** The platform's media devices, for the device-change notification; none without a secure context. */
  mediaDevices(): { ondevicechange: ((this: MediaDevices, ev: Event) => unknown) | null } | undefined;
  reload(): void;
  now(): number;
  /** Whether the host loaded this page again after its process died; reading it takes the mark away. */
  takeRestartedMark(): boolean;
  /**
   * Where the recordings were put that an earlier run or a page that died left unfinished (finished as far
   * as they went); none outside the host.
   */
  recoveredTakes?(): Promise<string[]>;
  /**
   * Where the page tells the host what it is doing, and reads what it was doing before the host brought it
   * back after its process died; none outside the host.
   */
  pageState?: { set(state: Record<string, unknown>): Promise<unknown>; revived(): Promise<unknown> };
}

export const browserMakers: ModuleMakers = {
  engine: () => new TriggerEngine(),
  compositor: () => new StageCompositor(),
  audio: () => new AudioMixer(),
  counters: () => new CounterStore(),
  replay: () => new ReplayBuffer(),
  companion: () => new CompanionLink(),
  preview: (companion) => new PreviewPublisher(companion),
  runner: (compositor, audio, counters, replay, companion) => new ActionRunner(compositor, audio, counters, replay, companion),
  hotkeys: (onKey) => new KeyListener(onKey),
  tracker: () => new GestureTracker(),
  face: () => new FaceTracker(),
  levels: () => new LevelMeter(),
};

function makeCameraVideo(): HTMLVideoElement {
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  video.autoplay = true;
  video.style.display = "none";
  return video;
}

function makeStageCanvas(): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = 1280;
  canvas.height = 720;
  return canvas;
}

/** The query item the host marks a page with when it loads it again after the page's process died. */
export const RestartedQuery = "restarted";

function takeRestartedMark(): boolean {
  if (typeof window === "undefined") return false;
  const url = new URL(window.location.href);
  if (!url.searchParams.has(RestartedQuery)) return false;
  // Off the address, so a reload by the user does not report it again.
  url.searchParams.delete(RestartedQuery);
  window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
  return true;
}

export function browserServices(): LiveServices {
  return {
    makers: browserMakers,
    storage: storageBackend,
    insideHost,
    preferences: pageStorage(),
    makeStageCanvas,
    makeCameraVideo,
    startCamera,
    listDevices: () => listDevices(),
    ensureFaceTracking,
    registerHotkeys: (bindings, engine) => registerHotkeys(bindings, engine),
    customGestures: { list: listCustomGestures, subscribe: subscribeCustomGestures, remove: deleteCustomGesture },
    pointerTarget: window,
    mediaDevices: () => (typeof navigator === "undefined" ? undefined : navigator.mediaDevices),
    reload: () => window.location.reload(),
    now: () => performance.now(),
    takeRestartedMark,
    recoveredTakes: insideHost ? () => hostTakes.recovered() : undefined,
    pageState: insideHost ? { set: (state) => hostPage.setState(state), revived: () => hostPage.revivedState() } : undefined,
  };
}
