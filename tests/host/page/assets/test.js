// Marks the page as loaded, and says whether the host's bridge was there before the first script ran.
const root = document.getElementById("root");
root.dataset.ready = "1";
root.dataset.bridge = typeof window.__zentuHost === "object" ? "1" : "0";
document.title = "Zentu test page ready";
