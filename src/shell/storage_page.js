(function () {
  "use strict";
  var GLOBAL = "@GLOBAL@";
  var MARK = "@MARK@";
  var PREFIX = "@PREFIX@";
  var copy = @COPY@;

  var store;
  try { store = window.localStorage; } catch (e) { return; }
  if (!store) return;
  var proto = Object.getPrototypeOf(store);
  var setItem = proto.setItem, removeItem = proto.removeItem, getItem = proto.getItem;
  var clear = proto.clear, keyAt = proto.key, count = Object.getOwnPropertyDescriptor(proto, "length").get;

  // Put back what the engine lost: a kept change numbered above the engine's mark is newer than its value.
  var kept = Number(getItem.call(store, MARK)) || 0;
  var last = kept;
  Object.keys(copy.entries || {}).forEach(function (key) {
    var entry = copy.entries[key];
    if (key.indexOf(PREFIX) !== 0 || !(entry.seq > kept)) return;
    try {
      if (entry.value === null) removeItem.call(store, key);
      else setItem.call(store, key, entry.value);
    } catch (e) { /* a full store keeps the engine's value */ }
    if (entry.seq > last) last = entry.seq;
  });
  if (last > kept) { try { setItem.call(store, MARK, String(last)); } catch (e) {} }

  // Every later change of a page key goes to the host too, numbered, its number stored after its value.
  var queue = [];
  function note(key, value) {
    last = Math.max(last + 1, Date.now());
    try { setItem.call(store, MARK, String(last)); } catch (e) {}
    queue.push({ key: key, value: value, seq: last });
    if (queue.length === 1) Promise.resolve().then(send);
  }
  function send() {
    var host = window[GLOBAL];
    var changes = queue.splice(0);
    if (!host || !changes.length) return;
    host.invoke("storage.keep", { changes: changes }).catch(function (error) {
      console.warn("a change of local storage is not kept by the host: " + error);
    });
  }
  function own(self, key) { return self === store && key.indexOf(PREFIX) === 0; }

  proto.setItem = function (key, value) {
    setItem.apply(this, arguments);
    key = String(key);
    if (own(this, key)) note(key, String(value));
  };
  proto.removeItem = function (key) {
    removeItem.apply(this, arguments);
    key = String(key);
    if (own(this, key)) note(key, null);
  };
  proto.clear = function () {
    var gone = [];
    if (this === store) {
      for (var i = 0, n = count.call(store); i < n; i++) gone.push(keyAt.call(store, i));
    }
    clear.apply(this, arguments);
    gone.forEach(function (key) { if (own(store, key)) note(key, null); });
  };
})();
