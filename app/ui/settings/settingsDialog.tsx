// The settings page: what is set once rather than per key. Every choice takes effect and is stored
// at once through the root's handlers; closing changes nothing. Each tab draws one section of this folder.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { IconAdjustments, IconDevices, IconPalette, IconX } from "@tabler/icons-react";
import type { StartMode } from "../../live/forScreens";
import { clearConfirmSkips, ConfirmDialog, countConfirmSkips, ResetConfirmTexts } from "../confirm";
import type { AccentKey, SurfaceKey } from "../themes";
import { AppearanceSection } from "./appearanceSection";
import type { SettingsDeviceLists, SettingsDevicePrefs } from "./deviceSettings";
import { DevicesSection } from "./devicesSection";
import { GeneralSection } from "./generalSection";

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
          <GeneralSection
            startMode={props.startMode}
            showTriggerLog={props.showTriggerLog}
            onStartMode={props.onStartMode}
            onShowTriggerLog={props.onShowTriggerLog}
            skipped={skipped}
            onRestoreWarnings={() => {
              clearConfirmSkips();
              setSkipped(0);
            }}
            onAskReset={() => setConfirmingReset(true)}
          />
        )}
        {section === "appearance" && (
          <AppearanceSection accent={props.accent} surface={props.surface} onAccent={props.onAccent} onSurface={props.onSurface} />
        )}
        {section === "devices" && (
          <DevicesSection
            devices={props.devices}
            prefs={props.devicePrefs}
            canSetSpeaker={props.canSetSpeaker}
            replayEnabled={props.replayEnabled}
            companionConnected={props.companionConnected}
            onDevicePrefs={props.onDevicePrefs}
            onReplayEnabled={props.onReplayEnabled}
          />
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
