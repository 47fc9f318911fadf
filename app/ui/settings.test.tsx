import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { OverlayPageUrl } from "../link/companionLink";
import { SettingsDialog, type SettingsDialogProps } from "./settings/settingsDialog";

const device = (deviceId: string, label: string) => ({ deviceId, label });

function props(overrides: Partial<SettingsDialogProps> = {}): SettingsDialogProps {
  return {
    accent: "zentu",
    surface: "jellyfish",
    devices: {
      cameras: [device("cam-a", "Front camera"), device("cam-b", "")],
      mics: [device("mic-a", "")],
      speakers: [device("spk-a", "Desk speakers")],
    },
    devicePrefs: { cameraId: "cam-b", micId: "mic-a" },
    canSetSpeaker: false,
    replayEnabled: true,
    companionConnected: false,
    startMode: "edit",
    showTriggerLog: true,
    onAccent: vi.fn(),
    onSurface: vi.fn(),
    onDevicePrefs: vi.fn(),
    onReplayEnabled: vi.fn(),
    onRefreshDevices: vi.fn(),
    onStartMode: vi.fn(),
    onShowTriggerLog: vi.fn(),
    onResetSettings: vi.fn(),
    onClose: vi.fn(),
    ...overrides,
  };
}

const skipKey = "zentu.confirm.skip";

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe("General", () => {
  it.each([
    [null, "Every delete currently asks for confirmation.", true],
    ['{"key":true}', 'Warnings are turned off for 1 delete type via "Don\'t ask me again".', false],
    ['{"key":true,"media":true}', 'Warnings are turned off for 2 delete types via "Don\'t ask me again".', false],
    ["not json", "Every delete currently asks for confirmation.", true],
  ])("with the skip list %j the note reads %j", (stored, note, disabled) => {
    if (stored !== null) localStorage.setItem(skipKey, stored);
    render(<SettingsDialog {...props()} />);
    screen.getByText(note);
    expect((screen.getByRole("button", { name: "Restore all delete warnings" }) as HTMLButtonElement).disabled).toBe(disabled);
  });

  it("restores the delete warnings: the skip list goes, the note and button follow, other settings stay", async () => {
    localStorage.setItem(skipKey, '{"page":true,"gesture":true}');
    localStorage.setItem("zentu.theme.accent", "fox");
    render(<SettingsDialog {...props()} />);
    const restore = screen.getByRole("button", { name: "Restore all delete warnings" });
    await userEvent.click(restore);
    expect(localStorage.getItem(skipKey)).toBeNull();
    expect(localStorage.getItem("zentu.theme.accent")).toBe("fox");
    screen.getByText("Every delete currently asks for confirmation.");
    expect((restore as HTMLButtonElement).disabled).toBe(true);
  });

  it("opens on General and passes start view and log choices on", async () => {
    const p = props();
    render(<SettingsDialog {...p} />);
    const dialog = screen.getByRole("dialog", { name: "App settings" });
    expect(within(dialog).getByRole("button", { name: "General" }).className).toBe("settings-nav-item on");
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Start in" }), "live");
    expect(p.onStartMode).toHaveBeenCalledWith("live");
    await userEvent.click(screen.getByRole("checkbox", { name: "Show the recent trigger log over the live view" }));
    expect(p.onShowTriggerLog).toHaveBeenCalledWith(false);
  });

  it("asks before a reset, without the skip box, and resets only when confirmed", async () => {
    const p = props();
    render(<SettingsDialog {...p} />);
    await userEvent.click(screen.getByRole("button", { name: "Reset settings to defaults" }));
    const confirm = screen.getByRole("alertdialog", { name: "Reset all settings?" });
    expect(within(confirm).queryByRole("checkbox")).toBeNull();
    await userEvent.click(within(confirm).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(p.onResetSettings).not.toHaveBeenCalled();

    await userEvent.click(screen.getByRole("button", { name: "Reset settings to defaults" }));
    await userEvent.click(screen.getByRole("button", { name: "Reset settings" }));
    expect(p.onResetSettings).toHaveBeenCalledTimes(1);
  });

  it("closes both the reset confirmation and the settings on Escape, resetting nothing", async () => {
    const p = props();
    render(<SettingsDialog {...p} />);
    await userEvent.click(screen.getByRole("button", { name: "Reset settings to defaults" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(p.onClose).toHaveBeenCalledTimes(1);
    expect(p.onResetSettings).not.toHaveBeenCalled();
  });

  it("closes with the close button", async () => {
    const p = props();
    render(<SettingsDialog {...p} />);
    await userEvent.click(screen.getByRole("button", { name: "Close settings" }));
    expect(p.onClose).toHaveBeenCalledTimes(1);
  });
});

describe("Appearance", () => {
  it("labels the swatches, marks the current ones and passes clicks on", async () => {
    const p = props({ accent: "betta", surface: "python" });
    render(<SettingsDialog {...p} />);
    await userEvent.click(screen.getByRole("button", { name: "Appearance" }));
    const accents = screen.getAllByRole("button", { name: /^Accent / }).map((b) => b.getAttribute("aria-label"));
    expect(accents).toEqual([
      "Accent Zentu",
      "Accent Jay",
      "Accent Betta (selected)",
      "Accent Fox",
      "Accent Flamingo",
      "Accent Tiger",
      "Accent Dove",
      "Accent Crow",
    ]);
    const surfaces = screen.getAllByRole("button", { name: /^Background / }).map((b) => b.getAttribute("aria-label"));
    expect(surfaces).toEqual(["Background Jellyfish", "Background Shark", "Background Panther", "Background Python (selected)"]);
    expect(screen.getByRole("button", { name: "Background Python (selected)" }).className).toBe("swatch on");
    await userEvent.click(screen.getByRole("button", { name: "Accent Jay" }));
    await userEvent.click(screen.getByRole("button", { name: "Background Shark" }));
    expect(p.onAccent).toHaveBeenCalledWith("jay");
    expect(p.onSurface).toHaveBeenCalledWith("shark");
  });
});

describe("Devices", () => {
  async function openDevices(p: SettingsDialogProps) {
    const view = render(<SettingsDialog {...p} />);
    await userEvent.click(screen.getByRole("button", { name: "Devices" }));
    return view;
  }

  it("asks for fresh device lists every time Devices is chosen", async () => {
    const p = props();
    await openDevices(p);
    await userEvent.click(screen.getByRole("button", { name: "Devices" }));
    expect(p.onRefreshDevices).toHaveBeenCalledTimes(2);
    screen.getByRole("heading", { name: "Devices & output" });
  });

  it("offers the system default and numbered fallback names for devices without a label", async () => {
    await openDevices(props());
    const camera = screen.getByRole("combobox", { name: "Camera" }) as HTMLSelectElement;
    expect([...camera.options].map((o) => [o.value, o.text])).toEqual([
      ["", "System default"],
      ["cam-a", "Front camera"],
      ["cam-b", "Camera 2"],
    ]);
    expect(camera.value).toBe("cam-b");
    const mic = screen.getByRole("combobox", { name: "Microphone" }) as HTMLSelectElement;
    expect([...mic.options].map((o) => o.text)).toEqual(["System default", "Microphone 1"]);
  });

  it("changes one field per choice and removes it for the system default", async () => {
    const p = props();
    await openDevices(p);
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Camera" }), "");
    expect(p.onDevicePrefs).toHaveBeenLastCalledWith({ micId: "mic-a" });
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Camera" }), "cam-a");
    expect(p.onDevicePrefs).toHaveBeenLastCalledWith({ cameraId: "cam-a", micId: "mic-a" });
  });

  it.each([
    [false, true],
    [true, false],
  ])("with canSetSpeaker %s the speaker note is shown: %s", async (canSetSpeaker, note) => {
    const p = props({ canSetSpeaker });
    await openDevices(p);
    expect(!!screen.queryByText("Speaker selection is not supported by this browser.")).toBe(note);
    expect(!!screen.queryByRole("combobox", { name: "Speakers (effect sounds)" })).toBe(!note);
    if (canSetSpeaker) {
      await userEvent.selectOptions(screen.getByRole("combobox", { name: "Speakers (effect sounds)" }), "spk-a");
      expect(p.onDevicePrefs).toHaveBeenLastCalledWith({ cameraId: "cam-b", micId: "mic-a", speakerId: "spk-a" });
    }
  });

  it("switches the replay buffer", async () => {
    const p = props();
    await openDevices(p);
    await userEvent.click(screen.getByRole("checkbox", { name: /Keep a rolling last 30 seconds/ }));
    expect(p.onReplayEnabled).toHaveBeenCalledWith(false);
  });

  it("shows the overlay address with Copy, and a hub status that follows the link", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const p = props();
    const view = await openDevices(p);
    screen.getByText(OverlayPageUrl);
    await userEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(writeText).toHaveBeenCalledWith(OverlayPageUrl);
    screen.getByText("Hub status: not connected (is the Zentu server running?)");
    view.rerender(<SettingsDialog {...p} companionConnected />);
    screen.getByText("Hub status: connected");
  });
});
