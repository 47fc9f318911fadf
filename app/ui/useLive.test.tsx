import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { LiveCore, type LiveSnapshot } from "../live/liveCore";
import { standIns } from "../live/testParts";
import { sameFields, useLive } from "./useLive";

afterEach(cleanup);

describe("sameFields", () => {
  it.each([
    [1, 1, true],
    [NaN, NaN, true],
    [{ a: 1, b: "x" }, { a: 1, b: "x" }, true],
    [{ a: 1 }, { a: 2 }, false],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [{ a: [1] }, { a: [1] }, false], // fields are compared by identity, not deeply
    [[1, 2], [1, 2], true],
    [[1], { 0: 1 }, false],
    [null, {}, false],
  ])("%j and %j: %s", (a, b, same) => expect(sameFields(a, b)).toBe(same));
});

describe("a screen's part of the core's state", () => {
  async function started() {
    const s = standIns();
    const core = new LiveCore(() => undefined, s.parts);
    core.start();
    await act(async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
    });
    return { s, core };
  }

  it("draws a screen again only when what it reads changed", async () => {
    const { s, core } = await started();
    const drawn = { meter: 0, header: 0 };
    const meterPart = (l: LiveSnapshot) => l.micLevelDb;
    const headerPart = (l: LiveSnapshot) => ({ text: l.statusText, page: l.currentPage });
    function Meter() {
      drawn.meter++;
      return <span>{useLive(core, meterPart)}</span>;
    }
    function Header() {
      drawn.header++;
      const { text, page } = useLive(core, headerPart);
      return <span>{`${text}/${page}`}</span>;
    }
    const view = render(
      <>
        <Meter />
        <Header />
      </>,
    );
    const before = { ...drawn };
    await act(async () => s.level.onLevel(-20));
    await act(async () => s.level.onLevel(-12));
    expect(view.container.textContent).toContain("-12");
    expect(drawn).toEqual({ meter: before.meter + 2, header: before.header });
    await act(async () => core.deck.addPage());
    expect(drawn.header).toBeGreaterThan(before.header);
    expect(drawn.meter).toBe(before.meter + 2);
    core.stop();
  });
});
