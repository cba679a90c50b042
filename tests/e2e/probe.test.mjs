// Message boxes, popup menus and the caption animation, asked for by a small program of ours.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { start, launch, openDesktop, stop, artifacts } from "./harness.mjs";

let browser, run, page;

before(async () => {
  run = start("display_probe");
  browser = await launch();
  page = await openDesktop(browser, await run.address);
  await page.locator(".window .title", { hasText: "Display probe" }).waitFor();
});

after(async () => {
  await browser?.close();
  if (run) await stop(run);
});

test("a message box shows its text, caption, icon and buttons and blocks until answered", async () => {
  run.proc.stdin.write("box\n");
  const box = page.locator(".msgbox");
  await box.waitFor();
  assert.equal(await box.locator(".caption").textContent(), "Ravelink Acceleration Patch");
  assert.equal(await box.locator(".text").textContent(), "Ravelink is not installed.\nInstall it first.");
  assert.ok(await box.locator(".icon.question").isVisible());
  assert.deepEqual(await box.locator("button").allTextContents(), ["Yes", "No"]);
  await page.screenshot({ path: join(artifacts, "message-box.png") });
  assert.equal(run.lines.filter((l) => l.startsWith("box")).length, 0, "the caller still waits");
  await box.locator("button", { hasText: "No" }).click();
  assert.equal(await run.line((l) => l.startsWith("box ")), "box 7");
  await box.waitFor({ state: "detached" });
});

test("a popup menu opens at the cursor and its choice becomes a command", async () => {
  run.proc.stdin.write("menu\n");
  const menu = page.locator(".menu");
  await menu.waitFor();
  const at = await menu.boundingBox();
  assert.deepEqual([at.x, at.y], [200, 150]);
  assert.equal(await menu.locator(".item.default").textContent(), "First");
  await menu.locator(".item", { hasText: "Second" }).click();
  assert.equal(await run.line((l) => l.startsWith("command")), "command 102");
  // Gone first: else the wait below may find the closing menu and click before the new one is open.
  await menu.waitFor({ state: "detached" });

  run.proc.stdin.write("menu\n");
  await menu.waitFor();
  await page.mouse.click(600, 500);
  assert.equal(await run.line((l) => l === "menu cancelled"), "menu cancelled");
});

test("the caption animation runs between the two rectangles", async () => {
  const seen = page.waitForSelector(".animation", { state: "attached" });
  run.proc.stdin.write("animate\n");
  await seen;
  await run.line((l) => l === "animated");
});
