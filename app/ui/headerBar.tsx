// The header: view switch, page navigation (edit view), status line, recording clock, arming pill and
// settings. The navigation sits at the header's centre while the items beside it leave room; when they
// do not, it steps into the row after the view switch so that it never covers the status line.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { IconBroadcast, IconChevronLeft, IconChevronRight, IconLayoutGrid, IconPlus, IconSettings, IconTrash } from "@tabler/icons-react";
import { formatDuration } from "./formatters";

export type ViewName = "edit" | "live";

export interface PageNavProps {
  currentPage: number;
  pageCount: number;
  onPage: (page: number) => void;
  onAddPage: () => void;
  onDeletePage: () => void;
}

export function PageNav({ currentPage, pageCount, onPage, onAddPage, onDeletePage }: PageNavProps) {
  const single = pageCount <= 1;
  return (
    <div className="page-nav">
      <button type="button" className="icon-btn" aria-label="Previous page" disabled={currentPage <= 0} onClick={() => onPage(Math.max(0, currentPage - 1))}>
        <IconChevronLeft size={15} />
      </button>
      <span className="page-label">
        Page {currentPage + 1} / {pageCount}
      </span>
      <button
        type="button"
        className="icon-btn"
        aria-label="Next page"
        disabled={currentPage >= pageCount - 1}
        onClick={() => onPage(Math.min(pageCount - 1, currentPage + 1))}
      >
        <IconChevronRight size={15} />
      </button>
      <button type="button" className="icon-btn" aria-label="Add page" title="Add page" onClick={onAddPage}>
        <IconPlus size={15} />
      </button>
      <button
        type="button"
        className="icon-btn"
        aria-label="Delete page"
        title={single ? "The last page cannot be deleted" : "Delete this page"}
        disabled={single}
        onClick={onDeletePage}
      >
        <IconTrash size={15} />
      </button>
    </div>
  );
}

export interface HeaderBarProps extends PageNavProps {
  view: ViewName;
  statusText: string;
  /** "warn" draws the line in the warning colour; work under way and news read in the normal text colour. */
  statusTone?: "warn" | "progress" | "info";
  armed: boolean;
  /** When the running recording started (`performance.now()`, ms), or null while nothing is recorded. */
  recordingSince?: number | null;
  onToggleView: () => void;
  onToggleArmed: () => void;
  onOpenSettings: () => void;
}

/** The elapsed time of the running recording, counted on once a second by the monotonic clock: a time
 *  sync that steps the wall clock mid-take does not change it. */
export function RecordingClock({ since, now = () => performance.now() }: { since: number; now?: () => number }) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((t) => t + 1), 1000);
    return () => clearInterval(timer);
  }, []);
  const elapsed = formatDuration(Math.max(0, Math.floor((now() - since) / 1000)));
  return (
    <span className="rec-clock" role="status" title="The stage is being recorded">
      <span className="rec-dot" aria-hidden="true" />
      Recording {elapsed}
    </span>
  );
}

const ItemGap = 14;

/** The width a one-line text would take in `el`'s font; 0 where nothing can measure it. */
function textWidth(el: HTMLElement): number {
  if (typeof OffscreenCanvas === "undefined") return 0;
  const context = new OffscreenCanvas(1, 1).getContext("2d");
  if (!context) return 0;
  context.font = getComputedStyle(el).font;
  return Math.ceil(context.measureText(el.textContent ?? "").width) + 1;
}

/** True when the centred navigation would cover the items on its left or right. */
function navCrowded(header: HTMLElement): boolean {
  const nav = header.querySelector<HTMLElement>(".page-nav");
  if (!nav) return false;
  const style = getComputedStyle(header);
  const half = (header.clientWidth - nav.offsetWidth) / 2;
  const toggle = header.querySelector<HTMLElement>(".mode-toggle")?.offsetWidth ?? 0;
  const status = header.querySelector<HTMLElement>(".status");
  const left = (parseFloat(style.paddingLeft) || 0) + toggle + ItemGap + (status ? textWidth(status) + ItemGap : 0);
  const hud = header.querySelector<HTMLElement>(".hud");
  const right = (parseFloat(style.paddingRight) || 0) + (hud ? hud.scrollWidth : 0) + ItemGap;
  return left > half || right > half;
}

export function HeaderBar(props: HeaderBarProps) {
  const { view, statusText, statusTone = "warn", armed, recordingSince = null } = props;
  const header = useRef<HTMLElement>(null);
  const [crowded, setCrowded] = useState(false);

  useLayoutEffect(() => {
    const el = header.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const measure = () => setCrowded(navCrowded(el));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    el.querySelectorAll(".hud, .mode-toggle").forEach((child) => observer.observe(child));
    return () => observer.disconnect();
  }, [view, statusText, recordingSince !== null]);

  return (
    <header ref={header} className={crowded ? "crowded" : undefined}>
      <button type="button" className="pill-btn mode-toggle" onClick={props.onToggleView}>
        {view === "edit" ? <IconBroadcast size={14} /> : <IconLayoutGrid size={14} />}
        {view === "edit" ? "Preview" : "Edit deck"}
      </button>
      {view === "edit" && <PageNav {...props} />}
      {statusText !== "" && (
        <span className={statusTone === "warn" ? "status" : `status ${statusTone}`} title={statusText}>
          {statusText}
        </span>
      )}
      <div className="hud">
        {recordingSince !== null && <RecordingClock since={recordingSince} />}
        <button
          type="button"
          className={armed ? "pill-btn armed" : "pill-btn disarmed"}
          title="Enable or disable automatic triggers (gestures, sounds, timers)"
          onClick={props.onToggleArmed}
        >
          Gestures: {armed ? "on" : "off"}
        </button>
        <button type="button" className="icon-btn" title="App settings" aria-label="App settings" onClick={props.onOpenSettings}>
          <IconSettings size={17} />
        </button>
      </div>
    </header>
  );
}
