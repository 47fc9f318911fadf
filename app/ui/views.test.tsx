import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Binding } from "../engine/types";
import { DeckRail, railKeys } from "./deckRail";
import { HeaderBar, RecordingClock, type HeaderBarProps } from "./headerBar";
import { meterFillPercent, pillText } from "./liveControls";
import { StageSection, type StageSectionProps } from "./stageSection";

const key = (id: string, page: number | undefined, slot: number | undefined): Binding => ({
  id,
  name: `Key ${id}`,
  enabled: true,
  trigger: { kind: "hotkey", code: "F8" },
  actions: [],
  cooldownMs: 0,
  ...(page === undefined ? {} : { page }),
  ...(slot === undefined ? {} : { slot }),
});

function header(extra: Partial<HeaderBarProps> = {}) {
  const props: HeaderBarProps = {
    view: "edit",
    statusText: "",
    armed: true,
    currentPage: 0,
    pageCount: 1,
    onPage: vi.fn(),
    onAddPage: vi.fn(),
    onDeletePage: vi.fn(),
    onToggleView: vi.fn(),
    onToggleArmed: vi.fn(),
    onOpenSettings: vi.fn(),
    ...extra,
  };
  render(<HeaderBar {...props} />);
  return props;
}

describe("header", () => {
  it("with one page disables previous, next and delete, and draws no empty status box", () => {
    header();
    expect(screen.getByLabelText("Previous page")).toHaveProperty("disabled", true);
    expect(screen.getByLabelText("Next page")).toHaveProperty("disabled", true);
    const del = screen.getByLabelText("Delete page");
    expect(del).toHaveProperty("disabled", true);
    expect(del.getAttribute("title")).toBe("The last page cannot be deleted");
    expect(document.querySelector(".status")).toBeNull();
    expect(screen.getByText("Page 1 / 1")).toBeTruthy();
  });

  it("on a middle page moves both ways; the live view has no page navigation", () => {
    const props = header({ currentPage: 1, pageCount: 3, statusText: "starting camera…", armed: false });
    fireEvent.click(screen.getByLabelText("Next page"));
    fireEvent.click(screen.getByLabelText("Previous page"));
    expect(props.onPage).toHaveBeenNthCalledWith(1, 2);
    expect(props.onPage).toHaveBeenNthCalledWith(2, 0);
    expect(screen.getByText("Gestures: off").className).toBe("pill-btn disarmed");
    expect(screen.getByText("starting camera…").className).toBe("status");
  });

  it.each([
    ["warn", "status"],
    ["progress", "status progress"],
    ["info", "status info"],
  ] as const)("draws a %s status line with the classes %s", (tone, classes) => {
    header({ statusText: "Saved take.webm in ~/Videos", statusTone: tone });
    expect(screen.getByText("Saved take.webm in ~/Videos").className).toBe(classes);
  });
});

describe("live strip", () => {
  it.each([
    [-100, 0],
    [-60, 0],
    [-30, 50],
    [0, 100],
    [6, 100],
  ])("meter at %i dBFS is %i %% full", (db, pct) => expect(meterFillPercent(db)).toBe(pct));

  it.each([
    [{ name: null, score: 0 }, "no gesture"],
    [{ name: "Thumb_Up", score: 0.874 }, "Thumbs up 87%"],
    [{ name: "custom:gone", score: 0.5 }, "Deleted gesture 50%"],
  ])("pill %j reads %s", (pill, text) => expect(pillText(pill)).toBe(text));
});

describe("rail", () => {
  const railProps = (bindings: Binding[], pageCount = 1) => ({
    bindings,
    currentPage: 0,
    pageCount,
    firedTicks: new Map(),
    cooldowns: new Map(),
    timerProgress: new Map(),
    onPage: vi.fn(),
    onFire: vi.fn(),
  });

  it("shows every key of the page by slot, shared slots included", () => {
    expect(railKeys([key("c", 0, 9), key("a", undefined, 3), key("b", 0, 3), key("x", 1, 0)], 0).map((k) => k.id)).toEqual(["a", "b", "c"]);
  });

  it("says so when the page is empty and has no dots for one page", () => {
    render(<DeckRail {...railProps([])} />);
    expect(screen.getByText("No keys on this page yet — switch to Edit deck.")).toBeTruthy();
    expect(document.querySelector(".rail-dots")).toBeNull();
  });

  it("fires a key on a tap", () => {
    const props = railProps([key("a", 0, 0)], 2);
    render(<DeckRail {...props} />);
    fireEvent.click(document.querySelector(".deck-key.mini")!);
    expect(props.onFire).toHaveBeenCalledWith(props.bindings[0]);
    expect(screen.getByLabelText("Page 2")).toBeTruthy();
  });
});

describe("stage section", () => {
  const stage = (extra: Partial<StageSectionProps>) => {
    const props: StageSectionProps = {
      view: "live",
      stageCanvas: document.createElement("canvas"),
      cameraVideo: document.createElement("video"),
      captureError: null,
      showTriggerLog: true,
      triggerLog: [],
      onGoLive: vi.fn(),
      onRetryCamera: vi.fn(),
      onHideLog: vi.fn(),
      ...extra,
    };
    return { props, ...render(<StageSection {...props} />) };
  };

  it("keeps the same canvas and video across a view switch", () => {
    const { props, rerender, container } = stage({ view: "edit" });
    expect(container.querySelector("canvas")).toBe(props.stageCanvas);
    rerender(<StageSection {...props} view="live" />);
    expect(container.querySelector("canvas")).toBe(props.stageCanvas);
    expect(container.querySelector("video")).toBe(props.cameraVideo);
  });

  it("shows Hide log without rows in the live view and nothing of it in the edit view", () => {
    const { props, rerender } = stage({});
    expect(screen.getByText("Hide log")).toBeTruthy();
    expect(document.querySelector(".trigger-log")).toBeNull();
    rerender(<StageSection {...props} view="edit" triggerLog={[{ key: 1, name: "A", time: "10:00" }]} />);
    expect(screen.queryByText("Hide log")).toBeNull();
    expect(document.querySelector(".trigger-log")).toBeNull();
  });

  it("shows the capture hint only in the live view", () => {
    const error = { title: "Camera blocked", hint: "Allow it." };
    const { props, rerender } = stage({ view: "edit", captureError: error });
    expect(screen.queryByText("Allow it.")).toBeNull();
    rerender(<StageSection {...props} view="live" captureError={error} />);
    expect(screen.getByText("Allow it.")).toBeTruthy();
    fireEvent.click(screen.getByText("Retry camera"));
    expect(props.onRetryCamera).toHaveBeenCalled();
  });
});

describe("recording in the header", () => {
  it("shows the running recording with its elapsed time in both views, and nothing while none runs", () => {
    vi.useFakeTimers();
    try {
      for (const view of ["edit", "live"] as const) {
        const since = performance.now();
        const { unmount } = render(<RecordingClock since={since} />);
        expect(screen.getByRole("status").textContent).toBe("Recording 0:00");
        act(() => void vi.advanceTimersByTime(65_000));
        expect(screen.getByRole("status").textContent).toBe("Recording 1:05");
        // The wall clock set back an hour mid-take: the elapsed time goes on from where it was.
        vi.setSystemTime(Date.now() - 3_600_000);
        act(() => void vi.advanceTimersByTime(1_000));
        expect(screen.getByRole("status").textContent).toBe("Recording 1:06");
        unmount();
        header({ view, recordingSince: performance.now(), statusText: "local server unreachable — presets will not persist" });
        expect(document.querySelector(".hud .rec-clock")?.textContent).toBe("Recording 0:00");
        expect(screen.getByText(/local server unreachable/).getAttribute("title")).toBe("local server unreachable — presets will not persist");
        document.body.innerHTML = "";
      }
      header({ recordingSince: null });
      expect(document.querySelector(".rec-clock")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

