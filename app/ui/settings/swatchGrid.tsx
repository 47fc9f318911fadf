// A grid of theme swatches: a dot in the theme's colours over its label, the current one ticked.
import type { CSSProperties } from "react";
import { IconCheck } from "@tabler/icons-react";

export interface SwatchChoice<K extends string> {
  key: K;
  label: string;
  dotClassName: string;
  dotStyle: CSSProperties;
  /** The tick's colour on the current swatch's dot. */
  checkColor: string;
}

export interface SwatchGridProps<K extends string> {
  /** Begins each swatch's accessible label ("Accent", "Background"). */
  name: string;
  choices: readonly SwatchChoice<K>[];
  current: string;
  onChoose: (key: K) => void;
}

export function SwatchGrid<K extends string>({ name, choices, current, onChoose }: SwatchGridProps<K>) {
  return (
    <div className="swatch-grid">
      {choices.map((choice) => {
        const on = choice.key === current;
        return (
          <button
            key={choice.key}
            type="button"
            className={on ? "swatch on" : "swatch"}
            aria-label={`${name} ${choice.label}${on ? " (selected)" : ""}`}
            aria-pressed={on}
            onClick={() => onChoose(choice.key)}
          >
            <span className={choice.dotClassName} style={choice.dotStyle}>
              {on && <IconCheck size={16} color={choice.checkColor} aria-hidden="true" />}
            </span>
            <span>{choice.label}</span>
          </button>
        );
      })}
    </div>
  );
}
