// Whether the stage's sound can be recorded now. The audio graph may start suspended and be woken later
// (the Record button wakes it just before a recording starts): a graph that stays suspended for a moment
// makes no sound, and recorders hear so; one that runs again clears it, also for a recorder started
// meanwhile. Other reasons (no sound to record, a failed encoder) stay once given.

/** How long the sound may stay stopped before recorders are told, ms. */
const SoundWakeMs = 1500;
export const SoundNotRunning = "the sound is not running";

export class SoundState {
  /** Why the sound cannot be recorded now, or null while it can. */
  problem: string | null = null;
  /** The graph stayed suspended. */
  onStopped: (reason: string) => void = () => {};
  /** The graph that was suspended runs again. */
  onBack: () => void = () => {};

  private context: AudioContext | null = null;
  private wake: ReturnType<typeof setTimeout> | null = null;

  /** `reading` says whether sound is still read from the graph at all. */
  constructor(private readonly reading: () => boolean) {}

  /** Follows the graph the mix comes from (none: nothing to follow). */
  follow(context: AudioContext | null): void {
    this.context = context;
    context?.addEventListener("statechange", this.check);
    this.check();
  }

  unfollow(): void {
    this.context?.removeEventListener("statechange", this.check);
    this.context = null;
    if (this.wake !== null) clearTimeout(this.wake);
    this.wake = null;
  }

  private readonly check = (): void => {
    const ctx = this.context;
    if (!ctx || !this.reading()) return;
    if (ctx.state === "running") {
      if (this.wake !== null) clearTimeout(this.wake);
      this.wake = null;
      if (this.problem !== SoundNotRunning) return;
      this.problem = null;
      this.onBack();
    } else if (this.problem === null && this.wake === null) {
      this.wake = setTimeout(() => {
        this.wake = null;
        if (ctx.state === "running" || this.problem !== null || !this.reading()) return;
        this.problem = SoundNotRunning;
        this.onStopped(SoundNotRunning);
      }, SoundWakeMs);
    }
  };
}
