// Start-up after the modules are made, in order: the stored deck, the stage and its outputs, the meter, the
// camera, then the gesture model, whose loading is named step by step with its seconds. A step that throws
// is logged and the later ones still run; once stopped, no later step runs.
import { messageOf } from "../engine/errors";
import type { GestureResult } from "../sensing/gestureTracker";
import { loadReplayEnabled } from "../storage/preferences";
import type { DeckSession } from "./deckSession";
import type { Devices } from "./devices";
import type { LiveFeed } from "./liveFeed";
import type { LiveServices } from "./liveServices";
import type { ModuleWiring, StartUpModules } from "./moduleWiring";
import type { PageRevival } from "./pageRevival";
import type { Recordings } from "./recordings";
import type { Switches } from "./switches";
import {
  GestureModelSteps,
  GesturesReadyText,
  LoadingGestureModelText,
  PageRestartedRecordingText,
  PageRestartedText,
  RecoveredText,
  withElapsed,
  type StatusLine,
} from "./statusLine";
import { runStep } from "./steps";

const ElapsedTickMs = 1000;

export interface StartUpNeeds {
  services: Pick<LiveServices, "insideHost" | "preferences" | "now" | "recoveredTakes">;
  wiring: ModuleWiring;
  status: StatusLine;
  deck: DeckSession;
  devices: Devices;
  feed: LiveFeed;
  revival: PageRevival;
  recordings: Pick<Recordings, "startNew">;
  switches: Pick<Switches, "setReplayEnabled">;
  stageCanvas: HTMLCanvasElement;
  cameraVideo: HTMLVideoElement;
}

export class StartUp {
  private stopped = false;

  constructor(private readonly needs: StartUpNeeds) {}

  async run(startUpModules: StartUpModules): Promise<void> {
    const { services, wiring, deck, devices, feed, stageCanvas } = this.needs;
    const modules = wiring.modules!;
    // Before any take of this page: the takes a crash or a page that died left behind are kept.
    void this.announceRecovered();
    try {
      await deck.load();
    } catch (error) {
      console.error("[zentu] start-up step failed: load", error);
    }
    if (this.stopped) return;

    if (!services.insideHost) runStep("key listener", () => modules.hotkeys.start());
    runStep("stage", () => modules.compositor.start(stageCanvas, this.needs.cameraVideo));
    runStep("live preview", () => startUpModules.preview.start(stageCanvas, modules.audio.mixTrack));
    // A page the host brought back goes on where the last one was.
    const lastPage = await this.needs.revival.lastPage();
    if (this.stopped) return;
    if (loadReplayEnabled(services.preferences)) runStep("replay buffer", () => modules.replay.start(stageCanvas, modules.audio.mixTrack));
    else if (lastPage?.replay) runStep("replay buffer", () => this.needs.switches.setReplayEnabled(true));
    if (this.needs.revival.restarted) this.resumeRecording(lastPage?.recording === true);
    runStep("loudness meter", () => modules.levels.start(modules.audio.ctx, modules.audio.ctx.createGain(), (db) => feed.onLevel(db)));
    runStep("device changes", () => devices.followChanges());
    try {
      await devices.runCamera();
    } catch (error) {
      console.error("[zentu] start-up step failed: camera", error);
    }
    if (this.stopped) return;
    await this.loadGestureModel(startUpModules, (result) => feed.onFrame(result));
  }

  stop(): void {
    this.stopped = true;
  }

  /** The load takes seconds: each step is named and its seconds count on, while no other text took the line. */
  private async loadGestureModel({ tracker }: StartUpModules, onFrame: (result: GestureResult) => void): Promise<void> {
    const { services, status } = this.needs;
    const began = services.now();
    let stepText: string = LoadingGestureModelText;
    let shown = stepText;
    const show = () => {
      shown = withElapsed(stepText, services.now() - began);
      status.show(shown, "progress");
    };
    show();
    const ticker = setInterval(() => {
      if (!this.stopped && status.shows(shown)) show();
    }, ElapsedTickMs);
    try {
      await tracker.start(this.needs.cameraVideo, onFrame, (step) => {
        stepText = GestureModelSteps[step];
        if (!this.stopped) show();
      });
      status.startUpDone();
      // After the host brought the page back, that news takes the line instead of the ready note.
      if (!this.stopped) status.showReady(GesturesReadyText);
    } catch (error) {
      status.startUpDone();
      status.show("gesture model failed to load: " + messageOf(error), "warn");
    } finally {
      clearInterval(ticker);
    }
  }

  /** A recording that ran when the page stopped goes on in a new take, and the line says what happened. */
  private resumeRecording(wasRecording: boolean): void {
    let resumed = false;
    let failure = "";
    if (wasRecording) {
      try {
        resumed = this.needs.recordings.startNew();
        if (!resumed) failure = "the stage is not running";
      } catch (error) {
        console.error("[zentu] the recording could not be started again", error);
        failure = messageOf(error);
      }
    }
    // Held until the start-up texts are done, like the news itself: shown now, they would soon be written over.
    const text = resumed ? PageRestartedRecordingText : PageRestartedText;
    this.needs.status.afterStartUp(failure ? `${text} · Recording could not be started again: ${failure}` : text, true);
  }

  /** Says where the recovered takes went, once the start-up texts are done (or at once when they are). */
  private async announceRecovered(): Promise<void> {
    let paths: string[] = [];
    try {
      paths = (await this.needs.services.recoveredTakes?.()) ?? [];
    } catch (error) {
      console.error("[zentu] interrupted recordings could not be looked for", error);
    }
    if (!Array.isArray(paths) || paths.length === 0 || this.stopped) return;
    const text = RecoveredText(paths);
    console.info(`[zentu] ${text}`);
    this.needs.status.afterStartUp(text);
  }
}
