// Hands finished recordings and replay clips to the store one at a time, so only one save dialog is
// ever open; a clip that arrives meanwhile waits its turn (and the log says so). Every outcome the user
// must know of reaches the status line: a save that worked, one that failed (then the dialog asks again
// for another place, until a save works or the user cancels), and an empty recording.
import type { SavedRecording, StorageBackend } from "./backend";
import { SaveFailure, plainReason } from "./saveFailure";
import { isTakeFile, type Recording, type TakeFile } from "./takeFile";

/** How often the dialog asks again after failed writes of one clip before it is given up. */
export const MaxAsks = 5;

interface Clip {
  /** Inside the host a file on disk, so a clip waiting its turn costs no memory. */
  blob: Recording;
  name: string;
  /** What the user must hear of the file once saved (it has no sound). */
  note?: string;
}

/**
 * "warn" for what went wrong or needs the user; "progress" for work under way, shown until the next text;
 * "info" for news that clears by itself.
 */
export type StatusTone = "warn" | "progress" | "info";

/** How a save that worked reads on the status line. */
export function savedText(outcome: SavedRecording | string | void, fallbackName: string): string {
  if (typeof outcome === "string" || !outcome) return `Saved ${outcome || fallbackName}`;
  const name = outcome.name || fallbackName;
  if (outcome.offered) return `Offered ${name} as a download`;
  return outcome.folder ? `Saved ${name} in ${outcome.folder}` : `Saved ${name}`;
}

/** A take handed on at its stop whose end is still being written. */
function finishing(blob: Recording): blob is Recording & { finished: NonNullable<TakeFile["finished"]> } {
  return isTakeFile(blob) && blob.finished !== undefined;
}

export class RecordingSaver {
  /** A text for the status line, with its tone. */
  onStatus: (text: string, tone: StatusTone) => void = () => undefined;
  onLog: (text: string) => void = (text) => console.info(text);

  private busy = false;
  private readonly waiting: Clip[] = [];
  private stopped = false;

  constructor(private readonly store: Pick<StorageBackend, "saveRecording">) {}

  /** Whether a save (its dialog or its write) is under way. */
  get saving(): boolean {
    return this.busy;
  }

  /** Clips waiting for the save under way. */
  get queued(): number {
    return this.waiting.length;
  }

  save(blob: Recording, name: string, note?: string): void {
    if (this.stopped) return;
    if (!blob || blob.size === 0) {
      this.onStatus(`Nothing to save: ${name} is empty`, "warn");
      this.onLog(`[zentu] ${name} is empty; nothing to save`);
      return;
    }
    // Its place is asked for at once; the store moves it once the host has finished it.
    if (finishing(blob)) this.onStatus(`Finishing ${name}…`, "progress");
    if (this.busy) {
      this.waiting.push({ blob, name, note });
      this.onLog(`[zentu] ${name} waits for the save dialog that is open`);
      return;
    }
    void this.run({ blob, name, note });
  }

  /** Drops the clips still waiting; a save under way finishes. */
  stop(): void {
    this.stopped = true;
    this.waiting.length = 0;
  }

  private async run(clip: Clip): Promise<void> {
    this.busy = true;
    try {
      for (let ask = 1; ask <= MaxAsks; ask++) {
        let saved: SavedRecording | string | null | void;
        try {
          saved = await this.store.saveRecording(clip.blob, clip.name, (chosen, done) =>
            this.onStatus(`Saving ${chosen}…${done === undefined ? "" : ` ${Math.floor(done * 100)} %`}`, "progress"),
          );
        } catch (error) {
          const failure = error instanceof SaveFailure;
          const shown = failure ? error.fileName : clip.name;
          const again = failure && ask < MaxAsks && !this.stopped;
          const reason = plainReason(failure ? error.cause : error);
          this.onStatus(`Could not save ${shown}: ${reason}${again ? " — choose another place" : ""}`, "warn");
          this.onLog(`[zentu] saving ${clip.name} as ${shown} failed: ${String(error)}`);
          if (again) continue;
          return;
        }
        // A take that was still being finished tells its note (or that nothing was kept) once it is whole.
        const outcome = finishing(clip.blob) ? await clip.blob.finished : undefined;
        const note = clip.note ?? outcome?.note;
        if (outcome === null) this.onLog(`[zentu] ${clip.name} was not saved: nothing of it could be kept`);
        else if (saved === null) {
          this.onLog(`[zentu] ${clip.name} was not saved: the dialog was cancelled`);
          // The line no longer says it is being finished.
          if (outcome) this.onStatus("", "info");
        } else if (note) this.onStatus(`${savedText(saved, clip.name)}: ${note}`, "warn");
        else this.onStatus(savedText(saved, clip.name), "info");
        return;
      }
    } finally {
      this.busy = false;
      const next = this.waiting.shift();
      if (next && !this.stopped) void this.run(next);
    }
  }
}
