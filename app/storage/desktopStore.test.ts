import { describe, expect, it, vi } from "vitest";
import type { Binding } from "../engine/types";
import { SharedBackend } from "./backend";
import { readDeckText, writeDeckText } from "./deckFile";
import { DesktopStore, homeOf, sanitizeFileName, shownFolder, type DesktopHostServices } from "./desktopStore";
import type { DirEntry } from "../platform/host";
import { SaveFailure, plainReason } from "./saveFailure";

type Node = { kind: "dir" } | { kind: "file"; data: string | Uint8Array } | { kind: "link" };

/** An in-memory stand-in for the host's services, failing the way the host does (missing paths reject). */
function fakeHost(root = "/home/u/.local/share/app.zentu") {
  const nodes = new Map<string, Node>();
  const calls: string[] = [];
  const renames: string[] = [];
  const sessions = new Map<number, { path: string; base: "appData" | null; pieces: Uint8Array[] }>();
  let lastSession = 0;
  const parent = (p: string) => p.split("/").slice(0, -1).join("/");
  const abs = (p: string, base: "appData" | null = "appData") => (base === null ? p : root + "/" + p);
  const host: DesktopHostServices & { failAppData: boolean; dialogAnswer: string | null } = {
    failAppData: false,
    dialogAnswer: null,
    async appDataDir() {
      calls.push("appDataDir");
      if (host.failAppData) throw new Error("no folder");
      return root;
    },
    async mkdir(path, recursive) {
      calls.push(`mkdir ${path} ${recursive}`);
      const full = abs(path);
      const parts = full.split("/");
      for (let i = 2; i <= parts.length; i++) {
        const p = parts.slice(0, i).join("/");
        if (!nodes.has(p)) nodes.set(p, { kind: "dir" });
      }
      return null;
    },
    async readTextFile(path) {
      const n = nodes.get(abs(path));
      if (!n || n.kind !== "file") throw new Error("not found: " + path);
      return typeof n.data === "string" ? n.data : new TextDecoder().decode(n.data);
    },
    async writeTextFile(path, contents) {
      calls.push(`writeText ${path}`);
      if (nodes.get(parent(abs(path)))?.kind !== "dir") throw new Error("no parent");
      nodes.set(abs(path), { kind: "file", data: contents });
      return null;
    },
    async writeFile(path, bytes, base) {
      calls.push(`write ${path} ${base}`);
      const full = abs(path, base);
      if (nodes.get(parent(full))?.kind !== "dir") throw new Error("forbidden path: " + full);
      nodes.set(full, { kind: "file", data: bytes });
      return null;
    },
    // The piecewise write as the host does it: nothing at the target until every byte has arrived.
    async beginWrite(path, base) {
      const full = abs(path, base);
      if (nodes.get(parent(full))?.kind !== "dir") throw new Error("forbidden path: " + full);
      sessions.set(++lastSession, { path, base, pieces: [] });
      return lastSession;
    },
    async writePiece(id, data) {
      const session = sessions.get(id);
      if (!session) throw new Error("no file is being written under id " + id);
      session.pieces.push(Uint8Array.from(atob(data), (c) => c.charCodeAt(0)));
      return session.pieces.reduce((n, p) => n + p.length, 0);
    },
    async finishWrite(id, size) {
      const session = sessions.get(id);
      if (!session) throw new Error("no file is being written under id " + id);
      sessions.delete(id);
      const bytes = new Uint8Array(session.pieces.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of session.pieces) bytes.set(p, (at += p.length) - p.length);
      if (bytes.length !== size) throw new Error(`holds ${bytes.length} of ${size} bytes`);
      calls.push(`write ${session.path} ${session.base}`);
      nodes.set(abs(session.path, session.base), { kind: "file", data: bytes });
      return size;
    },
    async cancelWrite(id) {
      sessions.delete(id);
      return null;
    },
    async readDir(path) {
      const dir = abs(path);
      if (nodes.get(dir)?.kind !== "dir") throw new Error("not a folder");
      const out: DirEntry[] = [];
      for (const [p, n] of nodes) {
        if (parent(p) !== dir) continue;
        out.push({ name: p.slice(dir.length + 1), isFile: n.kind === "file", isDirectory: n.kind === "dir", isSymlink: n.kind === "link" });
      }
      return out;
    },
    async remove(path) {
      calls.push(`remove ${path}`);
      const n = nodes.get(abs(path));
      if (!n || n.kind === "dir") throw new Error("not found: " + path);
      nodes.delete(abs(path));
      return null;
    },
    // As the host's fs.rename: never replaces a file, and says why in the system's error numbers.
    async rename(oldPath, newPath) {
      renames.push(`${oldPath} -> ${newPath}`);
      const from = nodes.get(abs(oldPath));
      if (!from) throw new Error(`failed to rename ${abs(oldPath)}: No such file or directory (os error 2)`);
      if (nodes.has(abs(newPath))) throw new Error(`failed to rename ${abs(oldPath)}: File exists (os error 17)`);
      nodes.delete(abs(oldPath));
      nodes.set(abs(newPath), from);
      return null;
    },
    async saveDialog(options) {
      calls.push("dialog " + JSON.stringify(options));
      return host.dialogAnswer;
    },
    mediaUrl: (p) => "zentu-asset://localhost/" + encodeURIComponent(p),
    setWindowChrome: vi.fn(async () => null),
  };
  const put = (path: string, node: Node) => nodes.set(root + "/" + path, node);
  const file = (path: string) => nodes.get(root + "/" + path);
  return { host, nodes, calls, renames, put, file, root };
}

const key = (over: Partial<Binding> = {}): Binding =>
  ({
    id: "k1",
    name: "Wave",
    enabled: true,
    trigger: { kind: "gesture", gesture: "Open_Palm", minScore: 0.6, holdFrames: 4 },
    actions: [],
    cooldownMs: 1500,
    ...over,
  }) as Binding;

describe("deck file form", () => {
  it("writes the exact form: two spaces, one member a line, [] and {}, order kept, no final line break", () => {
    const list = [
      {
        id: "a",
        name: 'Say "hi" \\ ünï 😀\n\t\u0001',
        enabled: true,
        trigger: { kind: "hotkey", combo: "Ctrl+KeyA" },
        actions: [],
        extra: {},
        cooldownMs: 0,
        icon: undefined,
        page: 0,
        slot: 3,
      },
    ] as unknown as Binding[];
    expect(writeDeckText(list)).toBe(
      [
        "[",
        "  {",
        '    "id": "a",',
        '    "name": "Say \\"hi\\" \\\\ ünï 😀\\n\\t\\u0001",',
        '    "enabled": true,',
        '    "trigger": {',
        '      "kind": "hotkey",',
        '      "combo": "Ctrl+KeyA"',
        "    },",
        '    "actions": [],',
        '    "extra": {},',
        '    "cooldownMs": 0,',
        '    "page": 0,',
        '    "slot": 3',
        "  }",
        "]",
      ].join("\n"),
    );
    expect(writeDeckText([])).toBe("[]");
  });

  it.each([
    ["a byte-order mark", '\uFEFF[{"id":"x"}]', [{ id: "x" }]],
    ["a replacement character kept as it is", '[{"name":"a\uFFFDb"}]', [{ name: "a\uFFFDb" }]],
    ["an object", '{"id":"x"}', []],
    ["a number", "42", []],
    ["truncated text", '[{"id":"x",', []],
    ["not JSON", "hello", []],
    ["JSON with comments", '[1] // no', []],
    ["empty text", "", []],
    ["odd elements taken as they are", '[1,"two",null]', [1, "two", null]],
  ])("reads %s", (_label, text, expected) => {
    expect(readDeckText(text)).toEqual(expected);
  });
});

describe("sanitizeFileName", () => {
  it.each([
    ["My clip (1).mp4", "My clip _1_.mp4"],
    ["ünïcode.png", "_n_code.png"],
    ["😀.png", "__.png"],
    ["..hidden  A-b_c.PNG", "..hidden  A-b_c.PNG"],
    ["a/b\\c:d?.gif", "a_b_c_d_.gif"],
    ["tab\there", "tab_here"],
  ])("%s becomes %s", (name, expected) => {
    expect(sanitizeFileName(name)).toBe(expected);
  });
});

describe("DesktopStore", () => {
  it("on a first start creates the folders and gives empty lists", async () => {
    const { host, calls, nodes, root } = fakeHost();
    const store = new DesktopStore(host);
    expect(store.mediaUrl("a.png")).toBe("");
    await expect(store.loadBindings()).resolves.toEqual([]);
    await expect(store.listMedia()).resolves.toEqual([]);
    expect(calls).toContain("mkdir assets true");
    expect(nodes.get(root + "/assets")?.kind).toBe("dir");
    expect(store.appDataPath).toBe(root);
    expect(store.mediaUrl("My clip.mp4")).toBe("zentu-asset://localhost/" + encodeURIComponent(root + "/assets/My clip.mp4"));
    // resolved once, then kept
    expect(calls.filter((c) => c === "appDataDir")).toHaveLength(1);
  });

  it("fails the operations while the folder cannot be resolved, and asks again next time", async () => {
    const { host, calls } = fakeHost();
    host.failAppData = true;
    const store = new DesktopStore(host);
    for (const op of [() => store.loadBindings(), () => store.listMedia(), () => store.saveBindings([]), () => store.deleteMedia("a")]) {
      await expect(op()).rejects.toThrow("no folder");
    }
    expect(store.appDataPath).toBe("");
    host.failAppData = false;
    await expect(store.loadBindings()).resolves.toEqual([]);
    expect(calls.filter((c) => c === "appDataDir")).toHaveLength(5);
  });

  it("ignores a failing folder creation and goes on with the operation's own step", async () => {
    const { host } = fakeHost();
    host.mkdir = async () => {
      throw new Error("exists");
    };
    const store = new DesktopStore(host);
    await expect(store.loadBindings()).resolves.toEqual([]);
    await expect(store.listMedia()).resolves.toEqual([]); // folder missing: unreadable gives []
    await expect(store.saveBindings([key()])).rejects.toThrow("no parent");
  });

  it("saves the deck in the exact form and reads it back equal; a bad file loads empty and is replaced", async () => {
    const { host, file, put } = fakeHost();
    const store = new DesktopStore(host);
    const list = [key(), key({ id: "k2", name: "Nod", page: 1, slot: 0, icon: "bolt" })];
    await store.saveBindings(list);
    const stored = file("bindings.json");
    expect(stored?.kind === "file" && stored.data).toBe(writeDeckText(list));
    await expect(store.loadBindings()).resolves.toEqual(list);

    put("bindings.json", { kind: "file", data: '{"not":"a list"}' });
    await expect(store.loadBindings()).resolves.toEqual([]);
    put("bindings.json", { kind: "file", data: '\uFEFF[{"id":"bom"}]' });
    await expect(store.loadBindings()).resolves.toEqual([{ id: "bom" }]);
  });

  it("lists only plain files, in UTF-16 code-unit order", async () => {
    const { host, put } = fakeHost();
    const store = new DesktopStore(host);
    await store.listMedia();
    for (const name of ["a.png", "B.png", "9.png", "10.png", "ü.png", "Z z.gif"]) put("assets/" + name, { kind: "file", data: "x" });
    put("assets/sub", { kind: "dir" });
    put("assets/sub/inner.png", { kind: "file", data: "x" });
    put("assets/link.png", { kind: "link" });
    await expect(store.listMedia()).resolves.toEqual(["10.png", "9.png", "B.png", "Z z.gif", "a.png", "ü.png"]);
  });

  it.each([
    ["My clip (1).mp4", "My clip _1_.mp4"],
    ["ünïcode.png", "_n_code.png"],
    ["😀.png", "__.png"],
  ])("uploads %s as %s, replacing a file of that name", async (name, stored) => {
    const { host, file, calls, root } = fakeHost();
    const store = new DesktopStore(host);
    const url = await store.uploadMedia(new File([new Uint8Array([1, 2, 3])], name));
    expect(url).toBe("zentu-asset://localhost/" + encodeURIComponent(root + "/assets/" + stored));
    expect(calls).toContain(`write assets/${stored} appData`);
    const again = await store.uploadMedia(new File([new Uint8Array([9])], name));
    expect(again).toBe(url);
    expect(await store.listMedia()).toEqual([stored]);
    const node = file("assets/" + stored);
    expect(node?.kind === "file" && Array.from(node.data as Uint8Array)).toEqual([9]);
  });

  it.each([".", "..", ""])("refuses an upload whose name would name a folder (%j)", async (name) => {
    const { host, calls } = fakeHost();
    const store = new DesktopStore(host);
    await expect(store.uploadMedia(new File(["x"], name))).rejects.toThrow("invalid media file name");
    expect(calls.some((c) => c.startsWith("write"))).toBe(false);
  });

  describe("deleteMedia never removes a different file that only sanitises to the same name", () => {
    it("removes the sanitised name", async () => {
      const { host, put, calls } = fakeHost();
      const store = new DesktopStore(host);
      await store.listMedia();
      put("assets/My clip _1_.mp4", { kind: "file", data: "x" });
      await store.deleteMedia("My clip (1).mp4");
      expect(calls).toContain("remove assets/My clip _1_.mp4");
      expect(await store.listMedia()).toEqual([]);
    });

    it("a lone file under an unsanitised name: the removal fails and the file stays", async () => {
      const { host, put } = fakeHost();
      const store = new DesktopStore(host);
      await store.listMedia();
      put("assets/ü.png", { kind: "file", data: "x" });
      expect(await store.listMedia()).toEqual(["ü.png"]);
      await expect(store.deleteMedia("ü.png")).rejects.toThrow();
      expect(await store.listMedia()).toEqual(["ü.png"]);
    });

    it("side by side: each delete removes exactly the chosen file", async () => {
      const { host, put } = fakeHost();
      const store = new DesktopStore(host);
      await store.listMedia();
      put("assets/ü.png", { kind: "file", data: "x" });
      put("assets/_.png", { kind: "file", data: "y" });
      await store.deleteMedia("ü.png");
      expect(await store.listMedia()).toEqual(["_.png"]);
      put("assets/ü.png", { kind: "file", data: "x" });
      await store.deleteMedia("_.png");
      expect(await store.listMedia()).toEqual(["ü.png"]);
    });

    it("a name outside the folder sanitises into it and removes nothing else", async () => {
      const { host, put, calls } = fakeHost();
      const store = new DesktopStore(host);
      await store.listMedia();
      put("assets/_.png", { kind: "file", data: "y" });
      put("bindings.json", { kind: "file", data: "[]" });
      await expect(store.deleteMedia("../bindings.json")).rejects.toThrow();
      expect(calls.at(-1)).toBe("remove assets/.._bindings.json");
      expect(await store.listMedia()).toEqual(["_.png"]);
    });
  });

  it("recolours the window without waiting and ignores every failure", async () => {
    const { host } = fakeHost();
    const store = new DesktopStore(host);
    const calls: string[][] = [];
    host.setWindowChrome = (...args) => {
      calls.push(args);
      return Promise.reject(new Error("refused"));
    };
    expect(store.setWindowChrome("#1f1620", "#3c2b3a", "#ece6ea")).toBeUndefined();
    host.setWindowChrome = () => {
      throw new Error("bridge gone");
    };
    expect(() => store.setWindowChrome("#000000", "#000000", "#ffffff")).not.toThrow();
    expect(calls).toEqual([["#1f1620", "#3c2b3a", "#ece6ea"]]);
    await Promise.resolve();
  });

  it("saves a recording through the dialog; a cancel writes nothing and is no failure", async () => {
    const { host, calls, nodes } = fakeHost();
    const store = new DesktopStore(host);
    const blob = new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3])], { type: "video/webm" });
    await expect(store.saveRecording(blob, "zentu-2026-12-14T18-05-09-042Z.webm")).resolves.toBeNull();
    expect(calls).toEqual([
      'dialog {"defaultPath":"zentu-2026-12-14T18-05-09-042Z.webm","filters":[{"name":"WebM video","extensions":["webm"]}]}',
    ]);
    nodes.set("/videos", { kind: "dir" });
    host.dialogAnswer = "/videos/take.webm";
    const writing: string[] = [];
    await expect(store.saveRecording(blob, "zentu-x.webm", (name) => writing.push(name))).resolves.toEqual({ name: "take.webm", folder: "/videos" });
    expect(writing).toEqual(["take.webm"]);
    expect(calls.at(-1)).toBe("write /videos/take.webm null");
    const saved = nodes.get("/videos/take.webm");
    expect(saved?.kind === "file" && Array.from(saved.data as Uint8Array)).toEqual([0x1a, 0x45, 0xdf, 0xa3]);
    host.dialogAnswer = "/nowhere/take.webm";
    const failure = await store.saveRecording(blob, "zentu-x.webm").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SaveFailure);
    expect((failure as SaveFailure).fileName).toBe("take.webm");
    expect(String((failure as SaveFailure).cause)).toContain("forbidden path: /nowhere/take.webm");
  });

  it("a take the host wrote is moved, never read back: a cancel discards it, a failed move keeps it for another place", async () => {
    const { host, calls, nodes } = fakeHost();
    const takes: string[] = [];
    let copied = 0;
    let release: () => void = () => undefined;
    host.saveTake = async (id, path) => {
      takes.push(`save ${id} ${path}`);
      if (!nodes.has(path.slice(0, path.lastIndexOf("/")))) throw new Error(`failed to write ${path}: No such file or directory (os error 2)`);
      // A copy across file systems: under way until released.
      copied = 40;
      await new Promise<void>((done) => (release = done));
      return 100;
    };
    host.takeProgress = async () => ({ copied, total: 100 });
    host.discardTake = async (id) => takes.push(`discard ${id}`);
    const store = new DesktopStore(host);
    const take = { kind: "take" as const, id: 7, size: 100 };

    await expect(store.saveRecording(take, "zentu-x.webm")).resolves.toBeNull();
    expect(takes).toEqual(["discard 7"]);

    host.dialogAnswer = "/nowhere/take.webm";
    const failure = await store.saveRecording(take, "zentu-x.webm").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SaveFailure);
    expect(plainReason((failure as SaveFailure).cause)).toBe("the folder does not exist");
    expect(takes).toEqual(["discard 7", "save 7 /nowhere/take.webm"]);

    nodes.set("/videos", { kind: "dir" });
    host.dialogAnswer = "/videos/take.webm";
    vi.useFakeTimers();
    try {
      const heard: [string, number | undefined][] = [];
      const saving = store.saveRecording(take, "zentu-x.webm", (name, done) => heard.push([name, done]));
      await vi.advanceTimersByTimeAsync(1200);
      release();
      await expect(saving).resolves.toEqual({ name: "take.webm", folder: "/videos" });
      expect(heard[0]).toEqual(["take.webm", undefined]);
      expect(heard.slice(1)).toContainEqual(["take.webm", 0.4]);
    } finally {
      vi.useRealTimers();
    }
    // Nothing went through the page's own writes.
    expect(calls.filter((c) => c.startsWith("write"))).toEqual([]);
  });

  it.each([
    ["/home/ann/.local/share/net.zentu.app", "/home/ann/Videos/take.webm", "~/Videos"],
    ["/home/ann/.local/share/net.zentu.app", "/home/ann/take.webm", "~"],
    ["/home/ann/.local/share/net.zentu.app", "/home/annex/take.webm", "/home/annex"],
    ["/srv/data/net.zentu.app", "/home/ann/Videos/take.webm", "/home/ann/Videos"],
    ["", "/take.webm", "/"],
  ])("with the data in %s, a file saved as %s reads as saved in %s", (appData, path, shown) => {
    expect(shownFolder(path, homeOf(appData))).toBe(shown);
  });

  it("ten quick saves through the shared back end leave the newest list stored", async () => {
    const { host, file } = fakeHost();
    const slowWrite = host.writeTextFile;
    // Writes finish in a scrambled order when they overlap.
    host.writeTextFile = async (path, contents) => {
      await new Promise((r) => setTimeout(r, Math.random() * 15));
      return slowWrite(path, contents);
    };
    const backend = new SharedBackend(new DesktopStore(host));
    const saves = Array.from({ length: 10 }, (_, i) => backend.saveBindings([key({ name: "v" + i })]));
    await Promise.all(saves);
    const stored = file("bindings.json");
    expect(readDeckText(stored?.kind === "file" ? stored.data : "")[0].name).toBe("v9");
  });
});

describe("a deck file that could not be read is kept before the first save over it", () => {
  const text = (n: Node | undefined) => (n?.kind === "file" && typeof n.data === "string" ? n.data : undefined);

  it.each([
    ["not JSON", "[{\"id\": \"k1\", "],
    ["a JSON object", '{"keys": []}'],
    ["a number", "42"],
    ["empty", ""],
  ])("%s: loads empty, is never written over by loading, and is renamed aside at the first save", async (_, bad) => {
    const { host, file, put, renames } = fakeHost();
    put("bindings.json", { kind: "file", data: bad });
    const store = new DesktopStore(host);
    await expect(store.loadBindings()).resolves.toEqual([]);
    await store.listMedia();
    expect(text(file("bindings.json"))).toBe(bad);

    await store.saveBindings([key()]);
    expect(renames).toEqual(["bindings.json -> bindings.json.unreadable"]);
    expect(text(file("bindings.json.unreadable"))).toBe(bad);
    expect(readDeckText(text(file("bindings.json")))).toEqual([key()]);

    // Only once: the file now holds the page's own list.
    await store.saveBindings([key({ name: "again" })]);
    expect(renames).toHaveLength(1);
    expect(readDeckText(text(file("bindings.json")))[0].name).toBe("again");
  });

  it("never overwrites an earlier kept copy: -2, -3, … follow", async () => {
    const { host, file, put } = fakeHost();
    put("bindings.json.unreadable", { kind: "file", data: "first" });
    put("bindings.json.unreadable-2", { kind: "file", data: "second" });
    put("bindings.json", { kind: "file", data: "third" });
    const store = new DesktopStore(host);
    await store.loadBindings();
    await store.saveBindings([]);
    expect([1, 2, 3].map((n) => text(file(n === 1 ? "bindings.json.unreadable" : `bindings.json.unreadable-${n}`)))).toEqual([
      "first",
      "second",
      "third",
    ]);
    expect(text(file("bindings.json"))).toBe("[]");

    // A later start that meets another broken file uses the next free name.
    put("bindings.json", { kind: "file", data: "fourth" });
    const next = new DesktopStore(host);
    await next.loadBindings();
    await next.saveBindings([]);
    expect(text(file("bindings.json.unreadable-4"))).toBe("fourth");
  });

  it("keeps nothing when the deck was readable or missing, and the save of a first start just writes", async () => {
    const { host, put, file, nodes } = fakeHost();
    const store = new DesktopStore(host);
    await store.loadBindings(); // missing
    await store.saveBindings([key()]);
    expect(readDeckText(text(file("bindings.json")))).toEqual([key()]);
    put("bindings.json", { kind: "file", data: "[]" });
    await store.loadBindings();
    await store.saveBindings([key()]);
    expect([...nodes.keys()].filter((p) => p.includes("unreadable"))).toEqual([]);
    expect(readDeckText(text(file("bindings.json")))).toEqual([key()]);
  });

  it("keeps a file that exists but cannot be read at all", async () => {
    const { host, put, file } = fakeHost();
    put("bindings.json", { kind: "file", data: "[]" });
    const read = host.readTextFile;
    host.readTextFile = async () => {
      throw new Error("failed to read bindings.json: Permission denied (os error 13)");
    };
    const store = new DesktopStore(host);
    await expect(store.loadBindings()).resolves.toEqual([]);
    // Not read: the page saves nothing until a later load reads it; a save made anyway keeps it aside first.
    expect(store.deckWasRead()).toBe(false);
    host.readTextFile = read;
    await store.saveBindings([key()]);
    expect(text(file("bindings.json.unreadable"))).toBe("[]");
  });

  it("fails the save and writes nothing when the file cannot be set aside; the next save tries again", async () => {
    const { host, put, file } = fakeHost();
    put("bindings.json", { kind: "file", data: "{broken" });
    const rename = host.rename;
    host.rename = async () => {
      throw new Error("failed to rename: Read-only file system (os error 30)");
    };
    const backend = new SharedBackend(new DesktopStore(host));
    await backend.loadBindings();
    await expect(backend.saveBindings([key()])).rejects.toThrow("os error 30");
    expect(text(file("bindings.json"))).toBe("{broken");
    host.rename = rename;
    await backend.saveBindings([key()]);
    expect(text(file("bindings.json.unreadable"))).toBe("{broken");
    expect(readDeckText(text(file("bindings.json")))).toEqual([key()]);
  });

  it("takes records of a newer version as they are and writes their extra members back", async () => {
    const { host, put, file } = fakeHost();
    const newer = [{ ...key(), future: { layers: [1, 2] }, trigger: { kind: "gesture", gesture: "Open_Palm", minScore: 0.6, holdFrames: 4, hands: 2 } }];
    put("bindings.json", { kind: "file", data: JSON.stringify(newer) });
    const store = new DesktopStore(host);
    const loaded = await store.loadBindings();
    expect(loaded).toEqual(newer);
    await store.saveBindings([...loaded, key({ id: "k2" })]);
    expect(readDeckText(text(file("bindings.json")))[0]).toEqual(newer[0]);
    expect(file("bindings.json.unreadable")).toBeUndefined();
  });
});
