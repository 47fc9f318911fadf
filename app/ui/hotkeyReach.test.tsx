import { render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import type { Binding } from "../engine/types";
import { DeckKey } from "./deckKey";
import { SystemWideHotkeys, unregistrableNote } from "./hotkeyReach";
import { Inspector } from "./inspector";
import { KeyEditor } from "./keyEditor";

const hotkey = (code: string): Binding => ({
  id: "k1",
  name: "Boom",
  enabled: true,
  trigger: { kind: "hotkey", code },
  actions: [],
  cooldownMs: 0,
  page: 0,
  slot: 0,
});

describe("a hotkey that never fires inside the host", () => {
  it.each([
    // combination, inside the host, the words
    ["ArrowUp", true, "ArrowUp cannot be a system-wide shortcut here"],
    ["Enter", true, "Enter cannot be a system-wide shortcut here"],
    ["Ctrl+Minus", true, "Ctrl+Minus cannot be a system-wide shortcut here"],
    ["Ctrl+Shift+KeyA", true, null],
    ["F24", true, null],
    ["Numpad7", true, null],
    ["PageDown", true, null],
    ["ArrowUp", false, null],
  ])("%s (inside the host: %s)", (code, inside, words) => {
    expect(unregistrableNote({ kind: "hotkey", code }, inside)).toBe(words);
  });

  it("is no concern of other triggers or of a broken record", () => {
    expect(unregistrableNote({ kind: "gesture", gesture: "ArrowUp" }, true)).toBeNull();
    expect(unregistrableNote({ kind: "hotkey" }, true)).toBeNull();
    expect(unregistrableNote(undefined, true)).toBeNull();
  });

  const inside = ({ children }: { children: ReactNode }) => <SystemWideHotkeys.Provider value={true}>{children}</SystemWideHotkeys.Provider>;
  const screens = (binding: Binding) => {
    const tile = render(<DeckKey binding={binding} slot={0} />, { wrapper: inside }).container.querySelector(".deck-key")!;
    render(<Inspector binding={binding} onTest={vi.fn()} onDelete={vi.fn()} onToggleEnabled={vi.fn()} onToggleAction={vi.fn()} onOpenEditor={vi.fn()} />, { wrapper: inside });
    render(
      <KeyEditor binding={binding} media={[]} customGestures={[]} onSave={vi.fn()} onCancel={vi.fn()} onTest={vi.fn()} setHotkeyCapture={vi.fn()} mediaUrl={(n) => n} />,
      { wrapper: inside },
    );
    return tile;
  };

  it("is said on the key's tile, in the inspector and in the key editor", () => {
    const tile = screens(hotkey("ArrowUp"));
    expect(tile.getAttribute("title")).toBe("Boom — ArrowUp · ArrowUp cannot be a system-wide shortcut here: it will not fire");
    expect(tile.querySelector(".deck-key-trigger")!.className).toBe("deck-key-trigger never-fires");
    expect(screen.getByText("ArrowUp cannot be a system-wide shortcut here", { selector: ".chip.warn" })).toBeTruthy();
    expect(screen.getByRole("note").textContent).toMatch(/^ArrowUp cannot be a system-wide shortcut here\. This key will not fire\. Use a letter/);
  });

  it("leaves a combination that can be registered as it was", () => {
    const tile = screens(hotkey("Ctrl+KeyA"));
    expect(tile.getAttribute("title")).toBe("Boom — Ctrl+A");
    expect(tile.querySelector(".deck-key-trigger")!.className).toBe("deck-key-trigger");
    expect(document.querySelector(".chip.warn")).toBeNull();
    expect(screen.queryByRole("note")).toBeNull();
  });
});
