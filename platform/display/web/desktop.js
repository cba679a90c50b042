// The desktop: draws the program's windows, taskbar, menus and message boxes from the state the program
// streams, and sends the person's actions back.
"use strict";

const desktop = document.getElementById("desktop");
const overlays = document.getElementById("overlays");
const taskbar = document.getElementById("taskbar");
const windows = new Map(); // hwnd -> element
const menus = new Map();   // id -> element
const boxes = new Map();   // id -> element
let state = null;
// What tests look at: the last state, the caption animations and the icon counts the taskbar went through.
window.__display = { state: null, connected: false, ended: false, animations: [], trayCounts: [], lists: {}, graphs: {} };
const remember = (list, item) => { list.push(item); if (list.length > 100) list.shift(); };

function post(path, body) {
  return fetch(path, {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body)
  }).catch(() => null);
}

// Mouse actions on tray icons must arrive in the order they happened.
let trayQueue = Promise.resolve();
function postTray(body) {
  trayQueue = trayQueue.then(() => post("/api/tray", body));
}

function place(el, r, origin) {
  const ox = origin ? origin[0] : 0, oy = origin ? origin[1] : 0;
  el.style.left = (r[0] - ox) + "px";
  el.style.top = (r[1] - oy) + "px";
  el.style.width = Math.max(0, r[2] - r[0]) + "px";
  el.style.height = Math.max(0, r[3] - r[1]) + "px";
}

function iconImg(icon) {
  const img = document.createElement("img");
  img.alt = "";
  img.draggable = false;
  if (icon) img.src = "/icon/" + icon;
  return img;
}

function renderWindow(w, z) {
  let el = windows.get(w.hwnd);
  if (!el) {
    el = document.createElement("div");
    el.className = "window";
    el.dataset.hwnd = w.hwnd;
    el.innerHTML = '<div class="caption"><img alt="" draggable="false"><span class="title"></span></div>' +
                   '<div class="client"></div>';
    desktop.appendChild(el);
    windows.set(w.hwnd, el);
  }
  const inset = Math.max(0, w.client[0] - w.rect[0]);
  place(el, w.rect);
  el.style.borderWidth = inset + "px";
  el.style.zIndex = String(10 + z);
  el.classList.toggle("hidden", !w.visible);
  el.classList.toggle("active", !!w.active);
  const caption = el.querySelector(".caption");
  caption.hidden = !w.caption;
  caption.style.height = Math.max(0, w.client[1] - w.rect[1] - inset - 1) + "px";
  caption.querySelector(".title").textContent = w.text;
  const img = caption.querySelector("img");
  if (w.icon) { img.src = "/icon/" + w.icon; img.hidden = false; } else img.hidden = true;
  const client = el.querySelector(".client");
  place(client, w.client, [w.rect[0] + inset, w.rect[1] + inset]);
  let frame = client.querySelector("iframe");
  if (w.view !== null) {
    if (!frame) {
      frame = document.createElement("iframe");
      frame.title = w.text;
      client.appendChild(frame);
    }
    if (frame.dataset.generation !== String(w.view)) {
      frame.dataset.generation = String(w.view);
      frame.src = "/view/" + w.hwnd + "/page.htm?g=" + w.view;
    }
  } else if (frame) {
    frame.remove();
  }
  renderChildren(w, client);
}

function renderTaskbar(s) {
  if (!s.taskbar) { taskbar.hidden = true; return; }
  taskbar.hidden = false;
  const bar = s.taskbar.bar, notify = s.taskbar.notify, clock = s.taskbar.clock;
  place(taskbar, bar);
  const notifyEl = document.getElementById("notify");
  place(notifyEl, notify, bar);
  place(document.getElementById("clock"), clock, notify);
  const buttons = document.getElementById("buttons");
  buttons.textContent = "";
  for (const w of s.windows) {
    if (!w.taskbarButton) continue;
    const b = document.createElement("div");
    b.className = "task" + (w.active ? " active" : "");
    b.dataset.hwnd = w.hwnd;
    if (w.icon) b.appendChild(iconImg(w.icon));
    const t = document.createElement("span");
    t.textContent = w.text;
    b.appendChild(t);
    buttons.appendChild(b);
  }
  const icons = document.getElementById("icons");
  const keep = new Map();
  for (const el of icons.children) keep.set(el.dataset.key, el);
  icons.textContent = "";
  for (const icon of s.tray) {
    const key = icon.hwnd + ":" + icon.id;
    let el = keep.get(key);
    if (!el) el = makeTrayIcon(icon);
    el.title = icon.tip;
    const img = el.querySelector("img");
    const src = icon.icon ? "/icon/" + icon.icon : "";
    if (img.getAttribute("src") !== src) { if (src) img.src = src; else img.removeAttribute("src"); }
    icons.appendChild(el);
  }
}

const WM_MOUSEMOVE = 0x200, WM_LBUTTONDOWN = 0x201, WM_LBUTTONUP = 0x202, WM_LBUTTONDBLCLK = 0x203,
      WM_RBUTTONDOWN = 0x204, WM_RBUTTONUP = 0x205, WM_RBUTTONDBLCLK = 0x206;

function makeTrayIcon(icon) {
  const el = document.createElement("div");
  el.className = "trayicon";
  el.dataset.key = icon.hwnd + ":" + icon.id;
  el.appendChild(iconImg(icon.icon));
  const send = (message, e) => postTray({ hwnd: icon.hwnd, id: icon.id, message, x: e.clientX, y: e.clientY });
  let lastMove = 0;
  el.addEventListener("mousemove", (e) => {
    if (e.timeStamp - lastMove < 100) return;
    lastMove = e.timeStamp;
    send(WM_MOUSEMOVE, e);
  });
  // As Windows does, the second press of a double click arrives as the double-click message.
  el.addEventListener("mousedown", (e) => {
    e.preventDefault();
    if (e.button === 0) send(e.detail === 2 ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, e);
    else if (e.button === 2) send(e.detail === 2 ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN, e);
  });
  el.addEventListener("mouseup", (e) => {
    if (e.button === 0) send(WM_LBUTTONUP, e);
    else if (e.button === 2) send(WM_RBUTTONUP, e);
  });
  el.addEventListener("contextmenu", (e) => e.preventDefault());
  return el;
}

function menuList(items, id) {
  const list = document.createElement("div");
  list.className = "menu";
  for (const item of items) {
    if (item.separator) {
      const sep = document.createElement("div");
      sep.className = "sep";
      list.appendChild(sep);
      continue;
    }
    const el = document.createElement("div");
    el.className = "item";
    el.textContent = item.text.replace(/&(.)/g, "$1").replace(/\t.*$/, "");
    el.dataset.command = item.id;
    el.classList.toggle("default", item.default);
    el.classList.toggle("checked", item.checked);
    el.classList.toggle("grayed", item.grayed);
    if (item.children) {
      el.classList.add("sub");
      el.textContent += "  \u25B8";
      el.appendChild(menuList(item.children, id));
    } else if (!item.grayed) {
      el.addEventListener("click", (e) => {
        e.stopPropagation();
        post("/api/menu/" + id, { command: item.id });
      });
    }
    list.appendChild(el);
  }
  return list;
}

function renderMenus(s) {
  const open = new Set(s.menus.map((m) => m.id));
  for (const [id, el] of menus) if (!open.has(id)) { el.remove(); menus.delete(id); }
  for (const m of s.menus) {
    if (menus.has(m.id)) continue;
    const layer = document.createElement("div");
    layer.className = "menu-catcher";
    layer.style.zIndex = "1000";
    layer.dataset.menu = m.id;
    // A click anywhere else closes the menu without a choice.
    const cancel = (e) => { e.preventDefault(); post("/api/menu/" + m.id, { command: 0 }); };
    layer.addEventListener("mousedown", (e) => { if (e.target === layer) cancel(e); });
    layer.addEventListener("contextmenu", (e) => e.preventDefault());
    const list = menuList(m.items, m.id);
    layer.appendChild(list);
    overlays.appendChild(layer);
    // Like a popup menu at a screen edge, it opens towards the side that has room.
    let x = m.x, y = m.y;
    if (x + list.offsetWidth > innerWidth) x = Math.max(0, x - list.offsetWidth);
    if (y + list.offsetHeight > innerHeight) y = Math.max(0, y - list.offsetHeight);
    list.style.left = x + "px";
    list.style.top = y + "px";
    menus.set(m.id, layer);
  }
}

const BUTTON_TEXT = { 1: "OK", 2: "Cancel", 3: "Abort", 4: "Retry", 5: "Ignore", 6: "Yes", 7: "No" };
const ICON_GLYPH = { error: "\u2716", question: "?", warning: "!", information: "i" };

function renderBoxes(s) {
  const open = new Set(s.boxes.map((b) => b.id));
  for (const [id, el] of boxes) if (!open.has(id)) { el.remove(); boxes.delete(id); }
  for (const b of s.boxes) {
    if (boxes.has(b.id)) continue;
    const modal = document.createElement("div");
    modal.className = "modal";
    modal.style.zIndex = "900";
    const box = document.createElement("div");
    box.className = "msgbox";
    box.dataset.box = b.id;
    box.setAttribute("role", "alertdialog");
    const caption = document.createElement("div");
    caption.className = "caption";
    caption.textContent = b.caption;
    const body = document.createElement("div");
    body.className = "body";
    if (b.icon) {
      const icon = document.createElement("div");
      icon.className = "icon " + b.icon;
      icon.textContent = ICON_GLYPH[b.icon];
      body.appendChild(icon);
    }
    const text = document.createElement("div");
    text.className = "text";
    text.textContent = b.text;
    body.appendChild(text);
    const buttons = document.createElement("div");
    buttons.className = "buttons";
    let focus = null;
    const answer = (button) => post("/api/msgbox/" + b.id, { button });
    for (const id of b.buttons) {
      const button = document.createElement("button");
      button.textContent = BUTTON_TEXT[id];
      button.dataset.button = id;
      button.addEventListener("click", () => answer(id));
      if (id === b.default) focus = button;
      buttons.appendChild(button);
    }
    box.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && (b.buttons.includes(2) || b.buttons.length === 1)) {
        e.preventDefault();
        answer(b.buttons.includes(2) ? 2 : b.buttons[0]);
      }
    });
    box.append(caption, body, buttons);
    modal.appendChild(box);
    overlays.appendChild(modal);
    // Centred over its owner when the owner shows, else on the screen.
    const owner = s.windows.find((w) => w.hwnd === b.owner && w.visible);
    const area = owner ? owner.rect : [0, 0, innerWidth, innerHeight];
    box.style.left = Math.max(0, ((area[0] + area[2]) - box.offsetWidth) / 2) + "px";
    box.style.top = Math.max(0, ((area[1] + area[3]) - box.offsetHeight) / 2) + "px";
    if (focus) focus.focus();
    boxes.set(b.id, modal);
  }
}

function render(s) {
  state = s;
  window.__display.state = s;
  remember(window.__display.trayCounts, s.tray.length);
  const seen = new Set();
  s.windows.forEach((w, i) => { if (w.hwnd !== undefined) { seen.add(w.hwnd); renderWindow(w, i); } });
  for (const [hwnd, el] of windows) if (!seen.has(hwnd)) { el.remove(); windows.delete(hwnd); }
  renderTaskbar(s);
  renderTooltips(s);
  renderMenus(s);
  renderBoxes(s);
}

// Tooltip controls: each active tool is a region of the screen; resting the pointer on it shows the tip
// below the pointer, laid out within the control's maximum width.
const tooltipLayer = document.createElement("div");
tooltipLayer.id = "tooltips";
let tipShown = null, tipTimer = 0;
function renderTooltips(s) {
  tooltipLayer.textContent = "";
  for (const t of s.tooltips || []) {
    const region = document.createElement("div");
    region.className = "tool";
    region.dataset.tool = t.tool + ":" + t.id;
    place(region, t.rect);
    region.addEventListener("mousemove", (e) => {
      clearTimeout(tipTimer);
      if (tipShown) return;
      tipTimer = setTimeout(() => showTip(t, e.clientX, e.clientY), 400);
    });
    region.addEventListener("mouseleave", hideTip);
    region.addEventListener("mousedown", hideTip);
    // The region is only for the pointer: a click goes on to what lies below it.
    region.addEventListener("click", (e) => {
      region.style.pointerEvents = "none";
      const below = document.elementFromPoint(e.clientX, e.clientY);
      region.style.pointerEvents = "";
      if (below) below.dispatchEvent(new MouseEvent("click", e));
    });
    tooltipLayer.appendChild(region);
  }
  if (!tooltipLayer.parentNode) overlays.appendChild(tooltipLayer);
}
function showTip(t, x, y) {
  hideTip();
  const tip = document.createElement("div");
  tip.className = "tooltip";
  tip.textContent = t.text;
  if (t.maxWidth >= 0) tip.style.maxWidth = t.maxWidth + "px";
  tip.style.left = x + "px";
  tip.style.top = (y + 20) + "px";
  overlays.appendChild(tip);
  tipShown = tip;
}
function hideTip() {
  clearTimeout(tipTimer);
  if (tipShown) { tipShown.remove(); tipShown = null; }
}

// The taskbar's own menu, on a right click beside its buttons and icons.
function taskbarMenu(e) {
  if (e.target.closest(".trayicon") || e.target.closest(".task")) return;
  e.preventDefault();
  closeTaskbarMenu();
  const layer = document.createElement("div");
  layer.className = "menu-catcher";
  layer.id = "taskbar-menu";
  layer.style.zIndex = "1000";
  const list = document.createElement("div");
  list.className = "menu";
  const item = (text, act, checked) => {
    const el = document.createElement("div");
    el.className = "item" + (checked ? " checked" : "");
    el.textContent = text;
    el.addEventListener("click", (ev) => { ev.stopPropagation(); closeTaskbarMenu(); act(); });
    list.appendChild(el);
  };
  const animating = !!(state && state.settings && state.settings.minimizeAnimation);
  item("Animate windows when minimizing", () => post("/api/settings", { minimizeAnimation: !animating }), animating);
  item("Restart the taskbar", () => post("/api/taskbar/restart", {}));
  layer.addEventListener("mousedown", (ev) => { if (ev.target === layer) { ev.preventDefault(); closeTaskbarMenu(); } });
  layer.addEventListener("contextmenu", (ev) => ev.preventDefault());
  layer.appendChild(list);
  overlays.appendChild(layer);
  list.style.left = Math.min(e.clientX, innerWidth - list.offsetWidth) + "px";
  list.style.top = Math.max(0, e.clientY - list.offsetHeight) + "px";
}
function closeTaskbarMenu() {
  const open = document.getElementById("taskbar-menu");
  if (open) open.remove();
}
taskbar.addEventListener("contextmenu", taskbarMenu);

function animate(a) {
  remember(window.__display.animations, a);
  const el = document.createElement("div");
  el.className = "animation";
  el.textContent = a.text;
  el.style.zIndex = "800";
  const at = (r) => { el.style.left = r[0] + "px"; el.style.top = r[1] + "px"; el.style.width = Math.max(0, r[2] - r[0]) + "px"; };
  at(a.from);
  overlays.appendChild(el);
  el.getBoundingClientRect();
  const ms = a.milliseconds || 250;
  el.style.transitionDuration = ms + "ms";
  requestAnimationFrame(() => at(a.to));
  setTimeout(() => el.remove(), ms + 150);
}

function routeView(v) {
  const el = windows.get(v.hwnd);
  const frame = el && el.querySelector("iframe");
  if (frame && frame.contentWindow) frame.contentWindow.postMessage(Object.assign({ kind: "view" }, v), location.origin);
}

function tick() {
  const d = new Date();
  document.getElementById("clock").textContent =
    String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
}

let resizeTimer = 0;
function reportSize() {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => post("/api/screen", { width: innerWidth, height: innerHeight }), 100);
}

const events = new EventSource("/events");
events.addEventListener("open", () => { window.__display.connected = true; });
events.addEventListener("state", (e) => render(JSON.parse(e.data)));
events.addEventListener("view", (e) => routeView(JSON.parse(e.data)));
events.addEventListener("animate", (e) => animate(JSON.parse(e.data)));
events.addEventListener("graph", (e) => graphEvent(JSON.parse(e.data)));
function ended() {
  window.__display.ended = true;
  events.close();
  document.getElementById("ended").hidden = false;
}
events.addEventListener("ended", ended);
// A stream that breaks without the last word: the program is gone when nobody answers at its address.
events.addEventListener("error", () => { fetch("/api/status").catch(ended); });
addEventListener("resize", reportSize);
document.addEventListener("contextmenu", (e) => e.preventDefault());
post("/api/screen", { width: innerWidth, height: innerHeight });
tick();
setInterval(tick, 10000);
