// The page's one root, as a view over the live core: it lays out the two views, whose screens read their
// parts of the core's state and hand their requests to the core's operations. The screens' own switches (the
// view shown, the dialogs open, the themes) are its only state.
import { useEffect, useLayoutEffect, useState, useSyncExternalStore } from "react";
import { LiveCore, type AskConfirm } from "../live/liveCore";
import { PendingConfirmDialog, requestConfirm, wordConfirm, type ConfirmRequest } from "./confirm";
import { CustomGestureRecorder } from "./gestureRecorder";
import type { ViewName } from "./headerBar";
import { SystemWideHotkeys } from "./hotkeyReach";
import {
  DeckGridSlot,
  DeckRailSlot,
  HeaderSlot,
  InspectorSlot,
  KeyEditorSlot,
  LibrarySlot,
  LiveControlsSlot,
  SettingsSlot,
  StageSlot,
} from "./liveSlots";
import { applyAccentTheme, applySurfaceTheme, loadAccentTheme, loadSurfaceTheme } from "./themes";

/** `makeCore` lets a test hand in a core made of stand-ins. */
export function AppController({ makeCore = (ask) => new LiveCore(ask) }: { makeCore?: (ask: AskConfirm) => LiveCore } = {}) {
  const [pendingConfirm, setPendingConfirm] = useState<ConfirmRequest | null>(null);
  const [core] = useState(() => makeCore((question, action) => requestConfirm(wordConfirm(question, action), setPendingConfirm)));
  const [view, setView] = useState<ViewName>(() => core.snapshot().startMode);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [recorderOpen, setRecorderOpen] = useState(false);
  const [accent, setAccent] = useState<string>(() => loadAccentTheme());
  const [surface, setSurface] = useState<string>(() => loadSurfaceTheme());

  // Start-up after the first drawing; it runs once for the life of the root.
  useEffect(() => {
    core.start();
    return () => core.stop();
  }, [core]);

  // A page the host brought back after its process died shows the view the last one showed; the host hears
  // of every view shown, so that it can do that.
  const revivedView = useSyncExternalStore(core.subscribe, () => core.snapshot().revivedView);
  useEffect(() => {
    if (revivedView) setView(revivedView);
  }, [revivedView]);
  useEffect(() => core.viewShown(view), [core, view]);

  useLayoutEffect(() => applyAccentTheme(accent), [accent]);
  useLayoutEffect(() => applySurfaceTheme(surface), [surface]);

  // The root holds only the screens' own switches; each screen reads its part of the core's state itself.
  return (
    <SystemWideHotkeys.Provider value={core.hotkeysSystemWide}>
    <div className="app">
      <HeaderSlot
        core={core}
        view={view}
        onToggleView={() => setView((v) => (v === "edit" ? "live" : "edit"))}
        onOpenSettings={() => {
          core.refreshDevices();
          setSettingsOpen(true);
        }}
      />
      <main className={view}>
        <StageSlot core={core} view={view} onGoLive={() => setView("live")} />
        {view === "edit" ? (
          <>
            <DeckGridSlot core={core} />
            <LibrarySlot core={core} onCreateGesture={() => setRecorderOpen(true)} />
          </>
        ) : (
          <>
            <LiveControlsSlot core={core} />
            <DeckRailSlot core={core} />
          </>
        )}
      </main>
      {view === "edit" && <InspectorSlot core={core} />}
      <KeyEditorSlot core={core} />
      {pendingConfirm && <PendingConfirmDialog request={pendingConfirm} onSettled={() => setPendingConfirm(null)} />}
      {recorderOpen && (
        <CustomGestureRecorder
          getLandmarks={core.latestLandmarks}
          onSaved={() => setRecorderOpen(false)}
          onCancel={() => setRecorderOpen(false)}
        />
      )}
      {settingsOpen && (
        <SettingsSlot
          core={core}
          accent={accent}
          surface={surface}
          onAccent={setAccent}
          onSurface={setSurface}
          onClose={() => setSettingsOpen(false)}
        />
      )}
    </div>
    </SystemWideHotkeys.Provider>
  );
}
