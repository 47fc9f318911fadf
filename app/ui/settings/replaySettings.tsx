// The replay buffer's switch: a rolling recording of the last seconds of the stage.
import { ReplaySeconds } from "../../engine/catalog";

export interface ReplaySettingsProps {
  replayEnabled: boolean;
  onReplayEnabled: (on: boolean) => void;
}

export function ReplaySettings({ replayEnabled, onReplayEnabled }: ReplaySettingsProps) {
  return (
    <section>
      <h3>Replay buffer</h3>
      <label className="check-label">
        <input type="checkbox" checked={replayEnabled} onChange={(e) => onReplayEnabled(e.target.checked)} />
        Keep a rolling last {ReplaySeconds} seconds (a Save replay action downloads it)
      </label>
      <p className="settings-note">Uses some CPU for continuous encoding. Turn off if your machine struggles.</p>
    </section>
  );
}
