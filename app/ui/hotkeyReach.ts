// Whether a key's hotkey can fire where the page runs. Inside the host hotkeys are system-wide shortcuts,
// and a combination the shortcut service is never offered (arrows, Enter, punctuation…) never fires there;
// in a browser window every combination is heard.
import { createContext, useContext } from "react";
import { canRegisterSystemWide } from "../live/forScreens";
import { formatKeyCode } from "./formatters";

/** True inside the host; the application root provides it. */
export const SystemWideHotkeys = createContext(false);

/** The words for a hotkey trigger that never fires here, or null when it fires (or is no hotkey). */
export function unregistrableNote(trigger: unknown, systemWide: boolean): string | null {
  if (!systemWide) return null;
  const t = trigger as { kind?: unknown; code?: unknown } | null | undefined;
  if (t?.kind !== "hotkey" || typeof t.code !== "string" || t.code === "") return null;
  return canRegisterSystemWide(t.code) ? null : `${formatKeyCode(t.code)} cannot be a system-wide shortcut here`;
}

export function useUnregistrableNote(trigger: unknown): string | null {
  return unregistrableNote(trigger, useContext(SystemWideHotkeys));
}

/** What the key editor adds below the combination: which keys do work. */
export const RegistrableKeysHint =
  "This key will not fire. Use a letter, a digit, F1–F24, a Numpad digit, Space, Home, End, PageUp, PageDown, Insert or Delete, with or without Ctrl, Shift, Alt or Meta.";
