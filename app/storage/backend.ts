// The one storage interface of the page, and the choice of the store behind it. The choice is made
// once, when this module is first evaluated: inside the desktop host the desktop store, anywhere
// else the web store; it never changes and never falls back from one to the other.
import type { Binding } from "../engine/types";
import { DesktopStore } from "./desktopStore";
import { LatestSaveQueue } from "./saveQueue";
import type { Recording } from "./takeFile";
import { WebStore } from "./webStore";

export interface StorageBackend {
  /** The stored key list; an empty list when nothing usable is stored. */
  loadBindings(): Promise<Binding[]>;
  /** Replaces the stored key list with this one. */
  saveBindings(list: readonly Binding[]): Promise<void>;
  /** The names of the media library's files. */
  listMedia(): Promise<string[]>;
  /** Adds the file (replacing one of the same name); resolves with its media URL. */
  uploadMedia(file: File): Promise<string>;
  /** Removes a file named as `listMedia` gave it. */
  deleteMedia(name: string): Promise<void>;
  /** The URL the page loads a media file from; no input or output happens. */
  mediaUrl(name: string): string;
  /** Inside the host only: recolours the window chrome. Callers test for its presence; never fails. */
  setWindowChrome?(caption: string, border: string, text: string): void;
  /**
   * Hands a finished recording or replay clip to the user. Resolves with where it went (or just the name
   * it was saved under), null when the user cancelled, or nothing when the store cannot tell. `onWriting`
   * hears the chosen name once the place is known and the bytes start to be written, and then, for a file
   * copied across file systems, the share done (0 to 1) now and then.
   */
  saveRecording(blob: Recording, fileName: string, onWriting?: (name: string, done?: number) => void): Promise<SavedRecording | string | null | void>;
  /**
   * Whether the last `loadBindings` read what is stored (or found nothing stored), as opposed to giving an
   * empty list for a stored deck it could not reach. A store without it always reads what is stored.
   */
  deckWasRead?(): boolean;
}

/** Where a handed-over recording went. */
export interface SavedRecording {
  /** The file's own name, as saved or offered. */
  name: string;
  /** The folder it was written to, as a user writes it ("~/Videos"); none when not known. */
  folder?: string;
  /** Offered as a browser download: whether it was kept is up to the browser and the user. */
  offered?: boolean;
}

export type StoreConstructor = new () => StorageBackend;

/** True when the host's bridge object was present as the page's code was first evaluated. */
export function detectHost(scope: unknown): boolean {
  if (scope === null || typeof scope !== "object") return false;
  const bridge = (scope as { __zentuHost?: unknown }).__zentuHost;
  return bridge !== undefined && bridge !== null;
}

export const insideHost: boolean = detectHost(typeof window === "undefined" ? undefined : window);

/** Which store serves the page. */
export function chosenStoreName(inside: boolean): "DesktopStore" | "WebStore" {
  return inside ? "DesktopStore" : "WebStore";
}

/** Stands in for a store that could not be made: every operation rejects with the reason. */
class MissingStore implements StorageBackend {
  constructor(
    private readonly storeName: string,
    private readonly reason?: unknown,
  ) {}
  private fail(): Promise<never> {
    const why = this.reason instanceof Error ? `: ${this.reason.message}` : "";
    return Promise.reject(new Error(`storage back end ${this.storeName} is not available${why}`));
  }
  loadBindings() {
    return this.fail();
  }
  saveBindings() {
    return this.fail();
  }
  listMedia() {
    return this.fail();
  }
  uploadMedia() {
    return this.fail();
  }
  deleteMedia() {
    return this.fail();
  }
  mediaUrl() {
    return "";
  }
  saveRecording() {
    return this.fail();
  }
}

/**
 * The shared back end: every operation goes to the chosen store, and saves of the key list are
 * written one at a time so that the newest list is the one left stored.
 */
export class SharedBackend implements StorageBackend {
  private readonly saves: LatestSaveQueue<readonly Binding[]>;
  // Declared only: the operation exists on this object only when the store has it.
  declare setWindowChrome?: (caption: string, border: string, text: string) => void;

  constructor(private store: StorageBackend) {
    this.saves = new LatestSaveQueue((list) => this.store.saveBindings(list));
    this.exposeWindowChrome();
  }

  private exposeWindowChrome(): void {
    if (typeof this.store.setWindowChrome === "function") {
      this.setWindowChrome = (caption, border, text) => {
        try {
          this.store.setWindowChrome?.(caption, border, text);
        } catch {
          // Window colours are cosmetic; a failure is dropped.
        }
      };
    } else {
      delete this.setWindowChrome;
    }
  }

  /** The store behind this back end. */
  get inner(): StorageBackend {
    return this.store;
  }

  loadBindings(): Promise<Binding[]> {
    return call(() => this.store.loadBindings());
  }
  saveBindings(list: readonly Binding[]): Promise<void> {
    return this.saves.save(list);
  }
  listMedia(): Promise<string[]> {
    return call(() => this.store.listMedia());
  }
  uploadMedia(file: File): Promise<string> {
    return call(() => this.store.uploadMedia(file));
  }
  deleteMedia(name: string): Promise<void> {
    return call(() => this.store.deleteMedia(name));
  }
  mediaUrl(name: string): string {
    try {
      return this.store.mediaUrl(name);
    } catch {
      return "";
    }
  }
  saveRecording(blob: Recording, fileName: string, onWriting?: (name: string, done?: number) => void): Promise<SavedRecording | string | null | void> {
    return call(() => this.store.saveRecording(blob, fileName, onWriting));
  }
  deckWasRead(): boolean {
    return typeof this.store.deckWasRead === "function" ? this.store.deckWasRead() !== false : true;
  }

  /** Tests only: serve the page from another store (the page itself never switches). */
  replaceStoreForTests(store: StorageBackend): void {
    this.store = store;
    this.exposeWindowChrome();
  }
}

/** A store whose method throws instead of rejecting still gives a rejected promise. */
function call<T>(run: () => Promise<T>): Promise<T> {
  try {
    return Promise.resolve(run());
  } catch (error) {
    return Promise.reject(error);
  }
}

export function createBackend(inside: boolean, stores: Partial<Record<"DesktopStore" | "WebStore", StoreConstructor>>): SharedBackend {
  const name = chosenStoreName(inside);
  const Store = stores[name];
  let store: StorageBackend;
  try {
    store = Store ? new Store() : new MissingStore(name);
  } catch (error) {
    // A store that fails to start must not stop the page from loading; its operations reject.
    store = new MissingStore(name, error);
  }
  return new SharedBackend(store);
}

/** The page's one storage back end. */
export const storageBackend: SharedBackend = createBackend(insideHost, { DesktopStore, WebStore });
