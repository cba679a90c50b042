// Driven by bench/monitor_window.sh: PROGRAM CAPTURE_10K CAPTURE_100K PACKETS RUNS.
import { spawnSync } from "node:child_process";
import { start, launch, openDesktop, stop } from "../tests/e2e/harness.mjs";

const [program, small, big, packets, runs] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The command line: the whole run of ravelink-monitor --print-table, start to end.
function commandLine(file) {
  const t0 = process.hrtime.bigint();
  const done = spawnSync(program, ["--adapter", "file:" + file, "--print-table"], { stdio: ["ignore", "ignore", "inherit"] });
  if (done.status !== 0) throw new Error("ravelink-monitor --print-table failed");
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

// The window: from Start pressed in the page to the program saying the replay has been read and handled.
async function windowed(browser, file, onRunning) {
  const run = start(program, ["--no-browser"]);
  try {
    const address = await run.address;
    const page = await openDesktop(browser, address, { width: 1280, height: 800 });
    const status = async () => (await (await page.request.get(new URL("/api/status", address).href)).json()).program;
    const ctl = (id) => page.locator(`.ctl[data-id="${id}"]`);
    const options = await ctl(101).locator("option").allTextContents();
    await ctl(101).selectOption({ index: options.indexOf("Capture file:") });
    await ctl(102).fill(file);
    const t0 = process.hrtime.bigint();
    await ctl(103).click();
    let measured = null;
    if (onRunning) measured = await onRunning(page, status);
    while (!(await status()).replayEnded) await sleep(10);
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    await page.close();
    return { seconds, measured };
  } finally {
    await stop(run);
  }
}

// Frame times of the page while the capture runs: every animation frame's distance to the one before, with the
// table scrolled to another place every 300 ms, for a number of seconds.
async function rowsShown(page, rows) {
  await page.waitForFunction((rows) => {
    const w = window.__display.state.windows.find((w) => w.children && w.children.length);
    const lv = w && w.children.find((c) => c.kind === "listview");
    return lv && lv.listview.count >= rows;
  }, rows, { timeout: 600000, polling: 50 });
}

async function frameTimes(page, seconds) {
  return page.evaluate(async (seconds) => {
    const body = document.querySelector(".ctl.listview .lv-body");
    const gaps = [];
    let last = performance.now();
    const t0 = last;
    await new Promise((done) => {
      let scrolled = t0;
      const frame = (now) => {
        gaps.push(now - last);
        last = now;
        if (now - scrolled > 300) { body.scrollTop = Math.random() * body.scrollHeight; scrolled = now; }
        if (now - t0 < seconds * 1000) requestAnimationFrame(frame); else done();
      };
      requestAnimationFrame(frame);
    });
    gaps.sort((a, b) => a - b);
    const lv = Object.values(window.__display.lists)[0];
    return { frames: gaps.length, mean: gaps.reduce((a, b) => a + b, 0) / gaps.length,
             p95: gaps[Math.floor(gaps.length * 0.95)], max: gaps[gaps.length - 1], fetches: lv.fetches,
             lastFetchMs: lv.lastFetchMs };
  }, seconds);
}

const browser = await launch();
try {
  let cli = Infinity, win = Infinity;
  for (let i = 0; i < Number(runs); i++) {
    cli = Math.min(cli, commandLine(small));
    win = Math.min(win, (await windowed(browser, small)).seconds);
  }
  const perPacket = (s) => (s * 1e9 / Number(packets)).toFixed(0);
  console.log(`${packets} packets, 10 000 flows, best of ${runs}:`);
  console.log(`  ravelink-monitor --print-table        ${cli.toFixed(2)} s  ${perPacket(cli)} ns/packet`);
  console.log(`  the window open in a browser, Start   ${win.toFixed(2)} s  ${perPacket(win)} ns/packet`);
  const ratio = win / cli;
  console.log(`  window / command line: ${ratio.toFixed(2)}   (goal <= 1.5)  ${ratio <= 1.5 ? "met" : "NOT met"}`);

  const seconds = 2;
  const big_ = await windowed(browser, big, async (page, status) => {
    await rowsShown(page, Math.min(Number(packets), 100000)); // fewer packets than flows make fewer rows
    const packetsBefore = (await status()).packets;
    const f = await frameTimes(page, seconds);
    f.packetsBefore = packetsBefore;
    f.packetsAfter = (await status()).packets;
    return f;
  });
  const f = big_.measured;
  console.log(`\npage frames while ${packets} packets over 100 000 flows are replayed, 100 000 rows, scrolling:`);
  console.log(`  ${f.frames} frames in ${seconds} s: mean ${f.mean.toFixed(1)} ms, 95th percentile ${f.p95.toFixed(1)} ms, ` +
              `longest ${f.max.toFixed(1)} ms; ${f.fetches} row requests, the last took ${f.lastFetchMs.toFixed(1)} ms`);
  console.log(`  95th percentile frame time: ${f.p95.toFixed(1)} ms   (goal < 50 ms)  ${f.p95 < 50 ? "met" : "NOT met"}`);
  console.log(`  (packets taken while it was measured: from ${f.packetsBefore} to ${f.packetsAfter} of ${packets}; ` +
              `the whole replay took ${big_.seconds.toFixed(2)} s with the window open)`);
} finally {
  await browser.close();
}
