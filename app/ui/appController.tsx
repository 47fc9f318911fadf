// The page's one root: creates every module once, connects their callbacks, runs start-up in order,
// keeps the state the screens show and carries the operations behind them.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { DeckModel, type DeckState } from "../engine/deckModel";
import { assignSlots, raisePageCount } from "../engine/places";
import { TriggerEngine } from "../engine/triggerEngine";
import type { Binding } from "../engine/types";
import { CompanionLink } from "../link/companionLink";
import { PreviewPublisher } from "../link/previewPublisher";
import { listDevices, startCamera, type CaptureError, type DeviceLists } from "../sensing/capture";
import {
  deleteCustomGesture,
  listCustomGestures,
  subscribeCustomGestures,
  type CustomGesture,
} from "../sensing/customGestures";
import { FaceTracker } from "../sensing/faceTracker";
import { ensureFaceTracking } from "../sensing/faceTracking";
import { GestureTracker, type GestureResult } from "../sensing/gestureTracker";
import { KeyListener, registerHotkeys } from "../sensing/keys";
import { LevelMeter } from "../sensing/levelMeter";
import { ActionRunner } from "../stage/actionRunner";
import { AudioMixer } from "../stage/audioMixer";
import { StageCompositor } from "../stage/compositor";
import { CounterStore, publishCounters } from "../stage/counters";
import { ReplayBuffer } from "../stage/replayBuffer";
import { insideHost, storageBackend } from "../storage/backend";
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
  type DevicePrefs,
  type StartMode,
} from "../storage/preferences";
import { PendingConfirmDialog, gestureDeleteRequest, mediaDeleteRequest, requestConfirm, wordConfirm, type ConfirmRequest } from "./confirm";
import { DeckGrid } from "./deckGrid";
import { DeckRail } from "./deckRail";
import { CustomGestureRecorder } from "./gestureRecorder";
import { HeaderBar, type ViewName } from "./headerBar";
import { Inspector } from "./inspector";
import { KeyEditor } from "./keyEditor";
import { LibraryPanel } from "./libraryPanel";
import { LiveControls, type GesturePill } from "./liveControls";
import { SettingsDialog } from "./settings";
import { StageSection, type TriggerLogEntry } from "./stageSection";
import { applyAccentTheme, applySurfaceTheme, loadAccentTheme, loadSurfaceTheme } from "./themes";

export const LoadFailedText = "local server unreachable — presets will not persist";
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
  obs: CompanionLink;
}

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

function mapsEqualEmpty(a: ReadonlyMap<string, number>, b: ReadonlyMap<string, number>): boolean {
  return a.size === 0 && b.size === 0;
}

/** Keys that use a custom gesture, enabled or not. */
export function keysUsingGesture(bindings: readonly Binding[], id: string): number {
  const name = `custom:${id}`;
  return bindings.filter((k) => {
    const t = k.trigger;
    return (t.kind === "gesture" && t.gesture === name) || (t.kind === "combo" && (t.first === name || t.second === name));
  }).length;
}

export function AppController() {
  const [bindings, setBindings] = useState<Binding[]>([]);
  const [armed, setArmed] = useState(true);
  const [recording, setRecording] = useState(false);
  const [gesturePill, setGesturePill] = useState<GesturePill>({ name: null, score: 0 });
  const [micLevelDb, setMicLevelDb] = useState(-100);
  const [media, setMedia] = useState<string[]>([]);
  const [statusText, setStatusText] = useState("starting camera…");
  const [showTracking, setShowTracking] = useState(false);
  const [devices, setDevices] = useState<DeviceLists>(emptyDevices);
  const [devicePrefs, setDevicePrefsState] = useState<DevicePrefs>(() => loadDevicePrefs());
  const [showTriggerLog, setShowTriggerLog] = useState(() => loadShowLog());
  const [triggerLog, setTriggerLog] = useState<TriggerLogEntry[]>([]);
  const [captureError, setCaptureError] = useState<CaptureError | null>(null);
  const [micMuted, setMicMuted] = useState(false);
  const [replayEnabled, setReplayEnabledState] = useState(() => loadReplayEnabled());
  const [obsConnected, setObsConnected] = useState(false);
  const [view, setView] = useState<ViewName>(() => loadStartMode());
  const [startMode, setStartModeState] = useState<StartMode>(() => loadStartMode());
  const [currentPage, setCurrentPage] = useState(0);
  const [pageCount, setPageCount] = useState(() => loadPageCount());
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editingKey, setEditingKey] = useState<Binding | null>(null);
  const [firedTicks, setFiredTicks] = useState<ReadonlyMap<string, number>>(emptyMap);
  const [cooldowns, setCooldowns] = useState<ReadonlyMap<string, number>>(emptyMap);
  const [timerProgress, setTimerProgress] = useState<ReadonlyMap<string, number>>(emptyMap);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [customGestures, setCustomGestures] = useState<CustomGesture[]>(() => listCustomGestures());
  const [recorderOpen, setRecorderOpen] = useState(false);
  const [pendingConfirm, setPendingConfirm] = useState<ConfirmRequest | null>(null);
  const [accent, setAccent] = useState<string>(() => loadAccentTheme());
  const [surface, setSurface] = useState<string>(() => loadSurfaceTheme());

  // Held beside the state: a change of these never redraws.
  const stageCanvas = useRef<HTMLCanvasElement>(null as unknown as HTMLCanvasElement);
  const cameraVideo = useRef<HTMLVideoElement>(null as unknown as HTMLVideoElement);
  if (!stageCanvas.current) stageCanvas.current = makeStageCanvas();
  if (!cameraVideo.current) cameraVideo.current = makeCameraVideo();
  const modules = useRef<AppModules | null>(null);
  const lastPillAt = useRef(0);
  const logCounter = useRef(0);
  const latestLandmarks = useRef<GestureResult["landmarks"]>([]);
  const currentDevicePrefs = useRef<DevicePrefs>(devicePrefs);
  // The state of the latest drawing, for callbacks connected once at start-up.
  const live = useRef({ bindings, currentPage, pageCount, selectedId, media });
  live.current = { bindings, currentPage, pageCount, selectedId, media };
  // Saves wait until the stored deck has been read, so an early change never replaces it with a partial list.
  const deckLoaded = useRef(false);

  // The load failure is reported in the same turn the camera step sets its own text, so it would never be
  // drawn; once storage has failed, the line falls back to the failure text instead of going empty.
  const loadFailed = useRef(false);
  const setStatus = (text: string) => setStatusText(text === "" && loadFailed.current ? LoadFailedText : text);

  const cameraHost = () => ({
    modules: () => modules.current,
    video: () => cameraVideo.current,
    devicePrefs: () => currentDevicePrefs.current,
    setCaptureError,
    setStatus,
    setDevices,
  });
  const faceHost = () => ({ modules: () => modules.current, video: () => cameraVideo.current, setStatus });
  const runCamera = () => startCamera(cameraHost());

  const republish = () => {
    const m = modules.current;
    if (!m) return;
    publishCounters(m.engine.bindings, { counters: m.counters, compositor: m.compositor, link: m.obs });
  };

  const commitKeys = (list: Binding[]) => {
    setBindings(list);
    live.current = { ...live.current, bindings: list };
    const m = modules.current;
    if (m) m.engine.bindings = list;
    republish();
    void ensureFaceTracking(faceHost());
    void registerHotkeys(list, () => modules.current?.engine);
    if (deckLoaded.current) storageBackend.saveBindings(list).catch(() => undefined);
  };

  const showConfirm = (request: ConfirmRequest) => requestConfirm(request, setPendingConfirm);

  const deck = useMemo(
    () =>
      new DeckModel({
        state: (): DeckState => live.current,
        commitKeys,
        setSelectedId: (id) => {
          live.current = { ...live.current, selectedId: id };
          setSelectedId(id);
        },
        setEditingKey,
        setPageCount: (n) => {
          live.current = { ...live.current, pageCount: n };
          setPageCount(n);
          storePageCount(n);
        },
        setCurrentPage: (p) => {
          live.current = { ...live.current, currentPage: p };
          setCurrentPage(p);
        },
        requestConfirm: (question, action) => showConfirm(wordConfirm(question, action)),
        mediaUrl: (name) => storageBackend.mediaUrl(name),
      }),
    // The model reads everything through `live` and held refs, so one instance serves the page's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const manualFire = (key: Binding) => {
    const m = modules.current;
    if (!m) return;
    void m.audio.resume().catch(() => undefined);
    m.engine.testFire(key);
  };

  // The media list is fetched again after a step; a failed step leaves the list as it was.
  const refreshMediaAfter = (step: Promise<unknown>) => {
    step
      .then(() => storageBackend.listMedia())
      .then((names) => setMedia(names))
      .catch(() => undefined);
  };
  const refreshMedia = () => refreshMediaAfter(Promise.resolve());
  const addMediaFile = (file: File) => refreshMediaAfter(storageBackend.uploadMedia(file));
  const removeMediaFile = (name: string) =>
    showConfirm(mediaDeleteRequest(name, () => refreshMediaAfter(storageBackend.deleteMedia(name))));

  const deleteGesture = (gesture: CustomGesture) =>
    showConfirm(
      gestureDeleteRequest(gesture.name, keysUsingGesture(live.current.bindings, gesture.id), () => deleteCustomGesture(gesture.id)),
    );

  const refreshDevices = () => {
    listDevices()
      .then(setDevices)
      .catch(() => undefined);
  };

  const setReplayEnabled = (on: boolean) => {
    setReplayEnabledState(on);
    writePreference(PreferenceKeys.replayEnabled, on ? "1" : "0");
    const m = modules.current;
    if (!m) return;
    if (on && !m.replay.running) m.replay.start(stageCanvas.current, m.audio.mixTrack);
    else if (!on && m.replay.running) m.replay.stop();
  };

  const setShowLog = (on: boolean) => {
    setShowTriggerLog(on);
    writePreference(PreferenceKeys.showLog, on ? "1" : "0");
  };

  const setStartMode = (mode: StartMode) => {
    setStartModeState(mode);
    writePreference(PreferenceKeys.startMode, mode);
  };

  const setDevicePrefs = async (prefs: DevicePrefs) => {
    const previous = currentDevicePrefs.current;
    currentDevicePrefs.current = prefs;
    setDevicePrefsState(prefs);
    storeDevicePrefs(prefs);
    const m = modules.current;
    if (!m) return;
    if (prefs.speakerId !== previous.speakerId) {
      try {
        void m.audio.setOutputDevice(prefs.speakerId ?? "").catch(() => undefined);
      } catch {
        // Choosing an output is cosmetic; the old one stays.
      }
    }
    if (prefs.cameraId !== previous.cameraId || prefs.micId !== previous.micId) await runCamera();
  };

  const resetSettings = () => {
    removeSettings();
    window.location.reload();
  };

  const toggleArmed = () => {
    const next = !armed;
    setArmed(next);
    if (modules.current) modules.current.engine.armed = next;
  };

  const toggleTracking = () => {
    const next = !showTracking;
    setShowTracking(next);
    if (modules.current) modules.current.compositor.showLandmarks = next;
  };

  const toggleRecording = () => {
    const m = modules.current;
    if (!m) return;
    void m.audio.resume().catch(() => undefined);
    m.compositor.handleRecordingCommand("toggle", m.audio.mixTrack);
  };

  // Start-up after the first drawing: the store subscription, themes, the modules and the deck poll.
  useEffect(() => {
    const unsubscribe = subscribeCustomGestures(() => setCustomGestures(listCustomGestures()));
    const parts = startModules();
    const poll = setInterval(pollDeck, DeckPollMs);
    return () => {
      unsubscribe();
      stopModules(parts);
      clearInterval(poll);
    };
    // Start-up runs once for the life of the root.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useLayoutEffect(() => applyAccentTheme(accent), [accent]);
  useLayoutEffect(() => applySurfaceTheme(surface), [surface]);

  function onFrame(result: GestureResult) {
    const m = modules.current;
    if (!m) return;
    m.engine.gestureFrame(result.name, result.score);
    m.compositor.setLandmarks(result.landmarks);
    latestLandmarks.current = result.landmarks;
    const now = performance.now();
    if (now - lastPillAt.current > PillIntervalMs) {
      lastPillAt.current = now;
      setGesturePill((pill) =>
        pill.name === result.name && Math.round(pill.score * 100) === Math.round(result.score * 100)
          ? pill
          : { name: result.name, score: result.score },
      );
    }
  }

  function onFire(key: Binding, runner: ActionRunner) {
    void runner.run(key.actions);
    setFiredTicks((ticks) => new Map(ticks).set(key.id, (ticks.get(key.id) ?? 0) + 1));
    logCounter.current += 1;
    const entry: TriggerLogEntry = { key: logCounter.current, name: key.name, time: new Date().toLocaleTimeString() };
    setTriggerLog((log) => [entry, ...log].slice(0, LogRows));
  }

  function pollDeck() {
    const m = modules.current;
    if (!m) return;
    const nextCooling = new Map<string, number>();
    const nextProgress = new Map<string, number>();
    for (const key of m.engine.bindings) {
      const left = m.engine.cooldownRemainingMs(key);
      if (left > CoolingShownAboveMs) nextCooling.set(key.id, left);
      const progress = m.engine.timerProgress(key);
      if (progress !== null && progress !== undefined) nextProgress.set(key.id, progress);
    }
    setCooldowns((current) => (mapsEqualEmpty(current, nextCooling) ? current : nextCooling));
    setTimerProgress((current) => (mapsEqualEmpty(current, nextProgress) ? current : nextProgress));
  }

  function startModules(): StartedParts {
    const engine = new TriggerEngine();
    const compositor = new StageCompositor();
    const audio = new AudioMixer();
    const counters = new CounterStore();
    const replay = new ReplayBuffer();
    const obs = new CompanionLink();
    const preview = new PreviewPublisher(obs);
    const runner = new ActionRunner(compositor, audio, counters, replay, obs);
    const hotkeys = new KeyListener((combo) => modules.current?.engine.keyDown(combo));
    const tracker = new GestureTracker();
    const face = new FaceTracker();
    const levels = new LevelMeter();
    modules.current = { engine, compositor, audio, hotkeys, levels, counters, face, replay, obs };

    obs.onStatus = setObsConnected;
    obs.onMessage = (message) => void preview.handleMessage(message);
    obs.start();
    counters.onChange = () => republish();
    audio.onMicMuted = setMicMuted;
    compositor.onRecordingState = (on) => {
      setRecording(on);
      engine.setRecording(on);
    };
    const save = (blob: Blob, name: string) => {
      // An empty recording would ask for a place and write a file that does not play.
      if (blob.size === 0) {
        console.warn("[zentu] recording is empty; nothing to save", name);
        return;
      }
      storageBackend.saveRecording(blob, name).catch(() => undefined);
    };
    compositor.onRecordingComplete = save;
    replay.onSave = save;

    const tick = setInterval(() => engine.timerTick(), TickMs);
    engine.onFire = (key) => onFire(key, runner);
    const onPointer = () => void audio.resume().catch(() => undefined);
    window.addEventListener("pointerdown", onPointer);

    void startSequence(tracker, preview);
    return { tracker, preview, runner, tick, onPointer };
  }

  async function startSequence(tracker: GestureTracker, preview: PreviewPublisher) {
    const m = modules.current!;
    try {
      const [loaded, names] = await Promise.all([storageBackend.loadBindings(), storageBackend.listMedia()]);
      if (!Array.isArray(loaded) || !Array.isArray(names)) throw new Error("the store gave no lists");
      const placed = assignSlots(loaded as Binding[]);
      m.engine.bindings = placed.next;
      setBindings(placed.next);
      live.current = { ...live.current, bindings: placed.next };
      setMedia(names);
      setPageCount((count) => raisePageCount(count, placed.next));
      deckLoaded.current = true;
      if (placed.changed) storageBackend.saveBindings(placed.next).catch(() => undefined);
      republish();
      void ensureFaceTracking(faceHost());
      void registerHotkeys(placed.next, () => modules.current?.engine);
    } catch {
      deckLoaded.current = true;
      loadFailed.current = true;
      setStatus(LoadFailedText);
    }

    // These steps are not expected to fail; one that does is logged and the rest of start-up goes on.
    const step = (name: string, run: () => void) => {
      try {
        run();
      } catch (error) {
        console.error(`[zentu] start-up step failed: ${name}`, error);
      }
    };
    if (!insideHost) step("key listener", () => m.hotkeys.start());
    step("stage", () => m.compositor.start(stageCanvas.current, cameraVideo.current));
    step("live preview", () => preview.start(stageCanvas.current, m.audio.mixTrack));
    if (loadReplayEnabled()) step("replay buffer", () => m.replay.start(stageCanvas.current, m.audio.mixTrack));
    step("loudness meter", () =>
      m.levels.start(m.audio.ctx, m.audio.ctx.createGain(), (db) => {
        modules.current?.engine.audioLevel(db);
        const rounded = Math.round(db);
        setMicLevelDb((held) => (held === rounded ? held : rounded));
      }),
    );
    step("device changes", () => {
      if (!navigator.mediaDevices) return;
      navigator.mediaDevices.ondevicechange = refreshDevices;
    });
    await runCamera();

    setStatus("loading gesture model…");
    try {
      await tracker.start(cameraVideo.current, onFrame);
      setStatus("");
    } catch (error) {
      setStatus("gesture model failed to load: " + (error instanceof Error ? error.message : String(error)));
    }
  }

  function stopModules(parts: StartedParts) {
    const m = modules.current;
    window.removeEventListener("pointerdown", parts.onPointer);
    clearInterval(parts.tick);
    if (!m) return;
    parts.tracker.stop();
    m.face.stop();
    m.replay.stop();
    parts.preview.stop();
    m.obs.stop();
    m.levels.stop();
    m.hotkeys.stop();
    m.compositor.stop();
    const stream = cameraVideo.current.srcObject as MediaStream | null;
    stream?.getTracks?.().forEach((track) => track.stop());
  }

  const selected = bindings.find((k) => k.id === selectedId) ?? null;

  return (
    <div className="app">
      <HeaderBar
        view={view}
        statusText={statusText}
        armed={armed}
        currentPage={currentPage}
        pageCount={pageCount}
        onPage={setCurrentPage}
        onAddPage={() => deck.addPage()}
        onDeletePage={() => deck.deletePage()}
        onToggleView={() => setView((v) => (v === "edit" ? "live" : "edit"))}
        onToggleArmed={toggleArmed}
        onOpenSettings={() => {
          refreshDevices();
          setSettingsOpen(true);
        }}
      />
      <main className={view}>
        <StageSection
          view={view}
          stageCanvas={stageCanvas.current}
          cameraVideo={cameraVideo.current}
          captureError={captureError}
          showTriggerLog={showTriggerLog}
          triggerLog={triggerLog}
          onGoLive={() => setView("live")}
          onRetryCamera={() => void runCamera()}
          onHideLog={() => setShowLog(false)}
        />
        {view === "edit" ? (
          <>
            <div className="deck-area">
              <DeckGrid
                bindings={bindings}
                page={currentPage}
                selectedId={selectedId}
                firedTicks={firedTicks}
                cooldowns={cooldowns}
                timerProgress={timerProgress}
                onSelect={(key) => setSelectedId(key.id)}
                onOpen={(key) => setEditingKey(key)}
                onCreateAt={(slot, type) => deck.createKeyAt(slot, type)}
                onAddAction={(key, type) => deck.addAction(key, type)}
                onMoveKey={(id, slot) => deck.moveKey(id, slot)}
                onSetTrigger={(key, payload) => deck.applyTrigger(key, payload)}
              />
            </div>
            <LibraryPanel
              media={media}
              customGestures={customGestures}
              hasSelection={selected !== null}
              onAddToSelected={(type) => selected && deck.addAction(selected, type)}
              onApplyTrigger={(payload) => selected && deck.applyTrigger(selected, payload)}
              onCreateGesture={() => setRecorderOpen(true)}
              onDeleteGesture={deleteGesture}
              onUpload={addMediaFile}
              onDeleteMedia={removeMediaFile}
              onRefreshMedia={refreshMedia}
            />
          </>
        ) : (
          <>
            <LiveControls
              gesturePill={gesturePill}
              micLevelDb={micLevelDb}
              micMuted={micMuted}
              showTracking={showTracking}
              recording={recording}
              onUnmute={() => modules.current?.audio.setMicMuted("unmute")}
              onToggleTracking={toggleTracking}
              onToggleRecording={toggleRecording}
            />
            <DeckRail
              bindings={bindings}
              currentPage={currentPage}
              pageCount={pageCount}
              firedTicks={firedTicks}
              cooldowns={cooldowns}
              timerProgress={timerProgress}
              onPage={setCurrentPage}
              onFire={manualFire}
            />
          </>
        )}
      </main>
      {view === "edit" && (
        <Inspector
          binding={selected}
          onTest={manualFire}
          onDelete={(key) => deck.deleteKey(key)}
          onToggleEnabled={(key) => deck.toggleKeyEnabled(key)}
          onToggleAction={(key, index) => deck.toggleAction(key, index)}
          onOpenEditor={(key) => setEditingKey(key)}
        />
      )}
      {editingKey && (
        <KeyEditor
          key={editingKey.id}
          binding={editingKey}
          media={media}
          customGestures={customGestures}
          onSave={(key) => {
            deck.upsertKey(key);
            setEditingKey(null);
          }}
          onCancel={() => setEditingKey(null)}
          onTest={manualFire}
          setHotkeyCapture={(on) => {
            if (modules.current) modules.current.hotkeys.suspended = on;
          }}
        />
      )}
      {pendingConfirm && <PendingConfirmDialog request={pendingConfirm} onSettled={() => setPendingConfirm(null)} />}
      {recorderOpen && (
        <CustomGestureRecorder
          getLandmarks={() => latestLandmarks.current}
          onSaved={() => setRecorderOpen(false)}
          onCancel={() => setRecorderOpen(false)}
        />
      )}
      {settingsOpen && (
        <SettingsDialog
          accent={accent}
          surface={surface}
          devices={devices}
          devicePrefs={devicePrefs}
          canSetSpeaker={AudioMixer.canSetOutputDevice}
          replayEnabled={replayEnabled}
          obsConnected={obsConnected}
          startMode={startMode}
          showTriggerLog={showTriggerLog}
          onAccent={setAccent}
          onSurface={setSurface}
          onDevicePrefs={(prefs) => void setDevicePrefs(prefs)}
          onReplayEnabled={setReplayEnabled}
          onRefreshDevices={refreshDevices}
          onStartMode={setStartMode}
          onShowTriggerLog={setShowLog}
          onResetSettings={resetSettings}
          onClose={() => setSettingsOpen(false)}
        />
      )}
    </div>
  );
}
