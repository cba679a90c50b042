// Start in a real browser: the message when no client is registered, the client of the user's own once
// scripts/register_client.sh has registered it, the run-client option's message before the dialog
// appears, and the status texts in the status query.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { start, launch, openDesktop, readyDialog, stop, bin, artifacts, eventually } from "./harness.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const notInstalled = "Ravelink is not installed on your PC!\nPlease visit http://www.ravelink.example/ to download and install it.";

let browser;
const runs = [];
after(async () => {
  await browser?.close();
  for (const run of runs) await stop(run);
});

test("Start says where to get the client, then runs the one the user registered", async () => {
  const run = start("ravelink-patch", ["--no-browser", "--data-dir", "{home}/data"]);
  runs.push(run);
  const address = await run.address;
  browser = await launch();
  const page = await openDesktop(browser, address);
  const frame = await readyDialog(page);
  assert.equal(await frame.locator("#IDC_EDIT2").inputValue(), "5", "the first page refresh put the interval in");

  const texts = (await (await page.request.get(new URL("/api/status", address).href)).json()).program.status;
  assert.deepEqual(Object.keys(texts).sort(), ["BytesReceived", "BytesSent", "ConnectDuration", "ConnectionState",
    "ConnectionType", "EntryName", "LineSpeed"]);
  assert.ok(Object.values(texts).every((t) => t === ""), "all empty before the first tick");

  await frame.locator("#ButtonStartApp").click();
  const box = page.locator(".msgbox");
  await box.waitFor();
  assert.equal(await box.locator(".text").textContent(), notInstalled);
  assert.ok(await box.locator(".icon.error").isVisible());
  assert.deepEqual(await box.locator("button").allTextContents(), ["OK"]);
  await page.screenshot({ path: join(artifacts, "start-not-installed.png") });
  await box.locator("button").click();
  await box.waitFor({ state: "detached" });

  // A client of the user's own, registered from the command line while the program runs.
  const folder = join(run.home, "My Client");
  mkdirSync(folder);
  const marker = join(run.home, "client-ran");
  writeFileSync(join(folder, "Ravelink.exe"), `#!/bin/sh\necho "$PPID started" > '${marker}'\n`);
  chmodSync(join(folder, "Ravelink.exe"), 0o755);
  execFileSync(join(root, "scripts/register_client.sh"),
    ["--data-dir", join(run.home, "data"), "--reg", join(bin, "ravelink-reg"), folder]);
  await frame.locator("#ButtonStartApp").click();
  // The shell makes the file before it writes the line: wait for the line, not the file.
  await eventually(() => existsSync(marker) && /started/.test(readFileSync(marker, "utf8")), "the client ran");
  assert.equal(await page.locator(".msgbox").count(), 0);
});

test("with the run-client option on, its message comes before the dialog appears", async () => {
  const run = start("ravelink-patch", ["--no-browser", "--data-dir", "{home}/data"]);
  runs.push(run);
  await run.address; // the store is made; the option goes in before the dialog reads it
  await stop(run);
  execFileSync(join(bin, "ravelink-reg"), ["--data-dir", join(run.home, "data"), "add",
    "HKLM\\SOFTWARE\\Ravelink Acceleration Patch", "/v", "RunOtherApp", "/t", "REG_DWORD", "/d", "1", "/f"]);
  const again = start("ravelink-patch", ["--no-browser", "--data-dir", join(run.home, "data")]);
  runs.push(again);
  const page = await openDesktop(browser, await again.address);
  const box = page.locator(".msgbox");
  await box.waitFor();
  assert.equal(await box.locator(".text").textContent(), notInstalled);
  const dialog = page.locator(".window", { has: page.locator("iframe") });
  assert.equal(await dialog.isVisible(), false, "the dialog is not on screen yet");
  await page.screenshot({ path: join(artifacts, "run-client-at-start.png") });
  await box.locator("button").click();
  await dialog.waitFor({ state: "visible" });
});

test("SIGTERM ends the program while its message box waits for an answer", async () => {
  const run = start("ravelink-patch", ["--no-browser", "--data-dir", "{home}/data"]);
  runs.push(run);
  const page = await openDesktop(browser, await run.address);
  const frame = await readyDialog(page);
  await frame.locator("#ButtonStartApp").click();
  await page.locator(".msgbox").waitFor();
  run.proc.kill("SIGTERM");
  // A deadline for a hang, not a measure of speed.
  const hung = new Promise((done) => setTimeout(() => done("still running"), 30000).unref());
  const ended = await Promise.race([run.exited, hung]);
  assert.deepEqual(ended, { code: 0, signal: null });
});

test("SIGTERM ends the program while its tray menu is open", async () => {
  const run = start("ravelink-patch", ["--no-browser", "--data-dir", "{home}/data"]);
  runs.push(run);
  const page = await openDesktop(browser, await run.address);
  await readyDialog(page);
  await page.locator(".trayicon").click({ button: "right" });
  await page.locator(".menu .item").first().waitFor();
  run.proc.kill("SIGTERM");
  // A deadline for a hang, not a measure of speed.
  const hung = new Promise((done) => setTimeout(() => done("still running"), 30000).unref());
  const ended = await Promise.race([run.exited, hung]);
  assert.deepEqual(ended, { code: 0, signal: null });
});
