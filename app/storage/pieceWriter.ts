// Files of any size reach the host in bounded pieces: a slice of the blob at a time is read and encoded
// by the browser (off the page's thread), sent as one message, and appended by the host to a temporary
// file that becomes the target only when every byte has arrived.
import type { BaseDir } from "../platform/host";

/**
 * Raw bytes per piece; its Base64 text (4/3 of it) stays far below the host's per-message limit. Small
 * enough that handing one piece to the bridge is a short task for the page's thread even on a busy machine
 * (bench/large_save.bench.mjs).
 */
export const PieceBytes = 256 * 1024;

/** The host's piecewise write; the real commands by default, doubles in tests. */
export interface PieceTarget {
  beginWrite(path: string, base: BaseDir): Promise<number>;
  writePiece(id: number, data: string): Promise<number>;
  finishWrite(id: number, size: number): Promise<number>;
  cancelWrite(id: number): Promise<unknown>;
}

/** Standard Base64 of a blob (one slice), encoded by the browser's file reader. */
export function sliceToBase64(slice: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("the file cannot be read"));
    reader.readAsDataURL(slice);
  });
}

/**
 * Writes the whole blob to `path`; resolves with the number of bytes the host holds, which is the blob's
 * size, or rejects. On any failure the host's temporary file is dropped, so nothing is left behind.
 */
export async function writeBlobInPieces(
  target: PieceTarget,
  path: string,
  base: BaseDir,
  blob: Blob,
  pieceBytes = PieceBytes,
): Promise<number> {
  const id = await target.beginWrite(path, base);
  const encode = (start: number) => {
    const encoding = sliceToBase64(blob.slice(start, Math.min(start + pieceBytes, blob.size)));
    encoding.catch(() => undefined); // a read that fails while an earlier piece fails is not reported twice
    return encoding;
  };
  try {
    // The next slice is read while the host writes the current one.
    let next = blob.size > 0 ? encode(0) : null;
    for (let start = 0; start < blob.size; start += pieceBytes) {
      const data = await (next as Promise<string>);
      const end = Math.min(start + pieceBytes, blob.size);
      next = end < blob.size ? encode(end) : null;
      const held = await target.writePiece(id, data);
      if (held !== end) throw new Error(`the host holds ${held} of ${end} bytes`);
    }
    const written = await target.finishWrite(id, blob.size);
    if (written !== blob.size) throw new Error(`${written} of ${blob.size} bytes were written`);
    return written;
  } catch (error) {
    await Promise.resolve(target.cancelWrite(id)).catch(() => undefined);
    throw error;
  }
}
