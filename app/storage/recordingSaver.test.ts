import { describe, expect, it } from "vitest";
import { MaxAsks, RecordingSaver, savedText } from "./recordingSaver";
import { SaveFailure } from "./saveFailure";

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
});
