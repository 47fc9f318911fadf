import { createRoot } from "react-dom/client";
import "./ui/styles.css";

// Placeholder root until the application controller lands.
function Placeholder() {
  return (
    <div className="app" data-testid="placeholder">
      <h1>Zentu</h1>
      <p>Starting…</p>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(<Placeholder />);
