// The edit view's footer: the selected key in one line of chips, with its everyday commands.
import { IconAdjustments, IconPlayerPlay, IconToggleLeft, IconToggleRight, IconTrash } from "@tabler/icons-react";
import { keyIconName } from "../engine/defaults";
import type { Binding } from "../engine/types";
import { describeAction, describeTrigger } from "./formatters";
import { useUnregistrableNote } from "./hotkeyReach";
import { TriggerIcons, iconComponent } from "./icons";
import { KeyErrorBoundary, keyLabel } from "./keyErrorBoundary";

export interface InspectorProps {
  binding: Binding | null;
  onTest: (key: Binding) => void;
  onDelete: (key: Binding) => void;
  onToggleEnabled: (key: Binding) => void;
  onToggleAction: (key: Binding, index: number) => void;
  onOpenEditor: (key: Binding) => void;
}

/** "2. Sound · boom.mp3 · +500 ms": position, description and a delay that is set and not 0. */
export function actionChipText(action: Binding["actions"][number], index: number): string {
  const delay = action?.delayMs ? ` · +${action.delayMs} ms` : "";
  return `${index + 1}. ${describeAction(action)}${delay}`;
}

/** The inspector; a key it cannot draw shows a message in its place instead of blanking the window. */
export function Inspector(props: InspectorProps) {
  return (
    <KeyErrorBoundary label={keyLabel(props.binding)} record={props.binding} variant="line">
      <InspectorBody {...props} />
    </KeyErrorBoundary>
  );
}

function InspectorBody({ binding, ...on }: InspectorProps) {
  const neverFires = useUnregistrableNote(binding?.trigger);
  if (!binding) {
    return (
      <footer className="inspector inspector-empty">
        Select a key to inspect it, double-click to edit, or drag an action from the library onto an empty slot.
      </footer>
    );
  }
  const Glyph = iconComponent(keyIconName(binding));
  const kind: unknown = binding.trigger?.kind;
  const TriggerGlyph = (typeof kind === "string" && Object.hasOwn(TriggerIcons, kind) ? TriggerIcons[kind as keyof typeof TriggerIcons] : null) ?? TriggerIcons.gesture;
  const actions = Array.isArray(binding.actions) ? binding.actions : [];
  return (
    <footer className="inspector">
      <div className="inspector-row">
        <Glyph size={18} stroke={1.7} />
        <span className="inspector-name">{binding.name}</span>
        <span className="chip">
          <TriggerGlyph size={13} stroke={1.8} /> {describeTrigger(binding.trigger)}
        </span>
        {neverFires && (
          <span className="chip warn" title={`${neverFires}: this key will not fire`}>
            {neverFires}
          </span>
        )}
        {!binding.enabled && <span className="chip warn">Disabled</span>}
        <span className="inspector-spacer" />
        <button type="button" className="chip-btn" onClick={() => on.onToggleEnabled(binding)}>
          {binding.enabled ? <IconToggleRight size={15} /> : <IconToggleLeft size={15} />}
          {binding.enabled ? "Enabled" : "Enable"}
        </button>
        <button type="button" className="chip-btn accent" onClick={() => on.onTest(binding)}>
          <IconPlayerPlay size={15} />
          Test fire
        </button>
        <button type="button" className="chip-btn" onClick={() => on.onOpenEditor(binding)}>
          <IconAdjustments size={15} />
          Edit
        </button>
        <button type="button" className="chip-btn danger" aria-label={`Delete ${binding.name}`} onClick={() => on.onDelete(binding)}>
          <IconTrash size={15} />
        </button>
      </div>
      <div className="inspector-row chips">
        <span className="inspector-label">Actions</span>
        {actions.length === 0 ? (
          <span className="chip muted">None yet — drag one in</span>
        ) : (
          actions.map((action, index) => (
            <button
              type="button"
              key={index}
              className={action?.disabled ? "chip-toggle off" : "chip-toggle"}
              title={action?.disabled ? "Click to re-enable this action" : "Click to disable this action"}
              onClick={() => on.onToggleAction(binding, index)}
            >
              {action?.disabled ? <IconToggleLeft size={13} /> : <IconToggleRight size={13} />}
              {actionChipText(action, index)}
            </button>
          ))
        )}
        <span className="chip muted">Cooldown · {(Number(binding.cooldownMs) / 1000 || 0).toFixed(1)} s</span>
      </div>
    </footer>
  );
}
