// A finished recording or clip as the page hands it on: inside the host a working file of the host's own,
// named by id (the bytes never come back to the page); outside it the bytes themselves.

/** A take in the host's working folder, finished and playable, waiting to be moved into its place. */
export interface TakeFile {
  readonly kind: "take";
  readonly id: number;
  /** Bytes (of a take still being finished: written so far, until `finished` settles). */
  readonly size: number;
  /**
   * Present on a take handed on at its stop while its end is still being written, so that the place for it
   * can be asked for meanwhile: settles once the host has finished the file, with what the user must hear
   * of it, or with null when nothing of it could be kept (the user has been told why). Never rejects.
   */
  readonly finished?: Promise<TakeOutcome | null>;
}

/** A finished take: what the user must hear of it once saved (it has no sound, say). */
export interface TakeOutcome {
  note?: string;
}

export type Recording = Blob | TakeFile;

export function isTakeFile(file: unknown): file is TakeFile {
  return typeof file === "object" && file !== null && (file as { kind?: unknown }).kind === "take";
}
