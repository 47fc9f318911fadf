// Every delete asks first unless the user switched that kind of question off; the reset of all
// settings asks with the same dialog, without the "Don't ask me again" box.
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { IconAlertTriangle } from "@tabler/icons-react";
import type { ConfirmKind, ConfirmQuestion } from "../engine/deckModel";
import { PreferenceKeys, readJsonObject, removePreference, writeJsonPreference } from "../live/forScreens";

export type { ConfirmKind, ConfirmQuestion };

export interface ConfirmRequest {
  kind: ConfirmKind;
  title: string;
  message: string;
  confirmLabel: string;
  action: () => void;
}

/** Kind to true for each kind whose question was switched off. */
export type ConfirmSkipList = Partial<Record<ConfirmKind, true>>;

export const ConfirmSkipStorageKey = PreferenceKeys.confirmSkip;

/** Missing, unreadable or not an object: empty, so every delete asks. */
export function loadConfirmSkips(): ConfirmSkipList {
  return readJsonObject<ConfirmSkipList>(ConfirmSkipStorageKey);
}

/** The number of kinds whose question is switched off. */
export function countConfirmSkips(): number {
  return Object.values(loadConfirmSkips()).filter((v) => v === true).length;
}

/** Adds one kind to the stored list, read anew so that other kinds stay as they are. */
export function storeConfirmSkip(kind: ConfirmKind): void {
  // A refused write only means the question comes back next time.
  writeJsonPreference(ConfirmSkipStorageKey, { ...loadConfirmSkips(), [kind]: true });
}

export function clearConfirmSkips(): void {
  removePreference(ConfirmSkipStorageKey);
}

/**
 * Runs the action at once when its kind is switched off, else hands the request to `show` (the
 * root's pending confirmation). The list is read at every request, so a change in the settings
 * counts from the next delete on.
 */
export function requestConfirm(request: ConfirmRequest, show: (request: ConfirmRequest) => void): void {
  if (loadConfirmSkips()[request.kind] === true) request.action();
  else show(request);
}

/** The pending request was confirmed: remember a ticked box first, then run the action. */
export function confirmRequest(request: ConfirmRequest, skipNextTime: boolean): void {
  if (skipNextTime) storeConfirmSkip(request.kind);
  request.action();
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function keyDeleteRequest(name: string, action: () => void): ConfirmRequest {
  return {
    kind: "key",
    title: "Delete this key?",
    message: `"${name}" and its actions will be removed. This can't be undone.`,
    confirmLabel: "Delete key",
    action,
  };
}

/** `page` counts from 0; `keyCount` is the number of keys on it. */
export function pageDeleteRequest(page: number, keyCount: number, action: () => void): ConfirmRequest {
  return {
    kind: "page",
    title: `Delete page ${page + 1}?`,
    message:
      keyCount > 0
        ? `This page has ${plural(keyCount, "key")}, which will be deleted with it. This can't be undone.`
        : "This page is empty. Pages after it will shift back by one.",
    confirmLabel: "Delete page",
    action,
  };
}

export function mediaDeleteRequest(name: string, action: () => void): ConfirmRequest {
  return {
    kind: "media",
    title: "Delete this file?",
    message: `${name} will be removed. Presets using it will stop showing it.`,
    confirmLabel: "Delete file",
    action,
  };
}

/** `useCount` is the number of keys, enabled or not, whose trigger names the gesture. */
export function gestureDeleteRequest(name: string, useCount: number, action: () => void): ConfirmRequest {
  return {
    kind: "gesture",
    title: "Delete this gesture?",
    message:
      useCount > 0
        ? `"${name}" is used by ${plural(useCount, "key")}, which will stop firing. You'd need to record the pose again to get it back.`
        : `You'd need to record the pose again to get "${name}" back.`,
    confirmLabel: "Delete gesture",
    action,
  };
}

/** The wording of a question the deck or the root asks; a page's name is its number as shown. */
export function wordConfirm(question: ConfirmQuestion, action: () => void): ConfirmRequest {
  switch (question.kind) {
    case "key":
      return keyDeleteRequest(question.name, action);
    case "page":
      return pageDeleteRequest(Number(question.name) - 1, question.count, action);
    case "media":
      return mediaDeleteRequest(question.name, action);
    case "gesture":
      return gestureDeleteRequest(question.name, question.count, action);
  }
}

export const ResetConfirmTexts = {
  title: "Reset all settings?",
  message:
    "Theme, devices, startup view, collapsed sections, replay buffer, and warning preferences go back to their defaults, and the app reloads. Keys, media, and custom gestures are kept.",
  confirmLabel: "Reset settings",
};

export interface ConfirmDialogProps {
  title: string;
  message: string;
  confirmLabel?: string;
  showSkip?: boolean;
  onConfirm: (skipNextTime: boolean) => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  title,
  message,
  confirmLabel = "Delete",
  showSkip = true,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const [skip, setSkip] = useState(false);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;

  useEffect(() => {
    cancelRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") cancel.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget) onCancel();
  };

  return (
    <div className="modal-overlay" onMouseDown={onBackdrop}>
      <div className="confirm-dialog" role="alertdialog" aria-label={title} aria-modal="true">
        <div className="confirm-dialog-head">
          <IconAlertTriangle size={16} aria-hidden="true" />
          <span>{title}</span>
        </div>
        <p>{message}</p>
        {showSkip && (
          <label className="confirm-dialog-skip">
            <input type="checkbox" checked={skip} onChange={(e) => setSkip(e.target.checked)} />
            Don't ask me again
          </label>
        )}
        <div className="confirm-dialog-actions">
          <button type="button" ref={cancelRef} onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="danger-solid" onClick={() => onConfirm(showSkip && skip)}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

/**
 * The dialog for the root's pending request: confirming stores a ticked box and runs the action,
 * cancelling only forgets the request. `onSettled` clears the pending request either way.
 */
export function PendingConfirmDialog({ request, onSettled }: { request: ConfirmRequest; onSettled: () => void }) {
  return (
    <ConfirmDialog
      title={request.title}
      message={request.message}
      confirmLabel={request.confirmLabel}
      onConfirm={(skip) => {
        confirmRequest(request, skip);
        onSettled();
      }}
      onCancel={onSettled}
    />
  );
}
