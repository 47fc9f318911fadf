// The store inside the desktop host: the deck file and the media folder in the application-data folder,
// recordings through the host's save dialog. Everything goes through the host's path, file and dialog
// services.
import type { Binding } from "../engine/types";
import { DeckFileName, readDeckText, writeDeckText } from "./deckFile";
import { writeBlobInPieces, type PieceTarget } from "./pieceWriter";
import type { SavedRecording } from "./backend";
import { SaveFailure, baseName } from "./saveFailure";
import { isTakeFile, type Recording, type TakeFile } from "./takeFile";
import {
  hostBridge,
  hostDialog,
  hostFs,
  hostPaths,
  hostTakes,
  mediaFileUrl,
  setWindowChrome as hostSetWindowChrome,
  type BaseDir,
  type DirEntry,
  type SaveDialogOptions,
} from "../platform/host";

export const MediaFolderName = "assets";
/** Where a deck file that could not be read is kept before the first save over it: this, then "-2", "-3", … */
export const UnreadableDeckName = DeckFileName + ".unreadable";
const MaxUnreadableCopies = 1000;

/** The host services this store uses; the real ones by default, doubles in tests. */
export interface DesktopHostServices extends PieceTarget {
  appDataDir(): Promise<string>;
  mkdir(path: string, recursive: boolean): Promise<unknown>;
  readTextFile(path: string): Promise<string>;
  writeTextFile(path: string, contents: string): Promise<unknown>;
  writeFile(path: string, bytes: Uint8Array, base: BaseDir): Promise<unknown>;
  readDir(path: string): Promise<DirEntry[]>;
  remove(path: string): Promise<unknown>;
  /** Renames within the application-data folder, failing rather than replacing an existing file. */
  rename(oldPath: string, newPath: string): Promise<unknown>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  mediaUrl(absolutePath: string): string;
  setWindowChrome(caption: string, border: string, text: string): Promise<unknown>;
  /** Moves a take written by the host into `path`; answers its size. */
  saveTake?(id: number, path: string): Promise<number>;
  /** Bytes copied so far of a take being saved, and its size. */
  takeProgress?(id: number): Promise<{ copied: number; total: number }>;
  discardTake?(id: number): Promise<unknown>;
}

/** How often a take's save across file systems reports its progress, ms. */
const ProgressEveryMs = 500;

export const realHostServices: DesktopHostServices = {
  appDataDir: () => hostPaths.appDataDir(),
  mkdir: (path, recursive) => hostFs.mkdir(path, recursive),
  readTextFile: (path) => hostFs.readTextFile(path),
  writeTextFile: (path, contents) => hostFs.writeTextFile(path, contents),
  writeFile: (path, bytes, base) => hostFs.writeFile(path, bytes, base),
  beginWrite: (path, base) => hostFs.beginWrite(path, base),
  writePiece: (id, data) => hostFs.writePiece(id, data),
  finishWrite: (id, size) => hostFs.finishWrite(id, size),
  cancelWrite: (id) => hostFs.cancelWrite(id),
  readDir: (path) => hostFs.readDir(path),
  remove: (path) => hostFs.remove(path),
  rename: (oldPath, newPath) => hostFs.rename(oldPath, newPath),
  saveDialog: (options) => hostDialog.save(options),
  mediaUrl: (absolutePath) => mediaFileUrl(absolutePath),
  setWindowChrome: (caption, border, text) => hostSetWindowChrome(caption, border, text),
  saveTake: (id, path) => hostTakes.save(id, path),
  takeProgress: (id) => hostTakes.progress(id),
  discardTake: (id) => hostTakes.discard(id),
};

/** Every UTF-16 code unit other than A-Z, a-z, 0-9, "_", ".", "-" and space becomes "_". */
export function sanitizeFileName(name: string): string {
  return name.replace(/[^A-Za-z0-9_. -]/g, "_");
}

// Early resolution: inside the host the folder is asked for as soon as this code is evaluated, so media
// URLs can be formed before the first storage operation. A failure here is ignored.
let earlyPath = "";
const earlyRequest: Promise<string> | null = hostBridge()
  ? realHostServices.appDataDir().then(
      (path) => {
        if (typeof path === "string") earlyPath = path;
        return earlyPath;
      },
      () => "",
    )
  : null;

export class DesktopStore {
  /** Absolute path of the application-data folder as the host gives it; empty until known. */
  appDataPath = "";

  private readonly host: DesktopHostServices;
  /** The last load found a deck file it could not read; the next save first moves that file aside. */
  private keepAsideBeforeSave = false;
  /** False when the last load could not read a deck file that is there. */
  private deckRead = true;

  constructor(host: DesktopHostServices = realHostServices) {
    this.host = host;
    if (host === realHostServices) {
      if (earlyPath) this.appDataPath = earlyPath;
      else
        void earlyRequest?.then((path) => {
          if (path) this.appDataPath = path;
        });
    }
  }

  async loadBindings(): Promise<Binding[]> {
    await this.ensureAssetsFolder();
    let text: unknown;
    try {
      text = await this.host.readTextFile(DeckFileName);
    } catch (error) {
      // A missing file is a first start. A file the system would not hand over now (permissions, a failing
      // disk) is not read: nothing may be saved over it until a later load reads it. Any other failure means
      // a file is there that the page cannot take: it is kept aside before the first save.
      this.deckRead = isMissingFile(error) || !isSystemError(error);
      this.keepAsideBeforeSave = !isMissingFile(error);
      return [];
    }
    this.deckRead = true;
    this.keepAsideBeforeSave = !holdsDeckList(text);
    return readDeckText(text);
  }

  deckWasRead(): boolean {
    return this.deckRead;
  }

  async saveBindings(list: readonly Binding[]): Promise<void> {
    await this.ensureAssetsFolder();
    if (this.keepAsideBeforeSave) await this.keepUnreadableDeck();
    await this.host.writeTextFile(DeckFileName, writeDeckText(list));
  }

  /**
   * Renames the deck file that could not be read to the first free "bindings.json.unreadable[-n]", so
   * the save after it loses nothing. Any failure but a taken name fails the save, leaving the file alone.
   */
  private async keepUnreadableDeck(): Promise<void> {
    for (let n = 1; n <= MaxUnreadableCopies; n++) {
      const name = n === 1 ? UnreadableDeckName : `${UnreadableDeckName}-${n}`;
      try {
        await this.host.rename(DeckFileName, name);
        this.keepAsideBeforeSave = false;
        return;
      } catch (error) {
        if (isMissingFile(error)) {
          // Gone already (removed by hand): nothing left to keep.
          this.keepAsideBeforeSave = false;
          return;
        }
        if (!isTakenName(error)) throw error;
      }
    }
    throw new Error(`the unreadable deck file cannot be kept: ${MaxUnreadableCopies} copies exist already`);
  }

  async listMedia(): Promise<string[]> {
    await this.ensureAssetsFolder();
    try {
      return (await this.plainFiles()).sort();
    } catch {
      return [];
    }
  }

  async uploadMedia(file: File): Promise<string> {
    await this.ensureAssetsFolder();
    const name = sanitizeFileName(file.name);
    // Sanitising keeps dots, so these three would name the folder itself or its parent.
    if (name === "" || name === "." || name === "..") throw new Error(`invalid media file name: "${file.name}"`);
    // In pieces, whatever the file's size: the page never holds it whole, the host never half-writes it.
    await writeBlobInPieces(this.host, MediaFolderName + "/" + name, "appData", file);
    return this.mediaUrl(name);
  }

  /**
   * Removes the file of the sanitised name. When a file under the unsanitised name itself lies beside
   * the sanitised one, that chosen file is removed instead, so deleting the one never removes the other.
   */
  async deleteMedia(name: string): Promise<void> {
    await this.ensureAssetsFolder();
    const sanitised = sanitizeFileName(name);
    if (sanitised !== name) {
      const names = await this.plainFiles().catch(() => [] as string[]);
      if (names.includes(name) && names.includes(sanitised)) {
        await this.host.remove(MediaFolderName + "/" + name);
        return;
      }
    }
    await this.host.remove(MediaFolderName + "/" + sanitised);
  }

  mediaUrl(name: string): string {
    if (!this.appDataPath) return "";
    try {
      return this.host.mediaUrl(this.appDataPath + "/" + MediaFolderName + "/" + name);
    } catch {
      return "";
    }
  }

  setWindowChrome(caption: string, border: string, text: string): void {
    try {
      // Cosmetic: a refused recolouring leaves the window's frame as it was and the page as chosen.
      void Promise.resolve(this.host.setWindowChrome(caption, border, text)).catch(() => undefined);
    } catch {
      // cosmetic: a refused call changes nothing
    }
  }

  /**
   * Resolves with the chosen file's name and folder, or null when the user cancelled; a failed write is a
   * `SaveFailure`. `onWriting` hears the chosen name before the bytes go out (a long recording takes a while).
   */
  async saveRecording(blob: Recording, name: string, onWriting?: (name: string, done?: number) => void): Promise<SavedRecording | null> {
    // A dialog that fails leaves a take in the host's working folder: the next start puts it in the videos folder.
    const path = await this.host.saveDialog({
      defaultPath: name,
      filters: [{ name: "WebM video", extensions: ["webm"] }],
    });
    // A take handed on at its stop is still being finished: it is moved, or discarded, once it is whole.
    const kept = isTakeFile(blob) && blob.finished ? (await blob.finished) !== null : true;
    if (typeof path !== "string" || path === "") {
      // Cancelled: a take written by the host is discarded, as an unsaved recording is.
      if (isTakeFile(blob)) await this.host.discardTake?.(blob.id).catch(() => undefined);
      return null;
    }
    if (!kept) return null;
    onWriting?.(baseName(path));
    try {
      if (isTakeFile(blob)) await this.moveTake(blob, path, (done) => onWriting?.(baseName(path), done));
      else await writeBlobInPieces(this.host, path, null, blob);
    } catch (error) {
      throw new SaveFailure(baseName(path), error);
    }
    return { name: baseName(path), folder: shownFolder(path, homeOf(this.appDataPath)) };
  }

  /** The host moves the take into place; a copy across file systems reports how far it is now and then. */
  private async moveTake(take: TakeFile, path: string, onProgress: (done: number) => void): Promise<void> {
    if (!this.host.saveTake) throw new Error("this host cannot save a recording it wrote");
    const progress = this.host.takeProgress;
    const timer = progress
      ? setInterval(() => {
          void progress(take.id).then(
            (p) => {
              if (p && p.total > 0 && p.copied > 0 && p.copied < p.total) onProgress(p.copied / p.total);
            },
            () => undefined,
          );
        }, ProgressEveryMs)
      : null;
    try {
      await this.host.saveTake(take.id, path);
    } finally {
      if (timer !== null) clearInterval(timer);
    }
  }

  /** Resolves the folder when it is not known yet (a failure escapes), then creates "assets" (failures ignored). */
  async ensureAssetsFolder(): Promise<void> {
    if (!this.appDataPath) {
      const path = await this.host.appDataDir();
      if (typeof path !== "string" || path === "") throw new Error("the application-data folder is unknown");
      this.appDataPath = path;
    }
    try {
      await this.host.mkdir(MediaFolderName, true);
    } catch {
      // an existing folder, or one that cannot be made: the operation's own step decides
    }
  }

  private async plainFiles(): Promise<string[]> {
    const entries = await this.host.readDir(MediaFolderName);
    if (!Array.isArray(entries)) return [];
    return entries
      .filter((e) => e && e.isFile === true && e.isSymlink !== true && typeof e.name === "string")
      .map((e) => e.name);
  }
}

/**
 * The user's home folder, read off the application-data folder when that lies in its usual place
 * ("<home>/.local/share/<identifier>"); empty when it does not.
 */
export function homeOf(appDataPath: string): string {
  const m = /^(\/.+?)\/\.local\/share\/[^/]+\/?$/.exec(appDataPath);
  return m ? m[1] : "";
}

/** The folder of a saved file as a user writes it: "~/Videos" below the home folder, else the whole path. */
export function shownFolder(path: string, home: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const folder = cut > 0 ? path.slice(0, cut) : cut === 0 ? "/" : "";
  if (home && (folder === home || folder.startsWith(home + "/"))) return "~" + folder.slice(home.length);
  return folder;
}

/** Whether a file's text parses as a key list the way `readDeckText` reads it. */
function holdsDeckList(text: unknown): boolean {
  if (typeof text !== "string") return false;
  try {
    return Array.isArray(JSON.parse(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text));
  } catch {
    return false;
  }
}

// The host's file errors end with the system's error number.
const isMissingFile = (error: unknown) => /\(os error 2\)/.test(String(error));
const isTakenName = (error: unknown) => /\(os error 17\)/.test(String(error));
const isSystemError = (error: unknown) => /\(os error \d+\)/.test(String(error));
