// The modal key editor: edits a deep copy of one key; nothing reaches the deck until "Save key".
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { IconPlayerPlay, IconX } from "@tabler/icons-react";
import { KeyIcons } from "../engine/catalog";
import { keyIconName } from "../engine/defaults";
import type { Binding } from "../engine/types";
import { comboFromKeyEvent, type CustomGesture, storageBackend } from "../live/forScreens";
import { ActionStack } from "./actionStack";
import { UnitNumber } from "./unitNumber";
import { triggerBadge } from "./formatters";
import { iconComponent } from "./icons";
import {
  addStackAction,
  changeTriggerKind,
  moveStackAction,
  numberOr,
  removeStackAction,
  updateStackAction,
} from "./keyEditorOps";
import { TriggerCard } from "./triggerCard";

export interface KeyEditorProps {
  binding: Binding;
  media: readonly string[];
  customGestures: readonly CustomGesture[];
  onSave: (key: Binding) => void;
  onCancel: () => void;
  onTest: (key: Binding) => void;
  setHotkeyCapture: (capturing: boolean) => void;
  /** Media URL of a file name; the shared back end's by default. */
  mediaUrl?: (name: string) => string;
}

export function IconPicker({ chosen, onPick }: { chosen: string; onPick: (name: string) => void }) {
  return (
    <div className="icon-picker">
      {KeyIcons.map((name) => {
        const Glyph = iconComponent(name);
        return (
          <button
            type="button"
            key={name}
            className={name === chosen ? "icon-choice on" : "icon-choice"}
            title={name}
            aria-label={`Icon ${name}`}
            onClick={() => onPick(name)}
          >
            <Glyph size={15} stroke={1.7} />
          </button>
        );
      })}
    </div>
  );
}

/** The root mounts one editor per key id (key={binding.id}), so every opening starts from the stored key. */
export function KeyEditor(props: KeyEditorProps) {
  const [copy, setCopy] = useState<Binding>(() => structuredClone(props.binding));
  const [capturing, setCapturing] = useState(false);
  const mediaUrl = props.mediaUrl ?? ((name: string) => storageBackend.mediaUrl(name));
  const latest = useRef(props);
  latest.current = props;

  // Escape closes without saving, unless a key capture is running (it swallows its presses).
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") latest.current.onCancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (!capturing) return;
    latest.current.setHotkeyCapture(true);
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      event.stopImmediatePropagation();
      const combo = comboFromKeyEvent(event);
      if (combo === null) return;
      setCopy((c) => ({ ...c, trigger: { kind: "hotkey", code: combo } }));
      setCapturing(false);
    };
    // A press anywhere but the capture button ends the capture without a combination, so that a click into
    // another field and typing there do not record the first letter as the hotkey. The press goes on.
    const onPointer = (event: PointerEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest("[data-hotkey-capture]")) return;
      setCapturing(false);
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onPointer, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onPointer, true);
      latest.current.setHotkeyCapture(false);
    };
  }, [capturing]);

  const name = copy.name === "" ? "Untitled" : copy.name;
  const Glyph = iconComponent(keyIconName(copy));
  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget) props.onCancel();
  };

  return (
    <div className="modal-overlay" onMouseDown={onBackdrop}>
      <div className="key-editor" role="dialog" aria-label={`Edit key ${copy.name}`}>
        <div className="key-editor-head">
          <span>Edit key · {name}</span>
          <button type="button" className="icon-btn" aria-label="Close editor" onClick={props.onCancel}>
            <IconX size={16} />
          </button>
        </div>
        <div className="key-editor-body">
          <div className="key-editor-side">
            <div className="deck-key selected preview">
              <Glyph size={26} stroke={1.6} />
              <span className="deck-key-label">{name}</span>
              <span className="deck-key-trigger">{triggerBadge(copy.trigger)}</span>
            </div>
            <label className="field">
              <span>Label</span>
              <input type="text" value={copy.name} onChange={(e) => setCopy({ ...copy, name: e.target.value })} />
            </label>
            <div className="field">
              <span>Icon</span>
              <IconPicker chosen={keyIconName(copy)} onPick={(icon) => setCopy({ ...copy, icon })} />
            </div>
            <label className="check-label">
              <input type="checkbox" checked={copy.enabled} onChange={(e) => setCopy({ ...copy, enabled: e.target.checked })} /> Enabled
            </label>
          </div>
          <div className="key-editor-main">
            <TriggerCard
              trigger={copy.trigger}
              customGestures={props.customGestures}
              capturing={capturing}
              onKind={(kind) => setCopy((c) => changeTriggerKind(c, kind))}
              onChange={(trigger) => setCopy((c) => ({ ...c, trigger }))}
              onStartCapture={() => setCapturing(true)}
            />
            <ActionStack
              actions={copy.actions}
              media={props.media}
              mediaUrl={mediaUrl}
              onAdd={(type) => setCopy((c) => addStackAction(c, type, props.media, mediaUrl))}
              onUpdate={(index, change) => setCopy((c) => updateStackAction(c, index, change))}
              onRemove={(index) => setCopy((c) => removeStackAction(c, index))}
              onMove={(from, to) => setCopy((c) => moveStackAction(c, from, to))}
            />
          </div>
        </div>
        <div className="key-editor-footer">
          <label className="field inline">
            <span>Cooldown (ms)</span>
            <UnitNumber unit="ms" min={0} step={250} value={copy.cooldownMs} onValue={(v) => setCopy({ ...copy, cooldownMs: numberOr(v, 0) })} />
          </label>
          <span className="inspector-spacer" />
          <button type="button" onClick={() => props.onTest(copy)}>
            <IconPlayerPlay size={14} /> Test fire
          </button>
          <button type="button" onClick={props.onCancel}>
            Cancel
          </button>
          <button type="button" className="primary" onClick={() => props.onSave(copy)}>
            Save key
          </button>
        </div>
      </div>
    </div>
  );
}
