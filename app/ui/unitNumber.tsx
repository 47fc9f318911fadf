// A number field of the key editor with its unit (ms, px, frames) written beside it.

/** A number field with its unit written beside it. */
export function UnitNumber(props: {
  unit: string;
  title?: string;
  min?: number;
  max?: number;
  step?: number;
  value: number;
  onValue: (text: string) => void;
}) {
  return (
    // The unit is drawn by the stylesheet from data-unit, so it stays out of the field's accessible name.
    <span className="unit-field" data-unit={props.unit}>
      <input
        type="number"
        title={props.title}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onChange={(e) => props.onValue(e.target.value)}
      />
    </span>
  );
}
