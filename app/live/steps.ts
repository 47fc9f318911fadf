// Start-up runs as named steps, each guarded: one that throws is logged and the later ones still run.
export function runStep(name: string, run: () => void): void {
  try {
    run();
  } catch (error) {
    console.error(`[zentu] start-up step failed: ${name}`, error);
  }
}
