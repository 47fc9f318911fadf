import { describe, expect, it } from "vitest";
import { writeBlobInPieces, type PieceTarget } from "./pieceWriter";

/** The host's side of a piecewise write, recording every call; `fail` makes one call reject. */
function fakeTarget(fail: { call?: string; at?: number; held?: (n: number) => number } = {}) {
  const calls: string[] = [];
  const pieces: number[][] = [];
  let held = 0;
  let n = 0;
  const target: PieceTarget = {
    async beginWrite(path, base) {
      calls.push(`begin ${path} ${base}`);
      if (fail.call === "begin") throw new Error("failed to write: Read-only file system (os error 30)");
      return 7;
    },
    async writePiece(id, data) {
      n += 1;
      calls.push(`piece ${id} ${data.length}`);
      if (fail.call === "piece" && fail.at === n) throw new Error("failed to write: No space left on device (os error 28)");
      const bytes = Array.from(atob(data), (c) => c.charCodeAt(0));
      pieces.push(bytes);
      held += bytes.length;
      return fail.held ? fail.held(held) : held;
    },
    async finishWrite(id, size) {
      calls.push(`finish ${id} ${size}`);
      return held;
    },
    async cancelWrite(id) {
      calls.push(`cancel ${id}`);
      return null;
    },
  };
  return { target, calls, pieces };
}

const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 37) & 0xff);

describe("writeBlobInPieces", () => {
  it("sends a blob as bounded slices that add up to it, and finishes with its size", async () => {
    const { target, calls, pieces } = fakeTarget();
    const data = bytes(2500);
    await expect(writeBlobInPieces(target, "/v/clip.webm", null, new Blob([data]), 1000)).resolves.toBe(2500);
    expect(calls).toEqual(["begin /v/clip.webm null", "piece 7 1336", "piece 7 1336", "piece 7 668", "finish 7 2500"]);
    expect(pieces.flat()).toEqual(Array.from(data));
  });

  it.each([
    { what: "the folder refuses the file", fail: { call: "begin" }, error: "os error 30", cancelled: false },
    { what: "the disk fills on the second piece", fail: { call: "piece", at: 2 }, error: "os error 28", cancelled: true },
    { what: "the host holds fewer bytes than sent", fail: { held: (n: number) => n - 1 }, error: "holds 999 of 1000", cancelled: true },
  ])("rejects and drops the temporary file when $what", async ({ fail, error, cancelled }) => {
    const { target, calls } = fakeTarget(fail);
    await expect(writeBlobInPieces(target, "a.webm", "appData", new Blob([bytes(2500)]), 1000)).rejects.toThrow(error);
    expect(calls.includes("cancel 7")).toBe(cancelled);
    expect(calls.some((c) => c.startsWith("finish"))).toBe(false);
  });
});
