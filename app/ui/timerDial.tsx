// A small clock whose hand shows how far a timer key's period has run.
export interface TimerDialProps {
  progress: number;
  size: number;
}

export function TimerDial({ progress, size }: TimerDialProps) {
  const angle = Math.max(0, Math.min(1, Number.isFinite(progress) ? progress : 0)) * 360;
  return (
    <svg className="timer-clock" viewBox="0 0 16 16" width={size} height={size} aria-hidden="true" fill="none" stroke="currentColor">
      <circle cx="8" cy="8" r="6.6" strokeWidth="1.3" opacity="0.55" />
      <line
        x1="8"
        y1="8"
        x2="8"
        y2="3"
        strokeWidth="1.6"
        strokeLinecap="round"
        style={{
          transform: `rotate(${angle}deg)`,
          transformOrigin: "8px 8px",
          // A period that starts again snaps back to the top instead of turning backwards.
          transition: angle === 0 ? "none" : "transform 0.4s linear",
        }}
      />
      <circle cx="8" cy="8" r="1.1" fill="currentColor" stroke="none" />
    </svg>
  );
}
