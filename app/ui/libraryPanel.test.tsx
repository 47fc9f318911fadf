import { fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { LibraryPanel, type LibraryPanelProps } from "./libraryPanel";
import { mediaKind } from "./libraryStore";
import { clipLength, middleShortened } from "./mediaFolders";

function panel(extra: Partial<LibraryPanelProps> = {}) {
  const props: LibraryPanelProps = {
    media: [],
    customGestures: [],
    hasSelection: false,
    onAddToSelected: vi.fn(),
    onApplyTrigger: vi.fn(),
    onCreateGesture: vi.fn(),
    onDeleteGesture: vi.fn(),
    onUpload: vi.fn(),
    onDeleteMedia: vi.fn(),
    onRefreshMedia: vi.fn(),
    mediaUrl: (n) => `m://${n}`,
    ...extra,
  };
  const view = render(<LibraryPanel {...props} />);
  return { props, ...view };
}
const sectionHeads = () => Array.from(document.querySelectorAll(".lib-section-head")).map((h) => h.textContent);
const search = (placeholder: string, text: string) => fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value: text } });

beforeEach(() => localStorage.clear());

describe("actions tab", () => {
  it('"sound" shows only Audio, open although stored collapsed, with count 1', () => {
    localStorage.setItem("zentu.library.collapsed", JSON.stringify({ "actions:Audio": true }));
    panel();
    search("Search actions", "  SOUND ");
    expect(sectionHeads()).toEqual(["Audio1"]);
    expect(screen.getByText("Sound")).toBeTruthy();
  });

  it("a search matching nothing leaves only the hint", () => {
    panel();
    search("Search actions", "zzz");
    expect(sectionHeads()).toEqual([]);
    expect(screen.getByText("Drag an action onto a key, or onto an empty slot to create one.")).toBeTruthy();
  });

  it("double-click adds to the selected key only while one is selected", () => {
    const { props, rerender } = panel();
    fireEvent.doubleClick(screen.getByText("Overlay"));
    expect(props.onAddToSelected).not.toHaveBeenCalled();
    rerender(<LibraryPanel {...props} hasSelection />);
    fireEvent.doubleClick(screen.getByText("Overlay"));
    expect(props.onAddToSelected).toHaveBeenCalledWith("overlay");
  });

  it("a collapsed section stays collapsed for the next panel and keeps other entries", () => {
    localStorage.setItem("zentu.library.collapsed", JSON.stringify({ "triggers:Camera": true }));
    const { unmount } = panel();
    fireEvent.click(screen.getByText("Visual"));
    unmount();
    panel();
    expect(screen.queryByText("Overlay")).toBeNull();
    expect(JSON.parse(localStorage.getItem("zentu.library.collapsed")!)).toEqual({ "triggers:Camera": true, "actions:Visual": true });
  });
});

describe("triggers tab", () => {
  it('"mic" shows Mic loudness and hides Your gestures unless a gesture matches', () => {
    const { rerender, props } = panel();
    fireEvent.click(screen.getByRole("tab", { name: /Triggers/ }));
    search("Search triggers", "mic");
    expect(sectionHeads()).toEqual(["Input1"]);
    rerender(<LibraryPanel {...props} customGestures={[{ id: "g1", name: "Mic drop", samples: [] }]} />);
    expect(sectionHeads()).toEqual(["Input1", "Your gestures1"]);
  });

  it("with no gestures shows count 0, the note and New gesture; deleting does not apply the trigger", () => {
    const { props, rerender } = panel();
    fireEvent.click(screen.getByRole("tab", { name: /Triggers/ }));
    expect(sectionHeads()).toContain("Your gestures0");
    expect(screen.getByText("No custom gestures yet.")).toBeTruthy();
    fireEvent.click(screen.getByText("New gesture"));
    expect(props.onCreateGesture).toHaveBeenCalled();
    const g = { id: "g1", name: "Wave", samples: [] };
    rerender(<LibraryPanel {...props} hasSelection customGestures={[g]} />);
    fireEvent.click(screen.getByLabelText("Delete gesture Wave"));
    expect(props.onDeleteGesture).toHaveBeenCalledWith(g);
    fireEvent.doubleClick(screen.getByText("Wave"));
    expect(props.onApplyTrigger).toHaveBeenCalledWith("gesture:custom:g1");
  });
});

describe("media tab", () => {
  it.each([
    ["clip.MOV", "video"],
    ["a.PNG", "image"],
    ["b.ogg", "audio"],
    ["notes.txt", "other"],
    ["README", "other"],
  ])("%s is %s", (name, kind) => expect(mediaKind(name)).toBe(kind));

  it("lists by folder, with the extension preview for other files, and refreshes on every click", () => {
    const { props } = panel({ media: ["clip.MOV", "notes.txt", "a.png"] });
    const tab = screen.getByRole("tab", { name: /Media/ });
    fireEvent.click(tab);
    fireEvent.click(tab);
    expect(props.onRefreshMedia).toHaveBeenCalledTimes(2);
    const heads = Array.from(document.querySelectorAll(".media-folder-head")).map((h) => h.textContent);
    expect(heads).toEqual(["Images1", "Video1", "Sound0", "Other1"]);
    expect(screen.getByText("TXT")).toBeTruthy();
    expect(screen.getByText("No sound uploaded yet.")).toBeTruthy();
  });

  it("a search hides empty folders and Other, opens every folder, and says when nothing matches", () => {
    localStorage.setItem("zentu.media.collapsed", JSON.stringify({ image: true }));
    panel({ media: ["a.png", "notes.txt"] });
    fireEvent.click(screen.getByRole("tab", { name: /Media/ }));
    expect(screen.queryByAltText("a.png")).toBeNull();
    search("Search media", "a.");
    const heads = Array.from(document.querySelectorAll(".media-folder-head")).map((h) => h.textContent);
    expect(heads).toEqual(["Images1"]);
    expect(screen.getByAltText("a.png").getAttribute("src")).toBe("m://a.png");
    search("Search media", "qqq");
    expect(screen.getByText("Nothing matches your search.")).toBeTruthy();
  });

  it("collapsing Images is stored and read by the next panel", () => {
    const first = panel({ media: ["a.png"] });
    fireEvent.click(screen.getByRole("tab", { name: /Media/ }));
    fireEvent.click(screen.getByText("Images"));
    first.unmount();
    panel({ media: ["a.png"] });
    fireEvent.click(screen.getByRole("tab", { name: /Media/ }));
    expect(screen.queryByAltText("a.png")).toBeNull();
    expect(JSON.parse(localStorage.getItem("zentu.media.collapsed")!)).toEqual({ image: true });
  });

  it("choosing the same file twice uploads it twice", () => {
    const { props } = panel();
    fireEvent.click(screen.getByRole("tab", { name: /Media/ }));
    const input = screen.getByTestId("media-upload-input") as HTMLInputElement;
    const file = new File(["x"], "x.png", { type: "image/png" });
    fireEvent.change(input, { target: { files: [file] } });
    fireEvent.change(input, { target: { files: [file] } });
    expect(props.onUpload).toHaveBeenCalledTimes(2);
    expect(within(document.body).getByText(/No media yet/).textContent).toContain("“Upload media”");
  });

  it.each([
    ["short.wav", "short.wav"],
    ["airhorn-long-version.mp3", "airhorn-long-version.mp3"],
    ["a-very-long-recording-of-the-opening-theme-take-2.mp3", "a-very-long-recording-o…theme-take-2.mp3"],
    ["a-very-long-recording-of-the-opening-theme-take-3.mp3", "a-very-long-recording-o…theme-take-3.mp3"],
  ])("%s is written %s, keeping the end that tells it apart", (name, shown) => {
    expect(middleShortened(name)).toBe(shown);
    expect(middleShortened(name).length).toBeLessThanOrEqual(40);
  });

  it.each([
    [0.7, "0.7 s"],
    [9.94, "9.9 s"],
    [75, "1:15"],
    [Number.NaN, "–:––"],
  ])("a clip of %s s reads %s", (seconds, text) => expect(clipLength(seconds)).toBe(text));

  it("a sound card has a play/stop button and its length instead of the browser's controls, and Delete under the name", () => {
    const { props } = panel({ media: ["airhorn-long-version.mp3", "airhorn-short-version.mp3"] });
    fireEvent.click(screen.getByRole("tab", { name: /Media/ }));
    expect(document.querySelector("audio[controls]")).toBeNull();
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => undefined);
    const audio = document.querySelector("audio")!;
    Object.defineProperty(audio, "duration", { value: 2.6 });
    fireEvent.loadedMetadata(audio);
    const card = audio.closest(".media-card")! as HTMLElement;
    expect(within(card).getByText("2.6 s")).toBeTruthy();
    fireEvent.click(within(card).getByLabelText("Play airhorn-long-version.mp3"));
    expect(play).toHaveBeenCalledTimes(1);
    fireEvent.click(within(card).getByLabelText("Stop airhorn-long-version.mp3"));
    expect(pause).toHaveBeenCalled();
    fireEvent.ended(audio);
    expect(within(card).getByLabelText("Play airhorn-long-version.mp3")).toBeTruthy();
    const name = card.querySelector(".media-name")!;
    expect(name.textContent).toBe("airhorn-long-version.mp3");
    expect(name.getAttribute("title")).toBe("airhorn-long-version.mp3");
    expect(name.contains(within(card).getByText("Delete"))).toBe(false);
    fireEvent.click(within(card).getByText("Delete"));
    expect(props.onDeleteMedia).toHaveBeenCalledWith("airhorn-long-version.mp3");
    play.mockRestore();
    pause.mockRestore();
  });
});
