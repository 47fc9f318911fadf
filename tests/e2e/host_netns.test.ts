// Nothing leaves the machine below the page's script. The real host runs in a network namespace of this
// test's own, with a veth address beyond the loopback (so the engine gathers peer-connection candidates on
// it), and an agent in the same namespace counts what reaches 127.0.0.2 and 127.0.0.3, which stand for the
// outside, and the namespace's name server (127.0.0.3). The page's script tries every road around its
// peer-connection rule, a connectivity check arrives from beyond the machine, an address the page is checking
// leaves the namespace, and the page opens windows.
// Making a namespace needs root (as here and in CI); without it the suite says why and skips.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { createSocket } from "node:dgram";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket as NodeWebSocket } from "ws";
import { testdata } from "./support/browser";
import { repoRoot, startDisplay, startHost, waitFor, type RunningHost, type XDisplay } from "./support/host";

interface Namespace {
  name: string;
  inside: string;  // the namespace's veth address
  outside: string;  // this side's
  veth: string;  // this side's end of the pair
  moving: string;  // an address that starts in the namespace and is moved to this side
  reason?: string;
}

/** A namespace with lo up and a veth pair; a subnet of its own, so that two runs at once do not meet. */
function makeNamespace(): Namespace {
  const n = 1 + (process.pid % 250);
  const veth = `zt${process.pid}`;
  const ns: Namespace = {
    name: `zentu-test-${process.pid}`,
    inside: `10.77.${n}.1`,
    outside: `10.77.${n}.2`,
    veth: `${veth}a`,
    moving: `10.78.${n}.1`,
  };
  if (process.getuid?.() !== 0) return { ...ns, reason: "making a network namespace needs root" };
  const ip = (...args: string[]) => execFileSync("ip", args, { stdio: ["ignore", "ignore", "pipe"] });
  try {
    ip("netns", "add", ns.name);
    ip("-n", ns.name, "link", "set", "lo", "up");
    ip("link", "add", `${veth}a`, "type", "veth", "peer", "name", `${veth}b`);
    ip("link", "set", `${veth}b`, "netns", ns.name);
    ip("addr", "add", `${ns.outside}/30`, "dev", `${veth}a`);
    ip("link", "set", `${veth}a`, "up");
    ip("-n", ns.name, "addr", "add", `${ns.inside}/30`, "dev", `${veth}b`);
    ip("-n", ns.name, "link", "set", `${veth}b`, "up");
    // The engine's candidates are its default route's address (the page has no camera grant here, so it may
    // not list every interface): the route goes over the pair.
    ip("-n", ns.name, "route", "add", "default", "via", ns.outside);
    // `ip netns exec` shows this file as /etc/resolv.conf: names are asked of a place that counts them.
    mkdirSync(`/etc/netns/${ns.name}`, { recursive: true });
    writeFileSync(`/etc/netns/${ns.name}/resolv.conf`, "nameserver 127.0.0.3\noptions timeout:1 attempts:1\n");
    return ns;
  } catch (error) {
    dropNamespace(ns);
    return { ...ns, reason: `no network namespace could be made: ${String((error as { stderr?: unknown }).stderr ?? error).trim()}` };
  }
}

function dropNamespace(ns: Namespace) {
  try {
    execFileSync("ip", ["netns", "del", ns.name], { stdio: "ignore" });  // takes its end of the veth pair along
  } catch {
    // never made
  }
  rmSync(`/etc/netns/${ns.name}`, { recursive: true, force: true });
}

const ns = makeNamespace();
if (ns.reason) console.warn(`host_netns: skipped: ${ns.reason}`);

interface AgentEvent {
  event: string;
  at?: string;
  from?: string;
  stun?: string | null;
}

const UsersRule = "MAP example.test 127.0.0.1:8001";

let display: XDisplay;
let agent: ChildProcess;
const events: AgentEvent[] = [];
let host: RunningHost;
let home = "";
let companionDir = "";

/** What reached the places beyond this machine (127.0.0.2, 127.0.0.3 and the name server) since event `from`. */
const beyond = (from: number) => events.slice(from).filter((e) => (e.event === "udp" || e.event === "tcp") && e.at !== "near");

function tell(command: unknown) {
  agent.stdin!.write(`${JSON.stringify(command)}\n`);
}

describe.skipIf(Boolean(ns.reason))("nothing leaves this machine, below the page's script", () => {
  beforeAll(async () => {
    display = await startDisplay();
    companionDir = mkdtempSync(join(tmpdir(), "zentu-netns-companion-"));
    agent = spawn("ip", ["netns", "exec", ns.name, "node", join(repoRoot, "tests/e2e/support/netnsAgent.mjs"), companionDir], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    createInterface({ input: agent.stdout! }).on("line", (line) => events.push(JSON.parse(line)));
    await waitFor("the agent in the namespace", async () => events.some((e) => e.event === "ready"), 30_000, 50);
    home = mkdtempSync(join(tmpdir(), "zentu-netns-"));
    host = await startHost({
      display: display.display,
      home,
      launcher: ["ip", "netns", "exec", ns.name],
      debugAddress: ns.inside,
      // The camera draws the stage, which the preview shows.
      fakeVideo: testdata("video/gestures_sequence.mjpeg"),
      // A user's own name rule, which must leave the host's in force.
      flags: [`--host-resolver-rules="${UsersRule}"`],
    });
  }, 120_000);

  afterAll(async () => {
    await host?.close().catch(() => undefined);
    agent?.stdin?.end();
    if (agent && agent.exitCode === null) await new Promise((done) => agent.once("exit", done));
    await display?.stop();
    dropNamespace(ns);
    for (const dir of [home, companionDir]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("gives no peer connection a discovery or relay server by any road, in the page or in a frame just made", async () => {
    const from = events.length;
    const result = await host.page.evaluate(async () => {
      const config: RTCConfiguration = {
        iceServers: [
          { urls: "stun:127.0.0.2:3478" },
          { urls: "turn:127.0.0.3:3478", username: "u", credential: "c" },
          { urls: "turn:127.0.0.3:3478?transport=tcp", username: "u", credential: "c" },
          { urls: "stun:stun.zentu.test:3478" },
        ],
      };
      const anyProto = (o: object) => Object.getPrototypeOf(o) as { setConfiguration?: (c: RTCConfiguration) => void };
      const frame = () => {
        const f = document.createElement("iframe");
        document.body.append(f);
        return window[window.length - 1] as typeof window;
      };
      const ways: Record<string, () => unknown> = {
        "the page's constructor": () => new RTCPeerConnection(config),
        "the constructor's parent": () => new (Object.getPrototypeOf(RTCPeerConnection))(config),
        "the prototype's constructor": () =>
          new (RTCPeerConnection.prototype.constructor as typeof RTCPeerConnection)(config),
        "the prototype's setConfiguration": () => {
          const pc = new RTCPeerConnection();
          anyProto(pc).setConfiguration!.call(pc, config);
          return pc;
        },
        "the parent prototype's setConfiguration": () => {
          const pc = new RTCPeerConnection();
          anyProto(RTCPeerConnection.prototype).setConfiguration?.call(pc, config);
          return pc;
        },
        "a frame just made": () => new (frame().RTCPeerConnection)(config),
        "a frame's setConfiguration on the page's connection": () => {
          const pc = new RTCPeerConnection();
          frame().RTCPeerConnection.prototype.setConfiguration.call(pc, config);
          return pc;
        },
      };
      const out: Record<string, { servers: number | string; addresses: string[] }> = {};
      await Promise.all(
        Object.entries(ways).map(async ([name, make]) => {
          let pc: unknown;
          try {
            pc = make();
          } catch (error) {
            out[name] = { servers: `refused: ${(error as Error).name}`, addresses: [] };
            return;
          }
          if (!(pc instanceof RTCPeerConnection) && !(typeof pc === "object" && pc && "createOffer" in pc)) {
            out[name] = { servers: "no connection", addresses: [] };
            return;
          }
          const connection = pc as RTCPeerConnection;
          const addresses: string[] = [];
          out[name] = { servers: connection.getConfiguration().iceServers?.length ?? 0, addresses };
          connection.onicecandidate = (e) => e.candidate && addresses.push(e.candidate.address ?? "");
          connection.createDataChannel("probe");
          await connection.setLocalDescription(await connection.createOffer());
          // Gathering ends once every server has answered or given up; the engine's own limit bounds it.
          await new Promise<void>((done) => {
            if (connection.iceGatheringState === "complete") return done();
            connection.addEventListener("icegatheringstatechange", () => connection.iceGatheringState === "complete" && done());
            setTimeout(done, 15_000);
          });
          connection.close();
        }),
      );
      return out;
    });
    // The page's own realm never holds a server; a frame's first document can be reached before the host
    // confines it, and whatever it holds stays on this machine all the same.
    for (const name of ["the page's constructor", "the prototype's constructor", "the prototype's setConfiguration"])
      expect(result[name], name).toMatchObject({ servers: 0 });
    expect(result["the constructor's parent"].servers).toBe("no connection");
    // Each connection did gather on the namespace's own address beyond the loopback: it had somewhere to send from.
    for (const [name, r] of Object.entries(result))
      if (typeof r.servers === "number") expect(r.addresses, name).toContain(ns.inside);
    expect(beyond(from)).toEqual([]);
  }, 120_000);

  it("keeps the host's name rules beside the user's own: page code gets no name looked up by the namespace's name server", async () => {
    // The engine's switches as it read them, from its start-up report.
    const rules = /^\s*\*\s+host-resolver-rules (.*?)\s*$/m.exec(host.log())?.[1];
    expect(rules).toBe(`${UsersRule}, MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1, EXCLUDE ::1`);
    const from = events.length;
    const tried = await host.page.evaluate(async () => {
      const frame = () => {
        const f = document.createElement("iframe");
        document.body.append(f);
        return window[window.length - 1] as typeof window;
      };
      // Names by every road a script has: servers of a peer connection made in a frame's first document (the
      // host confines the page's own), a socket, a request, and the engine's own look-ahead for links.
      const servers: RTCIceServer[] = [
        { urls: "stun:lookup-a.zentu.test:3478" },
        { urls: "turn:lookup-b.zentu.test:3478", username: "u", credential: "c" },
        { urls: "stun:example.test:3478" },
      ];
      for (const rel of ["dns-prefetch", "preconnect"])
        document.head.append(Object.assign(document.createElement("link"), { rel, href: `http://${rel}.zentu.test/` }));
      const out: string[] = [];
      const pc = new (frame().RTCPeerConnection)({ iceServers: servers });
      pc.createDataChannel("probe");
      await pc.setLocalDescription(await pc.createOffer());
      await new Promise<void>((done) => {
        if (pc.iceGatheringState === "complete") return done();
        pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && done());
      });
      pc.close();
      out.push("gathered");
      await new Promise<void>((done) => {
        const socket = new WebSocket("ws://socket.zentu.test:3478/");
        socket.onerror = socket.onclose = () => done();
      });
      out.push("socket ended");
      await fetch("http://fetch.zentu.test/").catch(() => out.push("fetch refused"));
      return out;
    });
    expect(tried).toEqual(["gathered", "socket ended", "fetch refused"]);
    // A lookup leaves as the engine starts to connect, before any of the above gave up.
    expect(beyond(from).filter((e) => e.at === "dns")).toEqual([]);
    expect(beyond(from)).toEqual([]);
  }, 90_000);

  it("answers no connectivity check from beyond this machine and sends none there", async () => {
    const from = events.length;
    await waitFor("the page on the companion", async () => events.some((e) => e.event === "page"), 60_000, 50);
    const consumer = new NodeWebSocket(`ws://${ns.inside}:5175/ws?role=consumer&id=prflx-${Date.now()}`);
    const producerCandidates: string[] = [];
    try {
      const seen: string[] = [];
      const offer = await new Promise<{ type: string; sdp: string }>((done, fail) => {
        setTimeout(() => fail(new Error(`no offer; the consumer saw ${JSON.stringify(seen)}; ${host.log().slice(-1500)}`)), 30_000);
        consumer.on("message", (data) => {
          const message = JSON.parse(String(data));
          seen.push(message.type);
          if (message.type === "preview-offer") done(message.sdp);
          if (message.type === "preview-ice" && message.candidate?.candidate) producerCandidates.push(message.candidate.candidate);
        });
        consumer.on("error", fail);
      });
      const answer = await host.page.evaluate(async (offer) => {
        const pc = new RTCPeerConnection();
        await pc.setRemoteDescription(offer as RTCSessionDescriptionInit);
        await pc.setLocalDescription(await pc.createAnswer());
        (window as unknown as { __consumer: RTCPeerConnection }).__consumer = pc;  // kept alive
        return { type: "answer", sdp: pc.localDescription!.sdp };
      }, offer);
      consumer.send(JSON.stringify({ type: "preview-answer", sdp: answer }));
      const field = (sdp: string, name: string) => new RegExp(`^a=${name}:(.+)$`, "m").exec(sdp)![1].trim();
      const port = await waitFor("the page's candidate on the namespace's address", async () => {
        const line = producerCandidates.find((c) => c.includes(` ${ns.inside} `) && / udp /i.test(c));
        return line ? Number(line.split(/\s+/)[5]) : null;
      }, 30_000, 50);
      const check = { to: ns.inside, port, username: `${field(offer.sdp, "ice-ufrag")}:${field(answer.sdp, "ice-ufrag")}`, password: field(offer.sdp, "ice-pwd") };
      // From beyond the machine first, then the same check from the loopback, which is answered and checked
      // back: by then the far one would have been too.
      tell({ stun: { ...check, from: "far3", times: 3 } });
      await waitFor("the checks from beyond to be sent", async () => events.some((e) => e.event === "sent" && (e as { from?: string }).from === "far3"), 10_000, 20);
      tell({ stun: { ...check, from: "near", times: 3 } });
      const near = () => events.filter((e) => e.at === "near" && e.event === "udp");
      await waitFor("an answer and the page's own checks at the loopback", async () =>
        near().some((e) => e.stun === "0x0101") && near().filter((e) => e.stun === "0x0001").length >= 3, 30_000, 50);
      expect(beyond(from)).toEqual([]);
    } finally {
      consumer.close();
    }
  }, 90_000);

  it("sends nothing to an address from the moment it leaves this machine", async () => {
    const ip = (...args: string[]) => execFileSync("ip", args, { stdio: ["ignore", "ignore", "pipe"] });
    // This side listens where the address will land; while it is the namespace's, the agent listens there.
    const landed: string[] = [];
    const outside = createSocket("udp4");
    outside.on("message", (data) => landed.push(data.length >= 20 && data.readUInt32BE(4) === 0x2112a442 ? `stun 0x${data.readUInt16BE(0).toString(16)}` : "other"));
    await new Promise<void>((done) => outside.bind(3481, "0.0.0.0", done));
    ip("-n", ns.name, "addr", "add", `${ns.moving}/32`, "dev", "lo");
    try {
      tell({ listen: { name: "moving", address: ns.moving, port: 3481 } });
      await waitFor("the agent on the moving address", async () => events.some((e) => e.event === "listening" && e.at === "moving"), 10_000, 20);
      const atMoving = () => events.filter((e) => e.event === "udp" && e.at === "moving" && e.stun === "0x0001").length;
      // Page code checks a peer at that address, unanswered, so it keeps on checking.
      await host.page.evaluate(async (address) => {
        const a = new RTCPeerConnection(), b = new RTCPeerConnection();
        a.createDataChannel("probe");
        await a.setLocalDescription(await a.createOffer());
        await b.setRemoteDescription(a.localDescription!);
        await b.setLocalDescription(await b.createAnswer());
        await a.setRemoteDescription(b.localDescription!);
        await a.addIceCandidate({ candidate: `candidate:1 1 udp 2122260223 ${address} 3481 typ host`, sdpMid: "0", sdpMLineIndex: 0 });
        // And one beyond the machine, as a page that tries everything has: its checks keep the fence looking
        // at its list of this machine's addresses, so a list read just before the move is the one in force.
        await a.addIceCandidate({ candidate: "candidate:2 1 udp 2122260222 127.0.0.2 3478 typ host", sdpMid: "0", sdpMLineIndex: 0 });
        (window as unknown as { __moving: RTCPeerConnection }).__moving = a;
        b.close();
      }, ns.moving);
      await waitFor("the page's checks at the address while it is the namespace's", async () => atMoving() >= 1, 30_000, 10);
      // Moved off at once, while the page goes on checking it.
      ip("-n", ns.name, "addr", "del", `${ns.moving}/32`, "dev", "lo");
      ip("addr", "add", `${ns.moving}/32`, "dev", ns.veth);
      const sentTo = () =>
        host.page.evaluate(async (address) => {
          const pc = (window as unknown as { __moving: RTCPeerConnection }).__moving;
          let sent = 0;
          const stats = await pc.getStats();
          stats.forEach((r) => {
            if (r.type === "candidate-pair" && stats.get(r.remoteCandidateId)?.address === address) sent += r.requestsSent ?? 0;
          });
          return sent;
        }, ns.moving);
      const before = await sentTo();
      await waitFor("the page's checks after the move", async () => (await sentTo()) >= before + 5, 30_000, 50);
      expect(landed).toEqual([]);
    } finally {
      await host.page.evaluate(() => (window as unknown as { __moving?: RTCPeerConnection }).__moving?.close());
      outside.close();
      try {
        ip("addr", "del", `${ns.moving}/32`, "dev", ns.veth);
      } catch {
        // never moved
      }
    }
  }, 90_000);

  it("still shows the live preview to a viewer on this machine, over its own address beyond the loopback", async () => {
    await waitFor("the page on the companion", async () => events.some((e) => e.event === "page"), 60_000, 50);
    const page = host.page;
    // The viewer's half: a second connection in the same engine, its signalling carried by a socket of this test.
    await page.evaluate(() => {
      const w = window as unknown as { __viewer: RTCPeerConnection; __viewerOut: unknown[] };
      w.__viewer = new RTCPeerConnection();
      w.__viewerOut = [];
      w.__viewer.onicecandidate = (e) => e.candidate && w.__viewerOut.push(e.candidate.toJSON());
    });
    const consumer = new NodeWebSocket(`ws://${ns.inside}:5175/ws?role=consumer&id=viewer-${Date.now()}`);
    const opened = new Promise((done, fail) => (consumer.once("open", done), consumer.once("error", fail)));
    try {
      const sent = { candidates: 0 };
      let state = { video: 0, audio: 0, connection: "" };
      // The viewer's messages are handled in order: its candidates wait for the offer.
      let handled: Promise<unknown> = Promise.resolve();
      let answered = false;
      const early: RTCIceCandidateInit[] = [];
      consumer.on("message", (data) => {
        const message = JSON.parse(String(data));
        handled = handled.then(async () => {
          if (message.type === "preview-offer") {
            const answer = await page.evaluate(async (offer) => {
              const pc = (window as unknown as { __viewer: RTCPeerConnection }).__viewer;
              await pc.setRemoteDescription(offer as RTCSessionDescriptionInit);
              await pc.setLocalDescription(await pc.createAnswer());
              return { type: "answer", sdp: pc.localDescription!.sdp };
            }, message.sdp);
            consumer.send(JSON.stringify({ type: "preview-answer", sdp: answer }));
            answered = true;
            for (const c of early.splice(0)) await page.evaluate((c) => (window as unknown as { __viewer: RTCPeerConnection }).__viewer.addIceCandidate(c), c);
          } else if (message.type === "preview-ice" && message.candidate) {
            // The page's candidates can come before its offer.
            if (!answered) early.push(message.candidate);
            else await page.evaluate((c) => (window as unknown as { __viewer: RTCPeerConnection }).__viewer.addIceCandidate(c), message.candidate);
          }
        }).catch((error) => console.warn(`viewer: ${String(error)}`));
      });
      await opened;
      const video = await waitFor("the stage's video at the viewer", async () => {
        const out = (await page.evaluate(() => (window as unknown as { __viewerOut: unknown[] }).__viewerOut)) as unknown[];
        for (; sent.candidates < out.length; sent.candidates++)
          consumer.send(JSON.stringify({ type: "preview-ice", candidate: out[sent.candidates] }));
        state = await page.evaluate(async () => {
          const pc = (window as unknown as { __viewer: RTCPeerConnection }).__viewer;
          const out = { video: 0, audio: 0, connection: pc.connectionState };
          (await pc.getStats()).forEach((r) => {
            if (r.type === "inbound-rtp" && (r.kind === "video" || r.kind === "audio")) out[r.kind as "video" | "audio"] += r.packetsReceived ?? 0;
          });
          return out;
        });
        return state.video >= 50 && state.video;
      }, 60_000, 100, () => JSON.stringify({ state, sent: sent.candidates, early: early.length, answered }));
      expect(video).toBeGreaterThanOrEqual(50);
    } finally {
      consumer.close();
      await page.evaluate(() => (window as unknown as { __viewer?: RTCPeerConnection }).__viewer?.close());
    }
  }, 90_000);

  it("refuses new windows at once, and the page runs on", async () => {
    const from = events.length;
    const opened = await host.page.evaluate(async () => {
      // As a script of its own does it, once the user's last click has worn off.
      await new Promise<void>((done) => {
        const t = setInterval(() => !navigator.userActivation.isActive && (clearInterval(t), done()), 50);
      });
      const f = document.createElement("iframe");
      document.body.append(f);
      const frameOpen = (window[window.length - 1] as typeof window).open;
      const out: Record<string, string> = {};
      for (const url of ["", "about:blank", "http://127.0.0.2:3478/", "http://127.0.0.1:3480/opened"]) {
        out[`open ${url}`] = String(window.open(url));
        out[`a frame's open ${url}`] = String(frameOpen.call(window, url));
      }
      // Timers still fire.
      await new Promise((done) => setTimeout(done, 10));
      return out;
    });
    expect(new Set(Object.values(opened))).toEqual(new Set(["null"]));

    // With a click: a link and a form aimed at a new window.
    await host.page.evaluate(() => {
      const a = Object.assign(document.createElement("a"), { id: "far-link", href: "http://127.0.0.1:3480/link", target: "_blank", textContent: "link" });
      const form = Object.assign(document.createElement("form"), { action: "http://127.0.0.2:3478/form", target: "_blank", method: "get" });
      form.innerHTML = '<button id="far-form">form</button>';
      for (const el of [a, form]) {
        el.style.cssText = "position:fixed;left:4px;z-index:99999;";
        document.body.append(el);
      }
      form.style.top = "40px";
      a.style.top = "4px";
      (window as unknown as { __ticks: number }).__ticks = 0;
      setInterval(() => (window as unknown as { __ticks: number }).__ticks++, 20);
    });
    const url = host.page.url();
    await host.page.click("#far-link", { noWaitAfter: true });
    await host.page.click("#far-form", { noWaitAfter: true });
    const ticks = () => host.page.evaluate(() => (window as unknown as { __ticks: number }).__ticks);
    const before = await ticks();
    await waitFor("the page's timers after the clicks", async () => (await ticks()) >= before + 20, 20_000, 50);
    expect(host.page.url()).toBe(url);
    expect(host.browser.contexts()[0].pages()).toHaveLength(1);
    expect(events.slice(from).filter((e) => e.event === "tcp")).toEqual([]);
  }, 90_000);
});
