// Child controls of plain windows: buttons, check boxes, group boxes, edits, drop-down lists, static texts,
// list views and graphs, drawn from the state the program streams; the person's actions go back as control
// actions, one after the other in the order they happened. A list view's rows are asked for as they come
// into view: the state only says how many there are and whether they changed.
"use strict";
// Loaded before desktop.js, whose state stream calls renderChildren: nothing here runs at load.

const ROW_HEIGHT = 18;
const OVERSCAN = 8;
let controlQueue = Promise.resolve();
function postControl(path, body) {
  const sent = controlQueue.then(() => post(path, body));
  controlQueue = sent;
  return sent;
}

const withoutMnemonic = (text) => text.replace(/&(.)/g, "$1");

function setIfChanged(el, prop, value) { if (el[prop] !== value) el[prop] = value; }

function makeControl(c) {
  let el;
  const act = (body) => postControl("/api/control/" + c.hwnd, body);
  switch (c.kind) {
    case "button":
      el = document.createElement("button");
      el.addEventListener("click", () => act({ action: "click" }));
      break;
    case "check": {
      el = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      // The program decides: the box shows what the state says once the click has been handled.
      box.addEventListener("click", (e) => { e.preventDefault(); act({ action: "click" }); });
      el.append(box, document.createElement("span"));
      break;
    }
    case "group":
      el = document.createElement("fieldset");
      el.appendChild(document.createElement("legend"));
      break;
    case "edit": {
      el = document.createElement("input");
      el.type = "text";
      el.spellcheck = false;
      // What the person typed is sent as it changes; the program's text is not put back while they type.
      el.addEventListener("input", () => act({ action: "text", text: el.value }));
      break;
    }
    case "combo":
      el = document.createElement("select");
      el.addEventListener("change", () => act({ action: "select", index: el.selectedIndex }));
      break;
    case "listview":
      el = makeListView(c);
      break;
    case "graph":
      el = makeGraph(c);
      break;
    default:
      el = document.createElement("div");
  }
  el.classList.add("ctl", c.kind);
  el.dataset.hwnd = c.hwnd;
  el.dataset.id = c.id;
  el.dataset.kind = c.kind;
  return el;
}

function updateControl(el, c) {
  place(el, c.rect);
  el.hidden = !c.visible;
  const disabled = !c.enabled;
  switch (c.kind) {
    case "button":
      setIfChanged(el, "textContent", withoutMnemonic(c.text));
      setIfChanged(el, "disabled", disabled);
      break;
    case "check": {
      const box = el.querySelector("input");
      setIfChanged(box, "checked", !!c.checked);
      setIfChanged(box, "disabled", disabled);
      setIfChanged(el.querySelector("span"), "textContent", withoutMnemonic(c.text));
      el.classList.toggle("disabled", disabled);
      break;
    }
    case "group":
      setIfChanged(el.querySelector("legend"), "textContent", withoutMnemonic(c.text));
      break;
    case "edit":
      if (document.activeElement !== el) setIfChanged(el, "value", c.text);
      setIfChanged(el, "disabled", disabled);
      break;
    case "combo": {
      const items = c.items || [];
      const now = Array.from(el.options, (o) => o.text);
      if (now.length !== items.length || now.some((t, i) => t !== items[i])) {
        el.textContent = "";
        for (const t of items) { const o = document.createElement("option"); o.text = t; el.add(o); }
      }
      setIfChanged(el, "selectedIndex", c.selection);
      setIfChanged(el, "disabled", disabled);
      break;
    }
    case "listview":
      updateListView(el, c);
      break;
    case "graph":
      updateGraph(el, c);
      break;
    default:
      setIfChanged(el, "textContent", c.text);
  }
}

function renderChildren(w, client) {
  if (!client._controls) client._controls = new Map();
  const controls = client._controls;
  const seen = new Set();
  for (const c of w.children || []) {
    seen.add(c.hwnd);
    let el = controls.get(c.hwnd);
    if (!el || el.dataset.kind !== c.kind) {
      if (el) el.remove();
      el = makeControl(c);
      client.appendChild(el);
      controls.set(c.hwnd, el);
    }
    updateControl(el, c);
  }
  for (const [hwnd, el] of controls) if (!seen.has(hwnd)) { el.remove(); controls.delete(hwnd); }
}

// The list view: a heading row, and a body whose height is that of every row; only the rows in view exist.
function makeListView(c) {
  const el = document.createElement("div");
  el.tabIndex = 0;
  el.innerHTML = '<div class="lv-head"></div><div class="lv-body"><div class="lv-spacer"></div><div class="lv-rows"></div></div>';
  const lv = { hwnd: c.hwnd, count: 0, version: -1, sort: -1, desc: false, anchor: -1, busy: false, again: false,
               shown: null, columns: [], fetches: 0, lastFetchMs: 0 };
  el._lv = lv;
  window.__display.lists[c.hwnd] = lv;
  const body = el.querySelector(".lv-body");
  const head = el.querySelector(".lv-head");
  body.addEventListener("scroll", () => { head.scrollLeft = body.scrollLeft; fetchRows(el); });
  head.addEventListener("click", (e) => {
    const col = e.target.closest(".lv-col");
    if (!col) return;
    const i = Number(col.dataset.col);
    if (lv.sort === i) lv.desc = !lv.desc; else { lv.sort = i; lv.desc = false; }
    drawHeadings(el);
    postControl("/api/listview/" + lv.hwnd + "/column", { column: i });
    fetchRows(el);
  });
  el.querySelector(".lv-rows").addEventListener("mousedown", (e) => {
    const row = e.target.closest(".lv-row");
    if (!row) return;
    e.preventDefault();
    el.focus();
    const index = Number(row.dataset.index);
    const mode = e.shiftKey && lv.anchor >= 0 ? "range" : (e.ctrlKey || e.metaKey) ? "toggle" : "only";
    if (mode !== "range") lv.anchor = index;
    postControl("/api/listview/" + lv.hwnd + "/select",
                { mode, index, anchor: lv.anchor, sort: lv.sort, desc: lv.desc ? 1 : 0 }).then(() => fetchRows(el));
  });
  el.addEventListener("keydown", (e) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    const key = e.key.toLowerCase();
    if (key === "a") {
      e.preventDefault();
      postControl("/api/listview/" + lv.hwnd + "/select", { mode: "all" }).then(() => fetchRows(el));
    } else if (key === "c") {
      e.preventDefault();
      copyRows(lv);
    }
  });
  return el;
}

// The selected rows as tab-separated lines, in the order shown.
async function copyRows(lv) {
  await controlQueue;
  const r = await fetch("/api/listview/" + lv.hwnd + "/copy?sort=" + lv.sort + "&desc=" + (lv.desc ? 1 : 0));
  if (!r.ok) return;
  const text = await r.text();
  window.__display.lastCopy = text;
  if (navigator.clipboard) navigator.clipboard.writeText(text).catch(() => {});
}

function drawHeadings(el) {
  const lv = el._lv;
  const head = el.querySelector(".lv-head");
  head.textContent = "";
  let x = 0;
  lv.columns.forEach((col, i) => {
    const h = document.createElement("div");
    h.className = "lv-col" + (col.right ? " right" : "");
    h.dataset.col = i;
    h.style.left = x + "px";
    h.style.width = col.width + "px";
    h.textContent = col.text + (lv.sort === i ? (lv.desc ? " \u25BC" : " \u25B2") : "");
    head.appendChild(h);
    x += col.width;
  });
  lv.width = x;
  el.querySelector(".lv-spacer").style.width = x + "px";
}

function updateListView(el, c) {
  const lv = el._lv;
  const info = c.listview || { count: 0, version: 0, columns: [] };
  const columns = JSON.stringify(info.columns);
  if (columns !== lv.columnsText) {
    lv.columnsText = columns;
    lv.columns = info.columns;
    drawHeadings(el);
  }
  el.querySelector(".lv-spacer").style.height = (info.count * ROW_HEIGHT) + "px";
  if (info.version !== lv.version || info.count !== lv.count) {
    lv.version = info.version;
    lv.count = info.count;
    fetchRows(el);
  }
}

// One request at a time; what changes meanwhile is asked for once it has come back.
async function fetchRows(el) {
  const lv = el._lv;
  if (lv.busy) { lv.again = true; return; }
  lv.busy = true;
  try {
    do {
      lv.again = false;
      const body = el.querySelector(".lv-body");
      const first = Math.max(0, Math.floor(body.scrollTop / ROW_HEIGHT) - OVERSCAN);
      const count = Math.ceil(body.clientHeight / ROW_HEIGHT) + 2 * OVERSCAN;
      const sort = lv.sort, desc = lv.desc;
      const started = performance.now();
      const r = await fetch("/api/listview/" + lv.hwnd + "/rows?first=" + first + "&count=" + count +
                            "&sort=" + sort + "&desc=" + (desc ? 1 : 0)).catch(() => null);
      if (!r || !r.ok) break;
      const data = await r.json();
      drawRows(el, first, data.rows);
      lv.fetches++;
      lv.lastFetchMs = performance.now() - started;
      lv.shown = { first, sort, desc, version: data.version, count: data.count,
                   firstIndex: data.rows.length ? data.rows[0].index : -1 };
    } while (lv.again);
  } finally {
    lv.busy = false;
  }
}

function drawRows(el, first, rows) {
  const lv = el._lv;
  const list = el.querySelector(".lv-rows");
  list.style.top = (first * ROW_HEIGHT) + "px";
  while (list.children.length > rows.length) list.lastChild.remove();
  rows.forEach((row, i) => {
    let r = list.children[i];
    if (!r) { r = document.createElement("div"); r.className = "lv-row"; list.appendChild(r); }
    r.style.top = ((row.pos - first) * ROW_HEIGHT) + "px";
    r.dataset.index = row.index;
    r.classList.toggle("selected", row.selected);
    while (r.children.length > row.cells.length) r.lastChild.remove();
    let x = 0;
    row.cells.forEach((text, j) => {
      let cell = r.children[j];
      if (!cell) { cell = document.createElement("div"); cell.className = "lv-cell"; r.appendChild(cell); }
      const col = lv.columns[j] || { width: 80 };
      cell.style.left = x + "px";
      cell.style.width = col.width + "px";
      cell.classList.toggle("right", !!col.right);
      if (cell.textContent !== text) cell.textContent = text;
      x += col.width;
    });
  });
}

// The graph: curves of a few series over its capacity of points, the newest at the right, on a scale whose
// top the program gives (the control's text is its label). Each change comes once as a "graph" event with the
// points it brought; the state only says how far the graph has come (its epoch and next number), and the
// whole set is asked for when the page has missed some: opened late, its stream reconnected, or a gap.
const GRAPH_COLOURS = ["#1f5fbf", "#2e9e3e", "#e07000", "#c0208a"];

function makeGraph(c) {
  const el = document.createElement("div");
  el.innerHTML = '<canvas></canvas><div class="graph-label"></div><div class="graph-legend"></div>';
  const g = { hwnd: c.hwnd, el, epoch: -1, next: 0, capacity: 300, top: 0, series: [], points: [], seen: null,
              busy: false, pending: [], fetches: 0 };
  el._graph = g;
  window.__display.graphs[c.hwnd] = g;
  return el;
}

function updateGraph(el, c) {
  const g = el._graph;
  setIfChanged(el.querySelector(".graph-label"), "textContent", c.text);
  if (!c.graph) return;
  g.seen = c.graph;
  if (!g.busy && graphBehind(g)) fetchGraph(g);
}

// Whether the last state counts points the page does not hold. A state may lag behind the events, never
// run ahead of them: the program sends a change's event before any state that counts it.
function graphBehind(g) {
  const s = g.seen;
  return g.epoch < 0 || (!!s && (s.epoch > g.epoch || (s.epoch === g.epoch && s.next > g.next)));
}

function setGraphSeries(g, series) {
  if (JSON.stringify(series) === JSON.stringify(g.series)) return;
  g.series = series;
  const legend = g.el.querySelector(".graph-legend");
  legend.textContent = "";
  g.series.forEach((name, i) => {
    const item = document.createElement("span");
    item.style.color = GRAPH_COLOURS[i % GRAPH_COLOURS.length];
    item.textContent = "\u2014 " + name;
    legend.appendChild(item);
  });
}

// A "graph" event from the stream. While the whole graph is being fetched, events wait for its answer.
function graphEvent(ev) {
  const g = window.__display.graphs[ev.hwnd];
  if (!g) return; // not drawn yet: the state that draws it has the page fetch every point
  if (g.busy) { g.pending.push(ev); return; }
  if (applyGraphEvent(g, ev)) drawGraph(g.el);
  else fetchGraph(g);
}

// False when the event does not continue what the page holds, so points were missed.
function applyGraphEvent(g, ev) {
  if (ev.epoch < g.epoch) return true; // from before the points began again: nothing of it counts
  const first = ev.next - ev.points.length;
  if (ev.epoch === g.epoch && first <= g.next) {
    for (const p of ev.points) if (p[0] >= g.next) g.points.push(p);
    g.next = Math.max(g.next, ev.next);
  } else if (ev.whole) {
    g.epoch = ev.epoch;
    g.next = ev.next;
    g.points = ev.points.slice();
  } else {
    return false;
  }
  if (ev.capacity) g.capacity = ev.capacity;
  g.top = ev.top;
  setGraphSeries(g, ev.series);
  if (g.points.length > g.capacity) g.points.splice(0, g.points.length - g.capacity);
  return true;
}

async function fetchGraph(g) {
  if (g.busy) return;
  g.busy = true;
  g.pending = [];
  try {
    // Again when what came meanwhile does not continue the answer; a few rounds at most, the next state or
    // event starts another.
    for (let round = 0; round < 3; round++) {
      const r = await fetch("/api/graph/" + g.hwnd + "/points").catch(() => null);
      const data = r && r.ok ? await r.json().catch(() => null) : null;
      if (!data) break;
      g.fetches++;
      g.epoch = -1; // whatever the page held, the answer replaces it
      applyGraphEvent(g, data);
      // Events that came while it was on its way: those past the answer's points continue it.
      const pending = g.pending;
      g.pending = [];
      if (pending.every((ev) => applyGraphEvent(g, ev)) && !graphBehind(g)) break;
    }
  } finally {
    g.busy = false;
    drawGraph(g.el);
  }
}

function drawGraph(el) {
  const g = el._graph;
  const canvas = el.querySelector("canvas");
  const w = Math.max(1, el.clientWidth), h = Math.max(1, el.clientHeight);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext("2d");
  ctx.clearRect(0, 0, w, h);
  ctx.strokeStyle = "#e0e0e0";
  ctx.lineWidth = 1;
  for (let i = 1; i < 4; i++) {
    const y = Math.round(h * i / 4) + 0.5;
    ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(w, y); ctx.stroke();
  }
  if (!g.points.length || !g.top) return;
  const step = w / Math.max(1, g.capacity - 1);
  const newest = g.next - 1;
  g.series.forEach((_, s) => {
    ctx.strokeStyle = GRAPH_COLOURS[s % GRAPH_COLOURS.length];
    ctx.lineWidth = 2;
    ctx.beginPath();
    let drawing = false;
    for (const p of g.points) {
      const v = p[s + 1];
      if (v === null || v === undefined) { drawing = false; continue; }
      const x = w - 1 - (newest - p[0]) * step;
      const y = h - 1 - Math.min(1, v / g.top) * (h - 2);
      if (drawing) ctx.lineTo(x, y); else ctx.moveTo(x, y);
      drawing = true;
    }
    ctx.stroke();
  });
}
