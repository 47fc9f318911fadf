// The two ends of the live preview for browser tests and the latency benchmark: a page that runs the real
// stage, link and publisher, and consumer pages that ask for the stage through the companion double.
import type { Page } from "playwright-core";

export type Rgb = [number, number, number];

/** Chromium switches for peers on one machine: plain host candidates instead of mDNS names. */
export const PreviewBrowserArgs = ["--disable-features=WebRtcHideLocalIpsWithMdns"];

/** Starts the stage (compositor on a 1280x720 canvas, mixer), the link and the publisher in the page. */
export async function startStagePage(page: Page, appUrl: string, wsUrl: string): Promise<void> {
  await page.goto(appUrl + "/harness.html");
  await page.evaluate(async (url) => {
    // Imported by the page itself from the dev server (a test runner would rewrite a literal import()).
    const load = new Function("path", "return import(path)") as (path: string) => Promise<any>;
    const { CompanionLink } = (await load("/link/companionLink.ts")) as typeof import("../app/link/companionLink");
    const { PreviewPublisher } = (await load("/link/previewPublisher.ts")) as typeof import("../app/link/previewPublisher");
    const { StageCompositor } = (await load("/stage/compositor.ts")) as typeof import("../app/stage/compositor");
    const { AudioMixer } = (await load("/stage/audioMixer.ts")) as typeof import("../app/stage/audioMixer");
    const canvas = document.createElement("canvas");
    canvas.width = 1280;
    canvas.height = 720;
    document.body.appendChild(canvas);
    const video = document.createElement("video");
    video.muted = true;
    const compositor = new StageCompositor();
    compositor.start(canvas, video);
    const mixer = new AudioMixer();
    await mixer.resume();
    const link = new CompanionLink(url);
    const publisher = new PreviewPublisher(link);
    link.onMessage = (message) => void publisher.handleMessage(message);
    publisher.start(canvas, mixer.mixTrack);
    link.start();
    const images = new Map<string, HTMLImageElement>();
    // A picture of one colour, laid over the stage like an overlay action's medium.
    const picture = async (rgb: number[]) => {
      const key = rgb.join(",");
      let img = images.get(key);
      if (!img) {
        const c = document.createElement("canvas");
        c.width = 400;
        c.height = 200;
        const ctx = c.getContext("2d")!;
        ctx.fillStyle = `rgb(${rgb.join(",")})`;
        ctx.fillRect(0, 0, 400, 200);
        img = new Image();
        img.src = c.toDataURL("image/png");
        await img.decode();
        images.set(key, img);
      }
      return img;
    };
    const w = window as unknown as Record<string, unknown>;
    w.stage = {
      compositor,
      mixer,
      link,
      publisher,
      /** Shows a colour over the stage; answers the moment of the change on the shared wall clock. */
      async show(rgb: number[], position: string, widthFrac = 0.35) {
        const el = await picture(rgb);
        compositor.addOverlay(
          { type: "overlay", url: "", durationMs: 600_000, position: position as "center", widthFrac },
          { kind: "image", el },
        );
        return performance.timeOrigin + performance.now();
      },
    };
  }, wsUrl);
  await page.waitForFunction(() => {
    const stage = (window as unknown as { stage: { link: { connected: boolean } } }).stage;
    return stage.link.connected;
  });
}

/** Opens a preview consumer in a page: connects to the double with its id and answers every offer. */
export async function startConsumer(page: Page, appUrl: string, wsUrl: string, id: string): Promise<void> {
  await page.goto(appUrl + "/harness.html");
  await page.evaluate(
    ({ url, id }) => {
      const video = document.createElement("video");
      video.muted = true;
      video.playsInline = true;
      document.body.appendChild(video);
      const canvas = document.createElement("canvas");
      const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
      const ws = new WebSocket(`${url}?role=consumer&id=${encodeURIComponent(id)}`);
      const state = {
        offers: 0,
        kinds: [] as string[],
        pc: null as RTCPeerConnection | null,
        ws,
        video,
        frames: 0,
        /** The pixel at a point given as fractions of the frame. */
        pixel(fx: number, fy: number): number[] | null {
          const vw = video.videoWidth;
          const vh = video.videoHeight;
          if (!vw || !vh) return null;
          canvas.width = vw;
          canvas.height = vh;
          ctx.drawImage(video, 0, 0, vw, vh);
          return Array.from(ctx.getImageData(Math.floor(fx * vw), Math.floor(fy * vh), 1, 1).data.slice(0, 3));
        },
        /** Resolves at the wall-clock time of the first frame whose centre is near the colour. */
        waitForColour(rgb: number[], tolerance: number, timeoutMs: number): Promise<number> {
          return new Promise((resolve, reject) => {
            const end = performance.now() + timeoutMs;
            const check = () => {
              const p = state.pixel(0.5, 0.5);
              const t = performance.timeOrigin + performance.now();
              if (p && p.every((v, i) => Math.abs(v - rgb[i]) <= tolerance)) return resolve(t);
              if (performance.now() > end) return reject(new Error("colour not seen; last pixel " + JSON.stringify(p)));
              video.requestVideoFrameCallback(check);
            };
            video.requestVideoFrameCallback(check);
          });
        },
        async audioPackets(): Promise<number> {
          let packets = 0;
          const stats = await state.pc?.getStats();
          stats?.forEach((s) => {
            if (s.type === "inbound-rtp" && (s.kind ?? s.mediaType) === "audio") packets += s.packetsReceived ?? 0;
          });
          return packets;
        },
        ask() {
          ws.send(JSON.stringify({ type: "preview-request" }));
        },
        leave() {
          state.pc?.close();
          ws.close();
        },
      };
      let pending: RTCIceCandidateInit[] = [];
      ws.onmessage = async (event) => {
        const m = JSON.parse(event.data);
        if (m.type === "preview-offer") {
          state.offers += 1;
          state.pc?.close();
          const pc = new RTCPeerConnection();
          state.pc = pc;
          state.kinds = [];
          pc.ontrack = (e) => {
            state.kinds.push(e.track.kind);
            if (e.track.kind === "video") {
              video.srcObject = e.streams[0] ?? new MediaStream([e.track]);
              void video.play().catch(() => undefined);
            }
          };
          pc.onicecandidate = (e) => {
            if (e.candidate) ws.send(JSON.stringify({ type: "preview-ice", candidate: e.candidate.toJSON() }));
          };
          await pc.setRemoteDescription(m.sdp);
          const answer = await pc.createAnswer();
          await pc.setLocalDescription(answer);
          ws.send(JSON.stringify({ type: "preview-answer", sdp: { type: answer.type, sdp: answer.sdp } }));
          for (const c of pending) await pc.addIceCandidate(c).catch(() => undefined);
          pending = [];
        } else if (m.type === "preview-ice") {
          if (state.pc?.remoteDescription) await state.pc.addIceCandidate(m.candidate).catch(() => undefined);
          else pending.push(m.candidate);
        }
      };
      (window as unknown as Record<string, unknown>).consumer = state;
    },
    { url: wsUrl, id },
  );
}
