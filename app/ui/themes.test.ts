import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  AccentThemes,
  applyAccentTheme,
  applySurfaceTheme,
  loadAccentTheme,
  loadSurfaceTheme,
  SurfaceThemes,
  SurfaceVarMap,
} from "./themes";

const rootStyle = () => document.documentElement.style;

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("style");
});

describe("loading the stored themes", () => {
  it.each([
    [null, "zentu"],
    ["jay", "jay"],
    ["crow", "crow"],
    ["green", "zentu"],
    ["blue", "jay"],
    ["purple", "betta"],
    ["coral", "fox"],
    ["pink", "flamingo"],
    ["gold", "tiger"],
    ["teal", "zentu"],
    ["Jay", "zentu"],
    ["toString", "zentu"],
    ["", "zentu"],
  ])("accent %j reads as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("zentu.theme.accent", stored);
    expect(loadAccentTheme()).toBe(expected);
  });

  it.each([
    [null, "jellyfish"],
    ["python", "python"],
    ["shark", "shark"],
    ["green", "jellyfish"],
    ["__proto__", "jellyfish"],
  ])("surface %j reads as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("zentu.theme.surface", stored);
    expect(loadSurfaceTheme()).toBe(expected);
  });

  it("stores the new key in place of a legacy name at the first application, and the defaults when missing", () => {
    localStorage.setItem("zentu.theme.accent", "blue");
    applyAccentTheme(loadAccentTheme());
    applySurfaceTheme(loadSurfaceTheme(), {});
    expect(localStorage.getItem("zentu.theme.accent")).toBe("jay");
    expect(localStorage.getItem("zentu.theme.surface")).toBe("jellyfish");
    expect(rootStyle().getPropertyValue("--accent")).toBe("#5b9cf5");
  });
});

describe("applying the themes", () => {
  it("sets the five accent variables", () => {
    applyAccentTheme("fox");
    expect(
      ["--accent", "--accent-primary", "--accent-primary-hover", "--accent-tint-bg", "--accent-tint-border"].map((v) =>
        rootStyle().getPropertyValue(v),
      ),
    ).toEqual(["#f0997b", "#d85a30", "#e76b41", "#3a2620", "#6b4030"]);
  });

  it("sets the nineteen surface variables in their order and recolours the window chrome", () => {
    const setProperty = vi.spyOn(CSSStyleDeclaration.prototype, "setProperty");
    const setWindowChrome = vi.fn();
    applySurfaceTheme("python", { setWindowChrome });
    expect(setProperty.mock.calls.map((c) => c[0])).toEqual(SurfaceVarMap.map(([, v]) => v));
    expect(rootStyle().getPropertyValue("--bg-panel")).toBe("#161e16");
    expect(rootStyle().getPropertyValue("--text-faint")).toBe("#5f6f5f");
    expect(setWindowChrome).toHaveBeenCalledWith("#161e16", "#2c3a2c", "#e7ece7");
    expect(localStorage.getItem("zentu.theme.surface")).toBe("python");
  });

  it("changes only the page outside the host and shrugs off a failing chrome call", () => {
    applySurfaceTheme("shark", {});
    expect(rootStyle().getPropertyValue("--bg-app")).toBe("#14161a");
    const throwing = vi.fn(() => {
      throw new Error("host gone");
    });
    expect(() => applySurfaceTheme("panther", { setWindowChrome: throwing })).not.toThrow();
    expect(localStorage.getItem("zentu.theme.surface")).toBe("panther");
  });

  it("has the window chrome of each surface as its panel, border and text", () => {
    const chrome = Object.fromEntries(
      Object.entries(SurfaceThemes).map(([k, t]) => [k, [t.vars.bgPanel, t.vars.border, t.vars.text]]),
    );
    expect(chrome).toEqual({
      jellyfish: ["#1f1620", "#3c2b3a", "#ece6ea"],
      shark: ["#181b21", "#2c313c", "#e8eaed"],
      panther: ["#1c1c1c", "#353535", "#ebebeb"],
      python: ["#161e16", "#2c3a2c", "#e7ece7"],
    });
  });
});

describe("the stylesheet's defaults", () => {
  const css = readFileSync(resolve(import.meta.dirname, "styles.css"), "utf8");
  const rootBlock = /:root\s*{([^}]*)}/.exec(css)![1];
  const declared = Object.fromEntries([...rootBlock.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));

  it("are exactly the zentu accent and the jellyfish surface, plus the fixed ghost text", () => {
    const z = AccentThemes.zentu;
    const expected: Record<string, string> = {
      "--accent": z.accent,
      "--accent-primary": z.primary,
      "--accent-primary-hover": z.primaryHover,
      "--accent-tint-bg": z.tintBg,
      "--accent-tint-border": z.tintBorder,
      "--text-ghost": "#4b3a48",
    };
    for (const [field, variable] of SurfaceVarMap) expected[variable] = SurfaceThemes.jellyfish.vars[field];
    expect(Object.keys(expected)).toHaveLength(25);
    expect(declared).toEqual(expected);
  });

  it("registers --time-left as a non-inherited percentage starting at 0%", () => {
    const block = /@property\s+--time-left\s*{([^}]*)}/.exec(css)?.[1] ?? "";
    expect(block).toMatch(/syntax:\s*"<percentage>"/);
    expect(block).toMatch(/inherits:\s*false/);
    expect(block).toMatch(/initial-value:\s*0%/);
  });
});
