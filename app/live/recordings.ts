// Stage recordings and replay clips: whether a recording runs, saving what they hand on (one save dialog
// at a time, every outcome on the status line) and the host's question before its window closes.
import type { Recording } from "../storage/takeFile";
import { RecordingSaver } from "../storage/recordingSaver";
import type { LiveServices } from "./liveServices";
import type { LiveStore, StateSlice } from "./liveState";
import { resumeAudio, type ModuleWiring } from "./moduleWiring";
import type { StatusLine } from "./statusLine";

/** The page's answer to the host's close, reachable by the host's script. */
type CloseHook = { zentuBeforeClose?: () => boolean };

export class Recordings {
  private readonly shown: StateSlice<"recording" | "recordingSince">;
  private readonly saver: RecordingSaver;

  constructor(
    store: LiveStore,
    private readonly services: Pick<LiveServices, "storage" | "insideHost">,
    private readonly wiring: ModuleWiring,
    private readonly status: StatusLine,
  ) {
    this.shown = store.slice("recording", "recordingSince");
    this.saver = new RecordingSaver(services.storage);
    this.saver.onStatus = (text, tone) => status.show(text, tone);
  }

  /** Inside the host, the host asks `beforeClose` before it closes the window. */
  start(): void {
    if (this.services.insideHost) (globalThis as CloseHook).zentuBeforeClose = this.beforeClose;
  }

  /** The saver stops once everything the teardown still hands on has reached it. */
  stop(lastFilesHandedOn: Promise<void>): void {
    if ((globalThis as CloseHook).zentuBeforeClose === this.beforeClose) delete (globalThis as CloseHook).zentuBeforeClose;
    void lastFilesHandedOn.then(() => this.saver.stop());
  }

  toggle = (): void => {
    const modules = this.wiring.modules;
    if (!modules) return;
    resumeAudio(modules.audio);
    modules.compositor.handleRecordingCommand("toggle", modules.audio.mixTrack);
  };

  /** A new take, as the Record button starts one; false when none could be started. */
  startNew(): boolean {
    const modules = this.wiring.modules;
    if (!modules) return false;
    resumeAudio(modules.audio);
    modules.compositor.handleRecordingCommand("start", modules.audio.mixTrack);
    return modules.compositor.recording;
  }

  onState(on: boolean): void {
    this.shown.write({ recording: on, recordingSince: on ? (this.shown.read().recordingSince ?? performance.now()) : null });
    this.wiring.modules?.engine.setRecording(on);
  }

  save(file: Recording, name: string, soundNote?: string): void {
    this.saver.save(file, name, soundNote);
  }

  /** A problem is said while it holds; once gone it leaves the line, if the line still shows it. */
  onProblem(text: string, gone?: boolean): void {
    if (!gone) this.status.show(text, "warn");
    else this.status.withdraw(text);
  }

  /**
   * A running recording is stopped (its file follows), and the answer is true while a recording or clip
   * is still being written or saved, so the window waits.
   */
  beforeClose = (): boolean => {
    const modules = this.wiring.modules;
    if (modules?.compositor.recording) modules.compositor.handleRecordingCommand("stop");
    const writing =
      !!modules && (modules.compositor.recording || modules.compositor.takesFinishing > 0 || modules.replay.pendingWrites > 0);
    return writing || this.saver.saving || this.saver.queued > 0;
  };
}
