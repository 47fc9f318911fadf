// One slot of the deck: an empty slot to add a key, or a key with its glyph, name, trigger badge,
// fired flash and cooldown sweep. The mini form is the live rail's tap-to-fire key.
import { useEffect, useLayoutEffect, useRef, useState, type DragEvent } from "react";
import { IconPlus } from "@tabler/icons-react";
import { keyIconName } from "../engine/defaults";
import type { Binding } from "../engine/types";
import { ActionDragType, KeyDragType, TriggerDragType } from "./dragTypes";
import { triggerBadge } from "./formatters";
import { useUnregistrableNote } from "./hotkeyReach";
import { TriggerIcons, iconComponent } from "./icons";
import { SweepMotion } from "./sweepMotion";
import { TimerDial } from "./timerDial";

export const FiredFlashMs = 700;
export const CoolingThresholdMs = 250;

export interface DeckKeyProps {
  binding: Binding | null;
  slot: number;
  selected?: boolean;
  firedTick?: number;
  /** Remaining cooldown, not the key's configured one. */
  cooldownMs?: number;
  timerProgress?: number;
  mini?: boolean;
  onSelect?: () => void;
  onOpen?: () => void;
  onCreate?: () => void;
  onDropAction?: (type: string) => void;
  onDropKey?: (id: string) => void;
  onDropTrigger?: (payload: string) => void;
}

/** Sets the fired flag on every new non-zero tick and clears it 700 ms after the last one. */
function useFiredFlag(firedTick: number | undefined): boolean {
  const [fired, setFired] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (!firedTick) return;
    setFired(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setFired(false);
    }, FiredFlashMs);
  }, [firedTick]);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  return fired;
}

function hasType(event: DragEvent, type: string): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes(type);
}

/** The remaining cooldown as a share of the key's configured one, 0..100 (0 when none is configured). */
function sweepPercent(binding: Binding, cooldownMs: number): number {
  const configured = typeof binding.cooldownMs === "number" ? binding.cooldownMs : 0;
  return configured > 0 ? Math.max(0, Math.min(100, (cooldownMs / configured) * 100)) : 0;
}

/** The sweep's element, kept moving towards `percent` while the key cools (null when it does not). */
function useSweep(percent: number | null) {
  const element = useRef<HTMLSpanElement>(null);
  const motion = useRef<SweepMotion | null>(null);
  useLayoutEffect(() => {
    const el = element.current;
    if (percent === null || !el) {
      motion.current?.stop();
      motion.current = null;
      return;
    }
    if (!motion.current) {
      motion.current = new SweepMotion();
      motion.current.start(el, percent);
    } else {
      motion.current.moveTo(percent);
    }
  }, [percent]);
  useEffect(() => () => motion.current?.stop(), []);
  return element;
}

export function DeckKey(props: DeckKeyProps) {
  const { binding, slot, selected = false, firedTick, cooldownMs = 0, timerProgress, mini = false } = props;
  const fired = useFiredFlag(firedTick);
  const neverFires = useUnregistrableNote(binding?.trigger);
  const sweep = useSweep(binding && cooldownMs > CoolingThresholdMs ? sweepPercent(binding, cooldownMs) : null);
  const [dragOver, setDragOver] = useState(false);

  const onDragOver = (event: DragEvent) => {
    const accepts =
      hasType(event, ActionDragType) || hasType(event, KeyDragType) || (binding !== null && hasType(event, TriggerDragType));
    if (!accepts) return;
    event.preventDefault();
    setDragOver(true);
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragOver(false);
    const data = event.dataTransfer;
    const keyId = data.getData(KeyDragType);
    if (keyId) return props.onDropKey?.(keyId);
    const trigger = data.getData(TriggerDragType);
    if (trigger) return props.onDropTrigger?.(trigger);
    const action = data.getData(ActionDragType);
    if (action) props.onDropAction?.(action);
  };
  const dropHandlers = { onDragOver, onDragLeave: () => setDragOver(false), onDrop };

  if (binding === null) {
    return (
      <button
        type="button"
        className={dragOver ? "deck-key empty drag-over" : "deck-key empty"}
        title="Add a key"
        aria-label={`Empty slot ${slot + 1} — click to add a key`}
        draggable={false}
        onClick={props.onCreate}
        {...dropHandlers}
      >
        <IconPlus size={16} />
      </button>
    );
  }

  const cooling = cooldownMs > CoolingThresholdMs;
  const classes = ["deck-key"];
  if (selected) classes.push("selected");
  if (fired) classes.push("fired");
  if (!binding.enabled) classes.push("off");
  if (cooling) classes.push("cooling");
  if (dragOver) classes.push("drag-over");
  if (mini) classes.push("mini");

  const Glyph = iconComponent(keyIconName(binding));
  const badge = triggerBadge(binding.trigger);
  // A stored trigger may be missing or of an unknown kind: it reads as none, drawn with the gesture glyph.
  const kind: unknown = binding.trigger?.kind;
  const TriggerGlyph = (typeof kind === "string" && Object.hasOwn(TriggerIcons, kind) ? TriggerIcons[kind as keyof typeof TriggerIcons] : null) ?? TriggerIcons.gesture;
  const name = typeof binding.name === "string" ? binding.name : String(binding.name ?? "");

  return (
    <button
      type="button"
      className={classes.join(" ")}
      title={neverFires ? `${name} — ${badge} · ${neverFires}: it will not fire` : `${name} — ${badge}`}
      draggable={!mini}
      onDragStart={
        mini
          ? undefined
          : (event) => {
              event.dataTransfer.setData(KeyDragType, binding.id);
              event.dataTransfer.effectAllowed = "move";
            }
      }
      onClick={props.onSelect}
      onDoubleClick={mini ? undefined : props.onOpen}
      {...(mini ? {} : dropHandlers)}
    >
      <Glyph size={mini ? 18 : 24} stroke={1.6} />
      <span className="deck-key-label">{name}</span>
      <span
        className={neverFires ? "deck-key-trigger never-fires" : "deck-key-trigger"}
        title={kind === "hotkey" ? (neverFires ? `${neverFires}: this key will not fire` : badge) : undefined}
      >
        {kind === "hotkey" ? (
          badge
        ) : kind === "timer" ? (
          <TimerDial progress={timerProgress ?? 0} size={13} />
        ) : (
          <TriggerGlyph size={13} stroke={1.8} />
        )}
      </span>
      {cooling && (
        <>
          <span className="deck-key-sweep" ref={sweep} />
          <span className="deck-key-cooldown">{(cooldownMs / 1000).toFixed(1)}s</span>
        </>
      )}
    </button>
  );
}
