// The host's native save dialog, answered as a user does, and the file it leads to.
import { existsSync, statSync } from "node:fs";
import { sleep, waitFor, xrun } from "./host";

/**
 * Waits for the host's "Save As" dialog on `display`, types `target` into its name field and accepts, then
 * waits for it to close. `beforeAccept` runs with the path typed in (a screenshot, say).
 */
export async function answerSaveDialog(display: string, target: string, beforeAccept?: () => Promise<void>): Promise<void> {
  const dialog = await waitFor(
    "the save dialog",
    async () => (await xrun(display, "xdotool", ["search", "--onlyvisible", "--name", "^Save As$"])).stdout.trim().split("\n")[0],
    60_000,
  );
  await xrun(display, "xdotool", ["windowactivate", "--sync", dialog]).catch(() => undefined);
  await xrun(display, "xdotool", ["windowfocus", "--sync", dialog]);
  await sleep(500);
  // The name field has the focus and holds the suggested name: replace it with the whole path.
  // Keys go to the focused dialog through the server's test input, press and release alike (with a window
  // named, xdotool sends a release to that window, which a closing dialog loses: the key stays down).
  await xrun(display, "xdotool", ["key", "ctrl+a"]);
  await xrun(display, "xdotool", ["type", "--delay", "20", target]);
  await beforeAccept?.();
  await xrun(display, "xdotool", ["key", "Return"]);
  const closed = async () => {
    const { stdout } = await xrun(display, "xdotool", ["search", "--onlyvisible", "--name", "^Save As$"]).catch(() => ({ stdout: "" }));
    return stdout.trim() === "";
  };
  // On a loaded machine the key can reach the dialog before its field has taken the text: press it again
  // (a user would) once the dialog has had time to answer, then wait as long as a busy machine needs.
  const answered = await waitFor("the save dialog to close", closed, 15_000).then(
    () => true,
    () => false,
  );
  if (answered) return;
  await xrun(display, "xdotool", ["windowfocus", "--sync", dialog]).catch(() => undefined);
  await xrun(display, "xdotool", ["key", "Return"]).catch(() => undefined);
  await waitFor("the save dialog to close", closed, 60_000);
}

/** Waits until `path` exists and its size has settled (a saved recording is written in pieces). */
export async function waitForFile(path: string, timeoutMs = 30_000): Promise<void> {
  let last = -1;
  await waitFor(
    `the file ${path}`,
    async () => {
      if (!existsSync(path)) return false;
      const size = statSync(path).size;
      const settled = size > 0 && size === last;
      last = size;
      return settled;
    },
    timeoutMs,
    700,
  );
}
