// The settings page: what is set once rather than per key. Every choice takes effect and is stored
// at once through the root's handlers; closing changes nothing.
import { ReplaySeconds } from "../engine/catalog";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { IconAdjustments, IconCheck, IconDevices, IconPalette, IconX } from "@tabler/icons-react";
import { OverlayPageUrl, type DevicePrefs, type StartMode } from "../live/forScreens";
import { clearConfirmSkips, ConfirmDialog, countConfirmSkips, ResetConfirmTexts } from "./confirm";
import { AccentThemes, SurfaceThemes, type AccentKey, type SurfaceKey } from "./themes";

/** What the settings read of a media device description. */
export interface DeviceEntry {
  deviceId: string;
  label: string;
}

export interface SettingsDeviceLists {
  cameras: DeviceEntry[];
  mics: DeviceEntry[];
  speakers: DeviceEntry[];
}

export type SettingsDevicePrefs = DevicePrefs;

export interface SettingsDialogProps {
  accent: string;
  surface: string;
  devices: SettingsDeviceLists;
  devicePrefs: SettingsDevicePrefs;
  canSetSpeaker: boolean;
  replayEnabled: boolean;
  companionConnected: boolean;
  startMode: StartMode;
  showTriggerLog: boolean;
  onAccent: (key: AccentKey) => void;
  onSurface: (key: SurfaceKey) => void;
  onDevicePrefs: (prefs: SettingsDevicePrefs) => void;
  onReplayEnabled: (on: boolean) => void;
  onRefreshDevices: () => void;
  onStartMode: (mode: StartMode) => void;
  onShowTriggerLog: (on: boolean) => void;
  onResetSettings: () => void;
  onClose: () => void;
}

type Section = "general" | "appearance" | "devices";

const NavItems: { id: Section; label: string; icon: ReactNode }[] = [
  { id: "general", label: "General", icon: <IconAdjustments size={16} aria-hidden="true" /> },
  { id: "appearance", label: "Appearance", icon: <IconPalette size={16} aria-hidden="true" /> },
  { id: "devices", label: "Devices", icon: <IconDevices size={16} aria-hidden="true" /> },
];

export function deleteWarningsNote(n: number): string {
  if (n === 0) return "Every delete currently asks for confirmation.";
  return `Warnings are turned off for ${n} delete type${n === 1 ? "" : "s"} via "Don't ask me again".`;
}

export function SettingsDialog(props: SettingsDialogProps) {
  const [section, setSection] = useState<Section>("general");
  const [confirmingReset, setConfirmingReset] = useState(false);
  // Read once when the dialog opens (it is made anew at every opening).
  const [skipped, setSkipped] = useState(countConfirmSkips);
  const close = useRef(props.onClose);
  close.current = props.onClose;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const choose = (id: Section) => {
    setSection(id);
    if (id === "devices") props.onRefreshDevices();
  };

  return (
    <div className="settings-overlay" role="dialog" aria-modal="true" aria-label="App settings">
      <nav className="settings-nav">
        <div className="settings-nav-title">App settings</div>
        {NavItems.map((item) => (
          <button
            key={item.id}
            type="button"
            className={section === item.id ? "settings-nav-item on" : "settings-nav-item"}
            aria-current={section === item.id ? "page" : undefined}
            onClick={() => choose(item.id)}
          >
            {item.icon}
            {item.label}
          </button>
        ))}
      </nav>
      <div className="settings-content">
        {section === "general" && (
          <GeneralSettings
            {...props}
            skipped={skipped}
            onRestoreWarnings={() => {
              clearConfirmSkips();
              setSkipped(0);
            }}
            onAskReset={() => setConfirmingReset(true)}
          />
        )}
        {section === "appearance" && <AppearanceSettings {...props} />}
        {section === "devices" && (
          <>
            <h2>Devices &amp; output</h2>
            <DeviceSettings
              devices={props.devices}
              prefs={props.devicePrefs}
              canSetSpeaker={props.canSetSpeaker}
              replayEnabled={props.replayEnabled}
              companionConnected={props.companionConnected}
              onChange={props.onDevicePrefs}
              onReplayEnabled={props.onReplayEnabled}
            />
          </>
        )}
      </div>
      <div className="settings-close">
        <button type="button" className="settings-close-btn" aria-label="Close settings" onClick={props.onClose}>
          <IconX size={18} aria-hidden="true" />
        </button>
        <span>esc</span>
      </div>
      {confirmingReset && (
        <ConfirmDialog
          title={ResetConfirmTexts.title}
          message={ResetConfirmTexts.message}
          confirmLabel={ResetConfirmTexts.confirmLabel}
          showSkip={false}
          onConfirm={() => {
            setConfirmingReset(false);
            props.onResetSettings();
          }}
          onCancel={() => setConfirmingReset(false)}
        />
      )}
    </div>
  );
}

interface GeneralProps extends SettingsDialogProps {
  skipped: number;
  onRestoreWarnings: () => void;
  onAskReset: () => void;
}

function GeneralSettings({ skipped, onRestoreWarnings, onAskReset, ...props }: GeneralProps) {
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

function AppearanceSettings({ accent, surface, onAccent, onSurface }: SettingsDialogProps) {
  return (
    <>
      <h2>Appearance</h2>
      <section>
        <h3>Color palette</h3>
        <p className="settings-note">Pick the accent color used for keys, buttons and highlights.</p>
        <div className="swatch-grid">
          {(Object.keys(AccentThemes) as AccentKey[]).map((key) => {
            const theme = AccentThemes[key];
            const on = key === accent;
            return (
              <button
                key={key}
                type="button"
                className={on ? "swatch on" : "swatch"}
                aria-label={`Accent ${theme.label}${on ? " (selected)" : ""}`}
                aria-pressed={on}
                onClick={() => onAccent(key)}
              >
                <span className="swatch-dot" style={{ background: theme.accent }}>
                  {on && <IconCheck size={16} color="var(--bg-app)" aria-hidden="true" />}
                </span>
                <span>{theme.label}</span>
              </button>
            );
          })}
        </div>
      </section>
      <section>
        <h3>Background</h3>
        <p className="settings-note">Sets the backgrounds, surfaces and borders across the app.</p>
        <div className="swatch-grid">
          {(Object.keys(SurfaceThemes) as SurfaceKey[]).map((key) => {
            const theme = SurfaceThemes[key];
            const on = key === surface;
            return (
              <button
                key={key}
                type="button"
                className={on ? "swatch on" : "swatch"}
                aria-label={`Background ${theme.label}${on ? " (selected)" : ""}`}
                aria-pressed={on}
                onClick={() => onSurface(key)}
              >
                <span
                  className="swatch-dot surface"
                  style={{ background: theme.vars.bgSurface, borderColor: theme.vars.borderStrong }}
                >
                  {on && <IconCheck size={16} color={theme.vars.text} aria-hidden="true" />}
                </span>
                <span>{theme.label}</span>
              </button>
            );
          })}
        </div>
      </section>
    </>
  );
}

export interface DeviceSettingsProps {
  devices: SettingsDeviceLists;
  prefs: SettingsDevicePrefs;
  canSetSpeaker: boolean;
  replayEnabled: boolean;
  companionConnected: boolean;
  onChange: (prefs: SettingsDevicePrefs) => void;
  onReplayEnabled: (on: boolean) => void;
}

export function DeviceSettings({
  devices,
  prefs,
  canSetSpeaker,
  replayEnabled,
  companionConnected,
  onChange,
  onReplayEnabled,
}: DeviceSettingsProps) {
  const choose = (field: keyof SettingsDevicePrefs) => (id: string) => {
    const next = { ...prefs };
    if (id) next[field] = id;
    else delete next[field];
    onChange(next);
  };
  const copy = () => {
    try {
      // The address stays on screen beside the button, to be copied by hand when the clipboard refuses.
      navigator.clipboard?.writeText(OverlayPageUrl).catch(() => undefined);
    } catch {
      // the outcome of a copy is not reported
    }
  };
  return (
    <>
      <section>
        <h3>Devices</h3>
        <DeviceSelect
          label="Camera"
          list={devices.cameras}
          value={prefs.cameraId ?? ""}
          fallbackName="Camera"
          onSelect={choose("cameraId")}
        />
        <DeviceSelect
          label="Microphone"
          list={devices.mics}
          value={prefs.micId ?? ""}
          fallbackName="Microphone"
          onSelect={choose("micId")}
        />
        {canSetSpeaker ? (
          <DeviceSelect
            label="Speakers (effect sounds)"
            list={devices.speakers}
            value={prefs.speakerId ?? ""}
            fallbackName="Speakers"
            onSelect={choose("speakerId")}
          />
        ) : (
          <p className="settings-note">Speaker selection is not supported by this browser.</p>
        )}
      </section>
      <section>
        <h3>Replay buffer</h3>
        <label className="check-label">
          <input type="checkbox" checked={replayEnabled} onChange={(e) => onReplayEnabled(e.target.checked)} />
          Keep a rolling last {ReplaySeconds} seconds (a Save replay action downloads it)
        </label>
        <p className="settings-note">Uses some CPU for continuous encoding. Turn off if your machine struggles.</p>
      </section>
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
      <p className="settings-note">
        Changing the camera or microphone restarts the live feed. Choices are remembered on this device.
      </p>
    </>
  );
}

export interface DeviceSelectProps {
  label: string;
  list: DeviceEntry[];
  value: string;
  fallbackName: string;
  onSelect: (id: string) => void;
}

export function DeviceSelect({ label, list, value, fallbackName, onSelect }: DeviceSelectProps) {
  return (
    <label className="settings-field">
      <span>{label}</span>
      <select value={value} onChange={(e) => onSelect(e.target.value)}>
        <option value="">System default</option>
        {list.map((device, i) => (
          <option key={device.deviceId || i} value={device.deviceId}>
            {device.label || `${fallbackName} ${i + 1}`}
          </option>
        ))}
      </select>
    </label>
  );
}
