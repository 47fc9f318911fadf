// Carries a cooling key's sweep from one remaining-time value to the next over 0.4 s, linearly, by setting
// its `--time-left` on every display frame until the new value is reached. A CSS transition of the registered
// property would look the same, but in this engine such transitions, aimed anew every 400 ms by the deck poll,
// crash the page's process when the window is resized meanwhile.

/** How long the sweep takes from one value to the next, ms: the deck poll's interval. */
export const SweepMs = 400;

export interface FrameClock {
  request(step: () => void): number;
  cancel(handle: number): void;
  now(): number;
}

const displayFrames: FrameClock = {
  request: (step) =>
    typeof requestAnimationFrame === "function" ? requestAnimationFrame(step) : (setTimeout(step, 16) as unknown as number),
  cancel: (handle) => (typeof cancelAnimationFrame === "function" ? cancelAnimationFrame(handle) : clearTimeout(handle)),
  now: () => performance.now(),
};

export class SweepMotion {
  private element: HTMLElement | null = null;
  private from = 0;
  private to = 0;
  private startedAt = 0;
  private frame = 0;

  constructor(private readonly clock: FrameClock = displayFrames) {}

  /** Shows `percent` on `element` at once. */
  start(element: HTMLElement, percent: number): void {
    this.stop();
    this.element = element;
    this.from = this.to = percent;
    this.write(percent);
  }

  /** Moves from the value shown now to `percent` over `SweepMs`. */
  moveTo(percent: number): void {
    if (!this.element || percent === this.to) return;
    this.from = this.shown();
    this.to = percent;
    this.startedAt = this.clock.now();
    if (!this.frame) this.frame = this.clock.request(this.step);
  }

  stop(): void {
    if (this.frame) this.clock.cancel(this.frame);
    this.frame = 0;
    this.element = null;
  }

  private shown(): number {
    const t = Math.min(1, Math.max(0, (this.clock.now() - this.startedAt) / SweepMs));
    return this.from + (this.to - this.from) * t;
  }

  private readonly step = (): void => {
    this.frame = 0;
    if (!this.element) return;
    const value = this.shown();
    this.write(value);
    if (value !== this.to) this.frame = this.clock.request(this.step);
  };

  private write(percent: number): void {
    this.element?.style.setProperty("--time-left", `${Math.round(percent * 100) / 100}%`);
  }
}
