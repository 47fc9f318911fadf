// The screens as views over the live core, each reading only the part of the core's state it shows, so a
// change draws the screens that show it and no others.
import type { Binding } from "../engine/types";
import { AudioMixer } from "../live/forScreens";
import type { LiveCore, LiveSnapshot } from "../live/liveCore";
import { DeckGrid } from "./deckGrid";
import { DeckRail } from "./deckRail";
import { HeaderBar, type ViewName } from "./headerBar";
import { Inspector } from "./inspector";
import { KeyEditor } from "./keyEditor";
import { LibraryPanel } from "./libraryPanel";
import { LiveControls, MicMeter } from "./liveControls";
import { SettingsDialog } from "./settings/settingsDialog";
import { StageSection } from "./stageSection";
import { useLive } from "./useLive";

type Core = { core: LiveCore };

const selectedOf = (s: LiveSnapshot): Binding | null => s.bindings.find((k) => k.id === s.selectedId) ?? null;

const headerPart = (s: LiveSnapshot) => ({
  statusText: s.statusText,
  statusTone: s.statusTone,
  armed: s.armed,
  recordingSince: s.recordingSince,
  currentPage: s.currentPage,
  pageCount: s.pageCount,
});

export function HeaderSlot({ core, view, onToggleView, onOpenSettings }: Core & { view: ViewName; onToggleView: () => void; onOpenSettings: () => void }) {
  const live = useLive(core, headerPart);
  return (
    <HeaderBar
      view={view}
      {...live}
      onPage={core.setCurrentPage}
      onAddPage={() => core.deck.addPage()}
      onDeletePage={() => core.deck.deletePage()}
      onToggleView={onToggleView}
      onToggleArmed={core.toggleArmed}
      onOpenSettings={onOpenSettings}
    />
  );
}

const stagePart = (s: LiveSnapshot) => ({ captureError: s.captureError, showTriggerLog: s.showTriggerLog, triggerLog: s.triggerLog });

export function StageSlot({ core, view, onGoLive }: Core & { view: ViewName; onGoLive: () => void }) {
  const live = useLive(core, stagePart);
  return (
    <StageSection
      view={view}
      stageCanvas={core.stageCanvas}
      cameraVideo={core.cameraVideo}
      {...live}
      onGoLive={onGoLive}
      onRetryCamera={core.retryCamera}
      onHideLog={() => core.setShowLog(false)}
    />
  );
}

const keyStatePart = (s: LiveSnapshot) => ({
  bindings: s.bindings,
  firedTicks: s.firedTicks,
  cooldowns: s.cooldowns,
  timerProgress: s.timerProgress,
});

const gridPart = (s: LiveSnapshot) => ({ ...keyStatePart(s), page: s.currentPage, selectedId: s.selectedId });

export function DeckGridSlot({ core }: Core) {
  const live = useLive(core, gridPart);
  const { deck } = core;
  return (
    <div className="deck-area">
      <DeckGrid
        {...live}
        onSelect={(key) => core.setSelectedId(key.id)}
        onOpen={(key) => core.setEditingKey(key)}
        onCreateAt={(slot, type) => deck.createKeyAt(slot, type)}
        onAddAction={(key, type) => deck.addAction(key, type)}
        onMoveKey={(id, slot) => deck.moveKey(id, slot)}
        onSetTrigger={(key, payload) => deck.applyTrigger(key, payload)}
      />
    </div>
  );
}

const libraryPart = (s: LiveSnapshot) => ({ media: s.media, customGestures: s.customGestures, selected: selectedOf(s) });

export function LibrarySlot({ core, onCreateGesture }: Core & { onCreateGesture: () => void }) {
  const { media, customGestures, selected } = useLive(core, libraryPart);
  const { deck } = core;
  return (
    <LibraryPanel
      media={media}
      customGestures={customGestures}
      hasSelection={selected !== null}
      onAddToSelected={(type) => selected && deck.addAction(selected, type)}
      onApplyTrigger={(payload) => selected && deck.applyTrigger(selected, payload)}
      onCreateGesture={onCreateGesture}
      onDeleteGesture={core.deleteGesture}
      onUpload={core.addMediaFile}
      onDeleteMedia={core.removeMediaFile}
      onRefreshMedia={core.refreshMedia}
    />
  );
}

const micLevelPart = (s: LiveSnapshot) => s.micLevelDb;

function MicMeterSlot({ core }: Core) {
  return <MicMeter levelDb={useLive(core, micLevelPart)} />;
}

const controlsPart = (s: LiveSnapshot) => ({
  gesturePill: s.gesturePill,
  micMuted: s.micMuted,
  showTracking: s.showTracking,
  recording: s.recording,
});

export function LiveControlsSlot({ core }: Core) {
  const live = useLive(core, controlsPart);
  return (
    <LiveControls
      {...live}
      meter={<MicMeterSlot core={core} />}
      onUnmute={core.unmute}
      onToggleTracking={core.toggleTracking}
      onToggleRecording={core.toggleRecording}
    />
  );
}

const railPart = (s: LiveSnapshot) => ({ ...keyStatePart(s), currentPage: s.currentPage, pageCount: s.pageCount });

export function DeckRailSlot({ core }: Core) {
  const live = useLive(core, railPart);
  return <DeckRail {...live} onPage={core.setCurrentPage} onFire={core.manualFire} />;
}

export function InspectorSlot({ core }: Core) {
  const selected = useLive(core, selectedOf);
  const { deck } = core;
  return (
    <Inspector
      binding={selected}
      onTest={core.manualFire}
      onDelete={(key) => deck.deleteKey(key)}
      onToggleEnabled={(key) => deck.toggleKeyEnabled(key)}
      onToggleAction={(key, index) => deck.toggleAction(key, index)}
      onOpenEditor={(key) => core.setEditingKey(key)}
    />
  );
}

const editorPart = (s: LiveSnapshot) => ({ editingKey: s.editingKey, media: s.media, customGestures: s.customGestures });

export function KeyEditorSlot({ core }: Core) {
  const { editingKey, media, customGestures } = useLive(core, editorPart);
  if (!editingKey) return null;
  return (
    <KeyEditor
      key={editingKey.id}
      binding={editingKey}
      media={media}
      customGestures={customGestures}
      onSave={(key) => {
        core.deck.upsertKey(key);
        core.setEditingKey(null);
      }}
      onCancel={() => core.setEditingKey(null)}
      onTest={core.manualFire}
      setHotkeyCapture={core.setHotkeyCapture}
    />
  );
}

const settingsPart = (s: LiveSnapshot) => ({
  devices: s.devices,
  devicePrefs: s.devicePrefs,
  replayEnabled: s.replayEnabled,
  companionConnected: s.companionConnected,
  startMode: s.startMode,
  showTriggerLog: s.showTriggerLog,
});

interface SettingsSlotProps extends Core {
  accent: string;
  surface: string;
  onAccent: (accent: string) => void;
  onSurface: (surface: string) => void;
  onClose: () => void;
}

export function SettingsSlot({ core, accent, surface, onAccent, onSurface, onClose }: SettingsSlotProps) {
  const live = useLive(core, settingsPart);
  return (
    <SettingsDialog
      accent={accent}
      surface={surface}
      {...live}
      canSetSpeaker={AudioMixer.canSetOutputDevice}
      onAccent={onAccent}
      onSurface={onSurface}
      onDevicePrefs={(prefs) => void core.setDevicePrefs(prefs)}
      onReplayEnabled={core.setReplayEnabled}
      onRefreshDevices={core.refreshDevices}
      onStartMode={core.setStartMode}
      onShowTriggerLog={core.setShowLog}
      onResetSettings={core.resetSettings}
      onClose={onClose}
    />
  );
}
