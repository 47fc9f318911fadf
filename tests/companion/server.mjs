#!/usr/bin/env node
// A stand-in for the companion server, for tests only: serves the built page (models included), keeps the
// key list and the media files in a folder of its own, and speaks the page's storage paths.
//
//   node tests/companion/server.mjs --root <folder> [--port 5175] [--dist app/dist] [--faults '{"apiStatus":500}']
//
// or, from a test:  const c = await startCompanion({ port: 0, dataDir, distDir }); ... await c.close();
import { createReadStream, existsSync, mkdirSync, promises as fsp } from "node:fs";
import { createServer } from "node:http";
import { extname, join, resolve, sep } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const repoRoot = resolve(here, "..", "..");

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".mp4": "video/mp4",
  ".webm": "video/webm",
  ".mp3": "audio/mpeg",
  ".wav": "audio/wav",
  ".ogg": "audio/ogg",
  ".wasm": "application/wasm",
  ".task": "application/octet-stream",
};
const typeOf = (name) => types[extname(name).toLowerCase()] ?? "application/octet-stream";

const MaxUpload = 1024 * 1024 * 1024;

/**
 * A media name is one plain file name inside the media folder: not empty, no separators, no NUL, not "."
 * or "..". Anything else would reach outside the folder (or into a sub-folder) and is refused.
 */
export function isSafeName(name) {
  return (
    typeof name === "string" &&
    name.length > 0 &&
    name !== "." &&
    name !== ".." &&
    !/[/\\\0]/.test(name)
  );
}

function send(res, status, body, type = "application/json") {
  const data = typeof body === "string" || Buffer.isBuffer(body) ? body : JSON.stringify(body);
  res.writeHead(status, { "content-type": type, "content-length": Buffer.byteLength(data), "cache-control": "no-store" });
  res.end(data);
}

function readBody(req, limit) {
  return new Promise((resolveBody, reject) => {
    const parts = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(Object.assign(new Error("body too large"), { status: 413 }));
        req.destroy();
        return;
      }
      parts.push(chunk);
    });
    req.on("end", () => resolveBody(Buffer.concat(parts)));
    req.on("error", reject);
  });
}

/** Serves a file with byte ranges (a single range; anything else gets the whole file). */
async function sendFile(req, res, path) {
  let info;
  try {
    info = await fsp.stat(path);
  } catch {
    return send(res, 404, { error: "not found" });
  }
  if (!info.isFile()) return send(res, 404, { error: "not found" });
  const size = info.size;
  const headers = { "content-type": typeOf(path), "accept-ranges": "bytes", "cache-control": "no-store" };
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? "");
  if (range && (range[1] !== "" || range[2] !== "")) {
    let start;
    let end;
    if (range[1] === "") {
      start = Math.max(0, size - Number(range[2]));
      end = size - 1;
    } else {
      start = Number(range[1]);
      end = range[2] === "" ? size - 1 : Math.min(Number(range[2]), size - 1);
    }
    if (start >= size || start > end) {
      res.writeHead(416, { ...headers, "content-range": `bytes */${size}` });
      return res.end();
    }
    res.writeHead(206, { ...headers, "content-range": `bytes ${start}-${end}/${size}`, "content-length": end - start + 1 });
    if (req.method === "HEAD") return res.end();
    return createReadStream(path, { start, end }).pipe(res);
  }
  res.writeHead(200, { ...headers, "content-length": size });
  if (req.method === "HEAD") return res.end();
  createReadStream(path).pipe(res);
}

/**
 * Fault switches, all off unless a test turns them on: the start option `faults`, `setFaults` on the returned
 * object, or POST /__test/faults with the set as a JSON body (GET /__test/faults answers the current set).
 * A new set replaces the old one whole; an empty object turns every fault off.
 *   apiDelayMs      hold every /api/ request this many milliseconds before it is handled
 *   apiStatus       answer every /api/ request with this status and a JSON error body, storing nothing
 *   apiHtml         answer every /api/ request 200 with an HTML page (as a wrong server on the port would)
 *   wsDropEveryMs   end every page WebSocket at this interval, by turns abruptly and by a closing handshake
 */
export const FaultNames = ["apiDelayMs", "apiStatus", "apiHtml", "wsDropEveryMs"];

function checkFaults(faults) {
  if (faults === null || typeof faults !== "object" || Array.isArray(faults)) throw new Error("faults must be an object");
  for (const [name, value] of Object.entries(faults)) {
    if (!FaultNames.includes(name)) throw new Error(`unknown fault: ${name}`);
    const ok = name === "apiHtml" ? typeof value === "boolean" : Number.isInteger(value) && value >= 0;
    if (!ok) throw new Error(`bad value for fault ${name}: ${JSON.stringify(value)}`);
  }
  return { ...faults };
}

const FaultPage = "<!doctype html><html><head><title>Not the companion</title></head><body><h1>It works!</h1></body></html>";

function decodeSegment(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

/**
 * Starts the double. `dataDir` holds "bindings.json" and the folder "media"; `distDir` is the built page.
 * Resolves to { url, port, server, dataDir, mediaDir, requests, override, close }.
 */
export async function startCompanion({ port = 5175, host = "127.0.0.1", dataDir, distDir, faults: initialFaults = {} } = {}) {
  if (!dataDir) throw new Error("startCompanion needs a dataDir");
  let faults = checkFaults(initialFaults);
  const root = resolve(dataDir);
  const dist = resolve(distDir ?? join(repoRoot, "app", "dist"));
  const mediaDir = join(root, "media");
  const deckFile = join(root, "bindings.json");
  // Uploads are written here first and renamed into place, so a listing never shows half a file.
  const partDir = join(root, "incoming");
  mkdirSync(mediaDir, { recursive: true });
  mkdirSync(partDir, { recursive: true });

  /** Every request seen, oldest first: method, raw url, content type and body text (storage paths only). */
  const requests = [];
  /** Test controls: answers that replace the normal handling of one method and path, once or always. */
  const overrides = [];

  async function handle(req, res) {
    const url = new URL(req.url ?? "/", "http://companion");
    const path = url.pathname;
    const method = req.method ?? "GET";
    const entry = { method, url: req.url ?? "/", contentType: req.headers["content-type"] ?? null, body: null };
    if (path.startsWith("/api/")) requests.push(entry);

    if (path === "/__test/faults") {
      if (method === "GET") return send(res, 200, faults);
      if (method !== "POST") return send(res, 405, { error: "method not allowed" });
      try {
        setFaults(JSON.parse((await readBody(req, 64 * 1024)).toString("utf8")));
      } catch (error) {
        return send(res, 400, { error: String(error?.message ?? error) });
      }
      return send(res, 200, faults);
    }
    if (path.startsWith("/api/")) {
      if (faults.apiDelayMs) await new Promise((r) => setTimeout(r, faults.apiDelayMs));
      if (faults.apiStatus || faults.apiHtml) {
        if (method !== "GET") entry.body = (await readBody(req, MaxUpload)).toString("utf8");
        if (faults.apiStatus) return send(res, faults.apiStatus, { error: "fault: status " + faults.apiStatus });
        return send(res, 200, FaultPage, "text/html; charset=utf-8");
      }
    }

    const override = overrides.find((o) => o.method === method && (o.path === path || o.path === "*"));
    if (override) {
      if (override.once) overrides.splice(overrides.indexOf(override), 1);
      if (method !== "GET") entry.body = (await readBody(req, MaxUpload)).toString("utf8");
      return send(res, override.status ?? 200, override.body ?? "", override.type ?? "application/json");
    }

    if (path === "/api/bindings") {
      if (method === "GET") {
        try {
          return send(res, 200, await fsp.readFile(deckFile, "utf8"));
        } catch {
          return send(res, 404, { error: "no key list stored" });
        }
      }
      if (method === "PUT") {
        const text = (await readBody(req, 64 * 1024 * 1024)).toString("utf8");
        entry.body = text;
        let list;
        try {
          list = JSON.parse(text);
        } catch {
          return send(res, 400, { error: "body is not JSON" });
        }
        if (!Array.isArray(list)) return send(res, 400, { error: "key list must be an array" });
        // Written beside and renamed over, so a reader never sees half a list.
        const temp = join(partDir, `bindings-${Date.now()}-${Math.random().toString(36).slice(2)}.json`);
        await fsp.writeFile(temp, text);
        await fsp.rename(temp, deckFile);
        return send(res, 200, { ok: true });
      }
      return send(res, 405, { error: "method not allowed" });
    }

    if (path === "/api/media") {
      if (method === "GET") {
        const entries = await fsp.readdir(mediaDir, { withFileTypes: true });
        const names = entries.filter((e) => e.isFile()).map((e) => e.name).sort();
        return send(res, 200, names);
      }
      if (method === "POST") {
        const name = url.searchParams.get("name");
        if (!isSafeName(name)) {
          req.resume();
          return send(res, 400, { error: "invalid media name" });
        }
        const bytes = await readBody(req, MaxUpload);
        entry.body = `${bytes.length} bytes`;
        const target = join(mediaDir, name);
        const temp = join(partDir, `${process.pid}-${Date.now()}-${Math.random().toString(36).slice(2)}.part`);
        await fsp.writeFile(temp, bytes);
        await fsp.rename(temp, target);
        return send(res, 200, { url: "/media/" + encodeURIComponent(name), name });
      }
      return send(res, 405, { error: "method not allowed" });
    }

    if (path.startsWith("/api/media/")) {
      if (method !== "DELETE") return send(res, 405, { error: "method not allowed" });
      const name = decodeSegment(path.slice("/api/media/".length));
      if (!isSafeName(name)) return send(res, 400, { error: "invalid media name" });
      try {
        const target = join(mediaDir, name);
        if (!(await fsp.lstat(target)).isFile()) return send(res, 404, { error: "not found" });
        await fsp.unlink(target);
        return send(res, 200, { ok: true });
      } catch {
        return send(res, 404, { error: "not found" });
      }
    }

    if (path.startsWith("/media/")) {
      if (method !== "GET" && method !== "HEAD") return send(res, 405, { error: "method not allowed" });
      const name = decodeSegment(path.slice("/media/".length));
      if (!isSafeName(name)) return send(res, 400, { error: "invalid media name" });
      return sendFile(req, res, join(mediaDir, name));
    }

    if (method !== "GET" && method !== "HEAD") return send(res, 405, { error: "method not allowed" });
    const relative = decodeSegment(path);
    if (relative === null || relative.includes("\0")) return send(res, 400, { error: "bad path" });
    let file = resolve(dist, "." + relative);
    if (file !== dist && !file.startsWith(dist + sep)) return send(res, 403, { error: "forbidden" });
    if (relative.endsWith("/")) file = join(file, "index.html");
    return sendFile(req, res, file);
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) send(res, error?.status ?? 500, { error: String(error?.message ?? error) });
      else res.destroy();
    });
  });

  // ---- WebSocket half: tests/companion/ws.mjs, when present, attaches "/ws" to this server. ----
  const wsModule = join(here, "ws.mjs");
  let socket = null;
  if (existsSync(wsModule)) {
    const { attachCompanionSocket } = await import(pathToFileURL(wsModule).href);
    socket = attachCompanionSocket(server) ?? null;
  }
  // ---- end of the WebSocket hook ----

  /** Page WebSocket connections ended by the wsDropEveryMs fault so far. */
  const faultStats = { wsDrops: 0 };
  let dropTimer = null;
  let dropTurn = 0;
  function setFaults(next) {
    faults = checkFaults(next);
    clearInterval(dropTimer);
    dropTimer = null;
    if (faults.wsDropEveryMs && socket?.dropPages) {
      dropTimer = setInterval(() => {
        // By turns: no close frame at all (a crash), then "going away" (a server shutting down).
        const abrupt = dropTurn++ % 2 === 0;
        faultStats.wsDrops += socket.dropPages(abrupt ? {} : { code: 1001 });
      }, faults.wsDropEveryMs);
    }
  }
  setFaults(faults);

  await new Promise((resolveListen, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      resolveListen();
    });
  });
  const address = server.address();
  const actualPort = typeof address === "object" && address ? address.port : port;
  const url = `http://${host}:${actualPort}`;

  return {
    url,
    port: actualPort,
    server,
    socket,
    dataDir: root,
    mediaDir,
    deckFile,
    requests,
    faultStats,
    /** The fault switches now in force (see FaultNames). */
    get faults() {
      return { ...faults };
    },
    /** Replaces the fault switches whole; {} turns every fault off. */
    setFaults,
    /** Answers `method path` with the given status/body/type instead of the normal handling. Returns a remover. */
    override(method, path, answer = {}) {
      const o = { method, path, ...answer };
      overrides.push(o);
      return () => {
        const i = overrides.indexOf(o);
        if (i >= 0) overrides.splice(i, 1);
      };
    },
    async close() {
      clearInterval(dropTimer);
      if (socket && typeof socket.close === "function") await Promise.resolve(socket.close()).catch(() => undefined);
      server.closeAllConnections?.();
      await new Promise((r) => server.close(() => r()));
    },
  };
}

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--root" || a === "--port" || a === "--dist" || a === "--host" || a === "--faults") out[a.slice(2)] = argv[++i];
    else if (a === "--help" || a === "-h") out.help = true;
    else throw new Error(`unknown argument: ${a}`);
  }
  return out;
}

const isMain = process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (isMain) {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (error) {
    console.error(String(error.message));
    process.exit(2);
  }
  if (args.help || !args.root) {
    console.error("usage: node tests/companion/server.mjs --root <folder> [--port 5175] [--dist app/dist] [--faults JSON]");
    process.exit(args.help ? 0 : 2);
  }
  const companion = await startCompanion({
    port: args.port === undefined ? 5175 : Number(args.port),
    host: args.host ?? "127.0.0.1",
    dataDir: args.root,
    distDir: args.dist ? resolve(args.dist) : undefined,
    faults: args.faults ? JSON.parse(args.faults) : {},
  });
  console.log(`companion double listening on ${companion.url} (data in ${companion.dataDir})`);
  const shutdown = () => companion.close().then(() => process.exit(0));
  process.on("SIGINT", shutdown);
  process.on("SIGTERM", shutdown);
}
