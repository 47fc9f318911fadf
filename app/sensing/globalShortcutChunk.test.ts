// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";

import { register, unregisterAll } from "./globalShortcutChunk";

function fakeHost() {
  const channels = new Map<number, (m: unknown) => void>();
  const host = {
    invoke: vi.fn(async () => null as unknown),
    createChannel: vi.fn((onMessage: (m: unknown) => void) => {
      const id = channels.size + 1;
      channels.set(id, onMessage);
      return id;
    }),
    mediaUrl: (p: string) => `zentu-media://localhost/${encodeURIComponent(p)}`,
  };
  window.__zentuHost = host;
  return { host, channels };
}

afterEach(() => {
  delete window.__zentuHost;
});

describe("the shortcut chunk", () => {
  it("sends the two requests the host's shortcut service takes", async () => {
    const { host, channels } = fakeHost();
    await unregisterAll();
    expect(host.invoke).toHaveBeenLastCalledWith("global-shortcut.unregister_all", {});
    const heard: unknown[] = [];
    await register("Control+Shift+A", (m) => heard.push(m));
    expect(host.invoke).toHaveBeenLastCalledWith("global-shortcut.register", { shortcuts: ["Control+Shift+A"], handler: 1 });
    channels.get(1)!({ shortcut: "Control+Shift+A", state: "Pressed" });
    expect(heard).toEqual([{ shortcut: "Control+Shift+A", state: "Pressed" }]);
  });

  it("passes the host's refusal on, and fails outside the host", async () => {
    const { host } = fakeHost();
    host.invoke.mockRejectedValueOnce("the shortcut Control+Shift+A is already taken by another program");
    await expect(register("Control+Shift+A", () => undefined)).rejects.toBe(
      "the shortcut Control+Shift+A is already taken by another program",
    );
    delete window.__zentuHost;
    await expect(register("F8", () => undefined)).rejects.toThrow("the desktop host is not available");
    await expect(unregisterAll()).rejects.toThrow("the desktop host is not available");
  });
});
