import { describe, expect, it } from "vitest";
import { HostTakeSink, TakeWriteBytes, type TakeCommands } from "./takeSink";

/** The host's take commands over one file in memory, as the host keeps it: no holes, failures on demand. */
function fakeTakes() {
  const calls: string[] = [];
  let file = new Uint8Array(0);
  let failWrites = false;
  let repairedSize = 0;
  const host: TakeCommands = {
    async begin() {
      calls.push("begin");
      return 5;
    },
    async write(id, at, data) {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      calls.push(`write ${id} ${at} ${bytes.length}`);
      if (failWrites) throw new Error("failed to write the recording: No space left on device (os error 28)");
      if (at > file.length) throw new Error("past its end");
      const next = new Uint8Array(Math.max(file.length, at + bytes.length));
      next.set(file);
      next.set(bytes, at);
      file = next;
      return file.length;
    },
    async finish(id, repair) {
      calls.push(`finish ${id} ${repair}`);
      return repair ? repairedSize : file.length;
    },
    async discard(id) {
      calls.push(`discard ${id}`);
      return null;
    },
  };
  return {
    host,
    calls,
    file: () => file,
    failWrites: () => (failWrites = true),
    repairTo: (n: number) => (repairedSize = n),
  };
}

const bytes = (n: number, fill: number) => new Uint8Array(n).fill(fill);

describe("HostTakeSink", () => {
  it("sends appends as one write per run of bytes, patches after them, big runs in bounded writes", async () => {
    const takes = fakeTakes();
    const sink = new HostTakeSink(takes.host);
    sink.write(bytes(10, 1), 0);
    sink.write(bytes(5, 2), 10);
    sink.write(bytes(2, 9), 2); // a size filled in later
    expect(takes.calls).toEqual([]); // nothing leaves before the flush
    await sink.flush();
    expect(takes.calls).toEqual(["begin", "write 5 0 15", "write 5 2 2"]);
    expect(Array.from(takes.file().slice(0, 5))).toEqual([1, 1, 9, 9, 1]);

    sink.write(bytes(TakeWriteBytes + 3, 4), 15);
    await sink.flush();
    expect(takes.calls.slice(3)).toEqual([`write 5 15 ${TakeWriteBytes}`, `write 5 ${15 + TakeWriteBytes} 3`]);
    await expect(sink.close()).resolves.toEqual({ kind: "take", id: 5, size: TakeWriteBytes + 18 });
    expect(takes.calls.at(-1)).toBe("finish 5 false");
    // Base64 of a 2 MiB run: under a second alone, several on a busy machine.
  }, 30_000);

  it.each([
    ["something reached the disk", 4096, { kind: "take", id: 5, size: 4096 }, "finish 5 true"],
    ["nothing playable reached it", 0, null, "discard 5"],
  ])("after a failed write nothing more is sent; salvage keeps what reached the disk when %s", async (_, repaired, kept, last) => {
    const takes = fakeTakes();
    const sink = new HostTakeSink(takes.host);
    sink.write(bytes(100, 1), 0);
    await sink.flush();
    takes.failWrites();
    sink.write(bytes(100, 2), 100);
    await expect(sink.flush()).rejects.toThrow("No space left on device");
    sink.write(bytes(100, 3), 200);
    await expect(sink.flush()).rejects.toThrow("No space left on device");
    expect(takes.calls.filter((c) => c.startsWith("write"))).toEqual(["write 5 0 100", "write 5 100 100"]);
    takes.repairTo(repaired);
    await expect(sink.salvage()).resolves.toEqual(kept);
    await new Promise((done) => setTimeout(done, 0));
    expect(takes.calls.at(-1)).toBe(last);
  });
});
