// The header: view switch, page navigation (edit view), status line, arming pill and settings.
import { IconBroadcast, IconChevronLeft, IconChevronRight, IconLayoutGrid, IconPlus, IconSettings, IconTrash } from "@tabler/icons-react";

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
  armed: boolean;
  onToggleView: () => void;
  onToggleArmed: () => void;
  onOpenSettings: () => void;
}

export function HeaderBar(props: HeaderBarProps) {
  const { view, statusText, armed } = props;
  return (
    <header>
      <button type="button" className="pill-btn mode-toggle" onClick={props.onToggleView}>
        {view === "edit" ? <IconBroadcast size={14} /> : <IconLayoutGrid size={14} />}
        {view === "edit" ? "Preview" : "Edit deck"}
      </button>
      {view === "edit" && <PageNav {...props} />}
      {statusText !== "" && <span className="status">{statusText}</span>}
      <div className="hud">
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
