// The key editor's trigger card: the kind select and the fields of the chosen kind.
import type { ReactNode } from "react";
import { BuiltinGestures, customGestureName, ExpressionLabels, FaceExpressions, GestureLabels } from "../engine/catalog";
import type { Trigger } from "../engine/types";
import { gestureLabel, type CustomGesture } from "../live/forScreens";
import { UnitNumber } from "./unitNumber";
import { formatKeyCode } from "./formatters";
import { RegistrableKeysHint, useUnregistrableNote } from "./hotkeyReach";
import { holdFramesLabel, numberOr, timerWithMinutes, timerWithSeconds } from "./keyEditorOps";

export const TriggerKindChoices: readonly [string, string][] = [
  ["gesture", "Gesture"],
  ["combo", "Gesture combo"],
  ["face", "Facial expression"],
  ["head", "Head movement"],
  ["hotkey", "Key press"],
  ["audio", "Loud sound"],
  ["timer", "Timer"],
];

/** The choices; a `current` value that none of them holds (a deleted custom gesture) is shown as chosen. */
export function GestureOptions({ customGestures, current }: { customGestures: readonly CustomGesture[]; current?: string }) {
  const known =
    current === undefined ||
    (BuiltinGestures as readonly string[]).includes(current) ||
    customGestures.some((g) => customGestureName(g.id) === current);
  return (
    <>
      {!known && (
        <option value={current} disabled>
          {gestureLabel(current)}
        </option>
      )}
      {BuiltinGestures.map((name) => (
        <option key={name} value={name}>
          {GestureLabels[name]}
        </option>
      ))}
      {customGestures.length > 0 && (
        <optgroup label="Your gestures">
          {customGestures.map((g) => (
            <option key={g.id} value={customGestureName(g.id)}>
              {g.name}
            </option>
          ))}
        </optgroup>
      )}
    </>
  );
}

export interface TriggerCardProps {
  trigger: Trigger;
  customGestures: readonly CustomGesture[];
  capturing: boolean;
  onKind: (kind: string) => void;
  onChange: (trigger: Trigger) => void;
  onStartCapture: () => void;
}

function Field({ label, children, inline, wide }: { label: string; children: ReactNode; inline?: boolean; wide?: boolean }) {
  return (
    <label className={["field", inline ? "inline" : "", wide ? "wide" : ""].filter(Boolean).join(" ")}>
      <span>{label}</span>
      {children}
    </label>
  );
}

function GestureField(props: { label: string; value: string; customGestures: readonly CustomGesture[]; onChange: (v: string) => void }) {
  return (
    <Field label={props.label}>
      <select value={props.value} onChange={(e) => props.onChange(e.target.value)}>
        <GestureOptions customGestures={props.customGestures} current={props.value} />
      </select>
    </Field>
  );
}

function ConfidenceField({ value, onChange }: { value: number; onChange: (v: number) => void }) {
  return (
    <Field label={`Min confidence: ${value.toFixed(2)}`}>
      <input type="range" min={0.3} max={0.95} step={0.05} value={value} onChange={(e) => onChange(Number(e.target.value))} />
    </Field>
  );
}

function HoldFramesField({ value, onChange }: { value: number; onChange: (v: number) => void }) {
  return (
    <Field label={holdFramesLabel(value)}>
      <UnitNumber unit="frames" min={1} max={60} value={value} onValue={(v) => onChange(numberOr(v, 1))} />
    </Field>
  );
}

export function TriggerCard({ trigger, customGestures, capturing, onKind, onChange, onStartCapture }: TriggerCardProps) {
  const set = (change: Partial<Trigger>) => onChange({ ...trigger, ...change } as Trigger);
  const neverFires = useUnregistrableNote(trigger);
  let fields: ReactNode = null;
  switch (trigger.kind) {
    case "gesture":
      fields = (
        <>
          <GestureField label="Gesture" value={trigger.gesture} customGestures={customGestures} onChange={(gesture) => set({ gesture })} />
          <ConfidenceField value={trigger.minConfidence} onChange={(minConfidence) => set({ minConfidence })} />
          <HoldFramesField value={trigger.holdFrames} onChange={(holdFrames) => set({ holdFrames })} />
        </>
      );
      break;
    case "combo":
      fields = (
        <>
          <GestureField label="First gesture" value={trigger.first} customGestures={customGestures} onChange={(first) => set({ first })} />
          <GestureField
            label={`Then, within ${(trigger.windowMs / 1000).toFixed(1)}s`}
            value={trigger.second}
            customGestures={customGestures}
            onChange={(second) => set({ second })}
          />
          <Field label="Window (ms)">
            <UnitNumber unit="ms" min={500} step={250} value={trigger.windowMs} onValue={(v) => set({ windowMs: numberOr(v, 2000) })} />
          </Field>
          <ConfidenceField value={trigger.minConfidence} onChange={(minConfidence) => set({ minConfidence })} />
        </>
      );
      break;
    case "face":
      fields = (
        <>
          <Field label="Expression">
            <select value={trigger.expression} onChange={(e) => set({ expression: e.target.value })}>
              {FaceExpressions.map((x) => (
                <option key={x} value={x}>
                  {ExpressionLabels[x]}
                </option>
              ))}
            </select>
          </Field>
          <Field label={`Min strength: ${trigger.minScore.toFixed(2)}`}>
            <input type="range" min={0.2} max={0.9} step={0.05} value={trigger.minScore} onChange={(e) => set({ minScore: Number(e.target.value) })} />
          </Field>
          <HoldFramesField value={trigger.holdFrames} onChange={(holdFrames) => set({ holdFrames })} />
        </>
      );
      break;
    case "head":
      fields = (
        <Field label="Movement">
          <select value={trigger.movement} onChange={(e) => set({ movement: e.target.value })}>
            <option value="nod">Nod (yes)</option>
            <option value="shake">Head shake (no)</option>
          </select>
        </Field>
      );
      break;
    case "hotkey":
      fields = (
        <>
          <Field label="Key or combination">
            <button type="button" data-hotkey-capture="" onClick={onStartCapture}>
              {capturing ? "Press a key or combo…" : formatKeyCode(trigger.code)}
            </button>
          </Field>
          {neverFires && !capturing && (
            <p className="field-note warn" role="note">
              {neverFires}. {RegistrableKeysHint}
            </p>
          )}
        </>
      );
      break;
    case "audio":
      fields = (
        <Field label={`Threshold: ${trigger.thresholdDb} dB (0 = loudest)`}>
          <input type="range" min={-60} max={0} step={1} value={trigger.thresholdDb} onChange={(e) => set({ thresholdDb: Number(e.target.value) })} />
        </Field>
      );
      break;
    case "timer":
      fields = (
        <>
          <Field label="When" wide>
            <select value={trigger.mode} onChange={(e) => set({ mode: e.target.value })}>
              <option value="interval">On an interval (while armed)</option>
              <option value="after-recording-start">Once, some time after recording starts</option>
            </select>
          </Field>
          <Field label={`${trigger.mode === "interval" ? "Every" : "After"} (min : sec)`}>
            <span className="duration-input">
              <input
                type="number"
                aria-label="Minutes"
                min={0}
                max={599}
                value={Math.floor(trigger.seconds / 60)}
                onChange={(e) => onChange(timerWithMinutes(trigger, e.target.value))}
              />
              <span className="duration-colon">:</span>
              <input
                type="number"
                aria-label="Seconds"
                min={0}
                max={59}
                value={trigger.seconds % 60}
                onChange={(e) => onChange(timerWithSeconds(trigger, e.target.value))}
              />
            </span>
          </Field>
        </>
      );
      break;
  }
  return (
    <div className="editor-card">
      <div className="editor-card-head">
        <span>Trigger</span>
        <select aria-label="Trigger kind" value={trigger.kind} onChange={(e) => onKind(e.target.value)}>
          {TriggerKindChoices.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
      </div>
      <div className="editor-card-fields">{fields}</div>
    </div>
  );
}

