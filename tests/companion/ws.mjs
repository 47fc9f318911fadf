// The WebSocket half of the companion-server double, at /ws.
//
// Two kinds of connection:
//   /ws                             the page (the preview producer): its "action" and "counters" messages are
//                                   recorded; its "preview-offer" and "preview-ice" go to the consumer they name.
//   /ws?role=consumer&id=ID         a preview consumer (a second browser page). On connecting, the double asks
//                                   every page for a preview for ID ("preview-request"); a page that connects
//                                   later is asked for every consumer already waiting. The consumer sends
//                                   {type:"preview-answer", sdp}, {type:"preview-ice", candidate} and, to ask
//                                   again, {type:"preview-request"}; the double stamps them with consumerId ID
//                                   (and from "consumer") before passing them to the page.
//                                   Add &request=0 to connect without asking.
//
// Tests in this process use the returned control object; tests elsewhere can use the HTTP paths under
// /__test/ws/ (see handleTestRequest).
import { WebSocketServer } from "ws";

const parse = (text) => {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
};

export function attachCompanionSocket(httpServer, { path = "/ws" } = {}) {
  const wss = new WebSocketServer({ noServer: true });
  const pages = new Set();
  const consumers = new Map();
  const waiters = new Set();

  const state = {
    /** Every text frame a page sent, exactly as sent. */
    frames: [],
    /** Every message a page sent, parsed. */
    messages: [],
    /** The `action` member of every "action" message, in arrival order. */
    actions: [],
    /** The `counters` member of every "counters" message, in arrival order. */
    counters: [],
    /** Every message a consumer received from a page: { consumerId, message }. */
    relayed: [],
    /** Page connections opened so far. */
    pageConnections: 0,
  };

  const notify = () => {
    for (const waiter of [...waiters]) {
      let done = false;
      try {
        done = waiter.predicate(state);
      } catch (error) {
        waiters.delete(waiter);
        waiter.reject(error);
        continue;
      }
      if (done) {
        waiters.delete(waiter);
        waiter.resolve(state);
      }
    }
  };

  const sendToPages = (message) => {
    const text = typeof message === "string" ? message : JSON.stringify(message);
    for (const ws of pages) if (ws.readyState === ws.OPEN) ws.send(text);
    return pages.size;
  };

  const requestPreview = (consumerId) => sendToPages({ type: "preview-request", consumerId });

  function onPage(ws) {
    // A broken peer ends in a close; without a listener its error would end the whole process.
    ws.on("error", () => undefined);
    pages.add(ws);
    state.pageConnections += 1;
    ws.on("message", (data, isBinary) => {
      if (isBinary) return;
      const text = data.toString();
      const message = parse(text);
      state.frames.push(text);
      state.messages.push(message);
      if (message?.type === "action") state.actions.push(message.action);
      else if (message?.type === "counters") state.counters.push(message.counters);
      else if (message?.type === "preview-offer" || message?.type === "preview-ice") {
        const consumer = consumers.get(message.consumerId);
        if (consumer && consumer.readyState === consumer.OPEN) {
          consumer.send(text);
          state.relayed.push({ consumerId: message.consumerId, message });
        }
      }
      notify();
    });
    ws.on("close", () => {
      pages.delete(ws);
      notify();
    });
    for (const id of consumers.keys()) ws.send(JSON.stringify({ type: "preview-request", consumerId: id }));
    notify();
  }

  function onConsumer(ws, id, askNow) {
    ws.on("error", () => undefined);
    consumers.get(id)?.close();
    consumers.set(id, ws);
    ws.on("message", (data, isBinary) => {
      if (isBinary) return;
      const message = parse(data.toString());
      if (!message || typeof message !== "object") return;
      if (message.type === "preview-request") requestPreview(id);
      else if (message.type === "preview-answer") sendToPages({ type: "preview-answer", consumerId: id, sdp: message.sdp });
      else if (message.type === "preview-ice") {
        sendToPages({ type: "preview-ice", from: "consumer", consumerId: id, candidate: message.candidate });
      }
    });
    ws.on("close", () => {
      if (consumers.get(id) === ws) consumers.delete(id);
      notify();
    });
    if (askNow) requestPreview(id);
    notify();
  }

  const onUpgrade = (req, socket, head) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (url.pathname !== path) {
      // Leave other paths to any other upgrade handler; refuse them when there is none.
      if (httpServer.listenerCount("upgrade") <= 1) socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      if (url.searchParams.get("role") === "consumer") {
        const id = url.searchParams.get("id") ?? "";
        onConsumer(ws, id, url.searchParams.get("request") !== "0");
      } else {
        onPage(ws);
      }
    });
  };
  httpServer.on("upgrade", onUpgrade);

  const control = {
    path,
    state,
    get frames() {
      return state.frames;
    },
    get actions() {
      return state.actions;
    },
    get counters() {
      return state.counters;
    },
    get messages() {
      return state.messages;
    },
    /** Open page connections. */
    get pageCount() {
      return pages.size;
    },
    consumerIds: () => [...consumers.keys()],
    /** Sends a message (an object, or a raw text frame) to every connected page. */
    sendToPages,
    /** Asks every connected page for a preview for this consumer id. */
    requestPreview,
    /** Resolves once predicate(state) holds, checked now and after every event. */
    waitFor(predicate, timeoutMs = 10_000) {
      return new Promise((resolve, reject) => {
        const waiter = { predicate, resolve, reject };
        const timer = setTimeout(() => {
          waiters.delete(waiter);
          reject(new Error("companion double: condition not met within " + timeoutMs + " ms"));
        }, timeoutMs);
        waiter.resolve = (value) => {
          clearTimeout(timer);
          resolve(value);
        };
        waiter.reject = (error) => {
          clearTimeout(timer);
          reject(error);
        };
        waiters.add(waiter);
        notify();
      });
    },
    waitForPage(timeoutMs) {
      return control.waitFor(() => pages.size > 0, timeoutMs);
    },
    /** Forgets everything recorded so far; connections stay. */
    reset() {
      state.frames.length = 0;
      state.messages.length = 0;
      state.actions.length = 0;
      state.counters.length = 0;
      state.relayed.length = 0;
    },
    /** Closes every open connection (as a server shutdown would); the endpoint keeps accepting. */
    dropAll() {
      for (const ws of [...pages, ...consumers.values()]) ws.terminate();
    },
    /**
     * Ends every page connection, consumers left alone: abruptly (no close frame, as a crash or a network loss
     * looks) or, with a close code, by the closing handshake. Returns how many were ended.
     */
    dropPages({ code } = {}) {
      const open = [...pages];
      for (const ws of open) {
        if (code === undefined) ws.terminate();
        else ws.close(code);
      }
      return open.length;
    },
    /** Answers the HTTP control paths; true when the request was one of them. */
    handleTestRequest: (req, res) => handleTestRequest(control, req, res),
    close() {
      httpServer.off("upgrade", onUpgrade);
      control.dropAll();
      for (const waiter of waiters) waiter.reject(new Error("companion double closed"));
      waiters.clear();
      wss.close();
    },
  };

  wrapRequestHandlers(httpServer, control);
  return control;
}

/**
 * HTTP control of the WebSocket double, for tests in other processes:
 *   GET  /__test/ws/state                    recorded frames, actions, counters, open page count, consumer ids
 *   POST /__test/ws/reset                    forget what was recorded
 *   POST /__test/ws/request?consumerId=ID    ask the pages for a preview for ID
 *   POST /__test/ws/send                     send the request body as one raw text frame to the pages
 *   POST /__test/ws/drop                     close every connection
 */
export function handleTestRequest(control, req, res) {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  if (!url.pathname.startsWith("/__test/ws/")) return false;
  const reply = (status, body) => {
    res.writeHead(status, { "content-type": "application/json" });
    res.end(JSON.stringify(body));
  };
  const action = url.pathname.slice("/__test/ws/".length);
  if (req.method === "GET" && action === "state") {
    reply(200, {
      frames: control.frames,
      actions: control.actions,
      counters: control.counters,
      pageCount: control.pageCount,
      consumerIds: control.consumerIds(),
    });
  } else if (req.method === "POST" && action === "reset") {
    control.reset();
    reply(200, {});
  } else if (req.method === "POST" && action === "request") {
    reply(200, { pages: control.requestPreview(url.searchParams.get("consumerId") ?? "") });
  } else if (req.method === "POST" && action === "send") {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => reply(200, { pages: control.sendToPages(Buffer.concat(chunks).toString()) }));
  } else if (req.method === "POST" && action === "drop") {
    control.dropAll();
    reply(200, {});
  } else {
    reply(404, { error: "unknown control path" });
  }
  return true;
}

// The control paths are answered ahead of the server's own handler, which never sees them.
function wrapRequestHandlers(httpServer, control) {
  const handlers = httpServer.listeners("request");
  // A server without a handler yet gets none from here: a handler added later would answer twice.
  if (handlers.length === 0) return;
  httpServer.removeAllListeners("request");
  httpServer.on("request", (req, res) => {
    if (control.handleTestRequest(req, res)) return;
    for (const handler of handlers) handler.call(httpServer, req, res);
  });
}
