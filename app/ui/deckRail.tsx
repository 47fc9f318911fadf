// The live view's rail: the current page's keys as mini keys, tapped to fire by hand.
import { IconChevronLeft, IconChevronRight } from "@tabler/icons-react";
import { pageOf } from "../engine/places";
import type { Binding } from "../engine/types";
import { DeckKey } from "./deckKey";
import { KeyErrorBoundary, keyLabel } from "./keyErrorBoundary";

export interface DeckRailProps {
  bindings: readonly Binding[];
  currentPage: number;
  pageCount: number;
  firedTicks: ReadonlyMap<string, number>;
  cooldowns: ReadonlyMap<string, number>;
  timerProgress: ReadonlyMap<string, number>;
  onPage: (page: number) => void;
  onFire: (key: Binding) => void;
}

/** The page's keys by slot (missing = 0); keys sharing a slot all appear. */
export function railKeys(bindings: readonly Binding[], page: number): Binding[] {
  const slotOf = (k: Binding) => (typeof k.slot === "number" ? k.slot : 0);
  return bindings.filter((k) => typeof k === "object" && k !== null && pageOf(k) === page).sort((a, b) => slotOf(a) - slotOf(b));
}

export function DeckRail(props: DeckRailProps) {
  const { currentPage, pageCount } = props;
  const keys = railKeys(props.bindings, currentPage);
  return (
    <aside className="deck-rail">
      <div className="rail-head">
        <button type="button" className="icon-btn" aria-label="Previous page" disabled={currentPage <= 0} onClick={() => props.onPage(Math.max(0, currentPage - 1))}>
          <IconChevronLeft size={14} />
        </button>
        <span>Page {currentPage + 1}</span>
        <button
          type="button"
          className="icon-btn"
          aria-label="Next page"
          disabled={currentPage >= pageCount - 1}
          onClick={() => props.onPage(Math.min(pageCount - 1, currentPage + 1))}
        >
          <IconChevronRight size={14} />
        </button>
      </div>
      <div className="rail-grid">
        {keys.length === 0 ? (
          <div className="rail-empty">No keys on this page yet — switch to Edit deck.</div>
        ) : (
          keys.map((key, index) => (
            <KeyErrorBoundary key={typeof key.id === "string" ? key.id : `unnamed-${index}`} label={keyLabel(key)} record={key} variant="mini">
              <DeckKey
                binding={key}
                slot={typeof key.slot === "number" ? key.slot : 0}
                mini
                firedTick={props.firedTicks.get(key.id)}
                cooldownMs={props.cooldowns.get(key.id) ?? 0}
                timerProgress={props.timerProgress.get(key.id)}
                onSelect={() => props.onFire(key)}
              />
            </KeyErrorBoundary>
          ))
        )}
      </div>
      {pageCount > 1 && (
        <div className="rail-dots">
          {Array.from({ length: pageCount }, (_, page) => (
            <button
              type="button"
              key={page}
              className={page === currentPage ? "rail-dot on" : "rail-dot"}
              aria-label={`Page ${page + 1}`}
              onClick={() => props.onPage(page)}
            />
          ))}
        </div>
      )}
      <div className="rail-hint">Tap a key to fire it manually</div>
    </aside>
  );
}
