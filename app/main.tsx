import { createRoot } from "react-dom/client";
import "./ui/styles.css";
import { AppController } from "./ui/appController";
import { installInputGuards } from "./ui/inputGuards";

// The guards come first so that no browser shortcut, zoom or stray drag reaches the web view even while
// the root starts. Nothing wraps the root: its start-up runs once per page load.
installInputGuards();
createRoot(document.getElementById("root")!).render(<AppController />);
