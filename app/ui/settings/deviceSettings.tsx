// The camera, microphone and speakers to use, each a choice among the devices the system lists.
import type { DevicePrefs } from "../../live/forScreens";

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

export interface DeviceSettingsProps {
  devices: SettingsDeviceLists;
  prefs: SettingsDevicePrefs;
  canSetSpeaker: boolean;
  onChange: (prefs: SettingsDevicePrefs) => void;
}

export function DeviceSettings({ devices, prefs, canSetSpeaker, onChange }: DeviceSettingsProps) {
  const choose = (field: keyof SettingsDevicePrefs) => (id: string) => {
    const next = { ...prefs };
    if (id) next[field] = id;
    else delete next[field];
    onChange(next);
  };
  return (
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
