// The page's modules: made once, in start-up order, each callback connected here and nowhere else to the
// listener that answers it; and their teardown, which lets a recording under way still reach its file.
import { TimerTickMs, type TriggerEngine } from "../engine/triggerEngine";
import type { Binding } from "../engine/types";
import type { CompanionLink } from "../link/companionLink";
import type { PreviewPublisher } from "../link/previewPublisher";
import type { FaceTracker } from "../sensing/faceTracker";
import type { GestureTracker } from "../sensing/gestureTracker";
import type { KeyListener } from "../sensing/keys";
import type { LevelMeter } from "../sensing/levelMeter";
import type { AudioMixer } from "../stage/audioMixer";
import type { StageCompositor } from "../stage/compositor";
import { publishCounters, type CounterStore } from "../stage/counters";
import type { ReplayBuffer } from "../output/replayBuffer";
import type { Recording } from "../storage/takeFile";
import type { LiveServices } from "./liveServices";
import { StagePacer } from "./stagePacer";

const RecordingEndPollMs = 100;

/** The modules the core acts on, once start-up made them. */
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

/** The modules only start-up and teardown hold. */
export interface StartUpModules {
  tracker: GestureTracker;
  preview: PreviewPublisher;
}

/** What the modules report, and who hears it. */
export interface ModuleListeners {
  onCompanionStatus(connected: boolean): void;
  onMicMuted(muted: boolean): void;
  onRecordingState(on: boolean): void;
  /** A finished recording or replay clip, to be saved. */
  onRecordingFile(file: Recording, name: string, soundNote?: string): void;
  onRecordingProblem(text: string, gone?: boolean): void;
  onReplayFailure(text: string, stopped: boolean): void;
  /** After the key's actions were handed to the runner. */
  onFire(key: Binding): void;
}

/** What only the wiring holds beside the modules. */
interface HeldByWiring extends StartUpModules {
  tick: ReturnType<typeof setInterval>;
  onPointer: () => void;
}

/** The context resumes only after a user gesture and stays suspended when refused; the next press tries
 * again, and nothing is lost meanwhile, so there is nothing to tell the user. */
export function resumeAudio(audio: Pick<AudioMixer, "resume">): void {
  void audio.resume().catch(() => undefined);
}

export class ModuleWiring {
  private current: AppModules | null = null;
  private made: HeldByWiring | null = null;
  private stopped = false;

  /** `keys` is the deck as the core holds it: the counters shown and the trackers' pace follow it. */
  constructor(
    private readonly services: Pick<LiveServices, "makers" | "pointerTarget">,
    private readonly keys: () => readonly Binding[],
  ) {}

  /** None until start-up made them; the same set from then on. */
  get modules(): AppModules | null {
    return this.current;
  }

  /** Makes and connects every module, starts the companion link, the timer tick and the pointer's resume. */
  start(listeners: ModuleListeners): StartUpModules {
    if (this.made) return this.made;
    const make = this.services.makers;
    const engine = make.engine();
    const compositor = make.compositor();
    const audio = make.audio();
    const counters = make.counters();
    const replay = make.replay();
    const companion = make.companion();
    const preview = make.preview(companion);
    const runner = make.runner(compositor, audio, counters, replay, companion);
    const hotkeys = make.hotkeys((combo) => engine.keyDown(combo));
    const tracker = make.tracker();
    const face = make.face();
    const levels = make.levels();
    this.current = { engine, compositor, audio, hotkeys, levels, counters, face, replay, companion };

    companion.onStatus = (connected) => listeners.onCompanionStatus(connected);
    companion.onMessage = (message) => void preview.handleMessage(message);
    companion.start();
    counters.onChange = () => this.publishCounters();
    audio.onMicMuted = (muted) => listeners.onMicMuted(muted);
    compositor.onRecordingState = (on) => listeners.onRecordingState(on);
    compositor.onRecordingComplete = (file, name, soundNote) => listeners.onRecordingFile(file, name, soundNote);
    compositor.onRecordingProblem = (text, gone) => listeners.onRecordingProblem(text, gone);
    replay.onSave = (file, name, soundNote) => listeners.onRecordingFile(file, name, soundNote);
    replay.onFailure = (text, stopped) => listeners.onReplayFailure(text, stopped);

    const pacer = new StagePacer();
    const tick = setInterval(() => {
      engine.timerTick();
      pacer.look(compositor, tracker, face, this.keys());
    }, TimerTickMs);
    engine.onFire = (key) => {
      void runner.run(key.actions);
      listeners.onFire(key);
    };
    const onPointer = () => resumeAudio(audio);
    this.services.pointerTarget.addEventListener("pointerdown", onPointer);
    this.made = { tracker, preview, tick, onPointer };
    return this.made;
  }

  /** The counters the deck shows, on the stage and at the companion. */
  publishCounters(): void {
    const modules = this.modules;
    if (!modules) return;
    publishCounters(this.keys(), { counters: modules.counters, compositor: modules.compositor, link: modules.companion });
  }

  /**
   * Stops every module, the stage first: the recording it ends still hands its file on. Settles once that
   * recording and every replay clip asked for have been handed on.
   */
  stop(): Promise<void> {
    const made = this.made;
    const modules = this.current;
    if (!made || !modules || this.stopped) return Promise.resolve();
    this.stopped = true;
    this.services.pointerTarget.removeEventListener("pointerdown", made.onPointer);
    clearInterval(made.tick);
    modules.compositor.stop();
    const filesHandedOn = this.lastFilesHandedOn(modules);
    made.tracker.stop();
    modules.face.stop();
    modules.replay.stop();
    made.preview.stop();
    modules.companion.stop();
    modules.levels.stop();
    modules.hotkeys.stop();
    return filesHandedOn;
  }

  private async lastFilesHandedOn(modules: AppModules): Promise<void> {
    while (modules.compositor.recording || modules.compositor.takesFinishing > 0) await new Promise((done) => setTimeout(done, RecordingEndPollMs));
    await modules.replay.settled();
  }
}
