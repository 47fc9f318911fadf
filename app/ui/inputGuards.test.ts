import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { installInputGuards, isBrowserShortcut, isTextField } from "./inputGuards";

type Mods = { ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean };

function press(target: Element, key: string, mods: Mods = {}) {
  const event = new KeyboardEvent("keydown", {
    key,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
    metaKey: !!mods.meta,
    bubbles: true,
    cancelable: true,
  });
  target.dispatchEvent(event);
  return event;
}

let input: HTMLInputElement;
let div: HTMLDivElement;

beforeAll(() => {
  installInputGuards();
  installInputGuards(); // a second call must not add a second set of listeners
  document.body.innerHTML = `
    <input id="name" type="text" />
    <textarea id="notes"></textarea>
    <div id="plain"></div>
    <div contenteditable="true"><span id="inside-editable">x</span></div>
    <select id="choice"><option>a</option></select>
    <div draggable="true"><span id="drag-child">grip</span></div>
    <img id="picture" alt="" />
  `;
  input = document.getElementById("name") as HTMLInputElement;
  div = document.getElementById("plain") as HTMLDivElement;
});

afterEach(() => {
  Object.defineProperty(navigator, "platform", { value: "Linux x86_64", configurable: true });
});

describe("isTextField", () => {
  it.each([
    ["name", true],
    ["notes", true],
    ["inside-editable", true],
    ["plain", false],
    ["choice", false],
  ])("#%s is a text field: %s", (id, expected) => {
    expect(isTextField(document.getElementById(id))).toBe(expected);
  });

  it("is false for non-elements", () => {
    expect(isTextField(null)).toBe(false);
    expect(isTextField(window)).toBe(false);
    expect(isTextField(document.createTextNode("t"))).toBe(false);
  });
});

describe("browser shortcuts", () => {
  // [key, modifiers, cancelled outside text fields, cancelled inside text fields]
  const table: [string, Mods, boolean, boolean][] = [
    ["f", { ctrl: true }, true, true],
    ["p", { ctrl: true }, true, true],
    ["F5", {}, true, true],
    ["F5", { ctrl: true, shift: true }, true, true],
    ["F12", {}, true, true],
    ["F1", {}, true, true],
    ["F2", {}, false, false],
    ["F8", {}, false, false],
    ["I", { ctrl: true, shift: true }, true, true],
    ["R", { ctrl: true, shift: true }, true, true],
    ["r", { ctrl: true }, false, false],
    ["u", { ctrl: true }, true, true],
    ["S", { ctrl: true }, true, true],
    ["+", { ctrl: true, shift: true }, true, true],
    ["=", { ctrl: true }, true, true],
    ["-", { ctrl: true }, true, true],
    ["0", { ctrl: true }, true, true],
    ["c", { ctrl: true }, false, false],
    ["v", { ctrl: true }, false, false],
    ["x", { ctrl: true }, false, false],
    ["a", { ctrl: true }, false, false],
    ["z", { ctrl: true }, false, false],
    ["P", { ctrl: true, shift: true }, false, false],
    ["ArrowLeft", { alt: true }, true, false],
    ["ArrowRight", { alt: true }, true, false],
    ["ArrowLeft", {}, false, false],
    ["f", {}, false, false],
  ];

  it.each(table)("%s %o: outside %s, inside %s", (key, mods, outside, inside) => {
    expect(press(div, key, mods).defaultPrevented).toBe(outside);
    expect(press(input, key, mods).defaultPrevented).toBe(inside);
  });

  it("lets a cancelled shortcut travel on to the page's own listeners", () => {
    const seen = vi.fn();
    window.addEventListener("keydown", seen);
    try {
      const event = press(div, "F5");
      expect(event.defaultPrevented).toBe(true);
      expect(seen).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", seen);
    }
  });

  it("takes Meta as the command modifier on a Mac", () => {
    Object.defineProperty(navigator, "platform", { value: "MacIntel", configurable: true });
    const meta = new KeyboardEvent("keydown", { key: "f", metaKey: true });
    const ctrl = new KeyboardEvent("keydown", { key: "f", ctrlKey: true });
    expect(isBrowserShortcut(meta)).toBe(true);
    expect(isBrowserShortcut(ctrl)).toBe(false);
  });
});

describe("context menu, wheel and drag", () => {
  const fire = (target: Element, event: Event) => {
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it("opens the context menu only in text fields", () => {
    expect(fire(input, new MouseEvent("contextmenu", { bubbles: true, cancelable: true }))).toBe(false);
    expect(fire(div, new MouseEvent("contextmenu", { bubbles: true, cancelable: true }))).toBe(true);
  });

  it("cancels the wheel with Ctrl anywhere and leaves the plain wheel alone", () => {
    for (const target of [div, input]) {
      expect(fire(target, new WheelEvent("wheel", { ctrlKey: true, bubbles: true, cancelable: true }))).toBe(true);
      expect(fire(target, new WheelEvent("wheel", { bubbles: true, cancelable: true }))).toBe(false);
    }
  });

  it("lets drags start only inside draggable elements", () => {
    const drag = () => new Event("dragstart", { bubbles: true, cancelable: true });
    expect(fire(document.getElementById("drag-child")!, drag())).toBe(false);
    expect(fire(document.getElementById("picture")!, drag())).toBe(true);
    expect(fire(div, drag())).toBe(true);
    const text = document.createTextNode("selected");
    div.appendChild(text);
    const event = drag();
    text.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
