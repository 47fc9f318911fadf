// The companion server: the address of its overlay page to copy, and whether the link is up.
import { OverlayPageUrl } from "../../live/forScreens";

export interface CompanionSettingsProps {
  companionConnected: boolean;
}

export function CompanionSettings({ companionConnected }: CompanionSettingsProps) {
  const copy = () => {
    try {
      // The address stays on screen beside the button, to be copied by hand when the clipboard refuses.
      navigator.clipboard?.writeText(OverlayPageUrl).catch(() => undefined);
    } catch {
      // the outcome of a copy is not reported
    }
  };
  return (
    <section>
      <h3>OBS integration</h3>
      <p className="settings-note">
        Add a Browser Source in OBS with this URL (set its size to your canvas, e.g. 1920x1080). Effects and sounds
        from your presets will render on top of your OBS scene.
      </p>
      <div className="obs-url-row">
        <code title={OverlayPageUrl}>{OverlayPageUrl}</code>
        <button type="button" onClick={copy}>
          Copy
        </button>
      </div>
      <p className="settings-note">
        Hub status: {companionConnected ? "connected" : "not connected (is the Zentu server running?)"}
      </p>
    </section>
  );
}
