// The page's live core: creates every module once, is the one place their callbacks are connected, runs
// start-up in order, holds the state the screens show and carries the operations behind them. The screens
// subscribe to its snapshot and call its operations; nothing here knows how they draw.
import { customGestureName } from "../engine/catalog";
import { messageOf } from "../engine/errors";
import { DeckModel, type ConfirmQuestion, type DeckState } from "../engine/deckModel";
import { assignSlots, raisePageCount } from "../engine/places";
import type { TriggerEngine } from "../engine/triggerEngine";
import type { Binding, DevicePrefs } from "../engine/types";
import type { CompanionLink } from "../link/companionLink";
import type { PreviewPublisher } from "../link/previewPublisher";
import { labelChoice, type CaptureError, type DeviceLists } from "../sensing/capture";
import type { CustomGesture } from "../sensing/customGestures";
import type { FaceTracker } from "../sensing/faceTracker";
import type { GestureResult, GestureTracker } from "../sensing/gestureTracker";
import { canRegisterSystemWide, hotkeyCombos, type HotkeyRegistration, type KeyListener } from "../sensing/keys";
import type { LevelMeter } from "../sensing/levelMeter";
import type { ActionRunner } from "../stage/actionRunner";
import type { AudioMixer } from "../stage/audioMixer";
import type { StageCompositor } from "../stage/compositor";
import { publishCounters, type CounterStore } from "../stage/counters";
import type { ReplayBuffer } from "../output/replayBuffer";
import { DeckLoader, NotSavingTexts } from "../storage/deckLoader";
import { RecordingSaver, type StatusTone } from "../storage/recordingSaver";
import type { Recording } from "../storage/takeFile";
import {
  PreferenceKeys,
  loadDevicePrefs,
  loadPageCount,
  loadReplayEnabled,
  loadShowLog,
  loadStartMode,
  removeSettings,
  storeDevicePrefs,
  storePageCount,
  writePreference,
  type StartMode,
} from "../storage/preferences";
import { browserParts, type LiveParts } from "./liveParts";
import { StagePacer } from "./stagePacer";

/** The status line after a failed load of the stored deck, inside the host and outside it. */
export const loadFailedText = (insideHost: boolean) => (insideHost ? NotSavingTexts.host : NotSavingTexts.web);
export const FocusOnlyHotkeysText = "hotkeys work only while Zentu is focused: this desktop did not let Zentu register them system-wide";
export const PageRestartedText = "the page stopped unexpectedly and was loaded again";
export const RecoveredText = (paths: readonly string[]) =>
  (paths.length === 1 ? "Recovered an interrupted recording: " : `Recovered ${paths.length} interrupted recordings: `) + paths.join(", ");
export const NoShortcutServiceText = "hotkeys work only while Zentu is focused: system-wide shortcuts are not available";
export const GestureModelSteps = {
  reading: "loading gesture model… 1/2 runtime and model",
  building: "loading gesture model… 2/2 starting the recogniser",
} as const;
/** A loading step's text with the seconds it has run so far, so a long step visibly moves. */
export const withElapsed = (text: string, ms: number) => (ms >= 1000 ? `${text} · ${Math.floor(ms / 1000)} s` : text);
export const GesturesReadyText = "Gestures ready";
/** How long news ("Saved …", "Gestures ready") stays on the line when no other text replaces it. */
export const InfoShownMs = 8000;
export type { StatusTone };
const PillIntervalMs = 150;
const DeckPollMs = 400;
const TickMs = 1000;
const CoolingShownAboveMs = 250;
const LogRows = 5;

export interface AppModules {
  engine: TriggerEngine;
  compositor: StageCompositor;
  audio: AudioMixer;
  hotkeys: KeyListener;
  levels: LevelMeter;
  counters: CounterStore;
  face: FaceTracker;
  replay: ReplayBuffer;
  companion: CompanionLink;
}

export interface GesturePill {
  name: string | null;
  score: number;
}

export interface TriggerLogEntry {
  key: number;
  name: string;
  time: string;
}

/** Everything the screens show; a new object after every change. */
export interface LiveSnapshot {
  bindings: Binding[];
  armed: boolean;
  recording: boolean;
  /** When the recording under way started (wall clock, ms), for its elapsed time; null when none runs. */
  recordingSince: number | null;
  gesturePill: GesturePill;
  micLevelDb: number;
  media: string[];
  statusText: string;
  /** How the status line reads: a warning, work under way, or news that clears by itself. */
  statusTone: StatusTone;
  showTracking: boolean;
  devices: DeviceLists;
  devicePrefs: DevicePrefs;
  showTriggerLog: boolean;
  triggerLog: TriggerLogEntry[];
  captureError: CaptureError | null;
  micMuted: boolean;
  replayEnabled: boolean;
  companionConnected: boolean;
  startMode: StartMode;
  currentPage: number;
  pageCount: number;
  selectedId: string | null;
  editingKey: Binding | null;
  firedTicks: ReadonlyMap<string, number>;
  cooldowns: ReadonlyMap<string, number>;
  timerProgress: ReadonlyMap<string, number>;
  customGestures: CustomGesture[];
}

/** How the core asks the user before a delete; the screens word the question and keep the skip list. */
export type AskConfirm = (question: ConfirmQuestion, action: () => void) => void;

/** The page's answer to the host's close, reachable by the host's script. */
type CloseHook = { zentuBeforeClose?: () => boolean };

/** What start-up made beside the modules record; only start-up and teardown hold these. */
interface StartedParts {
  tracker: GestureTracker;
  preview: PreviewPublisher;
  runner: ActionRunner;
  tick: ReturnType<typeof setInterval>;
  onPointer: () => void;
}

const emptyDevices: DeviceLists = { cameras: [], mics: [], speakers: [] };
const emptyMap: ReadonlyMap<string, number> = new Map();

const ProgressTexts: ReadonlySet<string> = new Set(["starting camera…", "loading gesture model…"]);


/** Keys that use a custom gesture, enabled or not. */
export function keysUsingGesture(bindings: readonly Binding[], id: string): number {
  const name = customGestureName(id);
  return bindings.filter((k) => {
    const t = k.trigger;
    return (t.kind === "gesture" && t.gesture === name) || (t.kind === "combo" && (t.first === name || t.second === name));
  }).length;
}

export class LiveCore {
  readonly stageCanvas: HTMLCanvasElement;
  readonly cameraVideo: HTMLVideoElement;
  /** The key-collection operations; they read the current snapshot and write through the core. */
  readonly deck: DeckModel;
  modules: AppModules | null = null;
  /** Inside the host hotkeys are system-wide shortcuts, so a combination without a system-wide name never fires. */
  readonly hotkeysSystemWide: boolean;

  private state: LiveSnapshot;
  private readonly listeners = new Set<() => void>();
  private readonly parts: LiveParts;
  private started: StartedParts | null = null;
  private poll: ReturnType<typeof setInterval> | null = null;
  private unsubscribeGestures: (() => void) | null = null;
  private lastPillAt = 0;
  private logCounter = 0;
  private landmarks: GestureResult["landmarks"] = [];
  private currentDevicePrefs: DevicePrefs;
  // Saves wait until the stored deck has been read, so a change never replaces it with a partial list; a
  // failed load is tried again until one succeeds.
  private readonly deckLoader: DeckLoader;
  // One save dialog at a time; every outcome reaches the status line.
  private readonly recordingSaver: RecordingSaver;
  // The load failure is reported in the same turn the camera step sets its own text, so it would never be
  // seen; once storage has failed, the line falls back to the failure text instead of going empty.
  private loadFailed = false;
  // Each registration replaces the one before; only the newest one's answer counts.
  private hotkeyRound = 0;
  // Shown once when it first applies, and again whenever the line would otherwise go empty.
  private notice = "";
  // The chosen camera or microphone that is not in use; shown like the notice above.
  private deviceNotice = "";
  // Said once, when the line would first go empty after the start-up texts, after the host brought the
  // page back.
  private restartedNotice = "";
  private startupTextsDone = false;
  private infoTimer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;

  constructor(
    private readonly askConfirm: AskConfirm,
    parts: Partial<LiveParts> = {},
  ) {
    this.parts = { ...browserParts(), ...parts };
    this.hotkeysSystemWide = this.parts.insideHost;
    const prefs = this.parts.preferences;
    const startMode = loadStartMode(prefs);
    const devicePrefs = loadDevicePrefs(prefs);
    this.currentDevicePrefs = devicePrefs;
    if (this.parts.takeRestartedMark()) this.restartedNotice = PageRestartedText;
    this.state = {
      bindings: [],
      armed: true,
      recording: false,
      recordingSince: null,
      gesturePill: { name: null, score: 0 },
      micLevelDb: -100,
      media: [],
      statusText: "starting camera…",
      statusTone: "progress",
      showTracking: false,
      devices: emptyDevices,
      devicePrefs,
      showTriggerLog: loadShowLog(prefs),
      triggerLog: [],
      captureError: null,
      micMuted: false,
      replayEnabled: loadReplayEnabled(prefs),
      companionConnected: false,
      startMode,
      currentPage: 0,
      pageCount: loadPageCount(prefs),
      selectedId: null,
      editingKey: null,
      firedTicks: emptyMap,
      cooldowns: emptyMap,
      timerProgress: emptyMap,
      customGestures: this.parts.customGestures.list(),
    };
    this.deckLoader = new DeckLoader(this.parts.storage);
    this.recordingSaver = new RecordingSaver(this.parts.storage);
    this.recordingSaver.onStatus = (text, tone) => this.setStatus(text, tone);
    this.stageCanvas = this.parts.makeStageCanvas();
    this.cameraVideo = this.parts.makeCameraVideo();
    this.deck = new DeckModel({
      state: (): DeckState => this.state,
      commitKeys: (list) => this.commitKeys(list),
      setSelectedId: (id) => this.setSelectedId(id),
      setEditingKey: (key) => this.setEditingKey(key),
      setPageCount: (count) => {
        this.set({ pageCount: count });
        storePageCount(count, this.parts.preferences);
      },
      setCurrentPage: (page) => this.setCurrentPage(page),
      requestConfirm: (question, action) => this.askConfirm(question, action),
      mediaUrl: (name) => this.parts.storage.mediaUrl(name),
    });
  }

  // ---- the store the screens subscribe to -----------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): LiveSnapshot => this.state;

  /** The hand landmarks of the last processed camera frame, for the gesture recorder. */
  latestLandmarks = (): GestureResult["landmarks"] => this.landmarks;

  private set(patch: Partial<LiveSnapshot>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  /** Texts of the start-up steps read as work under way; the rest are warnings unless told otherwise. */
  private setStatus = (text: string, tone?: StatusTone): void => {
    if (this.infoTimer !== null) clearTimeout(this.infoTimer);
    this.infoTimer = null;
    if (text === "" && this.startupTextsDone && !this.loadFailed && this.restartedNotice !== "") {
      text = this.restartedNotice;
      this.restartedNotice = "";
      tone = "warn";
    }
    if (text === "") {
      const fallback = this.loadFailed ? loadFailedText(this.parts.insideHost) : this.notice || this.deviceNotice;
      this.set({ statusText: fallback, statusTone: "warn" });
      return;
    }
    const shown = tone ?? (ProgressTexts.has(text) ? "progress" : "warn");
    this.set({ statusText: text, statusTone: shown });
    if (shown === "info" && !this.stopped) {
      this.infoTimer = setTimeout(() => {
        this.infoTimer = null;
        if (this.state.statusText === text) this.setStatus("");
      }, InfoShownMs);
    }
  };

  // ---- operations -------------------------------------------------------------------------------

  commitKeys(list: Binding[]): void {
    this.set({ bindings: list });
    const m = this.modules;
    if (m) m.engine.bindings = list;
    this.republish();
    void this.parts.ensureFaceTracking(this.faceHost());
    this.registerHotkeys(list);
    this.saveKeys(list);
  }

  private saveKeys(list: readonly Binding[]): void {
    // Refused while the stored deck has not been read: the status line already says changes are not saved.
    if (this.deckLoader.loaded) this.deckLoader.save(list).catch((error) => this.keysNotSaved(error));
  }

  setCurrentPage = (page: number): void => this.set({ currentPage: page });
  setSelectedId = (id: string | null): void => this.set({ selectedId: id });
  setEditingKey = (key: Binding | null): void => this.set({ editingKey: key });

  manualFire = (key: Binding): void => {
    const m = this.modules;
    if (!m) return;
    this.resumeAudio(m.audio);
    m.engine.testFire(key);
  };

  toggleArmed = (): void => {
    const next = !this.state.armed;
    this.set({ armed: next });
    if (this.modules) this.modules.engine.armed = next;
  };

  toggleTracking = (): void => {
    const next = !this.state.showTracking;
    this.set({ showTracking: next });
    if (this.modules) this.modules.compositor.showLandmarks = next;
  };

  toggleRecording = (): void => {
    const m = this.modules;
    if (!m) return;
    this.resumeAudio(m.audio);
    m.compositor.handleRecordingCommand("toggle", m.audio.mixTrack);
  };

  unmute = (): void => this.modules?.audio.setMicMuted("unmute");

  /** While the key editor captures a combination, the window's listener stays quiet. */
  setHotkeyCapture = (on: boolean): void => {
    if (this.modules) this.modules.hotkeys.suspended = on;
  };

  setReplayEnabled = (on: boolean): void => {
    this.set({ replayEnabled: on });
    writePreference(PreferenceKeys.replayEnabled, on ? "1" : "0", this.parts.preferences);
    const m = this.modules;
    if (!m) return;
    if (on && !m.replay.running) m.replay.start(this.stageCanvas, m.audio.mixTrack);
    else if (!on && m.replay.running) m.replay.stop();
  };

  setShowLog = (on: boolean): void => {
    this.set({ showTriggerLog: on });
    writePreference(PreferenceKeys.showLog, on ? "1" : "0", this.parts.preferences);
  };

  setStartMode = (mode: StartMode): void => {
    this.set({ startMode: mode });
    writePreference(PreferenceKeys.startMode, mode, this.parts.preferences);
  };

  setDevicePrefs = async (chosen: DevicePrefs): Promise<void> => {
    const previous = this.currentDevicePrefs;
    // The device's name is kept beside its id, so the choice is found again when its id changes.
    const prefs = labelChoice(chosen, this.state.devices, previous);
    this.currentDevicePrefs = prefs;
    this.set({ devicePrefs: prefs });
    storeDevicePrefs(prefs, this.parts.preferences);
    const m = this.modules;
    if (!m) return;
    if (prefs.speakerId !== previous.speakerId) {
      try {
        void m.audio.setOutputDevice(prefs.speakerId ?? "").catch((error: unknown) => this.speakersNotChosen(error));
      } catch (error) {
        this.speakersNotChosen(error);
      }
    }
    if (prefs.cameraId !== previous.cameraId || prefs.micId !== previous.micId) await this.runCamera();
  };

  resetSettings = (): void => {
    removeSettings(this.parts.preferences);
    this.parts.reload();
  };

  refreshMedia = (): void => this.refreshMediaAfter(Promise.resolve(), "the media list could not be read");

  addMediaFile = (file: File): void =>
    this.refreshMediaAfter(this.parts.storage.uploadMedia(file), `${file.name} could not be added`);

  removeMediaFile = (name: string): void =>
    this.askConfirm({ kind: "media", name, count: 0 }, () =>
      this.refreshMediaAfter(this.parts.storage.deleteMedia(name), `${name} could not be removed`),
    );

  deleteGesture = (gesture: CustomGesture): void =>
    this.askConfirm({ kind: "gesture", name: gesture.name, count: keysUsingGesture(this.state.bindings, gesture.id) }, () =>
      this.parts.customGestures.remove(gesture.id),
    );

  refreshDevices = (): void => {
    this.parts
      .listDevices()
      .then((devices) => this.set({ devices }))
      // The lists stay as last listed; the settings' refresh button and the next device change list again.
      .catch((error: unknown) => console.warn("[zentu] devices could not be listed", error));
  };

  retryCamera = (): void => void this.runCamera();

  // ---- start-up and teardown --------------------------------------------------------------------

  /** After the first drawing: the custom-gesture subscription, the modules and the deck poll. */
  start(): void {
    if (this.started || this.stopped) return;
    this.unsubscribeGestures = this.parts.customGestures.subscribe(() => this.set({ customGestures: this.parts.customGestures.list() }));
    this.started = this.startModules();
    this.poll = setInterval(() => this.pollDeck(), DeckPollMs);
  }

  stop(): void {
    this.stopped = true;
    if (this.infoTimer !== null) clearTimeout(this.infoTimer);
    this.infoTimer = null;
    this.unsubscribeGestures?.();
    this.unsubscribeGestures = null;
    if (this.started) this.stopModules(this.started);
    this.started = null;
    if (this.poll !== null) clearInterval(this.poll);
    this.poll = null;
  }

  private startModules(): StartedParts {
    const make = this.parts.makers;
    const engine = make.engine();
    const compositor = make.compositor();
    const audio = make.audio();
    const counters = make.counters();
    const replay = make.replay();
    const companion = make.companion();
    const preview = make.preview(companion);
    const runner = make.runner(compositor, audio, counters, replay, companion);
    const hotkeys = make.hotkeys((combo) => this.modules?.engine.keyDown(combo));
    const tracker = make.tracker();
    const face = make.face();
    const levels = make.levels();
    this.modules = { engine, compositor, audio, hotkeys, levels, counters, face, replay, companion };

    companion.onStatus = (connected) => this.set({ companionConnected: connected });
    companion.onMessage = (message) => void preview.handleMessage(message);
    companion.start();
    counters.onChange = () => this.republish();
    audio.onMicMuted = (muted) => this.set({ micMuted: muted });
    compositor.onRecordingState = (on) => {
      this.set({ recording: on, recordingSince: on ? (this.state.recordingSince ?? Date.now()) : null });
      engine.setRecording(on);
    };
    compositor.onRecordingComplete = this.saveRecording;
    compositor.onRecordingProblem = (text, gone) => {
      if (!gone) this.setStatus(text);
      else if (this.state.statusText === text) this.setStatus("");
    };
    replay.onSave = this.saveRecording;
    replay.onFailure = (text, stopped) => {
      // The switch shows what runs; the stored choice stays, so the next start tries again.
      if (stopped) this.set({ replayEnabled: false });
      this.setStatus(text);
    };
    if (this.parts.insideHost) (globalThis as CloseHook).zentuBeforeClose = this.beforeClose;

    const pacer = new StagePacer();
    const tick = setInterval(() => {
      engine.timerTick();
      pacer.look(compositor, tracker, face, engine.bindings);
    }, TickMs);
    engine.onFire = (key) => this.onFire(key, runner);
    const onPointer = () => this.resumeAudio(audio);
    this.parts.pointerTarget.addEventListener("pointerdown", onPointer);

    void this.startSequence(tracker, preview);
    return { tracker, preview, runner, tick, onPointer };
  }

  private async startSequence(tracker: GestureTracker, preview: PreviewPublisher): Promise<void> {
    const m = this.modules!;
    // Before any take of this page: the takes a crash or a page that died left behind are kept.
    void this.announceRecovered();
    // Every step is guarded: one that throws is logged and the later ones still run.
    const step = (name: string, run: () => void) => {
      try {
        run();
      } catch (error) {
        console.error(`[zentu] start-up step failed: ${name}`, error);
      }
    };
    // The first load that succeeds, at start-up or at a later try, shows the stored deck.
    this.deckLoader.onLoaded = (keys, names) => {
      if (this.stopped) return;
      let placed: Binding[] = keys;
      let moved = false;
      step("slot assignment", () => {
        const result = assignSlots(keys);
        placed = result.next;
        moved = result.changed;
      });
      step("key list", () => {
        m.engine.bindings = placed;
        this.set({ bindings: placed, media: names, pageCount: raisePageCount(this.state.pageCount, placed) });
      });
      // Saved once the engine and the screens hold the placed list.
      if (moved) step("placed keys saved", () => this.saveKeys(placed));
      step("counters", () => this.republish());
      step("face tracking", () => void this.parts.ensureFaceTracking(this.faceHost()));
      step("hotkeys", () => this.registerHotkeys(placed));
      if (this.loadFailed) {
        this.loadFailed = false;
        if (this.state.statusText === loadFailedText(this.parts.insideHost)) this.setStatus("");
      }
    };
    this.deckLoader.onFailed = () => {
      if (this.loadFailed) return;
      this.loadFailed = true;
      this.setStatus(loadFailedText(this.parts.insideHost));
    };
    try {
      await this.deckLoader.start();
    } catch (error) {
      console.error("[zentu] start-up step failed: load", error);
    }
    if (this.stopped) return;

    if (!this.parts.insideHost) step("key listener", () => m.hotkeys.start());
    step("stage", () => m.compositor.start(this.stageCanvas, this.cameraVideo));
    step("live preview", () => preview.start(this.stageCanvas, m.audio.mixTrack));
    if (loadReplayEnabled(this.parts.preferences)) step("replay buffer", () => m.replay.start(this.stageCanvas, m.audio.mixTrack));
    step("loudness meter", () =>
      m.levels.start(m.audio.ctx, m.audio.ctx.createGain(), (db) => {
        this.modules?.engine.audioLevel(db);
        const rounded = Math.round(db);
        if (rounded !== this.state.micLevelDb) this.set({ micLevelDb: rounded });
      }),
    );
    step("device changes", () => {
      const devices = this.parts.mediaDevices();
      if (devices) devices.ondevicechange = () => this.refreshDevices();
    });
    try {
      await this.runCamera();
    } catch (error) {
      console.error("[zentu] start-up step failed: camera", error);
    }
    if (this.stopped) return;

    // The load takes seconds: each step is named and its seconds count on, as long as no other text has
    // taken the line meanwhile.
    const began = this.parts.now();
    let stepText = "loading gesture model…";
    let shown = stepText;
    const show = () => {
      shown = withElapsed(stepText, this.parts.now() - began);
      this.setStatus(shown, "progress");
    };
    show();
    const ticker = setInterval(() => {
      if (!this.stopped && this.state.statusText === shown) show();
    }, 1000);
    try {
      await tracker.start(
        this.cameraVideo,
        (result) => this.onFrame(result),
        (stage) => {
          stepText = GestureModelSteps[stage];
          if (!this.stopped) show();
        },
      );
      this.startupTextsDone = true;
      // After the host brought the page back, that news takes the line instead of the ready note.
      if (!this.stopped) this.setStatus(this.restartedNotice !== "" ? "" : GesturesReadyText, "info");
    } catch (error) {
      this.startupTextsDone = true;
      this.setStatus("gesture model failed to load: " + messageOf(error));
    } finally {
      clearInterval(ticker);
    }
  }

  private stopModules(parts: StartedParts): void {
    const m = this.modules;
    this.parts.pointerTarget.removeEventListener("pointerdown", parts.onPointer);
    clearInterval(parts.tick);
    this.deckLoader.stop();
    if ((globalThis as CloseHook).zentuBeforeClose === this.beforeClose) delete (globalThis as CloseHook).zentuBeforeClose;
    if (!m) {
      this.recordingSaver.stop();
      return;
    }
    // The recording first: its file and any clip being written still reach the saver, which stops after them.
    m.compositor.stop();
    void this.handedOn(m).then(() => this.recordingSaver.stop());
    parts.tracker.stop();
    m.face.stop();
    m.replay.stop();
    parts.preview.stop();
    m.companion.stop();
    m.levels.stop();
    m.hotkeys.stop();
    const stream = this.cameraVideo.srcObject as MediaStream | null;
    stream?.getTracks?.().forEach((track) => track.stop());
  }

  /** Settles once the recording (if one runs) and every replay clip asked for have been handed on. */
  private async handedOn(m: AppModules): Promise<void> {
    while (m.compositor.recording) await new Promise((done) => setTimeout(done, 100));
    await m.replay.settled();
  }

  /**
   * The host asks this before its window closes: a running recording is stopped (its file follows), and
   * the answer is true while a recording or clip is still being written or saved, so the window waits.
   */
  beforeClose = (): boolean => {
    const m = this.modules;
    if (m?.compositor.recording) m.compositor.handleRecordingCommand("stop");
    const writing = !!m && (m.compositor.recording || m.replay.pendingWrites > 0);
    return writing || this.recordingSaver.saving || this.recordingSaver.queued > 0;
  };

  /** Says where the recovered takes went, once the start-up texts are done (or at once when they are). */
  private async announceRecovered(): Promise<void> {
    let paths: string[] = [];
    try {
      paths = (await this.parts.recoveredTakes?.()) ?? [];
    } catch (error) {
      console.error("[zentu] interrupted recordings could not be looked for", error);
    }
    if (!Array.isArray(paths) || paths.length === 0 || this.stopped) return;
    const text = RecoveredText(paths);
    console.info(`[zentu] ${text}`);
    if (this.startupTextsDone) this.setStatus(text);
    else this.restartedNotice = this.restartedNotice ? `${text} (${this.restartedNotice})` : text;
  }

  // ---- the handlers connected at start-up -------------------------------------------------------

  private onFrame(result: GestureResult): void {
    const m = this.modules;
    if (!m) return;
    m.engine.gestureFrame(result.name, result.score);
    m.compositor.setLandmarks(result.landmarks);
    this.landmarks = result.landmarks;
    const now = this.parts.now();
    if (now - this.lastPillAt > PillIntervalMs) {
      this.lastPillAt = now;
      const pill = this.state.gesturePill;
      if (pill.name !== result.name || Math.round(pill.score * 100) !== Math.round(result.score * 100)) {
        this.set({ gesturePill: { name: result.name, score: result.score } });
      }
    }
  }

  private onFire(key: Binding, runner: ActionRunner): void {
    void runner.run(key.actions);
    const ticks = this.state.firedTicks;
    this.logCounter += 1;
    const entry: TriggerLogEntry = { key: this.logCounter, name: key.name, time: new Date().toLocaleTimeString() };
    this.set({
      firedTicks: new Map(ticks).set(key.id, (ticks.get(key.id) ?? 0) + 1),
      triggerLog: [entry, ...this.state.triggerLog].slice(0, LogRows),
    });
  }

  private pollDeck(): void {
    const m = this.modules;
    if (!m) return;
    const cooling = new Map<string, number>();
    const progress = new Map<string, number>();
    for (const key of m.engine.bindings) {
      const left = m.engine.cooldownRemainingMs(key);
      if (left > CoolingShownAboveMs) cooling.set(key.id, left);
      const p = m.engine.timerProgress(key);
      if (p !== null && p !== undefined) progress.set(key.id, p);
    }
    const patch: Partial<LiveSnapshot> = {};
    if (!(this.state.cooldowns.size === 0 && cooling.size === 0)) patch.cooldowns = cooling;
    if (!(this.state.timerProgress.size === 0 && progress.size === 0)) patch.timerProgress = progress;
    if (Object.keys(patch).length > 0) this.set(patch);
  }

  private saveRecording = (file: Recording, name: string, soundNote?: string): void =>
    this.recordingSaver.save(file, name, soundNote);

  // ---- helpers ----------------------------------------------------------------------------------

  private runCamera(): Promise<void> {
    return this.parts.startCamera({
      modules: () => this.modules,
      video: () => this.cameraVideo,
      devicePrefs: () => this.currentDevicePrefs,
      setCaptureError: (error) => this.set({ captureError: error }),
      setStatus: this.setStatus,
      setDevices: (devices) => this.set({ devices }),
      rememberDevicePrefs: (prefs) => {
        this.currentDevicePrefs = prefs;
        this.set({ devicePrefs: prefs });
        storeDevicePrefs(prefs, this.parts.preferences);
      },
      setDeviceNotice: (text) => this.setDeviceNotice(text),
    });
  }

  /** Said once when it first applies; afterwards it is what the line falls back to while it holds. */
  private setDeviceNotice(text: string): void {
    const before = this.deviceNotice;
    this.deviceNotice = text;
    if (text !== "" && text !== before) this.setStatus(text);
    else if (text === "" && before !== "" && this.state.statusText === before) this.setStatus("");
  }

  private faceHost() {
    return { modules: () => this.modules, video: () => this.cameraVideo, setStatus: this.setStatus };
  }

  private republish(): void {
    const m = this.modules;
    if (!m) return;
    publishCounters(m.engine.bindings, { counters: m.counters, compositor: m.compositor, link: m.companion });
  }

  /**
   * Registers the list's hotkeys system-wide. Inside the host, combinations the desktop refused (or all of
   * them, when the shortcut service cannot be reached) still fire while the window has the focus: the
   * window's listener hears exactly those, and the user is told once. A combination without an accelerator
   * name is never offered to the desktop and never fires inside the host.
   */
  private registerHotkeys(list: readonly Binding[]): void {
    const round = ++this.hotkeyRound;
    this.parts
      .registerHotkeys(list, () => this.modules?.engine)
      .then((result: HotkeyRegistration) => {
        const m = this.modules;
        if (round !== this.hotkeyRound || !m || !this.parts.insideHost || this.stopped) return;
        const focusOnly = result.unavailable ? hotkeyCombos(list).filter(canRegisterSystemWide) : result.refused;
        m.hotkeys.only = new Set(focusOnly);
        const before = this.notice;
        this.notice = focusOnly.length === 0 ? "" : result.unavailable ? NoShortcutServiceText : FocusOnlyHotkeysText;
        if (focusOnly.length > 0) m.hotkeys.start();
        if (this.notice !== "" && this.notice !== before) this.setStatus(this.notice);
        else if (this.notice === "" && before !== "" && this.state.statusText === before) this.setStatus("");
      })
      .catch((error: unknown) => console.error("[zentu] hotkeys could not be registered", error));
  }

  // The media list is fetched again after a step; a failed step leaves the list as it was and says why.
  private refreshMediaAfter(step: Promise<unknown>, failed: string): void {
    step
      .then(() => this.parts.storage.listMedia())
      .then((names) => this.set({ media: names }))
      .catch((error: unknown) => this.setStatus(`${failed}: ${messageOf(error)}`));
  }

  private resumeAudio(audio: Pick<AudioMixer, "resume">): void {
    // The context resumes only after a user gesture and stays suspended when refused; the next press tries
    // again, and nothing is lost meanwhile, so there is nothing to tell the user.
    void audio.resume().catch(() => undefined);
  }

  /** The page keeps its own list and every later commit saves the whole list again. */
  private keysNotSaved(error: unknown): void {
    console.warn("[zentu] the key list could not be saved", error);
  }

  private speakersNotChosen(error: unknown): void {
    this.setStatus("the chosen speakers could not be used: " + messageOf(error));
  }
}
