// The key editor's ordered action stack: one row of controls per action, reorderable by its grip.
import { useState } from "react";
import { IconGripVertical, IconToggleLeft, IconToggleRight, IconX } from "@tabler/icons-react";
import { ActionLabels, ActionTypes, ReplaySeconds } from "../engine/catalog";
import { actionIconName, isSoundFile, isVisualFile } from "../engine/defaults";
import type { Action } from "../engine/types";
import { iconComponent } from "./icons";
import { numberOr } from "./keyEditorOps";
import { UnitNumber } from "./unitNumber";

const positions: readonly [string, string][] = [
  ["center", "Center"],
  ["top-left", "Top left"],
  ["top-right", "Top right"],
  ["bottom-left", "Bottom left"],
  ["bottom-right", "Bottom right"],
];

export interface ActionStackProps {
  actions: readonly Action[];
  media: readonly string[];
  mediaUrl: (name: string) => string;
  onAdd: (type: string) => void;
  onUpdate: (index: number, change: Partial<Action>) => void;
  onRemove: (index: number) => void;
  onMove: (from: number, to: number) => void;
}

/** A slider with its name and its value in words beside it. */
function LabelledSlider(props: {
  name: string;
  min: number;
  max: number;
  step: number;
  value: number;
  shown: string;
  onValue: (value: number) => void;
}) {
  return (
    <label className="slider-field">
      <span>{props.name}</span>
      <input
        type="range"
        title={props.name}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onChange={(e) => props.onValue(Number(e.target.value))}
      />
      <span className="unit">{props.shown}</span>
    </label>
  );
}

const percent = (value: number) => `${Math.round(value * 100)}%`;

function MediaSelect(props: { value: string; names: readonly string[]; mediaUrl: (name: string) => string; onChange: (url: string) => void }) {
  return (
    <select value={props.value} onChange={(e) => props.onChange(e.target.value)}>
      <option value="">choose media…</option>
      {props.names.map((name) => (
        <option key={name} value={props.mediaUrl(name)}>
          {name}
        </option>
      ))}
    </select>
  );
}

function Controls({ action, media, mediaUrl, set }: { action: Action; media: readonly string[]; mediaUrl: (n: string) => string; set: (c: Partial<Action>) => void }) {
  switch (action.type) {
    case "overlay":
      return (
        <>
          <MediaSelect value={action.url} names={media.filter(isVisualFile)} mediaUrl={mediaUrl} onChange={(url) => set({ url })} />
          <select value={action.position} onChange={(e) => set({ position: e.target.value as typeof action.position })}>
            {positions.map(([v, t]) => (
              <option key={v} value={v}>
                {t}
              </option>
            ))}
            <option value="full">Full frame</option>
          </select>
          <UnitNumber unit="ms" title="duration ms" min={200} step={100} value={action.durationMs} onValue={(v) => set({ durationMs: numberOr(v, 1000) })} />
        </>
      );
    case "sound":
      return (
        <>
          <MediaSelect value={action.url} names={media.filter(isSoundFile)} mediaUrl={mediaUrl} onChange={(url) => set({ url })} />
          <LabelledSlider name="volume" min={0} max={1} step={0.05} value={action.volume} shown={percent(action.volume)} onValue={(volume) => set({ volume })} />
        </>
      );
    case "text":
      return (
        <>
          <input type="text" placeholder="banner text" value={action.text} onChange={(e) => set({ text: e.target.value })} />
          <input type="color" title="text color" value={action.color} onChange={(e) => set({ color: e.target.value })} />
          <UnitNumber unit="px" title="font size px" min={12} max={200} value={action.fontSize} onValue={(v) => set({ fontSize: numberOr(v, 48) })} />
          <select value={action.position} onChange={(e) => set({ position: e.target.value as typeof action.position })}>
            {positions.map(([v, t]) => (
              <option key={v} value={v}>
                {t}
              </option>
            ))}
          </select>
          <UnitNumber unit="ms" title="duration ms" min={200} step={100} value={action.durationMs} onValue={(v) => set({ durationMs: numberOr(v, 1000) })} />
        </>
      );
    case "effect":
      return (
        <>
          <select value={action.effect} onChange={(e) => set({ effect: e.target.value as typeof action.effect })}>
            <option value="flash">Color flash</option>
            <option value="shake">Screen shake</option>
            <option value="freeze">Freeze frame</option>
          </select>
          {action.effect === "flash" && <input type="color" title="flash color" value={action.color} onChange={(e) => set({ color: e.target.value })} />}
          {action.effect !== "freeze" && (
            <LabelledSlider
              name="intensity"
              min={0.1}
              max={1}
              step={0.05}
              value={action.intensity}
              shown={percent(action.intensity)}
              onValue={(intensity) => set({ intensity })}
            />
          )}
          <UnitNumber unit="ms" title="duration ms" min={100} step={100} value={action.durationMs} onValue={(v) => set({ durationMs: numberOr(v, 600) })} />
        </>
      );
    case "counter":
      return (
        <>
          <input type="text" placeholder="counter name" value={action.counter} onChange={(e) => set({ counter: e.target.value })} />
          <select value={action.op} onChange={(e) => set({ op: e.target.value as typeof action.op })}>
            <option value="increment">Add 1</option>
            <option value="decrement">Subtract 1</option>
            <option value="reset">Reset to 0</option>
          </select>
          <label className="check-label">
            <input type="checkbox" checked={action.showOnScreen} onChange={(e) => set({ showOnScreen: e.target.checked })} /> show
          </label>
        </>
      );
    case "tts":
      return (
        <>
          <input type="text" placeholder="text to speak" value={action.text} onChange={(e) => set({ text: e.target.value })} />
          <LabelledSlider name="speech rate" min={0.5} max={2} step={0.1} value={action.rate} shown={`${action.rate.toFixed(1)}×`} onValue={(rate) => set({ rate })} />
          <LabelledSlider name="volume" min={0} max={1} step={0.05} value={action.volume} shown={percent(action.volume)} onValue={(volume) => set({ volume })} />
        </>
      );
    case "mic":
      return (
        <select value={action.command} onChange={(e) => set({ command: e.target.value as typeof action.command })}>
          <option value="mute">Mute</option>
          <option value="unmute">Unmute</option>
          <option value="toggle">Toggle</option>
        </select>
      );
    case "replay":
      return (
        <span className="stack-note" title={`downloads the rolling last ${ReplaySeconds} seconds (enable the buffer in Settings)`}>
          Saves the last ~30 s as a clip
        </span>
      );
    default:
      return (
        <select value={(action as { command: string }).command} onChange={(e) => set({ command: e.target.value } as Partial<Action>)}>
          <option value="start">Start</option>
          <option value="stop">Stop</option>
          <option value="toggle">Toggle</option>
        </select>
      );
  }
}

export function ActionStack(props: ActionStackProps) {
  const [dragged, setDragged] = useState<number | null>(null);
  return (
    <div className="editor-card">
      <div className="editor-card-head">
        <span>Action stack</span>
        <select
          aria-label="Add action"
          value=""
          onChange={(e) => {
            if (e.target.value) props.onAdd(e.target.value);
          }}
        >
          <option value="">+ Add action…</option>
          {ActionTypes.map((type) => (
            <option key={type} value={type}>
              {ActionLabels[type]}
            </option>
          ))}
        </select>
      </div>
      {props.actions.length === 0 && <div className="stack-note">No actions yet — add one above.</div>}
      {props.actions.map((action, index) => {
        const Glyph = iconComponent(actionIconName(action.type));
        const off = action.disabled === true;
        return (
          <div
            key={index}
            className={off ? "stack-row off" : "stack-row"}
            onDragOver={(e) => {
              if (dragged !== null) e.preventDefault();
            }}
            onDrop={(e) => {
              e.preventDefault();
              if (dragged !== null) props.onMove(dragged, index);
              setDragged(null);
            }}
          >
            <span
              className="stack-grip"
              title="Drag to reorder"
              draggable="true"
              onDragStart={(e) => {
                e.dataTransfer.effectAllowed = "move";
                setDragged(index);
              }}
              onDragEnd={() => setDragged(null)}
            >
              <IconGripVertical size={15} />
            </span>
            <span className="stack-icon">
              <Glyph size={15} stroke={1.7} />
            </span>
            <span className="stack-controls">
              <Controls action={action} media={props.media} mediaUrl={props.mediaUrl} set={(change) => props.onUpdate(index, change)} />
            </span>
            <label className="stack-delay">
              delay
              <UnitNumber
                unit="ms"
                title="delay after trigger (ms)"
                min={0}
                step={100}
                value={action.delayMs ?? 0}
                onValue={(v) => props.onUpdate(index, { delayMs: numberOr(v, 0) })}
              />
            </label>
            <button
              type="button"
              className="icon-btn"
              title={off ? "Action is off — click to enable" : "Action is on — click to disable"}
              aria-label={off ? "Enable action" : "Disable action"}
              onClick={() => props.onUpdate(index, { disabled: !off })}
            >
              {off ? <IconToggleLeft size={16} /> : <IconToggleRight size={16} />}
            </button>
            <button type="button" className="icon-btn danger" aria-label="Remove action" onClick={() => props.onRemove(index)}>
              <IconX size={15} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
