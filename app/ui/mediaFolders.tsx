// The media files in folders by kind, each with a preview and a delete button.
import { useEffect, useRef, useState } from "react";
import {
  IconChevronDown,
  IconChevronRight,
  IconFileUnknown,
  IconMovie,
  IconMusic,
  IconPhoto,
  IconPlayerPlayFilled,
  IconPlayerStopFilled,
} from "@tabler/icons-react";
import { storageBackend } from "../live/forScreens";
import { formatDuration } from "./formatters";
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

/** Names longer than `max` keep their start and their end (where names that share a start differ). */
export function middleShortened(name: string, max = 40): string {
  if (name.length <= max) return name;
  const tail = Math.ceil((max - 1) * 0.4);
  return `${name.slice(0, max - 1 - tail)}…${name.slice(name.length - tail)}`;
}

/** A clip length: tenths below ten seconds, where a rounded minute clock would read 0:01 for most sounds. */
export function clipLength(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "–:––";
  return seconds < 10 ? `${seconds.toFixed(1)} s` : formatDuration(seconds);
}

/** A sound's preview: one play/stop button and the clip's length, read from the file's metadata. */
function SoundPreview({ name, url }: { name: string; url: string }) {
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [seconds, setSeconds] = useState<number | null>(null);
  useEffect(() => () => audio.current?.pause(), []);
  const toggle = () => {
    const el = audio.current;
    if (!el) return;
    if (playing) {
      el.pause();
      el.currentTime = 0;
      setPlaying(false);
    } else {
      setPlaying(true);
      el.play()?.catch(() => setPlaying(false));
    }
  };
  return (
    <div className="media-thumb media-sound">
      <audio
        ref={audio}
        src={url}
        preload="metadata"
        onLoadedMetadata={(e) => setSeconds(e.currentTarget.duration)}
        onEnded={() => setPlaying(false)}
      />
      <button
        type="button"
        className="media-play"
        aria-label={playing ? `Stop ${name}` : `Play ${name}`}
        title={playing ? "Stop" : "Play"}
        onClick={toggle}
      >
        {playing ? <IconPlayerStopFilled size={16} /> : <IconPlayerPlayFilled size={16} />}
      </button>
      <span className="media-duration">{seconds === null ? "–:––" : clipLength(seconds)}</span>
    </div>
  );
}

function Preview({ name, kind, url }: { name: string; kind: MediaKind; url: string }) {
  switch (kind) {
    case "image":
      return <img className="media-thumb" src={url} alt={name} loading="lazy" draggable={false} />;
    case "video":
      return <video className="media-thumb" src={url} muted loop preload="metadata" playsInline draggable={false} />;
    case "audio":
      return <SoundPreview name={name} url={url} />;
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
                          {middleShortened(name)}
                        </span>
                        <button type="button" className="media-delete" onClick={() => onDelete(name)}>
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
