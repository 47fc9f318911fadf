// Loaded by ui_shell.test.ts into the dev server's harness page (through /@fs/), so the browser test
// can draw the settings dialog and a deck fixture with the real stylesheet.
import { createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import "../../app/ui/styles.css";
import { SettingsDialog, type SettingsDialogProps } from "../../app/ui/settings/settingsDialog";
import { applyAccentTheme, applySurfaceTheme } from "../../app/ui/themes";

export { installInputGuards } from "../../app/ui/inputGuards";
export { applyAccentTheme, applySurfaceTheme };

let root: Root | null = null;

function mount(): HTMLElement {
  root?.unmount();
  document.body.innerHTML = '<div id="root"></div>';
  return document.getElementById("root")!;
}

const noop = () => undefined;

export function showSettings(overrides: Partial<SettingsDialogProps> = {}): void {
  const props: SettingsDialogProps = {
    accent: "zentu",
    surface: "jellyfish",
    devices: {
      cameras: [
        { deviceId: "c1", label: "Integrated Webcam (0c45:6a14)" },
        { deviceId: "c2", label: "" },
      ],
      mics: [{ deviceId: "m1", label: "Built-in Microphone" }],
      speakers: [],
    },
    devicePrefs: {},
    canSetSpeaker: false,
    replayEnabled: true,
    companionConnected: false,
    startMode: "edit",
    showTriggerLog: true,
    onAccent: noop,
    onSurface: noop,
    onDevicePrefs: noop,
    onReplayEnabled: noop,
    onRefreshDevices: noop,
    onStartMode: noop,
    onShowTriggerLog: noop,
    onResetSettings: noop,
    onClose: noop,
    ...overrides,
  };
  root = createRoot(mount());
  root.render(createElement(SettingsDialog, props));
}

/** The edit view's frame with an empty deck grid, as the views draw it. */
export function showDeckFrame(): void {
  root?.unmount();
  root = null;
  const slots = Array.from({ length: 15 }, (_, i) => `<button class="deck-key empty" aria-label="Empty slot ${i + 1}"></button>`).join("");
  document.body.innerHTML = `
    <div id="root"><div class="app">
      <header><button class="pill-btn mode-toggle">Preview</button>
        <div class="page-nav"><span class="page-label">Page 1 / 1</span></div>
        <div class="hud"><button class="pill-btn armed">Gestures: on</button></div></header>
      <main class="edit">
        <section class="stage pip"><video muted playsinline></video><canvas width="1280" height="720"></canvas><div class="pip-label">Live preview</div></section>
        <div class="deck-area"><div class="deck-grid" role="grid">${slots}</div></div>
        <aside class="library"></aside>
      </main>
      <footer class="inspector"><span class="inspector-empty">Select a key</span></footer>
    </div></div>`;
}
