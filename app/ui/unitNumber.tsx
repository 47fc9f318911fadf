// A number field of the key editor with its unit (ms, px, frames) written beside it.

/** A number field with its unit written beside it. */
export function UnitNumber(props: {
  unit: string;
  title?: string;
  label?: string;
  min?: number;
  max?: number;
  step?: number;
  value: number;
  onValue: (text: string) => void;
}) {
  return (
    <span className="unit-field">
      <input
        type="number"
        title={props.title}
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onChange={(e) => props.onValue(e.target.value)}
      />
      <span className="unit">{props.unit}</span>
    </span>
  );
}
