// The page's live core, as the screens meet it: the snapshot they subscribe to and the operations behind
// them. One class per concern does the work, each the only writer of its part of the state: the status
// line, the deck session, the media library, the devices, the hotkeys, the switches, the recordings, the
// live feed, the wiring of the modules and start-up. Nothing here knows how the screens draw.
import type { ConfirmQuestion, DeckModel } from "../engine/deckModel";
import type { Binding } from "../engine/types";
import { DeckSession } from "./deckSession";
import { Devices } from "./devices";
import { Hotkeys } from "./hotkeys";
import { LiveFeed } from "./liveFeed";
import { browserServices, type LiveServices } from "./liveServices";
import { LiveStore, initialSnapshot, type LiveSnapshot } from "./liveState";
import { MediaLibrary } from "./mediaLibrary";
import { ModuleWiring, type AppModules } from "./moduleWiring";
import { Recordings } from "./recordings";
import { StartUp } from "./startUp";
import { PageRevival } from "./pageRevival";
import { StatusLine } from "./statusLine";
import { Switches } from "./switches";

export type { GesturePill, LiveSnapshot, StatusTone, TriggerLogEntry } from "./liveState";
export type { AppModules } from "./moduleWiring";
export { keysUsingGesture } from "./mediaLibrary";
export {
  FocusOnlyHotkeysText,
  GestureModelSteps,
  GesturesReadyText,
  InfoShownMs,
  NoShortcutServiceText,
  PageRestartedRecordingText,
  PageRestartedText,
  RecoveredText,
  loadFailedText,
  withElapsed,
} from "./statusLine";

/** How the core asks the user before a delete; the screens word the question and keep the skip list. */
export type AskConfirm = (question: ConfirmQuestion, action: () => void) => void;

export class LiveCore {
  readonly stageCanvas: HTMLCanvasElement;
  readonly cameraVideo: HTMLVideoElement;
  /** Inside the host hotkeys are system-wide shortcuts, so a combination without a system-wide name never fires. */
  readonly hotkeysSystemWide: boolean;

  private readonly store: LiveStore;
  private readonly status: StatusLine;
  private readonly wiring: ModuleWiring;
  private readonly session: DeckSession;
  private readonly media: MediaLibrary;
  private readonly devices: Devices;
  private readonly hotkeys: Hotkeys;
  private readonly switches: Switches;
  private readonly recordings: Recordings;
  private readonly feed: LiveFeed;
  private readonly startUp: StartUp;
  private readonly revival: PageRevival;
  private started = false;
  private stopped = false;

  constructor(askConfirm: AskConfirm, services: Partial<LiveServices> = {}) {
    const all: LiveServices = { ...browserServices(), ...services };
    this.hotkeysSystemWide = all.insideHost;
    this.store = new LiveStore(initialSnapshot(all.preferences, all.customGestures.list()));
    this.stageCanvas = all.makeStageCanvas();
    this.cameraVideo = all.makeCameraVideo();
    const store = this.store;
    const keys = () => this.session.keys;

    this.status = new StatusLine(store.slice("statusText", "statusTone"), all.insideHost);
    this.revival = new PageRevival(store, all, all.takeRestartedMark());
    this.wiring = new ModuleWiring(all, keys);
    this.hotkeys = new Hotkeys(all, this.wiring, this.status);
    this.media = new MediaLibrary({ store, services: all, status: this.status, keys, askConfirm });
    this.session = new DeckSession({
      store,
      services: all,
      wiring: this.wiring,
      status: this.status,
      hotkeys: this.hotkeys,
      media: this.media,
      cameraVideo: this.cameraVideo,
      askConfirm,
    });
    this.devices = new Devices(store, all, this.wiring, this.status, this.cameraVideo);
    this.switches = new Switches(store, all, this.wiring, this.status, this.stageCanvas);
    this.recordings = new Recordings(store, all, this.wiring, this.status);
    this.feed = new LiveFeed(store, all, this.wiring, keys);
    this.startUp = new StartUp({
      services: all,
      wiring: this.wiring,
      status: this.status,
      deck: this.session,
      devices: this.devices,
      feed: this.feed,
      revival: this.revival,
      recordings: this.recordings,
      switches: this.switches,
      stageCanvas: this.stageCanvas,
      cameraVideo: this.cameraVideo,
    });
  }

  // ---- the store the screens subscribe to -----------------------------------------------------

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);
  snapshot = (): LiveSnapshot => this.store.snapshot();
  /** The hand landmarks of the last processed camera frame, for the gesture recorder. */
  latestLandmarks = () => this.feed.latestLandmarks();

  /** The modules once start-up made them, to look at; the core alone connects and changes them. */
  get modules(): Readonly<AppModules> | null {
    return this.wiring.modules;
  }

  // ---- operations -------------------------------------------------------------------------------

  /** The key-collection operations; every list they make is committed through the deck session. */
  get deck(): DeckModel {
    return this.session.model;
  }

  commitKeys = (list: Binding[]): void => this.session.commitKeys(list);
  setCurrentPage = (page: number): void => this.session.setCurrentPage(page);
  setSelectedId = (id: string | null): void => this.session.setSelectedId(id);
  setEditingKey = (key: Binding | null): void => this.session.setEditingKey(key);

  manualFire = (key: Binding): void => this.feed.manualFire(key);
  toggleArmed = (): void => this.switches.toggleArmed();
  toggleTracking = (): void => this.switches.toggleTracking();
  toggleRecording = (): void => this.recordings.toggle();
  unmute = (): void => this.switches.unmute();
  /** While the key editor captures a combination, the window's listener stays quiet. */
  setHotkeyCapture = (on: boolean): void => this.hotkeys.setCapture(on);

  setReplayEnabled = (on: boolean): void => this.switches.setReplayEnabled(on);
  setShowLog = (on: boolean): void => this.switches.setShowLog(on);
  setStartMode: Switches["setStartMode"] = (mode) => this.switches.setStartMode(mode);
  resetSettings = (): void => this.switches.resetSettings();

  setDevicePrefs: Devices["choose"] = (chosen) => this.devices.choose(chosen);
  refreshDevices = (): void => this.devices.refresh();
  retryCamera = (): void => this.devices.retryCamera();

  refreshMedia = (): void => this.media.refresh();
  addMediaFile = (file: File): void => this.media.add(file);
  removeMediaFile = (name: string): void => this.media.remove(name);
  deleteGesture: MediaLibrary["deleteGesture"] = (gesture) => this.media.deleteGesture(gesture);

  /** The screens show this view (the host keeps it, to bring the page back to it should its process die). */
  viewShown = (view: "edit" | "live"): void => this.revival.viewShown(view);

  /** The host asks this before its window closes; true while a recording or clip is still on its way. */
  get beforeClose(): () => boolean {
    return this.recordings.beforeClose;
  }

  // ---- start and stop ---------------------------------------------------------------------------

  /** After the first drawing: the custom-gesture subscription, the modules, start-up and the deck poll. */
  start(): void {
    if (this.started || this.stopped) return;
    this.started = true;
    this.media.start();
    const startUpModules = this.wiring.start({
      onCompanionStatus: (connected) => this.switches.onCompanionStatus(connected),
      onMicMuted: (muted) => this.switches.onMicMuted(muted),
      onRecordingState: (on) => this.recordings.onState(on),
      onRecordingFile: (file, name, soundNote) => this.recordings.save(file, name, soundNote),
      onRecordingProblem: (text, gone) => this.recordings.onProblem(text, gone),
      onReplayFailure: (text, stopped) => this.switches.onReplayFailure(text, stopped),
      onFire: (key) => this.feed.onFire(key),
    });
    this.recordings.start();
    this.revival.start();
    void this.startUp.run(startUpModules);
    this.feed.start();
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.status.stop();
    this.revival.stop();
    this.media.stop();
    this.startUp.stop();
    this.hotkeys.stop();
    if (this.started) {
      this.session.stop();
      this.recordings.stop(this.wiring.stop());
      this.devices.stop();
    }
    this.feed.stop();
  }
}
