import { describe, expect, it } from "vitest";
import { RecoveredText } from "./statusLine";

describe("the recovered takes' text", () => {
  it.each([
    [["/v/zentu-a.webm"], "Recovered an interrupted recording: /v/zentu-a.webm"],
    [["/v/a.webm", "/v/b.webm"], "Recovered 2 interrupted recordings: /v/a.webm, /v/b.webm"],
    [["/v/a.broken.webm"], "An interrupted recording could not be made playable; kept as /v/a.broken.webm"],
    [
      ["/v/a.broken.webm", "/v/b.webm", "/t/take-x.broken.webm"],
      "Recovered an interrupted recording: /v/b.webm; 2 interrupted recordings could not be made playable; kept as /v/a.broken.webm, /t/take-x.broken.webm",
    ],
  ])("%j", (paths, text) => expect(RecoveredText(paths)).toBe(text));
});
