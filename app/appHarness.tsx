// Mounts the whole page as the shipped bootstrap does, for browser tests served by the dev server.
import { createRoot } from "react-dom/client";
import "./ui/styles.css";
import { AppController } from "./ui/appController";
import { installInputGuards } from "./ui/inputGuards";

installInputGuards();
createRoot(document.getElementById("root")!).render(<AppController />);
