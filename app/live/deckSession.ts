// The deck the user works on: the key list (held here and handed to the engine, never kept elsewhere),
// the page and key on screen, and the stored deck's loading and saving. Saves wait until the stored deck
// has been read, so a change never replaces it with a partial list; a failed load is tried again until
// one succeeds.
import { DeckModel, type ConfirmQuestion, type DeckHost, type DeckState } from "../engine/deckModel";
import { assignSlots, raisePageCount } from "../engine/places";
import type { Binding } from "../engine/types";
import type { FaceTrackingHost } from "../sensing/faceTracking";
import { DeckLoader } from "../storage/deckLoader";
import { storePageCount } from "../storage/preferences";
import type { Hotkeys } from "./hotkeys";
import type { LiveServices } from "./liveServices";
import type { LiveStore, StateSlice } from "./liveState";
import type { MediaLibrary } from "./mediaLibrary";
import type { ModuleWiring } from "./moduleWiring";
import type { StatusLine } from "./statusLine";
import { runStep } from "./steps";

type DeckFields = "bindings" | "currentPage" | "pageCount" | "selectedId" | "editingKey";

export interface DeckSessionNeeds {
  store: LiveStore;
  services: Pick<LiveServices, "storage" | "preferences" | "ensureFaceTracking">;
  wiring: ModuleWiring;
  status: StatusLine;
  hotkeys: Hotkeys;
  media: MediaLibrary;
  cameraVideo: HTMLVideoElement;
  /** How the core asks the user before a delete. */
  askConfirm(question: ConfirmQuestion, action: () => void): void;
}

export class DeckSession implements DeckHost {
  /** The key-collection operations; every list they make comes back through `commitKeys`. */
  readonly model: DeckModel;
  private readonly deck: StateSlice<DeckFields>;
  private readonly loader: DeckLoader;
  private stopped = false;

  constructor(private readonly needs: DeckSessionNeeds) {
    this.deck = needs.store.slice("bindings", "currentPage", "pageCount", "selectedId", "editingKey");
    this.loader = new DeckLoader(needs.services.storage);
    this.model = new DeckModel(this);
  }

  get keys(): readonly Binding[] {
    return this.deck.read().bindings;
  }

  // ---- what the deck model reads and changes ------------------------------------------------------

  state(): DeckState {
    const { bindings, currentPage, pageCount, selectedId } = this.deck.read();
    return { bindings, currentPage, pageCount, selectedId, media: this.needs.media.names };
  }

  commitKeys(list: Binding[]): void {
    this.deck.write({ bindings: list });
    const modules = this.needs.wiring.modules;
    if (modules) modules.engine.bindings = list;
    this.needs.wiring.publishCounters();
    this.ensureFaceTracking();
    this.needs.hotkeys.register(list);
    this.save(list);
  }

  setSelectedId = (id: string | null): void => this.deck.write({ selectedId: id });
  setEditingKey = (key: Binding | null): void => this.deck.write({ editingKey: key });
  setCurrentPage = (page: number): void => this.deck.write({ currentPage: page });

  /** A page count the user made: shown and stored. */
  setPageCount(count: number): void {
    this.deck.write({ pageCount: count });
    storePageCount(count, this.needs.services.preferences);
  }

  requestConfirm(question: ConfirmQuestion, action: () => void): void {
    this.needs.askConfirm(question, action);
  }

  mediaUrl = (name: string): string => this.needs.services.storage.mediaUrl(name);

  // ---- the stored deck ---------------------------------------------------------------------------

  /** Reads the stored deck; the first load that succeeds, now or at a later try, shows it. */
  async load(): Promise<void> {
    this.loader.onLoaded = (keys, names) => this.loaded(keys, names);
    this.loader.onFailed = () => this.needs.status.deckNotRead();
    await this.loader.start();
  }

  stop(): void {
    this.stopped = true;
    this.loader.stop();
  }

  private loaded(keys: Binding[], names: string[]): void {
    if (this.stopped) return;
    const { store, wiring, media } = this.needs;
    let placed: Binding[] = keys;
    let moved = false;
    runStep("slot assignment", () => {
      const result = assignSlots(keys);
      placed = result.next;
      moved = result.changed;
    });
    runStep("key list", () => {
      const modules = wiring.modules;
      if (modules) modules.engine.bindings = placed;
      store.together(() => {
        this.deck.write({ bindings: placed, pageCount: raisePageCount(this.deck.read().pageCount, placed) });
        media.show(names);
      });
    });
    // Saved once the engine and the screens hold the placed list.
    if (moved) runStep("placed keys saved", () => this.save(placed));
    runStep("counters", () => wiring.publishCounters());
    runStep("face tracking", () => this.ensureFaceTracking());
    runStep("hotkeys", () => this.needs.hotkeys.register(placed));
    this.needs.status.deckRead();
  }

  private save(list: readonly Binding[]): void {
    // Refused while the stored deck has not been read: the status line already says changes are not saved.
    // A failed save keeps the page's list, and every later commit saves the whole list again.
    if (this.loader.loaded) this.loader.save(list).catch((error) => console.warn("[zentu] the key list could not be saved", error));
  }

  /** Face tracking starts once some enabled key needs it. */
  private ensureFaceTracking(): void {
    const modules = this.needs.wiring.modules;
    const tracking: FaceTrackingHost = {
      modules: () => modules,
      video: () => this.needs.cameraVideo,
      setStatus: (text) => this.needs.status.show(text, "warn"),
    };
    void this.needs.services.ensureFaceTracking(tracking);
  }
}
