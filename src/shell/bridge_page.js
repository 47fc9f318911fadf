(function () {
  "use strict";
  if (window["@GLOBAL@"]) return;
  var KEY = "@KEY@";
  var SCHEMES = @SCHEMES@;
  var MEDIA = "@MEDIA@";
  var QWebChannel = (function () {
    var module = undefined;
    @QWEBCHANNEL@
    return QWebChannel;
  })();

  var endpoint = null;
  var waiting = [];
  var nextCall = 1;
  var pending = new Map();
  var nextChannel = 1;
  var channels = new Map();

  function parse(json) {
    try { return JSON.parse(json); } catch (e) { return json; }
  }
  function connect() {
    var transport = window.qt && window.qt.webChannelTransport;
    if (!transport) { setTimeout(connect, 5); return; }
    new QWebChannel(transport, function (channel) {
      var b = channel.objects["@OBJECT@"];
      b.replied.connect(function (id, ok, json) {
        var call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        var value = parse(json);
        if (ok) call.resolve(value);
        else call.reject(typeof value === "string" ? value : JSON.stringify(value));
      });
      b.channelMessage.connect(function (id, json) {
        var onMessage = channels.get(id);
        if (!onMessage) return;
        try { onMessage(parse(json)); } catch (e) { setTimeout(function () { throw e; }); }
      });
      endpoint = b;
      waiting.splice(0).forEach(function (send) { send(); });
    });
  }
  connect();

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var json;
      try { json = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
      if (json === undefined) json = "null";
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      var send = function () { endpoint.call(KEY, location.origin, id, String(command), json); };
      if (endpoint) send(); else waiting.push(send);
    });
  }
  function createChannel(onMessage) {
    var id = nextChannel++;
    channels.set(id, typeof onMessage === "function" ? onMessage : function () {});
    return id;
  }
  function mediaUrl(absolutePath) {
    return MEDIA + encodeURIComponent(String(absolutePath));
  }

  // fetch() of the host's own schemes, carried by XMLHttpRequest.
  var nativeFetch = typeof window.fetch === "function" ? window.fetch.bind(window) : null;
  var TYPES = @TYPES@;
  function guessType(url) {
    var m = /\.([A-Za-z0-9]+)$/.exec(url.pathname);
    return m ? TYPES[m[1].toLowerCase()] : undefined;
  }
  function xhrFetch(url, request, init) {
    return new Promise(function (resolve, reject) {
      var method = (init.method || (request ? request.method : "GET")).toUpperCase();
      var xhr = new XMLHttpRequest();
      xhr.open(method, url.href, true);
      xhr.responseType = "arraybuffer";
      new Headers(init.headers || (request ? request.headers : undefined)).forEach(function (value, name) {
        try { xhr.setRequestHeader(name, value); } catch (e) { /* a forbidden header name */ }
      });
      var signal = init.signal || (request ? request.signal : undefined);
      var aborted = function () {
        xhr.abort();
        reject(new DOMException("The user aborted a request.", "AbortError"));
      };
      if (signal) {
        if (signal.aborted) { aborted(); return; }
        signal.addEventListener("abort", aborted, { once: true });
      }
      xhr.onload = function () {
        var headers = new Headers();
        xhr.getAllResponseHeaders().trim().split(/[\r\n]+/).forEach(function (line) {
          var i = line.indexOf(":");
          if (i > 0) { try { headers.append(line.slice(0, i).trim(), line.slice(i + 1).trim()); } catch (e) {} }
        });
        if (!headers.has("content-type")) { var t = guessType(url); if (t) headers.set("content-type", t); }
        var status = xhr.status >= 200 && xhr.status <= 599 ? xhr.status : 200;
        var empty = method === "HEAD" || status === 204 || status === 205 || status === 304;
        var response = new Response(empty ? null : xhr.response, { status: status, statusText: xhr.statusText || "", headers: headers });
        try { Object.defineProperty(response, "url", { value: url.href }); } catch (e) {}
        resolve(response);
      };
      xhr.onerror = function () { reject(new TypeError("Failed to fetch")); };
      xhr.ontimeout = xhr.onerror;
      var body = init.body;
      xhr.send(method === "GET" || method === "HEAD" || body === undefined ? null : body);
    });
  }
  window.fetch = function (input, init) {
    var isRequest = typeof Request !== "undefined" && input instanceof Request;
    var url;
    try { url = new URL(isRequest ? input.url : String(input), location.href); } catch (e) { url = null; }
    if (url && SCHEMES.indexOf(url.protocol) >= 0) return xhrFetch(url, isRequest ? input : null, init || {});
    if (!nativeFetch) return Promise.reject(new TypeError("fetch is not available"));
    return nativeFetch(input, init);
  };

  Object.defineProperty(window, "@GLOBAL@", {
    value: Object.freeze({ invoke: invoke, createChannel: createChannel, mediaUrl: mediaUrl }),
    writable: false, configurable: false, enumerable: false
  });
})();
