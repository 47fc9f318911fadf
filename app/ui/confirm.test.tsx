import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import {
  ConfirmDialog,
  ConfirmSkipStorageKey,
  gestureDeleteRequest,
  keyDeleteRequest,
  loadConfirmSkips,
  mediaDeleteRequest,
  pageDeleteRequest,
  PendingConfirmDialog,
  requestConfirm,
  wordConfirm,
  type ConfirmRequest,
} from "./confirm";

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe("request texts", () => {
  const noop = () => undefined;
  it.each([
    [keyDeleteRequest("Airhorn", noop), "key", "Delete this key?", '"Airhorn" and its actions will be removed. This can\'t be undone.', "Delete key"],
    [pageDeleteRequest(1, 1, noop), "page", "Delete page 2?", "This page has 1 key, which will be deleted with it. This can't be undone.", "Delete page"],
    [pageDeleteRequest(0, 3, noop), "page", "Delete page 1?", "This page has 3 keys, which will be deleted with it. This can't be undone.", "Delete page"],
    [pageDeleteRequest(2, 0, noop), "page", "Delete page 3?", "This page is empty. Pages after it will shift back by one.", "Delete page"],
    [mediaDeleteRequest("boom.mp3", noop), "media", "Delete this file?", "boom.mp3 will be removed. Presets using it will stop showing it.", "Delete file"],
    [gestureDeleteRequest("Finger guns", 2, noop), "gesture", "Delete this gesture?", '"Finger guns" is used by 2 keys, which will stop firing. You\'d need to record the pose again to get it back.', "Delete gesture"],
    [gestureDeleteRequest("Finger guns", 1, noop), "gesture", "Delete this gesture?", '"Finger guns" is used by 1 key, which will stop firing. You\'d need to record the pose again to get it back.', "Delete gesture"],
    [gestureDeleteRequest("Finger guns", 0, noop), "gesture", "Delete this gesture?", 'You\'d need to record the pose again to get "Finger guns" back.', "Delete gesture"],
  ])("%#: %s", (request, kind, title, message, confirmLabel) => {
    expect(request).toMatchObject({ kind, title, message, confirmLabel });
  });

  it.each([
    [{ kind: "key", name: "Airhorn", count: 1 }, keyDeleteRequest("Airhorn", noop)],
    [{ kind: "page", name: "2", count: 1 }, pageDeleteRequest(1, 1, noop)],
    [{ kind: "page", name: "3", count: 0 }, pageDeleteRequest(2, 0, noop)],
    [{ kind: "media", name: "boom.mp3", count: 0 }, mediaDeleteRequest("boom.mp3", noop)],
    [{ kind: "gesture", name: "Finger guns", count: 2 }, gestureDeleteRequest("Finger guns", 2, noop)],
  ] as const)("words the question %j as its kind's request, keeping the action", (question, expected) => {
    const action = vi.fn();
    const request = wordConfirm(question, action);
    expect({ ...request, action: undefined }).toEqual({ ...expected, action: undefined });
    request.action();
    expect(action).toHaveBeenCalledTimes(1);
  });
});

describe("skip list", () => {
  it.each([
    ["missing", null],
    ["not JSON", "{oops"],
    ["an array", '["key"]'],
    ["a number", "3"],
    ["null", "null"],
  ])("counts as empty when %s", (_, stored) => {
    if (stored !== null) localStorage.setItem(ConfirmSkipStorageKey, stored);
    expect(loadConfirmSkips()).toEqual({});
    const show = vi.fn();
    const action = vi.fn();
    requestConfirm(keyDeleteRequest("k", action), show);
    expect(show).toHaveBeenCalledTimes(1);
    expect(action).not.toHaveBeenCalled();
  });

  it("is read at every request, so a change counts from the next delete on", () => {
    const show = vi.fn();
    const action = vi.fn();
    requestConfirm(mediaDeleteRequest("a.png", action), show);
    expect(show).toHaveBeenCalledTimes(1);
    localStorage.setItem(ConfirmSkipStorageKey, JSON.stringify({ media: true }));
    requestConfirm(mediaDeleteRequest("a.png", action), show);
    expect(action).toHaveBeenCalledTimes(1);
    expect(show).toHaveBeenCalledTimes(1);
  });
});

// The root's side in miniature: one pending request at a time.
function Root({ requests }: { requests: Record<string, ConfirmRequest> }) {
  const [pending, setPending] = useState<ConfirmRequest | null>(null);
  return (
    <>
      {Object.entries(requests).map(([label, request]) => (
        <button key={label} onClick={() => requestConfirm(request, setPending)}>
          {label}
        </button>
      ))}
      {pending && <PendingConfirmDialog request={pending} onSettled={() => setPending(null)} />}
    </>
  );
}

describe("ConfirmDialog", () => {
  it("focuses Cancel and shows the title, message, box and confirm label", () => {
    render(<ConfirmDialog title="Delete this key?" message="msg" confirmLabel="Delete key" onConfirm={vi.fn()} onCancel={vi.fn()} />);
    const dialog = screen.getByRole("alertdialog", { name: "Delete this key?" });
    expect(dialog.textContent).toContain("msg");
    expect((screen.getByRole("checkbox", { name: "Don't ask me again" }) as HTMLInputElement).checked).toBe(false);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("button", { name: "Delete key" }).classList.contains("danger-solid")).toBe(true);
  });

  it("defaults its confirm label and hides the box on request", async () => {
    const onConfirm = vi.fn();
    render(<ConfirmDialog title="t" message="m" showSkip={false} onConfirm={onConfirm} onCancel={vi.fn()} />);
    expect(screen.queryByRole("checkbox")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(onConfirm).toHaveBeenCalledWith(false);
  });

  it("cancels on Escape anywhere and on a press on the backdrop, not on the panel", () => {
    const onCancel = vi.fn();
    const { container } = render(<ConfirmDialog title="t" message="m" onConfirm={vi.fn()} onCancel={onCancel} />);
    fireEvent.mouseDown(screen.getByRole("alertdialog"));
    fireEvent.mouseDown(screen.getByText("m"));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.mouseDown(container.querySelector(".modal-overlay")!);
    expect(onCancel).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(2);
  });

  it("forgets a ticked box on Cancel: nothing is stored and the next delete asks", async () => {
    const action = vi.fn();
    render(<Root requests={{ del: keyDeleteRequest("k", action) }} />);
    await userEvent.click(screen.getByText("del"));
    await userEvent.click(screen.getByRole("checkbox"));
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(localStorage.getItem(ConfirmSkipStorageKey)).toBeNull();
    expect(action).not.toHaveBeenCalled();
    await userEvent.click(screen.getByText("del"));
    screen.getByRole("alertdialog");
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(false);
  });

  it("stores a ticked kind on confirming; that kind then runs at once while the others still ask", async () => {
    const deleteKey = vi.fn();
    const deletePage = vi.fn();
    localStorage.setItem(ConfirmSkipStorageKey, JSON.stringify({ media: true }));
    render(<Root requests={{ key: keyDeleteRequest("k", deleteKey), page: pageDeleteRequest(0, 0, deletePage) }} />);
    await userEvent.click(screen.getByText("key"));
    await userEvent.click(screen.getByRole("checkbox"));
    await userEvent.click(screen.getByRole("button", { name: "Delete key" }));
    expect(deleteKey).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(JSON.parse(localStorage.getItem(ConfirmSkipStorageKey)!)).toEqual({ media: true, key: true });

    await userEvent.click(screen.getByText("key"));
    expect(deleteKey).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("alertdialog")).toBeNull();

    await userEvent.click(screen.getByText("page"));
    screen.getByRole("alertdialog", { name: "Delete page 1?" });
    expect(deletePage).not.toHaveBeenCalled();
  });
});
