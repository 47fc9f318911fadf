// Saves of the whole key list may be started while an earlier one is still running. Writing them
// one at a time in call order, and skipping a waiting list that a newer one has replaced, leaves
// the newest list stored whatever order the underlying writes would have finished in.

interface Waiter {
  resolve: () => void;
  reject: (error: unknown) => void;
}

export class LatestSaveQueue<T> {
  private running = false;
  private waiting: { value: T; waiters: Waiter[] } | null = null;

  constructor(private readonly write: (value: T) => Promise<void>) {}

  /**
   * Stores `value` after any save already running. A save still waiting when a newer one arrives is
   * skipped; its promise settles with the save that replaced it.
   */
  save(value: T): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      const waiter = { resolve, reject };
      if (this.waiting) {
        this.waiting.value = value;
        this.waiting.waiters.push(waiter);
      } else {
        this.waiting = { value, waiters: [waiter] };
      }
      this.pump();
    });
  }

  /** True while a write is running or waiting. */
  get busy(): boolean {
    return this.running || this.waiting !== null;
  }

  private pump(): void {
    if (this.running || !this.waiting) return;
    const job = this.waiting;
    this.waiting = null;
    this.running = true;
    let written: Promise<void>;
    try {
      written = Promise.resolve(this.write(job.value));
    } catch (error) {
      written = Promise.reject(error);
    }
    written
      .then(
        () => job.waiters.forEach((w) => w.resolve()),
        (error: unknown) => job.waiters.forEach((w) => w.reject(error)),
      )
      .finally(() => {
        this.running = false;
        this.pump();
      });
  }
}
