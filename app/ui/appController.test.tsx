import { act, cleanup, render, screen, within } from "@testing-library/react";
import { Profiler } from "react";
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

async function renderWithStandIns(onCommit: () => void = () => undefined) {
  const s = standIns({ load: async () => [key] });
  render(
    <Profiler id="app" onRender={onCommit}>
      <AppController makeCore={(ask) => (core = new LiveCore(ask, s.parts))} />
    </Profiler>,
  );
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

  it("draws the meter for a change of the microphone's level, and nothing in the edit view", async () => {
    let commits = 0;
    const s = await renderWithStandIns(() => void commits++);
    const before = commits;
    await act(async () => s.level.onLevel(-30));
    expect(commits).toBe(before);

    await userEvent.click(screen.getByRole("button", { name: "Preview" }));
    const fill = () => (document.querySelector(".meter-fill") as HTMLElement).style.width;
    await act(async () => s.level.onLevel(-30));
    expect(fill()).toBe("50%");
    await act(async () => s.level.onLevel(-15));
    expect(fill()).toBe("75%");
  });
});
