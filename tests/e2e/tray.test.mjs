// The notification area in a real browser: the icon and its tip, minimizing into it and back with the
// caption animation, the icon's menu and its three commands, a restart of the taskbar, and Exit.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { start, launch, openDesktop, readyDialog, stop, artifacts } from "./harness.mjs";

let browser, run, page, frame;

const dialogWindow = () => page.locator(".window", { has: page.locator("iframe") });
const display = (what) => page.evaluate((w) => window.__display[w], what);
const inside = (r, area) => r[0] >= area[0] && r[1] >= area[1] && r[2] <= area[2] && r[3] <= area[3];

before(async () => {
  run = start("ravelink-patch", ["--no-browser", "--data-dir", "{home}/data"]);
  browser = await launch();
  page = await openDesktop(browser, await run.address);
  frame = await readyDialog(page);
  await page.locator(".trayicon").waitFor();
});

after(async () => {
  await browser?.close();
  if (run) await stop(run);
});

test("the icon sits in the notification area with its tip", async () => {
  assert.equal(await page.locator(".trayicon").count(), 1);
  assert.equal(await page.locator(".trayicon").getAttribute("title"), "Ravelink Acceleration Patch");
  const icon = await page.locator(".trayicon").boundingBox();
  const notify = await page.locator("#notify").boundingBox();
  assert.ok(icon.x >= notify.x && icon.x + icon.width <= notify.x + notify.width, "inside the notification area");
});

test("Minimize animates the dialog into the tray, then it leaves screen and taskbar", async () => {
  const before = (await display("animations")).length;
  const rect = (await display("state")).windows.find((w) => w.view !== null).rect;
  await frame.locator("#ButtonMinimizeToTray").click();
  await page.locator(".animation").waitFor({ state: "attached" });
  // The caption is on its way: the window is still there until it arrives.
  assert.ok(await dialogWindow().isVisible(), "the window stays while the caption moves");
  await page.screenshot({ path: join(artifacts, "tray-minimizing.png") });
  await dialogWindow().waitFor({ state: "hidden" });
  assert.equal(await page.locator(".task").count(), 0, "no taskbar button while parked");
  const a = (await display("animations")).slice(before);
  assert.equal(a.length, 1);
  assert.deepEqual(a[0].from, rect);
  assert.ok(inside(a[0].to, (await display("state")).taskbar.notify), "towards the notification area");
  await page.screenshot({ path: join(artifacts, "tray-minimized.png") });
});

test("a double click on the icon brings the dialog back out of the tray", async () => {
  const before = (await display("animations")).length;
  await page.locator(".trayicon").dblclick();
  await dialogWindow().waitFor({ state: "visible" });
  assert.equal(await page.locator(".task").count(), 1, "its taskbar button is back");
  const a = (await display("animations")).slice(before);
  assert.equal(a.length, 1);
  assert.deepEqual(a[0].to, (await display("state")).windows.find((w) => w.view !== null).rect);
  assert.equal(await page.locator(".menu").count(), 0, "a double click opens no menu");
});

test("a right click opens the menu with Open in bold; Open restores, Run Ravelink runs", async () => {
  await frame.locator("#ButtonMinimizeToTray").click();
  await dialogWindow().waitFor({ state: "hidden" });
  await page.locator(".trayicon").click({ button: "right" });
  const items = page.locator(".menu .item");
  await items.first().waitFor();
  assert.deepEqual(await items.allTextContents(), ["Open", "Exit", "Run Ravelink"]);
  assert.equal(await page.locator(".menu .sep").count(), 1);
  const weights = await items.evaluateAll((els) => els.map((el) => getComputedStyle(el).fontWeight));
  assert.deepEqual(weights, ["700", "400", "400"], "Open is the default item");
  const icon = await page.locator(".trayicon").boundingBox();
  const menu = await page.locator(".menu").boundingBox();
  assert.ok(Math.abs(menu.x - (icon.x + icon.width / 2)) < 200, "at the cursor");
  await page.screenshot({ path: join(artifacts, "tray-menu-open.png") });
  await items.filter({ hasText: "Open" }).click();
  await dialogWindow().waitFor({ state: "visible" });

  // Run Ravelink goes to the client launcher; no client is registered in this data folder, and the launcher
  // says so in a box that is answered.
  await page.locator(".trayicon").click({ button: "right" });
  await items.filter({ hasText: "Run Ravelink" }).click();
  await page.locator(".menu").waitFor({ state: "detached" });
  const box = page.locator(".msgbox");
  await box.waitFor();
  assert.match(await box.locator(".text").textContent(), /^Ravelink is not installed on your PC!/);
  await box.locator("button").click();
  await box.waitFor({ state: "detached" });
  assert.equal(run.proc.exitCode, null, "the program goes on");
});

test("after a restart of the taskbar the icon is there again", async () => {
  const starts = await page.evaluate(() => window.__display.state.taskbar.starts);
  await page.locator("#taskbar").click({ button: "right", position: { x: 400, y: 15 } });
  await page.locator("#taskbar-menu .item", { hasText: "Restart the taskbar" }).click();
  // The moment without the icon may be coalesced into one state with its return; the count of starts says
  // the taskbar did restart.
  await page.waitForFunction((n) => {
    const s = window.__display.state;
    return s.taskbar && s.taskbar.starts > n && s.tray.length === 1;
  }, starts);
  assert.equal(await page.locator(".trayicon").getAttribute("title"), "Ravelink Acceleration Patch");
  await page.screenshot({ path: join(artifacts, "tray-after-restart.png") });
});

test("with the animation switched off, Minimize parks the window without one", async () => {
  await page.locator("#taskbar").click({ button: "right", position: { x: 400, y: 15 } });
  await page.locator("#taskbar-menu .item", { hasText: "Animate windows" }).click();
  await page.waitForFunction(() => window.__display.state.settings.minimizeAnimation === false);
  const before = (await display("animations")).length;
  await frame.locator("#ButtonMinimizeToTray").click();
  await dialogWindow().waitFor({ state: "hidden" });
  await page.locator(".trayicon").dblclick();
  await dialogWindow().waitFor({ state: "visible" });
  assert.equal((await display("animations")).length, before);
  await page.locator("#taskbar").click({ button: "right", position: { x: 400, y: 15 } });
  await page.locator("#taskbar-menu .item", { hasText: "Animate windows" }).click();
  await page.waitForFunction(() => window.__display.state.settings.minimizeAnimation === true);
});

test("Exit removes the icon, then the program ends", async () => {
  await page.locator(".trayicon").click({ button: "right" });
  await page.locator(".menu .item", { hasText: "Exit" }).click();
  const { code } = await run.exited;
  assert.equal(code, 0);
  await page.locator("#ended").waitFor();
  const last = await display("state");
  assert.equal(last.tray.length, 0, "the shell's list had no icon left before the end");
});
