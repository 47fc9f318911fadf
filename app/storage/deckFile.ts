// The deck file "bindings.json": written in one exact form, read leniently.
import type { Binding } from "../engine/types";

export const DeckFileName = "bindings.json";

/**
 * The file's text: two-space indentation, one element or member per line, ": " after a name, "[]" and
 * "{}" for empty containers, members in the order the records hold them, unset members left out, only
 * the escapes JSON requires, and no final line break.
 */
export function writeDeckText(list: readonly Binding[]): string {
  return JSON.stringify(list, null, 2);
}

/**
 * The key list in a file's text: a leading byte-order mark is skipped, the rest must be strict JSON, and
 * only an array counts (its elements are taken as they are). Anything else is an empty list.
 */
export function readDeckText(text: unknown): Binding[] {
  if (typeof text !== "string") return [];
  const body = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return [];
  }
  return Array.isArray(parsed) ? (parsed as Binding[]) : [];
}

/** Decodes file bytes as UTF-8, an invalid sequence becoming U+FFFD (for hosts that hand over bytes). */
export function decodeDeckBytes(bytes: Uint8Array): string {
  return new TextDecoder("utf-8", { fatal: false, ignoreBOM: false }).decode(bytes);
}
