// The edit view's library: action types, trigger kinds with the user's own gestures, and media files.
import { useRef, useState, type ReactNode } from "react";
import {
  IconBolt, IconCamera, IconChevronDown, IconChevronRight, IconHandStop, IconKeyboard, IconMusic, IconPhoto,
  IconPlayerRecord, IconPlus, IconSearch, IconSparkles, IconUpload, IconX,
} from "@tabler/icons-react";
import { ActionGroups, ActionLabels, TriggerDescriptions, TriggerGroups, TriggerLabels } from "../engine/catalog";
import { actionIconName } from "../engine/defaults";
import type { CustomGesture } from "../live/forScreens";
import { ActionDragType, TriggerDragType } from "./dragTypes";
import { TriggerIcons, iconComponent, type Glyph } from "./icons";
import { UploadAccept, loadLibraryCollapsed, storeLibraryCollapsed } from "./libraryStore";
import { MediaFolders } from "./mediaFolders";

export const SectionIcons: Readonly<Record<string, Glyph>> = {
  Visual: IconSparkles,
  Audio: IconMusic,
  Control: IconPlayerRecord,
  Camera: IconCamera,
  Input: IconKeyboard,
};
const sectionIcon = (label: string) => SectionIcons[label] ?? IconBolt;

export interface LibraryPanelProps {
  media: readonly string[];
  customGestures: readonly CustomGesture[];
  hasSelection: boolean;
  onAddToSelected: (type: string) => void;
  onApplyTrigger: (payload: string) => void;
  onCreateGesture: () => void;
  onDeleteGesture: (gesture: CustomGesture) => void;
  onUpload: (file: File) => void;
  onDeleteMedia: (name: string) => void;
  onRefreshMedia: () => void;
  mediaUrl?: (name: string) => string;
}

export interface LibrarySectionProps {
  id: string;
  label: string;
  icon: Glyph;
  count: number;
  forceOpen: boolean;
  children: ReactNode;
}

export function LibrarySection({ id, label, icon: Icon, count, forceOpen, children }: LibrarySectionProps) {
  const [collapsed, setCollapsed] = useState(() => loadLibraryCollapsed()[id] === true);
  const open = forceOpen || !collapsed;
  const toggle = () => {
    const next = !collapsed;
    setCollapsed(next);
    storeLibraryCollapsed(id, next);
  };
  return (
    <div className="lib-section">
      <button type="button" className="lib-section-head" aria-expanded={open} onClick={toggle}>
        {open ? <IconChevronDown size={14} /> : <IconChevronRight size={14} />}
        <Icon size={15} stroke={1.7} />
        <span>{label}</span>
        <span className="lib-section-count">{count}</span>
      </button>
      {open && children}
    </div>
  );
}

type Tab = "actions" | "triggers" | "media";

function Search({ placeholder, value, onChange }: { placeholder: string; value: string; onChange: (v: string) => void }) {
  return (
    <label className="library-search">
      <IconSearch size={14} />
      <input type="text" placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

function Item(props: { title: string; drag: [string, string]; onDoubleClick: () => void; children: ReactNode }) {
  return (
    <div
      className="library-item"
      draggable="true"
      title={props.title}
      onDragStart={(e) => {
        e.dataTransfer.setData(props.drag[0], props.drag[1]);
        e.dataTransfer.effectAllowed = "copy";
      }}
      onDoubleClick={props.onDoubleClick}
    >
      {props.children}
    </div>
  );
}

export function LibraryPanel(props: LibraryPanelProps) {
  const [tab, setTab] = useState<Tab>("actions");
  const [searches, setSearches] = useState<Record<Tab, string>>({ actions: "", triggers: "", media: "" });
  const upload = useRef<HTMLInputElement>(null);
  const query = searches[tab].trim().toLowerCase();
  const setSearch = (value: string) => setSearches((s) => ({ ...s, [tab]: value }));
  const whenSelected = (run: () => void) => () => {
    if (props.hasSelection) run();
  };

  const tabs: [Tab, string, Glyph][] = [
    ["actions", "Actions", IconBolt],
    ["triggers", "Triggers", IconHandStop],
    ["media", "Media", IconPhoto],
  ];

  let body: ReactNode;
  if (tab === "actions") {
    body = (
      <>
        <Search placeholder="Search actions" value={searches.actions} onChange={setSearch} />
        {ActionGroups.map((group) => {
          const types = group.types.filter((t) => ActionLabels[t].toLowerCase().includes(query));
          if (types.length === 0) return null;
          return (
            <LibrarySection key={group.label} id={`actions:${group.label}`} label={group.label} icon={sectionIcon(group.label)} count={types.length} forceOpen={query !== ""}>
              {types.map((type) => {
                const Glyph = iconComponent(actionIconName(type));
                return (
                  <Item
                    key={type}
                    drag={[ActionDragType, type]}
                    title={props.hasSelection ? "Drag onto a key, or double-click to add to the selected key" : "Drag onto a key"}
                    onDoubleClick={whenSelected(() => props.onAddToSelected(type))}
                  >
                    <Glyph size={15} stroke={1.7} />
                    <span className="library-item-label">{ActionLabels[type]}</span>
                  </Item>
                );
              })}
            </LibrarySection>
          );
        })}
        <div className="library-hint">Drag an action onto a key, or onto an empty slot to create one.</div>
      </>
    );
  } else if (tab === "triggers") {
    const gestures = props.customGestures.filter((g) => g.name.toLowerCase().includes(query));
    body = (
      <>
        <Search placeholder="Search triggers" value={searches.triggers} onChange={setSearch} />
        {TriggerGroups.map((group) => {
          const kinds = group.kinds.filter((k) => TriggerLabels[k].toLowerCase().includes(query));
          if (kinds.length === 0) return null;
          return (
            <LibrarySection key={group.label} id={`triggers:${group.label}`} label={group.label} icon={sectionIcon(group.label)} count={kinds.length} forceOpen={query !== ""}>
              {kinds.map((kind) => {
                const Glyph = TriggerIcons[kind];
                return (
                  <Item key={kind} drag={[TriggerDragType, kind]} title={TriggerDescriptions[kind]} onDoubleClick={whenSelected(() => props.onApplyTrigger(kind))}>
                    <Glyph size={15} stroke={1.7} />
                    <span className="library-item-label">{TriggerLabels[kind]}</span>
                  </Item>
                );
              })}
            </LibrarySection>
          );
        })}
        {(query === "" || gestures.length > 0) && (
          <LibrarySection id="triggers:custom" label="Your gestures" icon={IconHandStop} count={gestures.length} forceOpen={query !== ""}>
            {props.customGestures.length === 0 && <div className="lib-section-empty">No custom gestures yet.</div>}
            {gestures.map((g) => {
              const payload = `gesture:custom:${g.id}`;
              return (
                <Item key={g.id} drag={[TriggerDragType, payload]} title="Fires when the camera sees the hand pose you recorded" onDoubleClick={whenSelected(() => props.onApplyTrigger(payload))}>
                  <IconHandStop size={15} stroke={1.7} />
                  <span className="library-item-label">{g.name}</span>
                  <button
                    type="button"
                    className="library-item-delete"
                    aria-label={`Delete gesture ${g.name}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      props.onDeleteGesture(g);
                    }}
                    onDoubleClick={(e) => e.stopPropagation()}
                  >
                    <IconX size={13} />
                  </button>
                </Item>
              );
            })}
            <div className="library-actions">
              <button type="button" onClick={props.onCreateGesture}>
                <IconPlus size={14} /> New gesture
              </button>
            </div>
          </LibrarySection>
        )}
        <div className="library-hint">
          Drag a trigger onto a key to change how it fires, or double-click to apply it to the selected key. Fine-tune thresholds in the key editor.
        </div>
      </>
    );
  } else {
    body = (
      <div className="library-media">
        <Search placeholder="Search media" value={searches.media} onChange={setSearch} />
        <button type="button" className="library-upload" onClick={() => upload.current?.click()}>
          <IconUpload size={14} /> Upload media
        </button>
        <input
          ref={upload}
          type="file"
          accept={UploadAccept}
          hidden
          data-testid="media-upload-input"
          onChange={(e) => {
            const file = e.target.files?.[0];
            if (file) props.onUpload(file);
            e.target.value = "";
          }}
        />
        <MediaFolders
          media={props.media.filter((name) => name.toLowerCase().includes(query))}
          filterActive={query !== ""}
          onDelete={props.onDeleteMedia}
          mediaUrl={props.mediaUrl}
        />
      </div>
    );
  }

  return (
    <aside className="library">
      <div className="library-tabs" role="tablist">
        {tabs.map(([id, word, Icon]) => (
          <button
            type="button"
            key={id}
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? "on" : undefined}
            title={word}
            onClick={() => {
              setTab(id);
              if (id === "media") props.onRefreshMedia();
            }}
          >
            <Icon size={16} /> {word}
          </button>
        ))}
      </div>
      {body}
    </aside>
  );
}
