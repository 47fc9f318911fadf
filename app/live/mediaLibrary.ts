// The media files and the custom gestures the library shows. The media list is fetched again after each
// change; a change that fails leaves the list as it was and says why.
import { customGestureName } from "../engine/catalog";
import type { ConfirmQuestion } from "../engine/deckModel";
import { messageOf } from "../engine/errors";
import type { Binding } from "../engine/types";
import type { CustomGesture } from "../sensing/customGestures";
import type { LiveServices } from "./liveServices";
import type { LiveStore, StateSlice } from "./liveState";
import type { StatusLine } from "./statusLine";

/** Keys that use a custom gesture, enabled or not. */
export function keysUsingGesture(bindings: readonly Binding[], id: string): number {
  const name = customGestureName(id);
  return bindings.filter((k) => {
    const t = k.trigger;
    return (t.kind === "gesture" && t.gesture === name) || (t.kind === "combo" && (t.first === name || t.second === name));
  }).length;
}

export interface MediaLibraryNeeds {
  store: LiveStore;
  services: Pick<LiveServices, "storage" | "customGestures">;
  status: StatusLine;
  /** The deck, for how many keys a deleted gesture takes with it. */
  keys(): readonly Binding[];
  askConfirm(question: ConfirmQuestion, action: () => void): void;
}

export class MediaLibrary {
  private readonly library: StateSlice<"media" | "customGestures">;
  private unsubscribeGestures: (() => void) | null = null;

  constructor(private readonly needs: MediaLibraryNeeds) {
    this.library = needs.store.slice("media", "customGestures");
  }

  get names(): readonly string[] {
    return this.library.read().media;
  }

  /** Follows the gesture store from now on. */
  start(): void {
    const gestures = this.needs.services.customGestures;
    this.unsubscribeGestures = gestures.subscribe(() => this.library.write({ customGestures: gestures.list() }));
  }

  stop(): void {
    this.unsubscribeGestures?.();
    this.unsubscribeGestures = null;
  }

  /** The names the stored deck came with. */
  show(names: string[]): void {
    this.library.write({ media: names });
  }

  refresh = (): void => this.refreshAfter(Promise.resolve(), "the media list could not be read");

  add = (file: File): void => this.refreshAfter(this.needs.services.storage.uploadMedia(file), `${file.name} could not be added`);

  remove = (name: string): void =>
    this.needs.askConfirm({ kind: "media", name, count: 0 }, () =>
      this.refreshAfter(this.needs.services.storage.deleteMedia(name), `${name} could not be removed`),
    );

  deleteGesture = (gesture: CustomGesture): void =>
    this.needs.askConfirm({ kind: "gesture", name: gesture.name, count: keysUsingGesture(this.needs.keys(), gesture.id) }, () =>
      this.needs.services.customGestures.remove(gesture.id),
    );

  private refreshAfter(step: Promise<unknown>, failed: string): void {
    step
      .then(() => this.needs.services.storage.listMedia())
      .then((names) => this.library.write({ media: names }))
      .catch((error: unknown) => this.needs.status.show(`${failed}: ${messageOf(error)}`, "warn"));
  }
}
