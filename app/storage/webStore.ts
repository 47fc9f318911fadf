// The store outside the host: the companion server's storage paths on the page's own origin, and
// recordings as browser downloads.
import type { Binding } from "../engine/types";
import type { SavedRecording } from "./backend";
import type { Recording } from "./takeFile";

const enc = encodeURIComponent;

/** Offers a blob as a download under this name; the object URL stays valid for 10 seconds. */
export function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

export class WebStore {
  /** False after an answer that was neither a deck nor "nothing stored" (404): the stored deck was not read. */
  private deckRead = true;

  async loadBindings(): Promise<Binding[]> {
    this.deckRead = false;
    const res = await fetch("/api/bindings");
    this.deckRead = res.ok || res.status === 404;
    if (!res.ok) return [];
    // Passed on as the server gave it: the server owns the list's form.
    return (await res.json()) as Binding[];
  }

  deckWasRead(): boolean {
    return this.deckRead;
  }

  async saveBindings(list: readonly Binding[]): Promise<void> {
    await fetch("/api/bindings", {
      method: "PUT",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(list),
    });
  }

  async listMedia(): Promise<string[]> {
    const res = await fetch("/api/media");
    if (!res.ok) return [];
    return (await res.json()) as string[];
  }

  async uploadMedia(file: File): Promise<string> {
    const res = await fetch("/api/media?name=" + enc(file.name), { method: "POST", body: file });
    const answer = (await res.json()) as { url?: unknown } | null;
    return answer && typeof answer === "object" && typeof answer.url === "string" ? answer.url : "";
  }

  async deleteMedia(name: string): Promise<void> {
    await fetch("/api/media/" + enc(name), { method: "DELETE" });
  }

  mediaUrl(name: string): string {
    return "/media/" + enc(name);
  }

  /** The browser decides whether the download is kept (it may block it, or the user may cancel): offered only. */
  async saveRecording(blob: Recording, fileName: string): Promise<SavedRecording> {
    // Only the desktop host makes files of its own; here every recording is a Blob.
    if (!(blob instanceof Blob)) throw new Error("a file of the desktop host cannot be downloaded here");
    downloadBlob(blob, fileName);
    return { name: fileName, offered: true };
  }
}
