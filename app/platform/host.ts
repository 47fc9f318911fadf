// The page's side of the host bridge: named commands with JSON arguments, channels the host can
// message later, and the URL form under which the host serves media files.
// The host injects `window.__zentuHost` before any page script runs; outside the host it is absent.
// Command names are "<service>.<command>" ("fs.read_text_file"); the host's own command has no service part.

export interface HostBridge {
  /** Calls a host command; settles with the host's JSON reply or rejects with its error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Opens a channel the host can send messages through; the id goes into a command's arguments. */
  createChannel(onMessage: (message: unknown) => void): number;
  /** The host's address for a local file: the whole absolute path percent-encoded as one piece. */
  mediaUrl(absolutePath: string): string;
}

declare global {
  interface Window {
    __zentuHost?: HostBridge;
  }
}

export function hostBridge(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__zentuHost;
}

function bridge(): HostBridge {
  const b = hostBridge();
  if (!b) throw new Error("the desktop host is not available");
  return b;
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Where a relative path is resolved: the application-data folder, or none for an absolute path. */
export type BaseDir = "appData" | null;

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export const hostPaths = {
  appDataDir: () => invoke<string>("path.resolve_directory", { directory: "appData" }),
};

export const hostFs = {
  mkdir: (path: string, recursive: boolean, base: BaseDir = "appData") =>
    invoke<null>("fs.mkdir", { path, recursive, base }),
  readTextFile: (path: string, base: BaseDir = "appData") => invoke<string>("fs.read_text_file", { path, base }),
  writeTextFile: (path: string, contents: string, base: BaseDir = "appData") =>
    invoke<null>("fs.write_text_file", { path, contents, base }),
  /** Bytes travel as standard Base64 text. */
  writeFile: (path: string, bytes: Uint8Array, base: BaseDir = "appData") =>
    invoke<null>("fs.write_file", { path, data: toBase64(bytes), base }),
  /** A file arriving in pieces: answers the session id of a temporary file beside `path`. */
  beginWrite: (path: string, base: BaseDir = "appData") => invoke<number>("fs.begin_write", { path, base }),
  /** Appends one piece (standard Base64, at most a few MiB of text); answers the bytes held so far. */
  writePiece: (id: number, data: string) => invoke<number>("fs.write_piece", { id, data }),
  /** Renames the temporary file into place when it holds exactly `size` bytes; answers that size. */
  finishWrite: (id: number, size: number) => invoke<number>("fs.finish_write", { id, size }),
  /** Drops the temporary file; an id that is no longer open is no failure. */
  cancelWrite: (id: number) => invoke<null>("fs.cancel_write", { id }),
  readDir: (path: string, base: BaseDir = "appData") => invoke<DirEntry[]>("fs.read_dir", { path, base }),
  remove: (path: string, base: BaseDir = "appData") => invoke<null>("fs.remove", { path, base }),
  /** Both paths under `base`; never replaces an existing file (a taken `newPath` fails with "os error 17"). */
  rename: (oldPath: string, newPath: string, base: BaseDir = "appData") =>
    invoke<null>("fs.rename", { oldPath, newPath, base }),
};

/** What a take holds: a stage recording or a replay clip. */
export type TakeKind = "recording" | "replay";

/**
 * Recordings written as they are made, in working files of the host's own that the page names by id only.
 * Every write is on the disk before it is answered.
 */
export const hostTakes = {
  /** A replay clip is named as one if the host has to recover it. */
  begin: (kind: TakeKind = "recording") => invoke<number>("fs.take_begin", kind === "replay" ? { kind } : {}),
  /** Writes the bytes (standard Base64) at `at`, never past the end; answers the file's size afterwards. */
  write: (id: number, at: number, data: string) => invoke<number>("fs.take_write", { id, at, data }),
  /** Flushes the take; `repair` first cuts it back to its last whole second and makes it playable. */
  finish: (id: number, repair = false) => invoke<number>("fs.take_finish", { id, repair }),
  /** Moves the take to `path` (one the save dialog admitted); a copy across file systems. Answers its size. */
  save: (id: number, path: string) => invoke<number>("fs.take_save", { id, path, base: null }),
  progress: (id: number) => invoke<{ copied: number; total: number }>("fs.take_progress", { id }),
  discard: (id: number) => invoke<null>("fs.take_discard", { id }),
  /** Ends the take as a crash would: finished as far as it goes, into the videos folder; where it went, or null. */
  recover: (id: number) => invoke<string | null>("fs.take_recover", { id }),
  /** Where the takes that an earlier run or page left unfinished were put, finished as far as they went. */
  recovered: () => invoke<string[]>("fs.take_recovered", {}),
};

/**
 * What the page says of itself, held by the host in memory only: when the page's process dies and the host
 * brings the page back, the new page reads what the last one said.
 */
export const hostPage = {
  setState: (state: Record<string, unknown>) => invoke<null>("page.set_state", { state }),
  /** What the page said before the host brought it back, once; null otherwise. */
  revivedState: () => invoke<unknown>("page.revived_state", {}),
};

export interface SaveDialogOptions {
  defaultPath: string;
  filters: { name: string; extensions: string[] }[];
}

export const hostDialog = {
  /** The chosen absolute path, or null when the user cancelled. */
  save: (options: SaveDialogOptions) => invoke<string | null>("dialog.save", { ...options }),
};

export function mediaFileUrl(absolutePath: string): string {
  return bridge().mediaUrl(absolutePath);
}

export function setWindowChrome(caption: string, border: string, text: string): Promise<unknown> {
  return invoke("set_window_chrome", { caption, border, text });
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}
