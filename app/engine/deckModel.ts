// The key-collection operations behind the deck screens. Each builds a new list (and new records for
// the keys it changes) and hands it whole to the root's commit; records are never changed in place.
import { ActionLabels } from "./catalog";
import { defaultAction, defaultTrigger, newKey } from "./defaults";
import { isAt, pageOf } from "./places";
import type { ActionType, Binding } from "./types";

/** The kinds of delete that ask first. */
export type ConfirmKind = "key" | "page" | "media" | "gesture";

/**
 * What a delete asks about, without its wording: the kind, the name of the thing (a page's number as
 * shown, counting from 1) and how many keys go with it or use it. The screens word the question.
 */
export interface ConfirmQuestion {
  kind: ConfirmKind;
  name: string;
  count: number;
}

/** What the operations read of the root at the moment they run. */
export interface DeckState {
  bindings: readonly Binding[];
  currentPage: number;
  pageCount: number;
  selectedId: string | null;
  media: readonly string[];
}

/** The root's side: its current state and the ways the operations change it. */
export interface DeckHost {
  state(): DeckState;
  commitKeys(list: Binding[]): void;
  setSelectedId(id: string | null): void;
  setEditingKey(key: Binding | null): void;
  /** A page count the user made by adding or deleting a page; the root shows and stores it. */
  setPageCount(count: number): void;
  setCurrentPage(page: number): void;
  /** Asks the question; `action` runs once the user confirms (or at once when that kind never asks). */
  requestConfirm(question: ConfirmQuestion, action: () => void): void;
  /** Media URL of a file name, for new overlay and sound actions. */
  mediaUrl(name: string): string;
}

export const GesturePayloadPrefix = "gesture:";

export class DeckModel {
  constructor(private readonly host: DeckHost) {}

  upsertKey(key: Binding): void {
    const list = this.host.state().bindings;
    const index = list.findIndex((k) => k.id === key.id);
    const next = index >= 0 ? list.map((k, i) => (i === index ? key : k)) : [...list, key];
    this.host.commitKeys(next);
    this.host.setSelectedId(key.id);
  }

  /** Without a type the new key only opens in the editor; with one it is made, saved and selected. */
  createKeyAt(slot: number, type?: ActionType | string): void {
    const { currentPage, media } = this.host.state();
    const key = newKey(currentPage, slot);
    if (type === undefined) {
      this.host.setEditingKey(key);
      return;
    }
    const action = defaultAction(type, media, this.host.mediaUrl);
    const name = (ActionLabels as Record<string, string>)[action.type] ?? key.name;
    this.upsertKey({ ...key, name, actions: [action] });
  }

  addAction(key: Binding, type: ActionType | string): void {
    const action = defaultAction(type, this.host.state().media, this.host.mediaUrl);
    this.upsertKey({ ...key, actions: [...key.actions, action] });
  }

  /** A trigger kind, or "gesture:" + a gesture name. Nothing happens when the key already has it. */
  applyTrigger(key: Binding, payload: string): void {
    if (payload.startsWith(GesturePayloadPrefix)) {
      const gesture = payload.slice(GesturePayloadPrefix.length);
      if (key.trigger.kind === "gesture" && key.trigger.gesture === gesture) return;
      this.upsertKey({ ...key, trigger: { kind: "gesture", gesture, minConfidence: 0.6, holdFrames: 5 } });
      return;
    }
    if (key.trigger.kind === payload) return;
    this.upsertKey({ ...key, trigger: defaultTrigger(payload) });
  }

  /** Moves a key to a slot of the page on screen, swapping with the first key found there. */
  moveKey(id: string, slot: number): void {
    const { bindings, currentPage } = this.host.state();
    const mover = bindings.find((k) => k.id === id);
    if (!mover) return;
    const occupant = bindings.find((k) => k.id !== id && isAt(k, currentPage, slot));
    const next = bindings.map((k) => {
      if (k === mover) return { ...k, page: currentPage, slot };
      if (k === occupant) return { ...k, page: pageOf(mover), slot: mover.slot };
      return k;
    });
    this.host.commitKeys(next);
  }

  deleteKey(key: Binding): void {
    const asked = this.host.state().bindings;
    this.host.requestConfirm({ kind: "key", name: key.name, count: 1 }, () => {
      this.host.commitKeys(asked.filter((k) => k.id !== key.id));
      if (this.host.state().selectedId === key.id) this.host.setSelectedId(null);
    });
  }

  toggleKeyEnabled(key: Binding): void {
    const list = this.host.state().bindings;
    this.host.commitKeys(list.map((k) => (k.id === key.id ? { ...k, enabled: !k.enabled } : k)));
  }

  toggleAction(key: Binding, index: number): void {
    const actions = key.actions.map((a, i) => (i === index ? { ...a, disabled: !(a.disabled ?? false) } : a));
    this.upsertKey({ ...key, actions });
  }

  addPage(): void {
    const count = this.host.state().pageCount + 1;
    this.host.setPageCount(count);
    this.host.setCurrentPage(count - 1);
  }

  deletePage(): void {
    const { bindings, currentPage, pageCount } = this.host.state();
    if (pageCount <= 1) return;
    const pageKeys = bindings.filter((k) => pageOf(k) === currentPage);
    const question: ConfirmQuestion = { kind: "page", name: String(currentPage + 1), count: pageKeys.length };
    this.host.requestConfirm(question, () => {
      const next = bindings
        .filter((k) => pageOf(k) !== currentPage)
        .map((k) => (pageOf(k) > currentPage ? { ...k, page: pageOf(k) - 1 } : k));
      this.host.commitKeys(next);
      const selected = this.host.state().selectedId;
      if (selected !== null && pageKeys.some((k) => k.id === selected)) this.host.setSelectedId(null);
      const count = pageCount - 1;
      this.host.setPageCount(count);
      this.host.setCurrentPage(Math.min(this.host.state().currentPage, count - 1));
    });
  }
}
