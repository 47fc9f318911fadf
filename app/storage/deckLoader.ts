// Loads the stored deck and the media list, and guards the stored deck: nothing is saved over it until
// it has been read. A failed load is tried again every 10 s until one succeeds; then the stored deck
// is handed on and saves go through. Elements of the stored array that are not usable keys are kept
// and written back behind the keys at every save.
import type { Binding } from "../engine/types";
import type { StorageBackend } from "./backend";
import { splitDeck } from "./deckContents";

export const DeckRetryMs = 10_000;

/** The status texts of a failed load, inside and outside the host. */
export const NotSavingTexts = {
  host: "The deck file could not be read — changes are not being saved; trying again every 10 s",
  web: "The deck could not be loaded from the local server — changes are not being saved; trying again every 10 s",
} as const;

export type DeckLoaderBackend = Pick<StorageBackend, "loadBindings" | "listMedia" | "saveBindings" | "deckWasRead">;

export class NotSavingError extends Error {
  constructor() {
    super("the stored deck has not been read; changes are not being saved");
    this.name = "NotSavingError";
  }
}

export class DeckLoader {
  /** The usable keys of the stored deck and the media names, at the first load that succeeds. */
  onLoaded: (keys: Binding[], media: string[]) => void = () => undefined;
  /** Each load that fails; the next try follows `retryMs` later. */
  onFailed: (error: unknown) => void = () => undefined;

  private read = false;
  private kept: unknown[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;

  constructor(
    private readonly backend: DeckLoaderBackend,
    private readonly retryMs = DeckRetryMs,
  ) {}

  /** True once the stored deck has been read: saves go through from then on. */
  get loaded(): boolean {
    return this.read;
  }

  /** Settles after the first try, whatever its outcome; later tries run on their own. */
  start(): Promise<void> {
    if (this.running) return Promise.resolve();
    this.running = true;
    return this.attempt();
  }

  stop(): void {
    this.running = false;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Saves the list, with the kept elements behind it; refused until the stored deck has been read. */
  save(list: readonly Binding[]): Promise<void> {
    if (!this.read) return Promise.reject(new NotSavingError());
    return this.backend.saveBindings(this.kept.length ? ([...list, ...this.kept] as Binding[]) : list);
  }

  private async attempt(): Promise<void> {
    let keys: Binding[];
    let media: string[];
    try {
      const [loaded, names] = await Promise.all([this.backend.loadBindings(), this.backend.listMedia()]);
      if (!Array.isArray(loaded)) throw new Error("the stored deck is not a list of keys");
      if (!Array.isArray(names)) throw new Error("the media list is not a list of names");
      if (this.backend.deckWasRead?.() === false) throw new Error("the stored deck could not be read");
      const contents = splitDeck(loaded);
      keys = contents.keys;
      media = names.filter((n): n is string => typeof n === "string");
      if (!this.running) return;
      this.kept = contents.kept;
      this.read = true;
    } catch (error) {
      if (!this.running) return;
      this.timer = setTimeout(() => {
        this.timer = null;
        void this.attempt();
      }, this.retryMs);
      this.onFailed(error);
      return;
    }
    this.onLoaded(keys, media);
  }
}
