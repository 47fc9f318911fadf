// The switches of the live controls and the settings, and the module states they show: each switch changes
// its module and the snapshot together; the stored ones are written as they change.
import {
  PreferenceKeys,
  removeSettings,
  writePreference,
  type StartMode,
} from "../storage/preferences";
import type { LiveServices } from "./liveServices";
import type { LiveStore, StateSlice } from "./liveState";
import type { ModuleWiring } from "./moduleWiring";
import type { StatusLine } from "./statusLine";

type SwitchFields = "armed" | "showTracking" | "micMuted" | "companionConnected" | "replayEnabled" | "showTriggerLog" | "startMode";

export class Switches {
  private readonly switches: StateSlice<SwitchFields>;

  constructor(
    store: LiveStore,
    private readonly services: Pick<LiveServices, "preferences" | "reload">,
    private readonly wiring: ModuleWiring,
    private readonly status: StatusLine,
    private readonly stageCanvas: HTMLCanvasElement,
  ) {
    this.switches = store.slice("armed", "showTracking", "micMuted", "companionConnected", "replayEnabled", "showTriggerLog", "startMode");
  }

  toggleArmed = (): void => {
    const next = !this.switches.read().armed;
    this.switches.write({ armed: next });
    const modules = this.wiring.modules;
    if (modules) modules.engine.armed = next;
  };

  toggleTracking = (): void => {
    const next = !this.switches.read().showTracking;
    this.switches.write({ showTracking: next });
    const modules = this.wiring.modules;
    if (modules) modules.compositor.showLandmarks = next;
  };

  unmute = (): void => this.wiring.modules?.audio.setMicMuted("unmute");

  setReplayEnabled = (on: boolean): void => {
    this.switches.write({ replayEnabled: on });
    writePreference(PreferenceKeys.replayEnabled, on ? "1" : "0", this.services.preferences);
    const modules = this.wiring.modules;
    if (!modules) return;
    if (on && !modules.replay.running) modules.replay.start(this.stageCanvas, modules.audio.mixTrack);
    else if (!on && modules.replay.running) modules.replay.stop();
  };

  setShowLog = (on: boolean): void => {
    this.switches.write({ showTriggerLog: on });
    writePreference(PreferenceKeys.showLog, on ? "1" : "0", this.services.preferences);
  };

  setStartMode = (mode: StartMode): void => {
    this.switches.write({ startMode: mode });
    writePreference(PreferenceKeys.startMode, mode, this.services.preferences);
  };

  resetSettings = (): void => {
    removeSettings(this.services.preferences);
    this.services.reload();
  };

  onMicMuted(muted: boolean): void {
    this.switches.write({ micMuted: muted });
  }

  onCompanionStatus(connected: boolean): void {
    this.switches.write({ companionConnected: connected });
  }

  onReplayFailure(text: string, stopped: boolean): void {
    // The switch shows what runs; the stored choice stays, so the next start tries again.
    if (stopped) this.switches.write({ replayEnabled: false });
    this.status.show(text, "warn");
  }
}
