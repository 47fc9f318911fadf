// Every local-storage key of the page, the one guarded way to the browser's local storage, and the
// readers that turn stored text back into values. Every value is text; a missing, malformed or
// wrongly-typed value gives the key's default, and a storage that refuses access reads as empty.
import type { DevicePrefs } from "../engine/types";

export type { DevicePrefs };

export const PreferenceKeys = {
  accentTheme: "zentu.theme.accent",
  surfaceTheme: "zentu.theme.surface",
  libraryCollapsed: "zentu.library.collapsed",
  mediaCollapsed: "zentu.media.collapsed",
  devices: "zentu.devices",
  deckPages: "zentu.deck.pages",
  startMode: "zentu.startMode",
  showLog: "zentu.showLog",
  replayEnabled: "zentu.replayEnabled",
  confirmSkip: "zentu.confirm.skip",
  customGestures: "zentu.customGestures",
  counters: "zentu.counters",
} as const;

export type PreferenceKey = (typeof PreferenceKeys)[keyof typeof PreferenceKeys];

/** The keys that "Reset settings to defaults" removes, in the order it removes them. */
export const SettingsKeys: readonly PreferenceKey[] = [
  PreferenceKeys.accentTheme,
  PreferenceKeys.surfaceTheme,
  PreferenceKeys.libraryCollapsed,
  PreferenceKeys.mediaCollapsed,
  PreferenceKeys.devices,
  PreferenceKeys.deckPages,
  PreferenceKeys.startMode,
  PreferenceKeys.showLog,
  PreferenceKeys.replayEnabled,
  PreferenceKeys.confirmSkip,
];

/** The part of the browser's key-value storage the readers use; injectable for tests. */
export interface PreferenceStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The browser's local storage, or null where there is none or access to it is refused. */
export function pageStorage(): PreferenceStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    // Access to local storage can itself throw (storage disabled for the origin).
    return null;
  }
}

/** The stored text of a key, or null when missing or unreadable. */
export function readPreference(key: string, storage = pageStorage()): string | null {
  if (!storage) return null;
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores a text; false when the storage refused it (full or disabled), which loses nothing else. */
export function writePreference(key: string, value: string, storage = pageStorage()): boolean {
  if (!storage) return false;
  try {
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removePreference(key: string, storage = pageStorage()): void {
  if (!storage) return;
  try {
    storage.removeItem(key);
  } catch {
    // Nothing to undo: a key that cannot be removed keeps its value.
  }
}

/** Compact JSON of a value, stored under a key. */
export function writeJsonPreference(key: string, value: unknown, storage = pageStorage()): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return text === undefined ? false : writePreference(key, text, storage);
}

/** The parsed JSON of a key, or `undefined` when missing or not JSON. */
export function readJsonPreference(key: string, storage = pageStorage()): unknown {
  const text = readPreference(key, storage);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** A stored JSON object (not an array, not null); an empty object otherwise. */
export function readJsonObject<T extends object = Record<string, unknown>>(key: string, storage = pageStorage()): T {
  const value = readJsonPreference(key, storage);
  return (isPlainObject(value) ? value : {}) as T;
}

/** A stored JSON array; an empty list otherwise. */
export function readJsonArray<T = unknown>(key: string, storage = pageStorage()): T[] {
  const value = readJsonPreference(key, storage);
  return Array.isArray(value) ? (value as T[]) : [];
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// ---- the readers of single settings ---------------------------------------------------------

/** The replay buffer runs unless "0" is stored. */
export function loadReplayEnabled(storage = pageStorage()): boolean {
  return readPreference(PreferenceKeys.replayEnabled, storage) !== "0";
}

/** The trigger log is shown unless "0" is stored. */
export function loadShowLog(storage = pageStorage()): boolean {
  return readPreference(PreferenceKeys.showLog, storage) !== "0";
}

export type StartMode = "edit" | "live";

/** The live view only when exactly "live" is stored. */
export function loadStartMode(storage = pageStorage()): StartMode {
  return readPreference(PreferenceKeys.startMode, storage) === "live" ? "live" : "edit";
}

/** The stored record as parsed (its form is not tested); the empty record when missing or not JSON. */
export function loadDevicePrefs(storage = pageStorage()): DevicePrefs {
  const value = readJsonPreference(PreferenceKeys.devices, storage);
  // JSON that parses to null would crash every reader of a field; it reads as "all defaults".
  return value === undefined || value === null ? {} : (value as DevicePrefs);
}

export function storeDevicePrefs(prefs: DevicePrefs, storage = pageStorage()): boolean {
  return writeJsonPreference(PreferenceKeys.devices, prefs, storage);
}

/** The stored page count; 1 when missing, not a number or below 1. */
export function loadPageCount(storage = pageStorage()): number {
  const text = readPreference(PreferenceKeys.deckPages, storage);
  if (text === null || text.trim() === "") return 1;
  const count = Number(text);
  if (!Number.isFinite(count) || count < 1) return 1;
  return Math.floor(count);
}

export function storePageCount(count: number, storage = pageStorage()): boolean {
  return writePreference(PreferenceKeys.deckPages, String(count), storage);
}

/** Removes the settings keys one after the other in their order; the caller then reloads the page. */
export function removeSettings(storage = pageStorage()): void {
  for (const key of SettingsKeys) removePreference(key, storage);
}
