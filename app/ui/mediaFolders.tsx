// The media files in folders by kind, each with a preview and a delete button.
import { useState } from "react";
import { IconChevronDown, IconChevronRight, IconFileUnknown, IconMovie, IconMusic, IconPhoto } from "@tabler/icons-react";
import { storageBackend } from "../storage/backend";
import type { Glyph } from "./icons";
import { loadMediaCollapsed, mediaKind, storeMediaCollapsed, type CollapsedMap, type MediaKind } from "./libraryStore";

export const MediaKinds: readonly { kind: MediaKind; label: string; icon: Glyph }[] = [
  { kind: "image", label: "Images", icon: IconPhoto },
  { kind: "video", label: "Video", icon: IconMovie },
  { kind: "audio", label: "Sound", icon: IconMusic },
  { kind: "other", label: "Other", icon: IconFileUnknown },
];

export interface MediaFoldersProps {
  media: readonly string[];
  filterActive: boolean;
  onDelete: (name: string) => void;
  mediaUrl?: (name: string) => string;
}

function Preview({ name, kind, url }: { name: string; kind: MediaKind; url: string }) {
  switch (kind) {
    case "image":
      return <img className="media-thumb" src={url} alt={name} loading="lazy" draggable={false} />;
    case "video":
      return <video className="media-thumb" src={url} muted loop preload="metadata" playsInline draggable={false} />;
    case "audio":
      return <audio className="media-thumb" src={url} controls preload="none" />;
    default: {
      const dot = name.lastIndexOf(".");
      return <div className="media-thumb media-ext">{(dot >= 0 ? name.slice(dot + 1) : name).toUpperCase()}</div>;
    }
  }
}

export function MediaFolders({ media, filterActive, onDelete, mediaUrl }: MediaFoldersProps) {
  const [collapsed, setCollapsed] = useState<CollapsedMap>(() => loadMediaCollapsed());
  const urlOf = mediaUrl ?? ((name: string) => storageBackend.mediaUrl(name));
  if (media.length === 0) {
    return (
      <div className="empty-note">
        {filterActive ? "Nothing matches your search." : "No media yet. Use “Upload media” to add GIFs, images, videos, or sounds for your presets."}
      </div>
    );
  }
  return (
    <div className="media-folders">
      {MediaKinds.map(({ kind, label, icon: Icon }) => {
        const files = media.filter((name) => mediaKind(name) === kind);
        if (files.length === 0 && (kind === "other" || filterActive)) return null;
        const open = filterActive || collapsed[kind] !== true;
        const toggle = () => {
          const next = { ...collapsed, [kind]: open };
          setCollapsed(next);
          storeMediaCollapsed(next);
        };
        return (
          <div className="media-folder" key={kind}>
            <button type="button" className="media-folder-head" aria-expanded={open} onClick={toggle}>
              {open ? <IconChevronDown size={14} /> : <IconChevronRight size={14} />}
              <Icon size={15} stroke={1.7} />
              <span>{label}</span>
              <span className="media-folder-count">{files.length}</span>
            </button>
            {open &&
              (files.length === 0 ? (
                <div className="media-folder-empty">No {label.toLowerCase()} uploaded yet.</div>
              ) : (
                <div className="media-grid">
                  {files.map((name) => (
                    <div className="media-card" key={name}>
                      <Preview name={name} kind={kind} url={urlOf(name)} />
                      <div className="media-meta">
                        <span className="media-name" title={name}>
                          {name}
                        </span>
                        <button type="button" onClick={() => onDelete(name)}>
                          Delete
                        </button>
                      </div>
                    </div>
                  ))}
                </div>
              ))}
          </div>
        );
      })}
    </div>
  );
}
