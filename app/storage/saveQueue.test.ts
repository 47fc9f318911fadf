import { describe, expect, it } from "vitest";
import { LatestSaveQueue } from "./saveQueue";

/** A writer whose writes finish only when the test says so, in any order. */
function heldWriter() {
  const started: { value: number; finish: () => void; fail: (e: Error) => void }[] = [];
  let stored: number | undefined;
  const write = (value: number) =>
    new Promise<void>((resolve, reject) => {
      started.push({
        value,
        finish: () => {
          stored = value;
          resolve();
        },
        fail: reject,
      });
    });
  return { started, write, stored: () => stored };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("LatestSaveQueue", () => {
  it("writes one at a time and skips waiting values that a newer one replaced", async () => {
    const w = heldWriter();
    const q = new LatestSaveQueue(w.write);
    const done: number[] = [];
    [1, 2, 3, 4].forEach((v) => void q.save(v).then(() => done.push(v)));
    await tick();
    expect(w.started.map((s) => s.value)).toEqual([1]);
    w.started[0].finish();
    await tick();
    expect(w.started.map((s) => s.value)).toEqual([1, 4]);
    expect(done).toEqual([1]);
    w.started[1].finish();
    await tick();
    expect(w.stored()).toBe(4);
    expect(done).toEqual([1, 2, 3, 4]);
    expect(q.busy).toBe(false);
  });

  it("goes on after a failed write, and the failure reaches only the callers of that write", async () => {
    const w = heldWriter();
    const q = new LatestSaveQueue(w.write);
    const first = q.save(1);
    const second = q.save(2);
    await tick();
    w.started[0].fail(new Error("disk full"));
    await expect(first).rejects.toThrow("disk full");
    await tick();
    w.started[1].finish();
    await expect(second).resolves.toBeUndefined();
    expect(w.stored()).toBe(2);
  });

  it("a writer that throws instead of rejecting still gives a rejected save", async () => {
    const q = new LatestSaveQueue<number>(() => {
      throw new Error("sync");
    });
    await expect(q.save(1)).rejects.toThrow("sync");
    expect(q.busy).toBe(false);
  });
});
