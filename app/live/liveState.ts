// The state the screens show, as one snapshot they subscribe to. Each field has one writer: the part of
// the core that owns it is handed a slice naming its fields, and only that part writes them.
import type { Binding, DevicePrefs } from "../engine/types";
import type { CaptureError, DeviceLists } from "../sensing/capture";
import type { CustomGesture } from "../sensing/customGestures";
import type { StatusTone } from "../storage/recordingSaver";
import {
  loadDevicePrefs,
  loadPageCount,
  loadReplayEnabled,
  loadShowLog,
  loadStartMode,
  type PreferenceStorage,
  type StartMode,
} from "../storage/preferences";
import { StartingCameraText } from "./statusLine";

export type { StatusTone };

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
  /** When the recording under way started (the page's monotonic clock, ms), for its elapsed time; null when none runs. */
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
  /** The view the page was showing before the host brought it back after its process died; null otherwise. */
  revivedView: StartMode | null;
  currentPage: number;
  pageCount: number;
  selectedId: string | null;
  editingKey: Binding | null;
  firedTicks: ReadonlyMap<string, number>;
  cooldowns: ReadonlyMap<string, number>;
  timerProgress: ReadonlyMap<string, number>;
  customGestures: CustomGesture[];
}

const emptyDevices: DeviceLists = { cameras: [], mics: [], speakers: [] };
const emptyMap: ReadonlyMap<string, number> = new Map();

/** The snapshot as the page starts: the stored choices read, everything else empty until start-up. */
export function initialSnapshot(preferences: PreferenceStorage | null, customGestures: CustomGesture[]): LiveSnapshot {
  return {
    bindings: [],
    armed: true,
    recording: false,
    recordingSince: null,
    gesturePill: { name: null, score: 0 },
    micLevelDb: -100,
    media: [],
    statusText: StartingCameraText,
    statusTone: "progress",
    showTracking: false,
    devices: emptyDevices,
    devicePrefs: loadDevicePrefs(preferences),
    showTriggerLog: loadShowLog(preferences),
    triggerLog: [],
    captureError: null,
    micMuted: false,
    replayEnabled: loadReplayEnabled(preferences),
    companionConnected: false,
    startMode: loadStartMode(preferences),
    revivedView: null,
    currentPage: 0,
    pageCount: loadPageCount(preferences),
    selectedId: null,
    editingKey: null,
    firedTicks: emptyMap,
    cooldowns: emptyMap,
    timerProgress: emptyMap,
    customGestures,
  };
}

/** The fields one owner holds: it reads them and is the only one that writes them. */
export interface StateSlice<K extends keyof LiveSnapshot> {
  read(): Readonly<Pick<LiveSnapshot, K>>;
  write(patch: Partial<Pick<LiveSnapshot, K>>): void;
}

export class LiveStore {
  private state: LiveSnapshot;
  private readonly listeners = new Set<() => void>();
  // Inside `together`, listeners hear once at the end instead of after every write.
  private holding = 0;
  private heldChange = false;

  constructor(initial: LiveSnapshot) {
    this.state = initial;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): LiveSnapshot => this.state;

  /** A slice over the named fields; the names only fix its type. */
  slice<K extends keyof LiveSnapshot>(..._fields: K[]): StateSlice<K> {
    return { read: () => this.state, write: (patch) => this.write(patch) };
  }

  /** Writes of several owners that the screens see as one change. */
  together(run: () => void): void {
    this.holding += 1;
    try {
      run();
    } finally {
      this.holding -= 1;
      if (this.holding === 0 && this.heldChange) {
        this.heldChange = false;
        this.tell();
      }
    }
  }

  private write(patch: Partial<LiveSnapshot>): void {
    this.state = { ...this.state, ...patch };
    if (this.holding > 0) this.heldChange = true;
    else this.tell();
  }

  private tell(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
