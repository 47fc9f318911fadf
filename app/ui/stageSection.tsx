// The stage section: the one camera video and stage canvas of the page, moved between views but never
// recreated, with the capture-error panel and, in the live view, the trigger log.
import { useLayoutEffect, useRef } from "react";
import type { CaptureError } from "../live/forScreens";
import type { ViewName } from "./headerBar";

export interface TriggerLogEntry {
  key: number;
  name: string;
  time: string;
}

export interface StageSectionProps {
  view: ViewName;
  stageCanvas: HTMLCanvasElement;
  cameraVideo: HTMLVideoElement;
  captureError: CaptureError | null;
  showTriggerLog: boolean;
  triggerLog: readonly TriggerLogEntry[];
  onGoLive: () => void;
  onRetryCamera: () => void;
  onHideLog: () => void;
}

export function StageSection(props: StageSectionProps) {
  const { view, stageCanvas, cameraVideo, captureError } = props;
  const host = useRef<HTMLDivElement>(null);
  const edit = view === "edit";

  // The held elements are adopted once; React never owns (and so never replaces) them.
  useLayoutEffect(() => {
    const box = host.current;
    if (!box) return;
    if (cameraVideo.parentElement !== box) box.prepend(cameraVideo);
    if (stageCanvas.parentElement !== box) cameraVideo.after(stageCanvas);
  }, [cameraVideo, stageCanvas]);

  // The log and its button sit inside the canvas's shown box, which the section centres and scales; its
  // place is handed to the stylesheet as offsets from the section's edges.
  const section = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const box = section.current;
    if (edit || !box || typeof ResizeObserver === "undefined") return;
    const place = () => {
      const width = stageCanvas.offsetWidth;
      const height = stageCanvas.offsetHeight;
      const left = stageCanvas.offsetLeft;
      const top = stageCanvas.offsetTop;
      box.style.setProperty("--canvas-left", `${left}px`);
      box.style.setProperty("--canvas-right", `${box.clientWidth - left - width}px`);
      box.style.setProperty("--canvas-bottom", `${box.clientHeight - top - height}px`);
      box.style.setProperty("--canvas-width", `${width}px`);
      box.style.setProperty("--canvas-height", `${height}px`);
    };
    place();
    const observer = new ResizeObserver(place);
    observer.observe(box);
    observer.observe(stageCanvas);
    return () => observer.disconnect();
  }, [edit, stageCanvas]);

  const goLive = useRef(props.onGoLive);
  goLive.current = props.onGoLive;
  useLayoutEffect(() => {
    const click = () => goLive.current();
    if (edit) {
      stageCanvas.title = "Click to go live";
      stageCanvas.addEventListener("click", click);
    } else {
      stageCanvas.removeAttribute("title");
    }
    return () => stageCanvas.removeEventListener("click", click);
  }, [edit, stageCanvas]);

  return (
    <section ref={section} className={edit ? "stage pip" : "stage"}>
      <div ref={host} className="stage-media" style={{ display: "contents" }} />
      {edit && <span className="pip-label">Live preview</span>}
      {captureError && (
        <div className="capture-error">
          <h3>{captureError.title}</h3>
          {!edit && <p>{captureError.hint}</p>}
          <button type="button" className="primary" onClick={props.onRetryCamera}>
            Retry camera
          </button>
        </div>
      )}
      {!edit && props.showTriggerLog && props.triggerLog.length > 0 && (
        <div className="trigger-log">
          {props.triggerLog.map((entry) => (
            <div key={entry.key} className="trigger-log-row">
              <span className="trigger-log-time">{entry.time}</span> {entry.name}
            </div>
          ))}
        </div>
      )}
      {!edit && props.showTriggerLog && (
        <button
          type="button"
          className="log-toggle"
          title="Hide the recent trigger log (re-enable it in Settings · General)"
          onClick={props.onHideLog}
        >
          Hide log
        </button>
      )}
    </section>
  );
}
