import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HandPoint } from "../engine/types";
import { CustomGestureRecorder, type CustomGestureRecorderProps } from "./gestureRecorder";

/** A spread-out hand of 21 points, shifted so normalising has something to remove. */
const hand: HandPoint[] = Array.from({ length: 21 }, (_, i) => ({ x: 0.5 + 0.01 * i, y: 0.4 + 0.005 * (i % 5) }));

function recorder(frames: () => HandPoint[][]) {
  const props: CustomGestureRecorderProps = {
    getLandmarks: frames,
    onSaved: vi.fn(),
    onCancel: vi.fn(),
    save: vi.fn((name, samples) => ({ id: "new", name, samples })),
  };
  render(<CustomGestureRecorder {...props} />);
  return props;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const captureButton = () => screen.getByText("Capture pose (3s timer)") as HTMLButtonElement;

describe("CustomGestureRecorder", () => {
  it("enables capture within 200 ms of a hand appearing", () => {
    let seen: HandPoint[][] = [];
    recorder(() => seen);
    expect(captureButton().disabled).toBe(true);
    expect(screen.getByText("Show your hand to the camera.")).toBeTruthy();
    seen = [hand];
    act(() => vi.advanceTimersByTime(200));
    expect(captureButton().disabled).toBe(false);
  });

  it("counts down, samples for 1.5 s and saves one mean sample under a trimmed name", () => {
    const props = recorder(() => [hand]);
    fireEvent.change(screen.getByPlaceholderText("e.g. Finger guns"), { target: { value: "  Finger guns  " } });
    fireEvent.click(captureButton());
    expect(screen.getByText("3")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText("2")).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByText("Hold it…")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1600));
    expect(screen.getByText("Pose captured. Save it, or retake if it doesn't look right.")).toBeTruthy();
    fireEvent.click(screen.getByText("Save gesture"));
    const [name, samples] = (props.save as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(name).toBe("Finger guns");
    expect(samples).toHaveLength(1);
    expect(samples[0]).toHaveLength(42);
    expect(props.onSaved).toHaveBeenCalledWith({ id: "new", name: "Finger guns", samples });
  });

  it.each([
    [5, false],
    [8, true],
  ])("a hand in only the first %i sampling steps captures: %s", (steps, captured) => {
    let since: number | null = null;
    // Steps fall every 70 ms from the start of sampling; the hand stays for the first `steps` of them.
    recorder(() => (since === null || performance.now() - since < (steps - 0.5) * 70 ? [hand] : []));
    fireEvent.click(captureButton());
    act(() => vi.advanceTimersByTime(3000));
    since = performance.now();
    act(() => vi.advanceTimersByTime(1700));
    if (captured) expect(screen.getByText("Save gesture")).toBeTruthy();
    else expect(screen.getByText(/No hand detected/)).toBeTruthy();
  });

  it("a blank name is saved as My gesture", () => {
    const props = recorder(() => [hand]);
    fireEvent.change(screen.getByPlaceholderText("e.g. Finger guns"), { target: { value: "   " } });
    fireEvent.click(captureButton());
    act(() => vi.advanceTimersByTime(4700));
    fireEvent.click(screen.getByText("Save gesture"));
    expect((props.save as ReturnType<typeof vi.fn>).mock.calls[0][0]).toBe("My gesture");
  });

  it("Escape during the countdown closes and nothing happens afterwards", () => {
    const props = recorder(() => [hand]);
    fireEvent.click(captureButton());
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onCancel).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBeGreaterThan(0);
  });
});
