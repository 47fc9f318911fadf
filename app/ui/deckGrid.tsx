// One page of the deck: fifteen slots, five columns by three rows.
import { SlotsPerPage } from "../engine/catalog";
import { pageOf } from "../engine/places";
import type { Binding } from "../engine/types";
import { DeckKey } from "./deckKey";
import { KeyErrorBoundary, keyLabel } from "./keyErrorBoundary";

export interface DeckGridProps {
  bindings: readonly Binding[];
  page: number;
  selectedId: string | null;
  firedTicks: ReadonlyMap<string, number>;
  cooldowns: ReadonlyMap<string, number>;
  timerProgress: ReadonlyMap<string, number>;
  onSelect: (key: Binding) => void;
  onOpen: (key: Binding) => void;
  onCreateAt: (slot: number, type?: string) => void;
  onAddAction: (key: Binding, type: string) => void;
  onMoveKey: (id: string, slot: number) => void;
  onSetTrigger: (key: Binding, payload: string) => void;
}

/** Slot to key for one page; of two keys on one slot the later in the list wins. */
export function slotMap(bindings: readonly Binding[], page: number): Map<number, Binding> {
  const map = new Map<number, Binding>();
  for (const key of bindings) {
    if (typeof key === "object" && key !== null && pageOf(key) === page && typeof key.slot === "number") map.set(key.slot, key);
  }
  return map;
}

export function DeckGrid(props: DeckGridProps) {
  const slots = slotMap(props.bindings, props.page);
  return (
    <div className="deck-grid" role="grid" aria-label={`Deck page ${props.page + 1}`}>
      {Array.from({ length: SlotsPerPage }, (_, slot) => {
        const key = slots.get(slot) ?? null;
        if (key === null) {
          return (
            <DeckKey
              key={`empty-${slot}`}
              binding={null}
              slot={slot}
              cooldownMs={0}
              onCreate={() => props.onCreateAt(slot)}
              onDropAction={(type) => props.onCreateAt(slot, type)}
              onDropKey={(id) => props.onMoveKey(id, slot)}
            />
          );
        }
        return (
          <KeyErrorBoundary key={key.id} label={keyLabel(key)} record={key}>
            <DeckKey
              binding={key}
              slot={slot}
              selected={key.id === props.selectedId}
              firedTick={props.firedTicks.get(key.id)}
              cooldownMs={props.cooldowns.get(key.id) ?? 0}
              timerProgress={props.timerProgress.get(key.id)}
              onSelect={() => props.onSelect(key)}
              onOpen={() => props.onOpen(key)}
              onCreate={() => props.onCreateAt(slot)}
              onDropAction={(type) => props.onAddAction(key, type)}
              onDropKey={(id) => props.onMoveKey(id, slot)}
              onDropTrigger={(payload) => props.onSetTrigger(key, payload)}
            />
          </KeyErrorBoundary>
        );
      })}
    </div>
  );
}
