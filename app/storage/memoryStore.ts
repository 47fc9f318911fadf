// A store held in memory, for tests of anything that goes through the storage back end. Saves can
// be held back and finished in any order to reproduce overlapping writes.
import type { Binding } from "../engine/types";
import type { StorageBackend } from "./backend";
import type { Recording } from "./takeFile";

export interface MemoryStoreOptions {
  /** Media URL form; default "memory://media/" + the percent-encoded name. */
  mediaUrl?: (name: string) => string;
  /** Give the store a `setWindowChrome`, as the desktop store has. */
  withWindowChrome?: boolean;
}

export interface HeldSave {
  list: readonly Binding[];
  finish(): void;
  fail(error?: unknown): void;
}

export class MemoryStore implements StorageBackend {
  stored: Binding[] = [];
  media: string[] = [];
  recordings: { blob: Recording; fileName: string }[] = [];
  chromeCalls: [string, string, string][] = [];
  /** Number of `saveBindings` calls that reached the store. */
  saveCount = 0;
  /** When true, saves wait in `held` until finished by the test. */
  holdSaves = false;
  readonly held: HeldSave[] = [];
  /** When set, the next operations reject with this error. */
  failWith: Error | null = null;
  setWindowChrome?: (caption: string, border: string, text: string) => void;
  private readonly urlOf: (name: string) => string;

  constructor(options: MemoryStoreOptions = {}) {
    this.urlOf = options.mediaUrl ?? ((name) => `memory://media/${encodeURIComponent(name)}`);
    if (options.withWindowChrome) {
      this.setWindowChrome = (caption, border, text) => {
        this.chromeCalls.push([caption, border, text]);
      };
    }
  }

  private check(): Promise<void> {
    return this.failWith ? Promise.reject(this.failWith) : Promise.resolve();
  }

  async loadBindings(): Promise<Binding[]> {
    await this.check();
    return JSON.parse(JSON.stringify(this.stored)) as Binding[];
  }

  saveBindings(list: readonly Binding[]): Promise<void> {
    this.saveCount++;
    if (this.failWith) return Promise.reject(this.failWith);
    const copy = JSON.parse(JSON.stringify(list)) as Binding[];
    if (!this.holdSaves) {
      this.stored = copy;
      return Promise.resolve();
    }
    return new Promise<void>((resolve, reject) => {
      this.held.push({
        list,
        finish: () => {
          this.stored = copy;
          resolve();
        },
        fail: (error = new Error("save failed")) => reject(error),
      });
    });
  }

  async listMedia(): Promise<string[]> {
    await this.check();
    return [...this.media];
  }

  async uploadMedia(file: File): Promise<string> {
    await this.check();
    if (!this.media.includes(file.name)) this.media.push(file.name);
    return this.mediaUrl(file.name);
  }

  async deleteMedia(name: string): Promise<void> {
    await this.check();
    this.media = this.media.filter((m) => m !== name);
  }

  mediaUrl(name: string): string {
    return this.urlOf(name);
  }

  async saveRecording(blob: Recording, fileName: string): Promise<void> {
    await this.check();
    this.recordings.push({ blob, fileName });
  }
}
