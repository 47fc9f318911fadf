// The Devices tab: the devices to use, the replay buffer and the companion server's overlay page.
import { CompanionSettings } from "./companionSettings";
import { DeviceSettings, type SettingsDeviceLists, type SettingsDevicePrefs } from "./deviceSettings";
import { ReplaySettings } from "./replaySettings";

export interface DevicesSectionProps {
  devices: SettingsDeviceLists;
  prefs: SettingsDevicePrefs;
  canSetSpeaker: boolean;
  replayEnabled: boolean;
  companionConnected: boolean;
  onDevicePrefs: (prefs: SettingsDevicePrefs) => void;
  onReplayEnabled: (on: boolean) => void;
}

export function DevicesSection(props: DevicesSectionProps) {
  return (
    <>
      <h2>Devices &amp; output</h2>
      <DeviceSettings devices={props.devices} prefs={props.prefs} canSetSpeaker={props.canSetSpeaker} onChange={props.onDevicePrefs} />
      <ReplaySettings replayEnabled={props.replayEnabled} onReplayEnabled={props.onReplayEnabled} />
      <CompanionSettings companionConnected={props.companionConnected} />
      <p className="settings-note">
        Changing the camera or microphone restarts the live feed. Choices are remembered on this device.
      </p>
    </>
  );
}
