// Collapse states of the library's sections and media folders, kept in local storage.
import { PreferenceKeys, readJsonObject, writeJsonPreference } from "../live/forScreens";

export type CollapsedMap = Record<string, boolean>;

export function loadLibraryCollapsed(): CollapsedMap {
  return readJsonObject<CollapsedMap>(PreferenceKeys.libraryCollapsed);
}

export function loadMediaCollapsed(): CollapsedMap {
  return readJsonObject<CollapsedMap>(PreferenceKeys.mediaCollapsed);
}

/** Reads the stored object anew and sets one entry, so sections never overwrite each other. */
export function storeLibraryCollapsed(id: string, collapsed: boolean): void {
  writeJsonPreference(PreferenceKeys.libraryCollapsed, { ...loadLibraryCollapsed(), [id]: collapsed });
}

export function storeMediaCollapsed(all: CollapsedMap): void {
  writeJsonPreference(PreferenceKeys.mediaCollapsed, all);
}

export type MediaKind = "image" | "video" | "audio" | "other";

export function mediaKind(name: string): MediaKind {
  const lower = name.toLowerCase();
  const ends = (list: string[]) => list.some((ext) => lower.endsWith(ext));
  if (ends([".gif", ".png", ".jpg", ".jpeg", ".webp"])) return "image";
  if (ends([".webm", ".mp4", ".mov"])) return "video";
  if (ends([".mp3", ".wav", ".ogg"])) return "audio";
  return "other";
}

export const UploadAccept = ".gif,.png,.jpg,.jpeg,.webp,.webm,.mp4,.mp3,.wav,.ogg";
