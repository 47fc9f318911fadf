// Catches a drawing fault of one deck key (or the inspector) and shows it where the key would be, so a
// stored record the views cannot draw never blanks the window; the rest of the deck draws on.
import { Component, type ReactNode } from "react";

export interface KeyErrorBoundaryProps {
  /** What the fallback names: the key's name or id when known. */
  label: string;
  /** The grid's and rail's keys show a key-sized message; the inspector a line. */
  variant?: "key" | "mini" | "line";
  /** The record drawn; a new record (an edit, a reloaded deck) gets a new try. */
  record: unknown;
  children: ReactNode;
}

interface State {
  error: Error | null;
}

export class KeyErrorBoundary extends Component<KeyErrorBoundaryProps, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown): void {
    console.error(`[zentu] the key "${this.props.label}" cannot be shown`, error);
  }

  componentDidUpdate(previous: KeyErrorBoundaryProps): void {
    if (this.state.error && previous.record !== this.props.record) this.setState({ error: null });
  }

  render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    const text = `This key cannot be shown: ${error.message}`;
    if (this.props.variant === "line") {
      return (
        <footer className="inspector key-error" role="alert">
          {this.props.label} — {text}
        </footer>
      );
    }
    return (
      <div
        className={this.props.variant === "mini" ? "deck-key mini key-error" : "deck-key key-error"}
        role="alert"
        title={`${this.props.label} — ${text}`}
      >
        <span className="deck-key-label">{this.props.label}</span>
        <span className="deck-key-error">{text}</span>
      </div>
    );
  }
}

/** A key's name for messages, whatever the record holds. */
export function keyLabel(binding: unknown): string {
  const record = typeof binding === "object" && binding !== null ? (binding as { name?: unknown; id?: unknown }) : {};
  for (const field of ["name", "id"] as const) {
    try {
      const value = record[field];
      if (typeof value === "string" && value !== "") return value;
    } catch {
      // a field that cannot be read names nothing
    }
  }
  return "Unnamed key";
}
