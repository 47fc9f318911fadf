// Files of any size reach the host in bounded pieces: a slice of the blob at a time is read and encoded
// by the browser (off the page's thread), sent as one message, and appended by the host to a temporary
// file that becomes the target only when every byte has arrived.
import type { BaseDir } from "./host";

/** Raw bytes per piece; its Base64 text (4/3 of it) stays well below the host's per-message limit. */
export const PieceBytes = 1 << 20;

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
  try {
    let held = 0;
    for (let start = 0; start < blob.size; start += pieceBytes) {
      const piece = blob.slice(start, Math.min(start + pieceBytes, blob.size));
      held = await target.writePiece(id, await sliceToBase64(piece));
      if (held !== Math.min(start + pieceBytes, blob.size)) {
        throw new Error(`the host holds ${held} of ${Math.min(start + pieceBytes, blob.size)} bytes`);
      }
    }
    const written = await target.finishWrite(id, blob.size);
    if (written !== blob.size) throw new Error(`${written} of ${blob.size} bytes were written`);
    return written;
  } catch (error) {
    await Promise.resolve(target.cancelWrite(id)).catch(() => undefined);
    throw error;
  }
}
