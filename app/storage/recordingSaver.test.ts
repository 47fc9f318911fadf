import { describe, expect, it, vi } from "vitest";
import { type DesktopHostServices, DesktopStore } from "./desktopStore";
import { MaxAsks, RecordingSaver, savedText } from "./recordingSaver";
import { SaveFailure } from "./saveFailure";
import type { TakeFile, TakeOutcome } from "./takeFile";

/** A store whose saves wait until the test answers them: like a save dialog the user has open. */
function dialogStore() {
  const open: { name: string; answer: (result: string | null | Error) => void }[] = [];
  const store = {
    saveRecording: (_blob: Blob, name: string) =>
      new Promise<string | null>((resolve, reject) => {
        open.push({ name, answer: (r) => (r instanceof Error ? reject(r) : resolve(r)) });
      }),
  };
  return { store, open };
}

const clip = (n = 3) => new Blob([new Uint8Array(n)], { type: "video/webm" });
const settle = () => new Promise((r) => setTimeout(r, 0));

function saver() {
  const { store, open } = dialogStore();
  const s = new RecordingSaver(store);
  const status: string[] = [];
  const log: string[] = [];
  s.onStatus = (t) => status.push(t);
  s.onLog = (t) => log.push(t);
  return { s, open, status, log };
}

describe("RecordingSaver", () => {
  it("says where a save went, that a download was only offered, and that a chosen file is being written", async () => {
    const heard: [string, string][] = [];
    const s = new RecordingSaver({
      saveRecording: async (_blob, name, onWriting) => {
        onWriting?.("take.webm");
        return name.includes("replay") ? { name, offered: true } : { name: "take.webm", folder: "~/Videos" };
      },
    });
    s.onStatus = (text, tone) => heard.push([text, tone]);
    s.save(clip(), "zentu-1.webm");
    await settle();
    s.save(clip(), "zentu-replay-2.webm");
    await settle();
    expect(heard).toEqual([
      ["Saving take.webm…", "progress"],
      ["Saved take.webm in ~/Videos", "info"],
      ["Saving take.webm…", "progress"],
      ["Offered zentu-replay-2.webm as a download", "info"],
    ]);
    expect(savedText("chosen.webm", "zentu-1.webm")).toBe("Saved chosen.webm");
    expect(savedText(undefined, "zentu-1.webm")).toBe("Saved zentu-1.webm");
  });

  it("a file without its sound says so when it is saved, as a warning, also after waiting its turn", async () => {
    const heard: [string, string][] = [];
    const { store, open } = dialogStore();
    const s = new RecordingSaver(store);
    s.onStatus = (text, tone) => heard.push([text, tone]);
    s.onLog = () => undefined;
    s.save(clip(), "zentu-1.webm");
    s.save(clip(), "zentu-replay-2.webm", "it has no sound: the sound is not running");
    await settle();
    open[0].answer("zentu-1.webm");
    await settle();
    open[1].answer("clip.webm");
    await settle();
    expect(heard).toEqual([
      ["Saved zentu-1.webm", "info"],
      ["Saved clip.webm: it has no sound: the sound is not running", "warn"],
    ]);
  });

  it("opens one dialog at a time: later clips wait, are logged, and follow in order", async () => {
    const { s, open, status, log } = saver();
    s.save(clip(), "zentu-replay-1.webm");
    s.save(clip(), "zentu-replay-2.webm");
    s.save(clip(), "zentu-3.webm");
    await settle();
    expect(open.map((o) => o.name)).toEqual(["zentu-replay-1.webm"]);
    expect(log).toEqual([
      "[zentu] zentu-replay-2.webm waits for the save dialog that is open",
      "[zentu] zentu-3.webm waits for the save dialog that is open",
    ]);
    open[0].answer("first.webm");
    await settle();
    expect(open.map((o) => o.name)).toEqual(["zentu-replay-1.webm", "zentu-replay-2.webm"]);
    open[1].answer(null); // cancelled: no status, a log line
    await settle();
    open[2].answer("third.webm");
    await settle();
    expect(status).toEqual(["Saved first.webm", "Saved third.webm"]);
    expect(log.at(-1)).toBe("[zentu] zentu-replay-2.webm was not saved: the dialog was cancelled");
    expect(s.saving).toBe(false);
  });

  it("reports a failed write with the chosen name and asks again until a save works", async () => {
    const { s, open, status } = saver();
    s.save(clip(), "zentu-1.webm");
    await settle();
    open[0].answer(new SaveFailure("clip.webm", new Error("failed to write /m/clip.webm: No space left on device (os error 28)")));
    await settle();
    expect(status).toEqual(["Could not save clip.webm: the disk is full — choose another place"]);
    expect(open).toHaveLength(2);
    open[1].answer("clip.webm");
    await settle();
    expect(status.at(-1)).toBe("Saved clip.webm");
  });

  it.each([
    { what: "a dialog that fails", error: new Error("the dialog service is gone"), asks: 1, last: "Could not save zentu-1.webm: the dialog service is gone" },
    {
      what: "writes that keep failing",
      error: new SaveFailure("ro.webm", new Error("failed to write /ro/ro.webm: Read-only file system (os error 30)")),
      asks: MaxAsks,
      last: "Could not save ro.webm: the folder is read-only",
    },
  ])("gives up on $what and never says it saved", async ({ error, asks, last }) => {
    const { s, open, status } = saver();
    s.save(clip(), "zentu-1.webm");
    for (let i = 0; i < asks; i++) {
      await settle();
      open[i].answer(error);
    }
    await settle();
    expect(open).toHaveLength(asks);
    expect(status.at(-1)).toBe(last);
    expect(status.some((t) => t.startsWith("Saved"))).toBe(false);
  });

  it("an empty recording opens no dialog and says so", async () => {
    const { s, open, status } = saver();
    s.save(new Blob([], { type: "video/webm" }), "zentu-empty.webm");
    await settle();
    expect(open).toEqual([]);
    expect(status).toEqual(["Nothing to save: zentu-empty.webm is empty"]);
  });

  it("a take handed on at its stop has its place asked for at once, and is moved or discarded only once the host has finished it", async () => {
    const cases: [string, string | null, TakeOutcome | null, string[], string][] = [
      ["saved", "/home/u/Videos/take.webm", { note: "it has no sound: x" }, ["move 4 /home/u/Videos/take.webm"], "Saved take.webm in /home/u/Videos: it has no sound: x"],
      ["cancelled", null, {}, ["discard 4"], ""],
      ["nothing kept", "/home/u/Videos/take.webm", null, [], "Finishing zentu-1.webm…"],
    ];
    for (const [what, answer, outcome, after, last] of cases) {
      const calls: string[] = [];
      let answerDialog: (path: string | null) => void = () => {};
      const host = {
        saveDialog: () => {
          calls.push("dialog");
          return new Promise<string | null>((done) => (answerDialog = done));
        },
        saveTake: async (id: number, path: string) => (calls.push(`move ${id} ${path}`), 10),
        discardTake: async (id: number) => calls.push(`discard ${id}`),
      } as unknown as DesktopHostServices;
      const s = new RecordingSaver(new DesktopStore(host));
      const heard: string[] = [];
      s.onStatus = (text) => heard.push(text);
      s.onLog = () => undefined;
      let finish: (outcome: TakeOutcome | null) => void = () => {};
      const take: TakeFile = { kind: "take", id: 4, size: 10, finished: new Promise((done) => (finish = done)) };
      s.save(take, "zentu-1.webm");
      await settle();
      expect([calls, heard], what).toEqual([["dialog"], ["Finishing zentu-1.webm…"]]);
      answerDialog(answer);
      await settle();
      // Still being finished: nothing is moved or removed yet, and the saver stays busy.
      expect([calls, s.saving], what).toEqual([["dialog"], true]);
      finish(outcome);
      await vi.waitUntil(() => !s.saving, { interval: 1 });
      expect(calls, what).toEqual(["dialog", ...after]);
      expect(heard.at(-1), what).toBe(last);
    }
  });
});

