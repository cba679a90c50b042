// Starts a program of ours on the display and Debian's chromium looking at it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const bin = join(root, process.env.RAVELINK_BUILD || "build/release", "bin");
export const artifacts = join(root, "tests/e2e/artifacts");
mkdirSync(artifacts, { recursive: true });

// Folders made for a test file's runs go when the file's process ends: a test may still read a home, or
// start the program again in it, after that program has ended.
const made = [];
process.on("exit", () => {
  for (const dir of made) rmSync(dir, { recursive: true, force: true });
});
export function temporaryFolder(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  made.push(dir);
  return dir;
}

// Polls CHECK until it gives a true value and returns that value. The deadline only keeps a broken build from
// hanging; a loaded machine may take long.
export async function eventually(check, what, seconds = 30) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail("never happened: " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The program prints its address on the first line of its output; later lines are kept for the test.
export function start(program, args = []) {
  const home = temporaryFolder("ravelink-e2e-");
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config") };
  // Links of its own (none): a click on Stop must not hang up a tunnel of the machine.
  env.RAVELINK_SYSFS = join(home, "sys");
  env.RAVELINK_PPP_RUN_DIR = join(home, "run");
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const proc = spawn(program.startsWith("/") ? program : join(bin, program), args.map((a) => a.replace("{home}", home)), { env, stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiters = [];
  let buffer = "";
  proc.stdout.on("data", (chunk) => {
    buffer += chunk;
    let i;
    while ((i = buffer.indexOf("\n")) >= 0) {
      lines.push(buffer.slice(0, i));
      buffer = buffer.slice(i + 1);
      for (const w of waiters.splice(0)) w();
    }
  });
  const exited = new Promise((done) => proc.on("exit", (code, signal) => done({ code, signal })));
  const line = async (match, ms = 30000) => {
    const until = Date.now() + ms;
    for (;;) {
      const found = lines.find((l) => match(l));
      if (found !== undefined) return found;
      if (Date.now() > until) throw new Error("no such line; got: " + JSON.stringify(lines));
      await new Promise((r) => { waiters.push(r); setTimeout(r, 100); });
    }
  };
  return { proc, home, lines, line, exited, address: line((l) => l.startsWith("http://")) };
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.RAVELINK_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
}

export async function openDesktop(browser, address, viewport = { width: 1024, height: 700 }) {
  const page = await browser.newPage({ viewport });
  await page.goto(address);
  await page.waitForFunction(() => window.__display && window.__display.state);
  return page;
}

// The main dialog's page once the dialog has taken it over. Its clicks reach the dialog only after document
// complete, whose first refresh puts the stored interval over the page's own placeholder "er": a click
// before that is lost, as it is for a person who clicks while the page is still coming up.
export async function readyDialog(page, seconds = 60) {
  const frame = page.frameLocator(".window iframe");
  const interval = frame.locator("#IDC_EDIT2");
  await interval.waitFor({ timeout: seconds * 1000 });
  await eventually(async () => (await interval.inputValue()) !== "er", "the dialog taking its page over", seconds);
  return frame;
}

export function stop(run) {
  if (run.proc.exitCode === null && run.proc.signalCode === null) run.proc.kill("SIGTERM");
  return run.exited;
}
