// The header's status line: the core's texts, how long news stays, and what the line falls back to when a
// text is withdrawn. Whoever sets a text says how it reads; the line never guesses that from the words.
import { NotSavingTexts } from "../storage/deckLoader";
import type { StateSlice, StatusTone } from "./liveState";

/** The status line after a failed load of the stored deck, inside the host and outside it. */
export const loadFailedText = (insideHost: boolean) => (insideHost ? NotSavingTexts.host : NotSavingTexts.web);
export const FocusOnlyHotkeysText = "hotkeys work only while Zentu is focused: this desktop did not let Zentu register them system-wide";
export const PageRestartedText = "the page stopped unexpectedly and was loaded again";
export const PageRestartedRecordingText = "the page stopped unexpectedly and was loaded again; the recording goes on in a new file";
/** What the host names a recovered take that could not be made playable by. */
export const BrokenTakeEnding = ".broken.webm";
export const RecoveredText = (paths: readonly string[]) => {
  const broken = paths.filter((p) => p.endsWith(BrokenTakeEnding));
  const playable = paths.filter((p) => !p.endsWith(BrokenTakeEnding));
  const parts: string[] = [];
  if (playable.length > 0)
    parts.push(
      (playable.length === 1 ? "Recovered an interrupted recording: " : `Recovered ${playable.length} interrupted recordings: `) +
        playable.join(", "),
    );
  if (broken.length > 0)
    parts.push(
      (broken.length === 1
        ? "An interrupted recording could not be made playable; kept as "
        : `${broken.length} interrupted recordings could not be made playable; kept as `) + broken.join(", "),
    );
  return parts.join("; ");
};
export const NoShortcutServiceText = "hotkeys work only while Zentu is focused: system-wide shortcuts are not available";
export const StartingCameraText = "starting camera…";
export const LoadingGestureModelText = "loading gesture model…";
export const GestureModelSteps = {
  reading: "loading gesture model… 1/2 runtime and model",
  building: "loading gesture model… 2/2 starting the recogniser",
} as const;
/** A loading step's text with the seconds it has run so far, so a long step visibly moves. */
export const withElapsed = (text: string, ms: number) => (ms >= 1000 ? `${text} · ${Math.floor(ms / 1000)} s` : text);
export const GesturesReadyText = "Gestures ready";
/** How long news ("Saved …", "Gestures ready") stays on the line when no other text replaces it. */
export const InfoShownMs = 8000;

/** Texts that hold while their cause lasts: the hotkeys only heard while focused, a chosen device missing. */
export type StandingNotice = "hotkeys" | "devices";

export class StatusLine {
  // Shown once when each first applies, and again whenever the line would otherwise go empty; the
  // hotkeys' notice goes before the devices'.
  private readonly notices: Record<StandingNotice, string> = { hotkeys: "", devices: "" };
  // The load failure is reported in the same turn the camera step sets its own text, so it would never be
  // seen; once storage has failed, the line falls back to the failure text instead of going empty.
  private deckUnread = false;
  // Said once, when the line would first go empty after the start-up texts (after the host brought the
  // page back, or recovered takes while start-up ran).
  private afterStartUpNotice = "";
  private startUpTextsDone = false;
  private infoTimer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;

  constructor(
    private readonly line: StateSlice<"statusText" | "statusTone">,
    private readonly insideHost: boolean,
  ) {}

  /** A text and how it reads; news ("info") leaves the line by itself after a while. */
  show(text: string, tone: StatusTone): void {
    if (text === "") {
      this.clear();
      return;
    }
    this.cancelInfo();
    this.line.write({ statusText: text, statusTone: tone });
    if (tone === "info" && !this.stopped) {
      this.infoTimer = setTimeout(() => {
        this.infoTimer = null;
        if (this.shows(text)) this.clear();
      }, InfoShownMs);
    }
  }

  /** Takes the text away: the line falls back to what still holds, or goes empty. */
  clear(): void {
    this.cancelInfo();
    if (this.startUpTextsDone && !this.deckUnread && this.afterStartUpNotice !== "") {
      const text = this.afterStartUpNotice;
      this.afterStartUpNotice = "";
      this.line.write({ statusText: text, statusTone: "warn" });
      return;
    }
    const fallback = this.deckUnread ? loadFailedText(this.insideHost) : this.notices.hotkeys || this.notices.devices;
    this.line.write({ statusText: fallback, statusTone: "warn" });
  }

  /** Takes a text away only while the line still shows it. */
  withdraw(text: string): void {
    if (this.shows(text)) this.clear();
  }

  shows(text: string): boolean {
    return this.line.read().statusText === text;
  }

  /** Said once when it first applies; afterwards it is what the line falls back to while it holds. */
  hold(which: StandingNotice, text: string): void {
    const before = this.notices[which];
    this.notices[which] = text;
    if (text !== "" && text !== before) this.show(text, "warn");
    else if (text === "" && before !== "") this.withdraw(before);
  }

  /** The stored deck could not be read: said once, and the line falls back to it until a load works. */
  deckNotRead(): void {
    if (this.deckUnread) return;
    this.deckUnread = true;
    this.show(loadFailedText(this.insideHost), "warn");
  }

  deckRead(): void {
    if (!this.deckUnread) return;
    this.deckUnread = false;
    this.withdraw(loadFailedText(this.insideHost));
  }

  /**
   * A warning for after the start-up texts: said at once when they are done, else held until they are, in
   * one line with the others held (`first` puts it before them).
   */
  afterStartUp(text: string, first = false): void {
    if (this.startUpTextsDone) this.show(text, "warn");
    else if (this.afterStartUpNotice === "") this.afterStartUpNotice = text;
    else this.afterStartUpNotice = first ? `${text} · ${this.afterStartUpNotice}` : `${this.afterStartUpNotice} · ${text}`;
  }

  /** The start-up texts are over: from now on the held warning is said when the line would go empty. */
  startUpDone(): void {
    this.startUpTextsDone = true;
  }

  /** News that start-up is over, unless a held warning takes the line instead. */
  showReady(text: string): void {
    if (this.afterStartUpNotice !== "") this.clear();
    else this.show(text, "info");
  }

  stop(): void {
    this.stopped = true;
    this.cancelInfo();
  }

  private cancelInfo(): void {
    if (this.infoTimer !== null) clearTimeout(this.infoTimer);
    this.infoTimer = null;
  }
}
