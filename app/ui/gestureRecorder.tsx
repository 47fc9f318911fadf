// The dialog in which the user records a hand pose of their own from the gesture tracker's last frame.
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { IconHandStop, IconX } from "@tabler/icons-react";
import { addCustomGesture, type CustomGesture, type HandVector, averageSamples, normaliseHand, type HandPoint, HandConnections } from "../live/forScreens";

export const PoseCaptureMs = 1500;
export const PoseSampleMs = 70;
export const MinPoseSamples = 8;
const CountdownStepMs = 1000;
const HandCheckMs = 200;
const NoHandError = "No hand detected — make sure your hand is clearly visible, then try again.";

export interface CustomGestureRecorderProps {
  getLandmarks: () => readonly (readonly HandPoint[])[];
  onSaved: (gesture: CustomGesture) => void;
  onCancel: () => void;
  /** Saves the pose; the shared custom-gesture store by default. */
  save?: (name: string, samples: HandVector[]) => CustomGesture;
}

type Phase = "idle" | "countdown" | "capturing" | "captured";

/** Draws the averaged pose on a 150 × 150 canvas in the accent colour. */
export function drawHandPose(canvas: HTMLCanvasElement, pose: HandVector): void {
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  const { width, height } = canvas;
  ctx.clearRect(0, 0, width, height);
  const cx = width / 2;
  const cy = height / 2;
  const scale = 0.78 * Math.min(width / 2, height / 2);
  const accent = getComputedStyle(document.documentElement).getPropertyValue("--accent").trim() || "#5dc77e";
  const at = (k: number): [number, number] => [cx + scale * pose[2 * k], cy + scale * pose[2 * k + 1]];
  ctx.strokeStyle = accent;
  ctx.fillStyle = accent;
  ctx.lineWidth = 2;
  for (const [a, b] of HandConnections) {
    ctx.beginPath();
    ctx.moveTo(...at(a));
    ctx.lineTo(...at(b));
    ctx.stroke();
  }
  for (let k = 0; k < 21; k++) {
    ctx.beginPath();
    ctx.arc(...at(k), 3, 0, Math.PI * 2);
    ctx.fill();
  }
}

export function CustomGestureRecorder(props: CustomGestureRecorderProps) {
  const [name, setName] = useState("");
  const [phase, setPhase] = useState<Phase>("idle");
  const [count, setCount] = useState(3);
  const [template, setTemplate] = useState<HandVector | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [handPresent, setHandPresent] = useState(() => props.getLandmarks().length > 0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const canvas = useRef<HTMLCanvasElement>(null);
  const latest = useRef(props);
  latest.current = props;

  const later = (ms: number, run: () => void) => {
    const id = setTimeout(() => {
      timers.current.delete(id);
      run();
    }, ms);
    timers.current.add(id);
  };

  useEffect(() => {
    const check = setInterval(() => setHandPresent(latest.current.getLandmarks().length > 0), HandCheckMs);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") latest.current.onCancel();
    };
    window.addEventListener("keydown", onKey);
    const pending = timers.current;
    return () => {
      clearInterval(check);
      window.removeEventListener("keydown", onKey);
      for (const id of pending) clearTimeout(id);
      pending.clear();
    };
  }, []);

  useEffect(() => {
    if (phase === "captured" && template && canvas.current) drawHandPose(canvas.current, template);
  }, [phase, template]);

  const sample = (samples: HandVector[], start: number) => {
    const hand = latest.current.getLandmarks()[0];
    const vector = hand ? normaliseHand(hand) : null;
    if (vector) samples.push(vector);
    if (performance.now() - start < PoseCaptureMs) {
      later(PoseSampleMs, () => sample(samples, start));
      return;
    }
    if (samples.length < MinPoseSamples) {
      setPhase("idle");
      setError(NoHandError);
      return;
    }
    setTemplate(averageSamples(samples));
    setPhase("captured");
  };

  const capture = () => {
    setError(null);
    setTemplate(null);
    setPhase("countdown");
    setCount(3);
    later(CountdownStepMs, () => {
      setCount(2);
      later(CountdownStepMs, () => {
        setCount(1);
        later(CountdownStepMs, () => {
          setPhase("capturing");
          sample([], performance.now());
        });
      });
    });
  };

  const save = () => {
    if (!template) return;
    const store = props.save ?? addCustomGesture;
    props.onSaved(store(name.trim() || "My gesture", [template]));
  };

  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget) props.onCancel();
  };

  return (
    <div className="modal-overlay" onMouseDown={onBackdrop}>
      <div className="gesture-recorder" role="dialog" aria-label="New custom gesture">
        <div className="gesture-recorder-head">
          <span>
            <IconHandStop size={15} /> New gesture
          </span>
          <button type="button" className="icon-btn" aria-label="Close" onClick={props.onCancel}>
            <IconX size={15} />
          </button>
        </div>
        <label className="field">
          <span>Name</span>
          <input type="text" placeholder="e.g. Finger guns" maxLength={40} value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <div className="gesture-stage">
          {phase === "idle" && <p>{handPresent ? "Hand detected — hold the pose you want, then capture." : "Show your hand to the camera."}</p>}
          {phase === "countdown" && <div className="gesture-countdown">{count}</div>}
          {phase === "capturing" && <p>Hold it…</p>}
          {phase === "captured" && <canvas ref={canvas} className="gesture-canvas" width={150} height={150} />}
        </div>
        {error && <p className="gesture-error">{error}</p>}
        {phase === "captured" && <p className="gesture-ok">Pose captured. Save it, or retake if it doesn't look right.</p>}
        <div className="gesture-recorder-actions">
          {phase === "captured" ? (
            <>
              <button type="button" onClick={capture}>
                Retake
              </button>
              <button type="button" className="primary" onClick={save}>
                Save gesture
              </button>
            </>
          ) : (
            <button type="button" className="primary" disabled={phase !== "idle" || !handPresent} onClick={capture}>
              {phase === "idle" ? "Capture pose (3s timer)" : "Capturing…"}
            </button>
          )}
        </div>
        <div className="library-hint">
          Hold your hand still in the pose while it captures. The pose works for either hand and ignores where your hand is in the frame.
        </div>
      </div>
    </div>
  );
}
