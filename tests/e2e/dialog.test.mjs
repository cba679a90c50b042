// The main dialog in a real browser: its page's looks, every button and box reaching its handler, the tray
// icon's menu, Enter and Escape, and Close ending the program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { start, launch, openDesktop, readyDialog, stop, artifacts, eventually } from "./harness.mjs";

let browser, run, page, frame, address;

const hive = (name) => {
  const file = join(run.home, "data", name);
  return existsSync(file) ? readFileSync(file, "latin1") : "";
};
const status = async () => (await page.request.get(new URL("/api/status", address).href)).json();
const look = (name) => frame.locator(`img[name=${name}]`).getAttribute("src");
const dialogWindow = () => page.locator(".window", { has: page.locator("iframe") });
const win = dialogWindow;

before(async () => {
  run = start("ravelink-patch", ["--no-browser", "--data-dir", "{home}/data"]);
  address = await run.address;
  browser = await launch();
  page = await openDesktop(browser, address);
  frame = await readyDialog(page);
  assert.equal(await frame.locator("#IDC_EDIT2").inputValue(), "5", "the first page refresh put the interval in");
});

after(async () => {
  await browser?.close();
  if (run) await stop(run);
});

test("the desktop shows the dialog with its caption, pictures and tray icon", async () => {
  const win = dialogWindow();
  assert.equal((await win.locator(".caption .title").textContent()), "Ravelink Acceleration Patch ");
  const box = await win.locator(".client").boundingBox();
  assert.deepEqual([box.width, box.height], [300, 250]);
  const loaded = await frame.locator("img").evaluateAll((imgs) => imgs.every((i) => i.complete && i.naturalWidth > 0));
  assert.ok(loaded, "every picture loads from beside the executable");
  assert.equal(await page.locator(".trayicon").getAttribute("title"), "Ravelink Acceleration Patch");
  await page.screenshot({ path: join(artifacts, "desktop.png") });
});

test("the inputs sit beside their labels in the artwork, the link inside the window, the dialog mid-screen", async () => {
  const art = JSON.parse(readFileSync(new URL("../../res/img/labels.json", import.meta.url), "utf8"));
  const boxes = await frame.locator("body").evaluate((body, ids) => Object.fromEntries(ids.map((id) => {
    const r = body.ownerDocument.getElementById(id).getBoundingClientRect();
    return [id, [r.left, r.top, r.right, r.bottom]];
  })), Object.keys(art.labels));
  for (const [id, label] of Object.entries(art.labels)) {
    const box = boxes[id];
    assert.ok(box[2] <= label[0] - 2, `${id} ends before its label begins: ${box} against ${label}`);
    const middle = (box[1] + box[3]) / 2;
    assert.ok(middle >= label[1] && middle <= label[3], `${id} is level with its label: ${box} against ${label}`);
  }
  const link = await frame.locator("a").evaluate((a) => {
    const r = a.getBoundingClientRect();
    return [r.left, r.right, a.ownerDocument.documentElement.scrollWidth];
  });
  assert.ok(link[0] >= 175 && link[1] <= art.width - 2, `the link fits in the window: ${link}`);
  assert.equal(link[2], art.width, "nothing runs past the right edge");
  // Centred at start-up on the desktop window, the screen the program started with (1280 x 800 until a
  // browser tells its size), not on the work area above the taskbar.
  const s = await page.evaluate(() => window.__display.state);
  const r = s.windows.find((w) => w.view !== null).rect;
  assert.ok(Math.abs(r[0] + r[2] - 1280) <= 1 && Math.abs(r[1] + r[3] - 800) <= 1, `centred on the desktop: ${r}`);
  await win().screenshot({ path: join(artifacts, "dialog.png") });
});

test("the page's own looks: pressed Speed up, swapping with Stop, hover, selection, context menu, dragging", async () => {
  assert.match(await look("speedup"), /speedup_down\.gif$/);
  await frame.locator("#ButtonSpeedUp").hover();
  assert.match(await look("speedup"), /speedup_down\.gif$/, "pointing at the pressed Speed up changes nothing");
  await frame.locator("#ButtonStartApp").hover();
  assert.match(await look("start"), /start_over\.gif$/);
  await frame.locator("#IDC_EDIT2").hover();
  assert.match(await look("start"), /start_normal\.gif$/);

  await frame.locator("#ButtonStopTransfer").click();
  assert.match(await look("stop"), /stop_down\.gif$/);
  assert.match(await look("speedup"), /speedup_normal\.gif$/);
  await eventually(async () => (await status()).program.runFlag === 0, "Stop clears the run flag");
  await frame.locator("#ButtonSpeedUp").click();
  assert.match(await look("speedup"), /speedup_down\.gif$/);
  assert.match(await look("stop"), /stop_normal\.gif$/);
  await eventually(async () => (await status()).program.runFlag === 1, "Speed up sets the run flag");

  const prevented = (selector, type) => frame.locator(selector).evaluate((el, type) => {
    const e = new Event(type, { bubbles: true, cancelable: true });
    el.dispatchEvent(e);
    return e.defaultPrevented;
  }, type);
  assert.equal(await prevented("#IDC_EDIT2", "selectstart"), false, "text selects in the interval box");
  assert.equal(await prevented("#table1", "selectstart"), true, "and nowhere else");
  assert.equal(await prevented("#IDC_EDIT2", "contextmenu"), false);
  assert.equal(await prevented("#ButtonClose", "contextmenu"), true);
  assert.equal(await prevented("#ButtonClose", "dragstart"), true, "no dragging");
});

test("each box reaches its handler and is stored", async () => {
  await frame.locator("#ID_DNLDOPTIONS_AUTORESUME").click();
  await eventually(() => /"AutoresumeDnld"=dword:00000001/.test(hive("HKLM.reg")), "auto-resume stored");
  await frame.locator("#ID_AUTORUN_APP").click();
  await eventually(() => /"RunOtherApp"=dword:00000001/.test(hive("HKLM.reg")), "run-client stored");
  await frame.locator("#ID_RUNATSTART").click();
  await eventually(() => /Ravelink Acceleration Patch/.test(hive("HKCU.reg")), "run-at-login stored");
  await frame.locator("#IDC_EDIT2").fill("7");
  await frame.locator("#IDC_EDIT2").blur();
  await eventually(() => /"Interval"="7"/.test(hive("HKLM.reg")), "interval stored");
  await frame.locator("#ButtonStartApp").click();
  // No client is registered here: Start says so, and its handler ends once the box is answered.
  const box = page.locator(".msgbox");
  await box.waitFor();
  assert.match(await box.locator(".text").textContent(), /^Ravelink is not installed on your PC!/);
  await box.locator("button").click();
  await eventually(async () => (await status()).events.ButtonStartApp === 1, "Start reaches the dialog");
});

test("Enter and Escape do not close the dialog", async () => {
  // A key is in the dialog's queue once its request is answered. The tray icon's callback, posted after all
  // four, is handled after them: once its menu shows, the keys have been handled too.
  let answered = 0;
  const count = (request) => { if (request.url().endsWith("/key")) answered++; };
  page.on("requestfinished", count);
  await frame.locator("#IDC_EDIT2").press("Enter");
  await frame.locator("#IDC_EDIT2").press("Escape");
  await frame.locator("#table1").press("Enter");
  await frame.locator("#table1").press("Escape");
  await eventually(() => answered === 4, "the four keys reach the program");
  page.off("requestfinished", count);
  await page.locator(".trayicon").click({ button: "right" });
  await page.locator(".menu").waitFor();
  await page.mouse.click(20, 20);
  await page.locator(".menu").waitFor({ state: "detached" });
  assert.equal(run.proc.exitCode, null);
  assert.ok(await dialogWindow().isVisible());
});

test("Minimize to tray hides the window; the tray menu's Open brings it back", async () => {
  await frame.locator("#ButtonMinimizeToTray").click();
  await dialogWindow().waitFor({ state: "hidden" });
  assert.equal(await page.locator(".task").count(), 0, "and its taskbar button goes too");
  await page.locator(".trayicon").click({ button: "right" });
  const open = page.locator(".menu .item", { hasText: "Open" });
  await open.waitFor();
  assert.equal(await open.evaluate((el) => getComputedStyle(el).fontWeight), "700", "Open is the default item");
  await page.screenshot({ path: join(artifacts, "tray-menu.png") });
  await open.click();
  await dialogWindow().waitFor({ state: "visible" });
  assert.equal(await page.locator(".menu").count(), 0);
});

test("a click beside the tray menu closes it without a command", async () => {
  await page.locator(".trayicon").click({ button: "right" });
  await page.locator(".menu").waitFor();
  await page.mouse.click(20, 20);
  await page.locator(".menu").waitFor({ state: "detached" });
  assert.equal(run.proc.exitCode, null);
});

test("Close ends the program", async () => {
  await frame.locator("#ButtonClose").click();
  const { code } = await run.exited;
  assert.equal(code, 0);
  await page.locator("#ended").waitFor();
});
