// The two colour themes. Each sets style variables on the document's root element; the stylesheet's
// defaults are the zentu accent and the jellyfish surface, so applying the defaults changes nothing.
import { storageBackend, PreferenceKeys, readPreference, writePreference } from "../live/forScreens";

export interface AccentTheme {
  label: string;
  accent: string;
  primary: string;
  primaryHover: string;
  tintBg: string;
  tintBorder: string;
}

export const AccentThemes = {
  zentu: { label: "Zentu", accent: "#5dc77e", primary: "#2f9e4f", primaryHover: "#3bb15d", tintBg: "#1d3326", tintBorder: "#2e5c3e" },
  jay: { label: "Jay", accent: "#5b9cf5", primary: "#2d5bd1", primaryHover: "#3a69e0", tintBg: "#1d2a3f", tintBorder: "#31507e" },
  betta: { label: "Betta", accent: "#a78bfa", primary: "#7c5cd6", primaryHover: "#8d6fe3", tintBg: "#2a2440", tintBorder: "#4c3f7a" },
  fox: { label: "Fox", accent: "#f0997b", primary: "#d85a30", primaryHover: "#e76b41", tintBg: "#3a2620", tintBorder: "#6b4030" },
  flamingo: { label: "Flamingo", accent: "#ed93b1", primary: "#d4537e", primaryHover: "#df6890", tintBg: "#3a2230", tintBorder: "#6b3a52" },
  tiger: { label: "Tiger", accent: "#f0c75e", primary: "#c79a2a", primaryHover: "#d4a93c", tintBg: "#3a3220", tintBorder: "#6b5a30" },
  dove: { label: "Dove", accent: "#dfe2e7", primary: "#555a64", primaryHover: "#646a75", tintBg: "#24262b", tintBorder: "#44474f" },
  crow: { label: "Crow", accent: "#4d5158", primary: "#1f2126", primaryHover: "#2b2e34", tintBg: "#17181b", tintBorder: "#2e3036" },
} satisfies Record<string, AccentTheme>;

export type AccentKey = keyof typeof AccentThemes;

const AccentVarMap: [keyof Omit<AccentTheme, "label">, string][] = [
  ["accent", "--accent"],
  ["primary", "--accent-primary"],
  ["primaryHover", "--accent-primary-hover"],
  ["tintBg", "--accent-tint-bg"],
  ["tintBorder", "--accent-tint-border"],
];

export interface SurfaceVars {
  bgApp: string;
  bgStage: string;
  bgDeck: string;
  bgPanel: string;
  bgSurface: string;
  bgCard: string;
  bgCardAlt: string;
  bgInput: string;
  bgChip: string;
  bgHover: string;
  bgHoverSoft: string;
  border: string;
  borderStrong: string;
  borderSoft: string;
  borderSofter: string;
  text: string;
  textSoft: string;
  textMuted: string;
  textFaint: string;
}

export interface SurfaceTheme {
  label: string;
  vars: SurfaceVars;
}

/** Field to style variable, in the order the variables are set. */
export const SurfaceVarMap: [keyof SurfaceVars, string][] = [
  ["bgApp", "--bg-app"],
  ["bgStage", "--bg-stage"],
  ["bgDeck", "--bg-deck"],
  ["bgPanel", "--bg-panel"],
  ["bgSurface", "--bg-surface"],
  ["bgCard", "--bg-card"],
  ["bgCardAlt", "--bg-card-alt"],
  ["bgInput", "--bg-input"],
  ["bgChip", "--bg-chip"],
  ["bgHover", "--bg-hover"],
  ["bgHoverSoft", "--bg-hover-soft"],
  ["border", "--border"],
  ["borderStrong", "--border-strong"],
  ["borderSoft", "--border-soft"],
  ["borderSofter", "--border-softer"],
  ["text", "--text"],
  ["textSoft", "--text-soft"],
  ["textMuted", "--text-muted"],
  ["textFaint", "--text-faint"],
];

// One column per theme, in SurfaceVarMap order; kept as columns so the table reads like the palette.
function surface(label: string, colours: string[]): SurfaceTheme {
  const vars = {} as SurfaceVars;
  SurfaceVarMap.forEach(([field], i) => (vars[field] = colours[i]));
  return { label, vars };
}

export const SurfaceThemes = {
  jellyfish: surface("Jellyfish", [
    "#191218", "#100b0f", "#130d12", "#1f1620", "#251c24", "#281e27", "#231a22", "#332533", "#2f2230", "#443040",
    "#2b202a", "#3c2b3a", "#4e394b", "#322432", "#332531", "#ece6ea", "#d6c9d2", "#ab9aa6", "#735f6f",
  ]),
  shark: surface("Shark", [
    "#14161a", "#0c0d10", "#0e1014", "#181b21", "#1c1f26", "#1f232b", "#1a1e25", "#262b35", "#232733", "#303644",
    "#21252e", "#2c313c", "#3a4150", "#242935", "#252a33", "#e8eaed", "#cdd2dd", "#9aa0a6", "#5f6672",
  ]),
  panther: surface("Panther", [
    "#161616", "#0d0d0d", "#101010", "#1c1c1c", "#232323", "#262626", "#202020", "#2f2f2f", "#2b2b2b", "#3d3d3d",
    "#272727", "#353535", "#474747", "#2d2d2d", "#2e2e2e", "#ebebeb", "#d2d2d2", "#a3a3a3", "#6a6a6a",
  ]),
  python: surface("Python", [
    "#121712", "#0b0f0b", "#0d120d", "#161e16", "#1c261c", "#1f291f", "#1a221a", "#273327", "#232e23", "#344234",
    "#202a20", "#2c3a2c", "#3a4c3a", "#243024", "#253125", "#e7ece7", "#ccd6cc", "#9aa89a", "#5f6f5f",
  ]),
};

export type SurfaceKey = keyof typeof SurfaceThemes;

/** Accent names stored by earlier versions and the keys they are read as. */
export const LegacyAccentNames: Record<string, AccentKey> = {
  green: "zentu",
  blue: "jay",
  purple: "betta",
  coral: "fox",
  pink: "flamingo",
  gold: "tiger",
};

const AccentStorageKey = PreferenceKeys.accentTheme;
const SurfaceStorageKey = PreferenceKeys.surfaceTheme;

const own = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

export function isAccentKey(key: string): key is AccentKey {
  return own(AccentThemes, key);
}

export function isSurfaceKey(key: string): key is SurfaceKey {
  return own(SurfaceThemes, key);
}

// A refused write (full or disabled storage) only loses the choice for the next start.
const read = (key: string) => readPreference(key);
const write = (key: string, value: string) => void writePreference(key, value);

export function loadAccentTheme(): AccentKey {
  const stored = read(AccentStorageKey) ?? "";
  if (isAccentKey(stored)) return stored;
  if (own(LegacyAccentNames, stored)) return LegacyAccentNames[stored];
  return "zentu";
}

export function loadSurfaceTheme(): SurfaceKey {
  const stored = read(SurfaceStorageKey) ?? "";
  return isSurfaceKey(stored) ? stored : "jellyfish";
}

export function applyAccentTheme(key: string): void {
  const resolved: AccentKey = isAccentKey(key) ? key : "zentu";
  const theme = AccentThemes[resolved];
  const style = document.documentElement.style;
  for (const [field, variable] of AccentVarMap) style.setProperty(variable, theme[field]);
  write(AccentStorageKey, resolved);
}

/** What applySurfaceTheme needs of the storage back end; only the desktop store has it. */
export interface WindowChromeTarget {
  setWindowChrome?: (caption: string, border: string, text: string) => void;
}

export function applySurfaceTheme(key: string, backend: WindowChromeTarget = storageBackend): void {
  const resolved: SurfaceKey = isSurfaceKey(key) ? key : "jellyfish";
  const theme = SurfaceThemes[resolved];
  const style = document.documentElement.style;
  for (const [field, variable] of SurfaceVarMap) style.setProperty(variable, theme.vars[field]);
  if (typeof backend.setWindowChrome === "function") {
    try {
      // Cosmetic: not awaited, and a failure leaves the old chrome.
      const pending: unknown = backend.setWindowChrome(theme.vars.bgPanel, theme.vars.border, theme.vars.text);
      if (pending instanceof Promise) pending.catch(() => undefined);
    } catch {
      // ignored, as above
    }
  }
  write(SurfaceStorageKey, resolved);
}
