// The General tab: the start view, the trigger log, the delete warnings switched off, and the reset.
import type { StartMode } from "../../live/forScreens";

export function deleteWarningsNote(n: number): string {
  if (n === 0) return "Every delete currently asks for confirmation.";
  return `Warnings are turned off for ${n} delete type${n === 1 ? "" : "s"} via "Don't ask me again".`;
}

export interface GeneralSectionProps {
  startMode: StartMode;
  showTriggerLog: boolean;
  onStartMode: (mode: StartMode) => void;
  onShowTriggerLog: (on: boolean) => void;
  /** How many kinds of delete no longer ask, as read when the dialog opened. */
  skipped: number;
  onRestoreWarnings: () => void;
  onAskReset: () => void;
}

export function GeneralSection({ skipped, onRestoreWarnings, onAskReset, ...props }: GeneralSectionProps) {
  return (
    <>
      <h2>General</h2>
      <section>
        <h3>Startup</h3>
        <p className="settings-note">Which view the app opens in.</p>
        <label className="settings-field">
          <span>Start in</span>
          <select value={props.startMode} onChange={(e) => props.onStartMode(e.target.value === "live" ? "live" : "edit")}>
            <option value="edit">Edit deck</option>
            <option value="live">Live</option>
          </select>
        </label>
      </section>
      <section>
        <h3>Live view</h3>
        <label className="check-label">
          <input
            type="checkbox"
            checked={props.showTriggerLog}
            onChange={(e) => props.onShowTriggerLog(e.target.checked)}
          />
          Show the recent trigger log over the live view
        </label>
        <p className="settings-note">The log is an on-screen aid only — it is never recorded.</p>
      </section>
      <section>
        <h3>Delete warnings</h3>
        <p className="settings-note">{deleteWarningsNote(skipped)}</p>
        <button
          type="button"
          disabled={skipped === 0}
          onClick={onRestoreWarnings}
        >
          Restore all delete warnings
        </button>
      </section>
      <section>
        <h3>Restore defaults</h3>
        <p className="settings-note">
          Puts every setting back to its default — theme, devices, startup view, collapsed sections, replay buffer,
          and warning preferences — then reloads the app. Your keys, media, and custom gestures are kept.
        </p>
        <button type="button" className="danger" onClick={onAskReset}>
          Reset settings to defaults
        </button>
      </section>
    </>
  );
}
