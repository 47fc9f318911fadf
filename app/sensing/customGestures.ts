// The user's recorded hand poses, kept in local storage and in memory after the first read.
import { CustomGesturePrefix, GestureLabels } from "../engine/catalog";
import { newId } from "../engine/defaults";
import { PreferenceKeys, pageStorage, type PreferenceStorage } from "../storage/preferences";

/** 42 numbers: x and y of the 21 hand points relative to the wrist, divided by the largest distance from it. */
export type HandVector = number[];

export interface CustomGesture {
  id: string;
  name: string;
  samples: HandVector[];
}

export const CustomGesturesKey = PreferenceKeys.customGestures;

type Listener = () => void;

const defaultStorage = () => pageStorage() ?? undefined;

export class CustomGestureStore {
  private list: CustomGesture[] | null = null;
  private readonly listeners: Listener[] = [];

  constructor(private readonly storage: () => PreferenceStorage | undefined = defaultStorage) {}

  /** The list in memory; read and parsed from storage only the first time. */
  loadCustomGestures(): CustomGesture[] {
    if (this.list) return this.list;
    let parsed: unknown = null;
    try {
      const text = this.storage()?.getItem(CustomGesturesKey);
      parsed = text == null ? null : JSON.parse(text);
    } catch {
      parsed = null;
    }
    this.list = Array.isArray(parsed) ? (parsed as CustomGesture[]) : [];
    return this.list;
  }

  listCustomGestures(): CustomGesture[] {
    return this.loadCustomGestures();
  }

  /** The list takes effect in memory first; a failed write leaves it there, skips the listeners and throws. */
  saveCustomGestures(list: CustomGesture[]): void {
    this.list = list;
    const storage = this.storage();
    if (!storage) throw new Error("local storage is not available");
    storage.setItem(CustomGesturesKey, JSON.stringify(list));
    for (const listener of [...this.listeners]) listener();
  }

  addCustomGesture(name: string, samples: HandVector[]): CustomGesture {
    const gesture: CustomGesture = { id: newId(), name, samples };
    this.saveCustomGestures([...this.loadCustomGestures(), gesture]);
    return gesture;
  }

  deleteCustomGesture(id: string): void {
    this.saveCustomGestures(this.loadCustomGestures().filter((g) => g.id !== id));
  }

  subscribeCustomGestures(listener: Listener): () => void {
    // Each subscription is its own entry, so the same function subscribed twice is called twice.
    const entry: Listener = () => listener();
    this.listeners.push(entry);
    return () => {
      const i = this.listeners.indexOf(entry);
      if (i >= 0) this.listeners.splice(i, 1);
    };
  }

  /** The display label of a gesture name: a custom pose's name, or the built-in label, or the name itself. */
  gestureLabel(name: string): string {
    if (name.startsWith(CustomGesturePrefix)) {
      const id = name.slice(CustomGesturePrefix.length);
      const found = this.loadCustomGestures().find((g) => g?.id === id);
      return found ? found.name : "Deleted gesture";
    }
    const labels: Readonly<Record<string, string>> = GestureLabels;
    return Object.prototype.hasOwnProperty.call(labels, name) ? labels[name] : name;
  }
}

/** The page's one store. */
export const customGestureStore = new CustomGestureStore();

export const loadCustomGestures = () => customGestureStore.loadCustomGestures();
export const listCustomGestures = () => customGestureStore.listCustomGestures();
export const saveCustomGestures = (list: CustomGesture[]) => customGestureStore.saveCustomGestures(list);
export const addCustomGesture = (name: string, samples: HandVector[]) =>
  customGestureStore.addCustomGesture(name, samples);
export const deleteCustomGesture = (id: string) => customGestureStore.deleteCustomGesture(id);
export const subscribeCustomGestures = (listener: Listener) => customGestureStore.subscribeCustomGestures(listener);
export const gestureLabel = (name: string) => customGestureStore.gestureLabel(name);
