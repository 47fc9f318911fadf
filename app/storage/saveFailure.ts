// A failed save of a file the user chose a place for, with the chosen file's name and the cause in words
// a user can read.
import { messageOf } from "../engine/errors";

export class SaveFailure extends Error {
  constructor(
    /** The file's own name (no folder), as the user chose it. */
    readonly fileName: string,
    readonly cause: unknown,
  ) {
    super(`${fileName}: ${plainReason(cause)}`);
    this.name = "SaveFailure";
  }
}

// The host's file errors end with the system's error number.
const Reasons: Record<number, string> = {
  2: "the folder does not exist",
  13: "permission denied",
  17: "a file of that name is in the way",
  20: "the folder does not exist",
  21: "that name is a folder",
  28: "the disk is full",
  30: "the folder is read-only",
  122: "the disk quota is used up",
};

/** The cause of a failed file operation, short and in plain words. */
export function plainReason(cause: unknown): string {
  const text = messageOf(cause);
  const code = /\(os error (\d+)\)/.exec(text);
  if (code && Reasons[Number(code[1])]) return Reasons[Number(code[1])];
  if (/^forbidden path: /.test(text)) return "that place may not be written";
  return text.replace(/^failed to write [^:]*: /, "") || "unknown error";
}

/** The last part of a path after "/" or "\". */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}
