// A screen's view of the live core: the part of the snapshot it shows. A screen draws again only when its
// part changed (compared field by field), so the meter's ten changes a second draw the meter alone.
import { useRef, useSyncExternalStore } from "react";
import type { LiveCore, LiveSnapshot } from "../live/liveCore";

export function sameFields(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => Object.prototype.hasOwnProperty.call(b, k) && Object.is((a as never)[k], (b as never)[k]));
}

/** `select` picks what the screen shows; it should be the same function for the life of the screen. */
export function useLive<T>(core: LiveCore, select: (snapshot: LiveSnapshot) => T): T {
  const last = useRef<{ snapshot: LiveSnapshot; value: T } | null>(null);
  const read = (): T => {
    const snapshot = core.snapshot();
    const kept = last.current;
    if (kept?.snapshot === snapshot) return kept.value;
    const value = select(snapshot);
    // The same fields as before: hand back the earlier value, so React sees nothing changed.
    last.current = { snapshot, value: kept && sameFields(kept.value, value) ? kept.value : value };
    return last.current.value;
  };
  return useSyncExternalStore(core.subscribe, read);
}
