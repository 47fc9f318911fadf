// Carries out a fired key's actions: all start together, each waits its own delay, mirrored ones go to the
// companion server first, and a failing action is logged without disturbing the others.
import type { Action, EffectAction, OverlayAction, TextAction } from "../engine/types";
import { MediaLoader, type MediaHandle } from "./mediaLoader";
import { speakText } from "./speech";

/** What the runner needs of each module it drives; the real classes fit these shapes. */
export interface RunnerCompositor {
  addOverlay(action: OverlayAction, media: MediaHandle): void;
  addText(action: TextAction): void;
  addEffect(action: EffectAction): unknown;
  handleRecordingCommand(command: string, track: MediaStreamTrack | null | undefined): unknown;
}

export interface RunnerAudio {
  playSfx(url: string, volume: number): Promise<unknown>;
  setMicMuted(command: string): void;
  readonly mixTrack: MediaStreamTrack | null | undefined;
}

export interface RunnerCounters {
  apply(name: string, op: string): void;
}

export interface RunnerReplay {
  /** True when a clip was handed on, false when nothing is buffered. */
  save(): boolean | Promise<boolean>;
}

/** The companion server's side: it gets a copy of each mirrored action, in the form it can play. */
export interface RunnerLink {
  mirrorAction(action: Action): void;
}

/** Types the companion server's overlay page repeats; they are sent before they take effect here. */
export const MirroredActionTypes: ReadonlySet<string> = new Set(["overlay", "sound", "text", "effect"]);

export const ReplayNotRunningWarning = "[zentu] replay save requested but the buffer is not running";
export const ActionFailedMessage = "[zentu] action failed";

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class ActionRunner {
  readonly compositor: RunnerCompositor;
  readonly audio: RunnerAudio;
  readonly counters: RunnerCounters;
  readonly replay: RunnerReplay;
  readonly companion: RunnerLink;

  constructor(
    compositor: RunnerCompositor,
    audio: RunnerAudio,
    counters: RunnerCounters,
    replay: RunnerReplay,
    companion: RunnerLink,
  ) {
    this.compositor = compositor;
    this.audio = audio;
    this.counters = counters;
    this.replay = replay;
    this.companion = companion;
  }

  /**
   * Runs a key's actions; settles when every started action has taken effect or failed, and never rejects.
   * Runs are independent: a key fired again while an earlier run waits gets a run of its own.
   */
  async run(actions: readonly Action[]): Promise<void> {
    const list = Array.isArray(actions) ? actions : [];
    const enabled = list.filter((action) => (action as Partial<Action> | null)?.disabled !== true);
    // Each action starts here, synchronously and in list order, so undelayed ones take effect in that order.
    await Promise.all(enabled.map((action) => this.runOne(action)));
  }

  speakText(text: string, rate: number, volume: number): void {
    speakText(text, rate, volume);
  }

  private async runOne(action: Action): Promise<void> {
    try {
      const delay = action.delayMs;
      if (typeof delay === "number" && delay > 0) await wait(delay);
      if (MirroredActionTypes.has(action.type)) {
        this.companion.mirrorAction(action);
      }
      await this.takeEffect(action);
    } catch (failure) {
      console.error(ActionFailedMessage, action, failure);
    }
  }

  private async takeEffect(action: Action): Promise<void> {
    switch (action.type) {
      case "overlay": {
        const media = await MediaLoader(action.url);
        this.compositor.addOverlay(action, media);
        return;
      }
      case "sound":
        await this.audio.playSfx(action.url, action.volume);
        return;
      case "text":
        this.compositor.addText(action);
        return;
      case "effect":
        await this.compositor.addEffect(action);
        return;
      case "counter":
        this.counters.apply(action.counter, action.op);
        return;
      case "tts":
        this.speakText(action.text, action.rate, action.volume);
        return;
      case "mic":
        this.audio.setMicMuted(action.command);
        return;
      case "replay":
        if (!(await this.replay.save())) console.warn(ReplayNotRunningWarning);
        return;
      default: {
        // "recording", and any type this page does not know, as a stored list may hold one.
        const command = (action as { command?: unknown }).command;
        await this.compositor.handleRecordingCommand(command as string, this.audio.mixTrack);
      }
    }
  }
}
