// The live view's control strip: gesture pill, microphone meter, mute notice, tracking and record.
import type { ReactNode } from "react";
import { gestureLabel } from "../live/forScreens";

export interface GesturePill {
  name: string | null;
  score: number;
}

export function pillText(pill: GesturePill): string {
  return pill.name ? `${gestureLabel(pill.name)} ${Math.round(pill.score * 100)}%` : "no gesture";
}

/** -60 dBFS and below is empty, 0 dBFS full. */
export function meterFillPercent(levelDb: number): number {
  return Math.max(0, Math.min(100, ((levelDb + 60) / 60) * 100));
}

/** The microphone's level bar; it draws on its own, ten times a second while the microphone is heard. */
export function MicMeter({ levelDb }: { levelDb: number }) {
  return (
    <span className="rail-meter-row" title="mic level">
      Mic
      <span className="meter">
        <span className="meter-fill" style={{ width: `${meterFillPercent(levelDb)}%` }} />
      </span>
    </span>
  );
}

export interface LiveControlsProps {
  gesturePill: GesturePill;
  /** The microphone's meter, drawn apart from the strip (see MicMeter). */
  meter: ReactNode;
  micMuted: boolean;
  showTracking: boolean;
  recording: boolean;
  onUnmute: () => void;
  onToggleTracking: () => void;
  onToggleRecording: () => void;
}

export function LiveControls(props: LiveControlsProps) {
  const { gesturePill, meter, micMuted, showTracking, recording } = props;
  return (
    <div className="live-controls">
      <span className={gesturePill.name ? "pill active" : "pill"}>{pillText(gesturePill)}</span>
      {meter}
      {micMuted && (
        <button
          type="button"
          className="pill-btn disarmed"
          title="Microphone is muted in the recording mix — click to unmute"
          onClick={props.onUnmute}
        >
          Mic muted
        </button>
      )}
      <span className="inspector-spacer" />
      <button
        type="button"
        className={showTracking ? "pill-btn lm-on" : "pill-btn"}
        title="Show the hand tracking points the gesture model sees"
        onClick={props.onToggleTracking}
      >
        {showTracking ? "Tracking: on" : "Tracking: off"}
      </button>
      <button type="button" className={recording ? "pill-btn rec on" : "pill-btn rec"} onClick={props.onToggleRecording}>
        {recording ? "Stop and save" : "Record"}
      </button>
    </div>
  );
}
