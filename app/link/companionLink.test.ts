import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Action, OverlayAction } from "../engine/types";
import {
  CompanionLink,
  DefaultCompanionUrl,
  OverlayPageUrl,
  ReconnectDelay,
  rewriteForCompanion,
} from "./companionLink";

// A socket whose events the test fires by hand, to walk the link's state table.
class FakeSocket {
  static instances: FakeSocket[] = [];
  static refuseCreation = false;
  readyState = 0;
  sent: string[] = [];
  closeCalls = 0;
  onopen: ((e: unknown) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {
    if (FakeSocket.refuseCreation) throw new SyntaxError("The URL is invalid");
    FakeSocket.instances.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.closeCalls += 1;
    if (this.readyState < 2) this.readyState = 2;
  }
  // events as the browser delivers them
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  closed() {
    this.readyState = 3;
    this.onclose?.({});
  }
  error() {
    this.onerror?.({});
  }
  frame(data: unknown) {
    this.onmessage?.({ data });
  }
}

const last = () => FakeSocket.instances[FakeSocket.instances.length - 1];

describe("CompanionLink", () => {
  let link: CompanionLink;
  let statuses: boolean[];

  beforeEach(() => {
    vi.useFakeTimers();
    FakeSocket.instances = [];
    FakeSocket.refuseCreation = false;
    vi.stubGlobal("WebSocket", FakeSocket);
    link = new CompanionLink();
    statuses = [];
    link.onStatus = (connected) => statuses.push(connected);
  });
  afterEach(() => {
    link.stop();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("connects to the local server's /ws and reports each opening and each closing of an open connection", () => {
    expect(link.url).toBe("ws://127.0.0.1:5175/ws");
    expect(DefaultCompanionUrl).toBe(link.url);
    expect(OverlayPageUrl).toBe("http://127.0.0.1:5175/overlay/");
    link.start();
    expect(FakeSocket.instances.map((s) => s.url)).toEqual(["ws://127.0.0.1:5175/ws"]);
    last().open();
    expect(link.connected).toBe(true);
    last().closed(); // the server went away
    expect(statuses).toEqual([true, false]);
    expect(link.connected).toBe(false);

    vi.advanceTimersByTime(ReconnectDelay - 1);
    expect(FakeSocket.instances).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.instances).toHaveLength(2);
    last().open();
    expect(statuses).toEqual([true, false, true]);
  });

  it("keeps trying every 10 s without ever reporting false for attempts that never opened", () => {
    link.start();
    for (let attempt = 1; attempt <= 4; attempt++) {
      expect(FakeSocket.instances).toHaveLength(attempt);
      last().error();
      expect(last().closeCalls).toBe(1); // an error closes; the close schedules the retry
      last().closed();
      expect(vi.getTimerCount()).toBe(1);
      vi.advanceTimersByTime(ReconnectDelay);
    }
    expect(statuses).toEqual([]);
  });

  it("retries 10 s after the socket cannot even be created", () => {
    FakeSocket.refuseCreation = true;
    link.start();
    expect(link.socket).toBeNull();
    expect(vi.getTimerCount()).toBe(1);
    FakeSocket.refuseCreation = false;
    vi.advanceTimersByTime(ReconnectDelay);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it("after stop, the old socket's close still reports false but schedules nothing", () => {
    link.start();
    last().open();
    link.stop();
    expect(last().closeCalls).toBe(1);
    expect(link.socket).toBeNull();
    last().closed();
    expect(statuses).toEqual([true, false]);
    expect(link.connected).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(5 * ReconnectDelay);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it("stop while waiting cancels the pending retry", () => {
    link.start();
    last().closed();
    expect(vi.getTimerCount()).toBe(1);
    link.stop();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(5 * ReconnectDelay);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it("sends one compact JSON frame only while open, and queues nothing", () => {
    const message = { type: "counters" as const, counters: [{ label: "deaths", value: 2 }] };
    link.send(message); // before start
    link.start();
    link.send(message); // connecting
    last().open();
    link.send(message);
    last().closed();
    link.send(message); // waiting
    vi.advanceTimersByTime(ReconnectDelay);
    last().open();
    expect(FakeSocket.instances[0].sent).toEqual(['{"type":"counters","counters":[{"label":"deaths","value":2}]}']);
    expect(last().sent).toEqual([]); // nothing sent again after reconnecting
  });

  it("mirrors an action as one action message whose media address the server can serve", () => {
    link.start();
    last().open();
    const url = "zentu-media://localhost/" + encodeURIComponent("/home/me/assets/horn.mp3");
    link.mirrorAction({ type: "sound", url, volume: 1 });
    link.mirrorAction({ type: "text", text: "hi", fontSize: 48, color: "#ffffff", position: "top-left", durationMs: 3000 });
    expect(last().sent.map((t) => JSON.parse(t))).toEqual([
      { type: "action", action: { type: "sound", url: "/media/horn.mp3", volume: 1 } },
      { type: "action", action: { type: "text", text: "hi", fontSize: 48, color: "#ffffff", position: "top-left", durationMs: 3000 } },
    ]);
  });

  it("hands every JSON frame to onMessage in order, dropping malformed ones without closing", () => {
    const got: unknown[] = [];
    link.onMessage = (m) => {
      if (m === "boom") throw new Error("receiver failed");
      got.push(m);
    };
    link.start();
    last().open();
    for (const data of ["not json", "{", new ArrayBuffer(4), '"boom"', "null", "7", '{"type":"preview-request"}', '{"type":"preview-request","consumerId":"a"}']) {
      last().frame(data);
    }
    expect(got).toEqual([null, 7, { type: "preview-request" }, { type: "preview-request", consumerId: "a" }]);
    expect(last().closeCalls).toBe(0);
    expect(link.connected).toBe(true);
  });
});

describe("rewriteForCompanion", () => {
  const overlay = (url: string): OverlayAction => ({
    type: "overlay",
    url,
    durationMs: 3000,
    position: "center",
    widthFrac: 0.35,
    delayMs: 500,
  });
  // The host's file address: the whole path percent-encoded as one piece.
  const hostUrl = (path: string) => "zentu-media://localhost/" + encodeURIComponent(path);

  it.each([
    ["a host address (slashes)", hostUrl("/home/me/.local/share/zentu/assets/My clip.mp4"), "/media/My%20clip.mp4"],
    ["a host address (backslashes)", hostUrl("C:\\Users\\me\\AppData\\Roaming\\zentu\\assets\\My clip.mp4"), "/media/My%20clip.mp4"],
    ["a plain http address", "http://asset.localhost/dir/caf%C3%A9%20(1).png", "/media/caf%C3%A9%20(1).png"],
    ["a name with characters kept as they are", hostUrl("/a/x_y-z.!~*'().gif"), "/media/x_y-z.!~*'().gif"],
    ["a name needing escapes", hostUrl("/a/#50% & more?.png"), "/media/%2350%25%20%26%20more%3F.png"],
  ])("rewrites %s", (_what, url, expected) => {
    const action = overlay(url);
    const before = JSON.stringify(action);
    const out = rewriteForCompanion(action);
    expect(out.url).toBe(expected);
    expect(out).not.toBe(action);
    expect(JSON.stringify(action)).toBe(before); // the action itself is never changed
    expect(Object.keys(out)).toEqual(Object.keys(action));
    expect({ ...out, url: action.url }).toEqual(action);
  });

  it.each([
    ["a server media path", overlay("/media/a.png")],
    ["an empty url", overlay("")],
    ["a malformed percent sequence", overlay("zentu-media://localhost/%E0%A4%A")],
    ["a relative address", overlay("assets/a.png")],
    ["an address ending in a separator", overlay(hostUrl("/home/me/assets/"))],
    ["a text action", { type: "text", text: "hi", fontSize: 48, color: "#ffffff", position: "top-left", durationMs: 3000 } as Action],
    ["an effect action", { type: "effect", effect: "flash", color: "#ffffff", intensity: 0.8, durationMs: 600 } as Action],
  ])("passes %s unchanged", (_what, action) => {
    expect(rewriteForCompanion(action)).toBe(action);
  });

  it("rewrites sound actions the same way", () => {
    const sound: Action = { type: "sound", url: hostUrl("/x/boom 1.mp3"), volume: 0.5 };
    expect(rewriteForCompanion(sound)).toEqual({ type: "sound", url: "/media/boom%201.mp3", volume: 0.5 });
  });
});
