// A finished recording or clip as the page hands it on: inside the host a working file of the host's own,
// named by id (the bytes never come back to the page); outside it the bytes themselves.

/** A take in the host's working folder, finished and playable, waiting to be moved into its place. */
export interface TakeFile {
  readonly kind: "take";
  readonly id: number;
  /** Bytes. */
  readonly size: number;
}

export type Recording = Blob | TakeFile;

export function isTakeFile(file: unknown): file is TakeFile {
  return typeof file === "object" && file !== null && (file as { kind?: unknown }).kind === "take";
}
