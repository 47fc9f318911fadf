// What the host keeps of the page, so that a page it brings back after the page's process died goes on
// where the last one was: the view shown, whether a recording ran and whether the replay buffer ran. The
// page tells the host as these change; the host holds it in memory only and hands it to the page it
// brings back, once.
import type { StartMode } from "../storage/preferences";
import type { LiveServices } from "./liveServices";
import type { LiveStore, StateSlice } from "./liveState";

/** What the page was doing, as the host keeps it. */
export interface PageState {
  view: StartMode;
  recording: boolean;
  replay: boolean;
}

/** A kept state as the host hands it back, or null when it is not one (the host holds whatever it was told). */
export function readPageState(value: unknown): PageState | null {
  if (typeof value !== "object" || value === null) return null;
  const { view, recording, replay } = value as Record<string, unknown>;
  if ((view !== "edit" && view !== "live") || typeof recording !== "boolean" || typeof replay !== "boolean") return null;
  return { view, recording, replay };
}

export class PageRevival {
  /** The view to show again after the host brought the page back; the screens switch to it once. */
  private readonly shown: StateSlice<"recording" | "replayEnabled" | "revivedView">;
  private view: StartMode;
  private sent = "";
  private unsubscribe: (() => void) | null = null;
  private told = false;
  private readonly before: Promise<PageState | null>;

  /** `restarted`: the host loaded this page again after the page's process died. */
  constructor(
    private readonly store: LiveStore,
    private readonly services: Pick<LiveServices, "pageState">,
    readonly restarted: boolean,
  ) {
    this.shown = store.slice("recording", "replayEnabled", "revivedView");
    this.view = store.snapshot().startMode;
    this.before = restarted && services.pageState ? this.readBefore(services.pageState) : Promise.resolve(null);
  }

  /** What the page was doing before the host brought it back; null for a page started anew. */
  lastPage(): Promise<PageState | null> {
    return this.before;
  }

  /** From now on the host hears of every change. */
  start(): void {
    if (!this.services.pageState || this.unsubscribe) return;
    this.unsubscribe = this.store.subscribe(() => this.report());
    this.report();
  }

  /** The screens show `view`. */
  viewShown(view: StartMode): void {
    this.view = view;
    this.report();
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  private async readBefore(pageState: NonNullable<LiveServices["pageState"]>): Promise<PageState | null> {
    let state: PageState | null = null;
    try {
      state = readPageState(await pageState.revived());
    } catch (error) {
      console.error("[zentu] what the page was doing before it stopped could not be read", error);
    }
    if (state) this.shown.write({ revivedView: state.view });
    return state;
  }

  private report(): void {
    const pageState = this.services.pageState;
    if (!pageState || !this.unsubscribe) return;
    const { recording, replayEnabled } = this.shown.read();
    const state: PageState = { view: this.view, recording, replay: replayEnabled };
    const text = JSON.stringify(state);
    if (text === this.sent) return;
    this.sent = text;
    void pageState.set({ ...state }).catch((error: unknown) => {
      // Said once: the page works on, it would only not come back where it was.
      if (!this.told) console.error("[zentu] the host could not be told what the page is doing", error);
      this.told = true;
    });
  }
}
