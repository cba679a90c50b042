// Joins a dialog's page to its window in the program: reports document complete and element events, applies
// the values the dialog writes, and hands Enter and Escape to the dialog. The page's own script is untouched.
(function () {
  "use strict";
  var match = /^\/view\/(\d+)\/page\.htm$/.exec(location.pathname);
  if (!match) return;
  var hwnd = Number(match[1]);
  var generation = Number(new URLSearchParams(location.search).get("g") || 0);
  var source = Math.random().toString(36).slice(2);
  var CLICK = -600, CHANGE = 1001;
  var queue = Promise.resolve();

  function states() {
    var out = {};
    var all = document.querySelectorAll("[id]");
    for (var i = 0; i < all.length; i++) {
      var el = all[i], tag = el.tagName;
      out[el.id] = tag === "INPUT" || tag === "SELECT" || tag === "TEXTAREA"
        ? { value: String(el.value), checked: !!el.checked } : {};
    }
    return out;
  }

  // In order, one after another, as the events happened.
  function post(what, body) {
    body.generation = generation;
    body.source = source;
    var sent = queue.then(function () {
      return fetch("/api/view/" + hwnd + "/" + what, {
        method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body)
      }).then(function (r) { return r.ok ? r.json() : null; });
    }).catch(function () { return null; });
    queue = sent;
    return sent;
  }

  function apply(elements) {
    if (!elements) return;
    for (var id in elements) {
      var el = document.getElementById(id), s = elements[id];
      if (!el) continue;
      if ("value" in s && el.type !== "checkbox" && el.type !== "radio" && el.value !== s.value) el.value = s.value;
      if ("checked" in s && "checked" in el) el.checked = s.checked;
    }
  }

  function report(event, dispid) {
    var events = [];
    for (var el = event.target; el && el.nodeType === 1; el = el.parentElement)
      if (el.id) events.push({ id: el.id, dispid: dispid });
    if (events.length) post("event", { events: events, elements: states() });
  }

  window.addEventListener("click", function (e) { report(e, CLICK); }, true);
  window.addEventListener("change", function (e) { report(e, CHANGE); }, true);
  window.addEventListener("keydown", function (e) {
    if (e.key !== "Enter" && e.key !== "Escape") return;
    e.preventDefault(); // the dialog decides what they do
    post("key", { key: e.key === "Enter" ? 13 : 27 });
  }, true);
  window.addEventListener("message", function (e) {
    var d = e.data;
    if (e.origin !== location.origin || e.source !== window.parent || !d || d.kind !== "view") return;
    if (d.hwnd !== hwnd || d.generation !== generation || d.source === source) return;
    apply(d.elements);
  });
  window.addEventListener("load", function () {
    post("loaded", { elements: states() }).then(function (r) { if (r) apply(r.elements); });
  });
})();
