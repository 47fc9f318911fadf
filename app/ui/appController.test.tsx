import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import type { Binding } from "../engine/types";
import { LiveCore } from "../live/liveCore";
import { standIns } from "../live/testParts";
import { AppController } from "./appController";

const key: Binding = {
  id: "k",
  name: "Boom",
  enabled: true,
  trigger: { kind: "hotkey", code: "F8" },
  actions: [],
  cooldownMs: 0,
  page: 0,
  slot: 0,
};

let core: LiveCore | null = null;
afterEach(() => {
  cleanup();
  core?.stop();
  core = null;
});

async function renderWithStandIns() {
  const s = standIns({ load: async () => [key] });
  render(<AppController makeCore={(ask) => (core = new LiveCore(ask, s.parts))} />);
  // Start-up runs after the first drawing; let its steps settle.
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
  return s;
}

describe("AppController over the live core", () => {
  it("draws what the core holds and follows its changes", async () => {
    await renderWithStandIns();
    expect(screen.getByText("Boom")).toBeTruthy();
    // Start-up has run: the line gives its news in the normal colour.
    expect(document.querySelector("header .status")?.className).toBe("status info");
    // A new page is shown at once: the key of the first page leaves the grid.
    await act(async () => core!.deck.addPage());
    expect(screen.queryByText("Boom")).toBeNull();
    await act(async () => core!.setCurrentPage(0));
    expect(screen.getByText("Boom")).toBeTruthy();
  });

  it("words the core's question, and the key goes once it is confirmed", async () => {
    await renderWithStandIns();
    await act(async () => core!.setSelectedId("k"));
    await userEvent.click(screen.getByRole("button", { name: "Delete Boom" }));
    const dialog = screen.getByRole("alertdialog", { name: "Delete this key?" });
    within(dialog).getByText('"Boom" and its actions will be removed. This can\'t be undone.');
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete key" }));
    expect(core!.snapshot().bindings).toEqual([]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});
