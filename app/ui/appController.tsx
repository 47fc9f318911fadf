// The page's one root, as a view over the live core: it draws the two views from the core's snapshot and
// hands the screens' requests to the core's operations. The screens' own switches (the view shown, the
// dialogs open, the themes) are its only state.
import { useEffect, useLayoutEffect, useState, useSyncExternalStore } from "react";
import { LiveCore, type AskConfirm } from "../live/liveCore";
import { AudioMixer } from "../live/forScreens";
import { PendingConfirmDialog, requestConfirm, wordConfirm, type ConfirmRequest } from "./confirm";
import { DeckGrid } from "./deckGrid";
import { DeckRail } from "./deckRail";
import { CustomGestureRecorder } from "./gestureRecorder";
import { HeaderBar, type ViewName } from "./headerBar";
import { SystemWideHotkeys } from "./hotkeyReach";
import { Inspector } from "./inspector";
import { KeyEditor } from "./keyEditor";
import { LibraryPanel } from "./libraryPanel";
import { LiveControls } from "./liveControls";
import { SettingsDialog } from "./settings";
import { StageSection } from "./stageSection";
import { applyAccentTheme, applySurfaceTheme, loadAccentTheme, loadSurfaceTheme } from "./themes";

/** `makeCore` lets a test hand in a core made of stand-ins. */
export function AppController({ makeCore = (ask) => new LiveCore(ask) }: { makeCore?: (ask: AskConfirm) => LiveCore } = {}) {
  const [pendingConfirm, setPendingConfirm] = useState<ConfirmRequest | null>(null);
  const [core] = useState(() => makeCore((question, action) => requestConfirm(wordConfirm(question, action), setPendingConfirm)));
  const live = useSyncExternalStore(core.subscribe, core.snapshot);
  const [view, setView] = useState<ViewName>(() => core.snapshot().startMode);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [recorderOpen, setRecorderOpen] = useState(false);
  const [accent, setAccent] = useState<string>(() => loadAccentTheme());
  const [surface, setSurface] = useState<string>(() => loadSurfaceTheme());
  const { deck } = core;
  const { bindings, currentPage, pageCount, selectedId, editingKey, media, customGestures, firedTicks, cooldowns, timerProgress } = live;

  // Start-up after the first drawing; it runs once for the life of the root.
  useEffect(() => {
    core.start();
    return () => core.stop();
  }, [core]);

  useLayoutEffect(() => applyAccentTheme(accent), [accent]);
  useLayoutEffect(() => applySurfaceTheme(surface), [surface]);

  const selected = bindings.find((k) => k.id === selectedId) ?? null;

  return (
    <SystemWideHotkeys.Provider value={core.hotkeysSystemWide}>
    <div className="app">
      <HeaderBar
        view={view}
        statusText={live.statusText}
        statusTone={live.statusTone}
        armed={live.armed}
        recordingSince={live.recordingSince}
        currentPage={currentPage}
        pageCount={pageCount}
        onPage={core.setCurrentPage}
        onAddPage={() => deck.addPage()}
        onDeletePage={() => deck.deletePage()}
        onToggleView={() => setView((v) => (v === "edit" ? "live" : "edit"))}
        onToggleArmed={core.toggleArmed}
        onOpenSettings={() => {
          core.refreshDevices();
          setSettingsOpen(true);
        }}
      />
      <main className={view}>
        <StageSection
          view={view}
          stageCanvas={core.stageCanvas}
          cameraVideo={core.cameraVideo}
          captureError={live.captureError}
          showTriggerLog={live.showTriggerLog}
          triggerLog={live.triggerLog}
          onGoLive={() => setView("live")}
          onRetryCamera={core.retryCamera}
          onHideLog={() => core.setShowLog(false)}
        />
        {view === "edit" ? (
          <>
            <div className="deck-area">
              <DeckGrid
                bindings={bindings}
                page={currentPage}
                selectedId={selectedId}
                firedTicks={firedTicks}
                cooldowns={cooldowns}
                timerProgress={timerProgress}
                onSelect={(key) => core.setSelectedId(key.id)}
                onOpen={(key) => core.setEditingKey(key)}
                onCreateAt={(slot, type) => deck.createKeyAt(slot, type)}
                onAddAction={(key, type) => deck.addAction(key, type)}
                onMoveKey={(id, slot) => deck.moveKey(id, slot)}
                onSetTrigger={(key, payload) => deck.applyTrigger(key, payload)}
              />
            </div>
            <LibraryPanel
              media={media}
              customGestures={customGestures}
              hasSelection={selected !== null}
              onAddToSelected={(type) => selected && deck.addAction(selected, type)}
              onApplyTrigger={(payload) => selected && deck.applyTrigger(selected, payload)}
              onCreateGesture={() => setRecorderOpen(true)}
              onDeleteGesture={core.deleteGesture}
              onUpload={core.addMediaFile}
              onDeleteMedia={core.removeMediaFile}
              onRefreshMedia={core.refreshMedia}
            />
          </>
        ) : (
          <>
            <LiveControls
              gesturePill={live.gesturePill}
              micLevelDb={live.micLevelDb}
              micMuted={live.micMuted}
              showTracking={live.showTracking}
              recording={live.recording}
              onUnmute={core.unmute}
              onToggleTracking={core.toggleTracking}
              onToggleRecording={core.toggleRecording}
            />
            <DeckRail
              bindings={bindings}
              currentPage={currentPage}
              pageCount={pageCount}
              firedTicks={firedTicks}
              cooldowns={cooldowns}
              timerProgress={timerProgress}
              onPage={core.setCurrentPage}
              onFire={core.manualFire}
            />
          </>
        )}
      </main>
      {view === "edit" && (
        <Inspector
          binding={selected}
          onTest={core.manualFire}
          onDelete={(key) => deck.deleteKey(key)}
          onToggleEnabled={(key) => deck.toggleKeyEnabled(key)}
          onToggleAction={(key, index) => deck.toggleAction(key, index)}
          onOpenEditor={(key) => core.setEditingKey(key)}
        />
      )}
      {editingKey && (
        <KeyEditor
          key={editingKey.id}
          binding={editingKey}
          media={media}
          customGestures={customGestures}
          onSave={(key) => {
            deck.upsertKey(key);
            core.setEditingKey(null);
          }}
          onCancel={() => core.setEditingKey(null)}
          onTest={core.manualFire}
          setHotkeyCapture={core.setHotkeyCapture}
        />
      )}
      {pendingConfirm && <PendingConfirmDialog request={pendingConfirm} onSettled={() => setPendingConfirm(null)} />}
      {recorderOpen && (
        <CustomGestureRecorder
          getLandmarks={core.latestLandmarks}
          onSaved={() => setRecorderOpen(false)}
          onCancel={() => setRecorderOpen(false)}
        />
      )}
      {settingsOpen && (
        <SettingsDialog
          accent={accent}
          surface={surface}
          devices={live.devices}
          devicePrefs={live.devicePrefs}
          canSetSpeaker={AudioMixer.canSetOutputDevice}
          replayEnabled={live.replayEnabled}
          companionConnected={live.companionConnected}
          startMode={live.startMode}
          showTriggerLog={live.showTriggerLog}
          onAccent={setAccent}
          onSurface={setSurface}
          onDevicePrefs={(prefs) => void core.setDevicePrefs(prefs)}
          onReplayEnabled={core.setReplayEnabled}
          onRefreshDevices={core.refreshDevices}
          onStartMode={core.setStartMode}
          onShowTriggerLog={core.setShowLog}
          onResetSettings={core.resetSettings}
          onClose={() => setSettingsOpen(false)}
        />
      )}
    </div>
    </SystemWideHotkeys.Provider>
  );
}
