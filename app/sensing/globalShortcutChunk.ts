// The host's system-wide shortcut requests, loaded on demand as a chunk of its own: "unregister all"
// and "register" (one accelerator text with a channel for its press and release messages).
import { hostBridge, invoke } from "../platform/host";

export interface ShortcutMessage {
  shortcut: string;
  state: "Pressed" | "Released";
}

/** Removes every system-wide shortcut the page registered. */
export function unregisterAll(): Promise<unknown> {
  return invoke("global-shortcut.unregister_all");
}

/**
 * Registers one accelerator ("Control+Shift+A"); `onMessage` hears every press and release of it.
 * Rejects with the host's error text when the shortcut is taken or cannot be grabbed.
 */
export function register(accelerator: string, onMessage: (message: ShortcutMessage) => void): Promise<unknown> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(new Error("the desktop host is not available"));
  const handler = bridge.createChannel((message) => onMessage(message as ShortcutMessage));
  return invoke("global-shortcut.register", { shortcuts: [accelerator], handler });
}
