// The Appearance tab: one swatch per accent theme and one per surface theme, each applied at a click.
import { AccentThemes, SurfaceThemes, type AccentKey, type SurfaceKey } from "../themes";
import { SwatchGrid, type SwatchChoice } from "./swatchGrid";

const AccentChoices: SwatchChoice<AccentKey>[] = (Object.keys(AccentThemes) as AccentKey[]).map((key) => ({
  key,
  label: AccentThemes[key].label,
  dotClassName: "swatch-dot",
  dotStyle: { background: AccentThemes[key].accent },
  checkColor: "var(--bg-app)",
}));

const SurfaceChoices: SwatchChoice<SurfaceKey>[] = (Object.keys(SurfaceThemes) as SurfaceKey[]).map((key) => {
  const vars = SurfaceThemes[key].vars;
  return {
    key,
    label: SurfaceThemes[key].label,
    dotClassName: "swatch-dot surface",
    dotStyle: { background: vars.bgSurface, borderColor: vars.borderStrong },
    checkColor: vars.text,
  };
});

export interface AppearanceSectionProps {
  accent: string;
  surface: string;
  onAccent: (key: AccentKey) => void;
  onSurface: (key: SurfaceKey) => void;
}

export function AppearanceSection({ accent, surface, onAccent, onSurface }: AppearanceSectionProps) {
  return (
    <>
      <h2>Appearance</h2>
      <section>
        <h3>Color palette</h3>
        <p className="settings-note">Pick the accent color used for keys, buttons and highlights.</p>
        <SwatchGrid name="Accent" choices={AccentChoices} current={accent} onChoose={onAccent} />
      </section>
      <section>
        <h3>Background</h3>
        <p className="settings-note">Sets the backgrounds, surfaces and borders across the app.</p>
        <SwatchGrid name="Background" choices={SurfaceChoices} current={surface} onChoose={onSurface} />
      </section>
    </>
  );
}
