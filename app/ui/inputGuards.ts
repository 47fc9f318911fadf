// Makes the web view behave like an application window rather than a browser tab: no browser
// shortcuts, no context menu outside text fields, no wheel zoom, no dragging of things that are
// not meant to be dragged. Installed once, before the root is drawn.

function isElement(target: EventTarget | null): target is Element {
  return !!target && (target as Node).nodeType === 1;
}

// jsdom and some engines lack isContentEditable; the attribute walk gives the same answer.
function editable(el: Element): boolean {
  const own = (el as HTMLElement).isContentEditable;
  if (typeof own === "boolean") return own;
  for (let node: Element | null = el; node; node = node.parentElement) {
    const value = node.getAttribute("contenteditable");
    if (value === null) continue;
    return value.toLowerCase() !== "false";
  }
  return false;
}

/** Inputs, text areas and editable content; a select is not a text field. */
export function isTextField(target: EventTarget | null): boolean {
  if (!isElement(target)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || editable(target);
}

const FunctionKeys = new Set(["F1", "F3", "F5", "F6", "F7", "F12"]);
const WithShift = new Set(["i", "j", "c", "r", "d", "o"]);
const WithoutShift = new Set(["u", "p", "s", "o", "f", "g", "h", "j", "d"]);
const ZoomKeys = new Set(["+", "=", "-", "0"]);

function onMac(): boolean {
  return typeof navigator !== "undefined" && (navigator.platform ?? "").startsWith("Mac");
}

/** Key combinations that would make the web view do something of its own. */
export function isBrowserShortcut(event: KeyboardEvent): boolean {
  const key = event.key ?? "";
  if (FunctionKeys.has(key)) return true;
  if ((key === "ArrowLeft" || key === "ArrowRight") && event.altKey) return !isTextField(event.target);
  const command = onMac() ? event.metaKey : event.ctrlKey;
  if (!command) return false;
  if (ZoomKeys.has(key)) return true;
  const letter = key.length === 1 ? key.toLowerCase() : "";
  if (!letter) return false;
  return event.shiftKey ? WithShift.has(letter) : WithoutShift.has(letter);
}

let installed = false;

export function installInputGuards(): void {
  if (installed) return;
  installed = true;
  // Capture phase so the browser's default is cancelled before any page handler; the event itself
  // travels on, so the key listener and the key editor still see it.
  window.addEventListener(
    "keydown",
    (event) => {
      if (isBrowserShortcut(event)) event.preventDefault();
    },
    { capture: true },
  );
  window.addEventListener("contextmenu", (event) => {
    if (!isTextField(event.target)) event.preventDefault();
  });
  window.addEventListener(
    "wheel",
    (event) => {
      if (event.ctrlKey) event.preventDefault();
    },
    { passive: false },
  );
  window.addEventListener("dragstart", (event) => {
    const target = event.target;
    if (!isElement(target) || !target.closest('[draggable="true"]')) event.preventDefault();
  });
}
