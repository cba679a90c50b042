// The packet monitor's window in a real browser: the real program replays captures this test writes; the
// table, the counter, Start and Stop, the filters, the log settings and the engine's message boxes are
// used as a person would. A table of 100 000 rows is scrolled and sorted and the times are printed.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import dgram from "node:dgram";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { join } from "node:path";
import { start, launch, openDesktop, stop, bin, artifacts, temporaryFolder, eventually } from "./harness.mjs";
import { writePcap } from "./pcap.mjs";

const ID = { adapter: 101, file: 102, start: 103, stop: 104, tcp: 110, udp: 111, icmp: 112, names: 113, idle: 116,
             ipv6: 117, programs: 118, dnsNames: 119, log: 120, logType: 121, logPath: 122, logLimit: 123, programFilter: 124,
             export: 125, captureFilter: 126, applyFilter: 127, list: 130, counter: 131, rate: 132, status: 133,
             rates: 135, pairs: 136, byProgram: 137, viewList: 138, graph: 139 };
let browser, run, page, dir, program, capture, expected;

const ctl = (id) => page.locator(`.ctl[data-id="${id}"]`);
const text = (id) => page.evaluate((id) => {
  const w = window.__display.state.windows.find((w) => w.children && w.children.length);
  const c = w && w.children.find((c) => c.id === id);
  return c ? c.text : null;
}, id);
const listInfo = () => page.evaluate((id) => {
  const w = window.__display.state.windows.find((w) => w.children && w.children.length);
  const c = w && w.children.find((c) => c.id === id);
  return c && c.listview;
}, ID.list);
const shownRows = () => page.locator(".ctl.listview .lv-row").evaluateAll((rows) =>
  rows.map((r) => Array.from(r.querySelectorAll(".lv-cell"), (c) => c.textContent)));
const firstSix = (rows) => rows.map((r) => r.slice(0, 6).join("\t")).sort();
const listHwnd = async () => Number(await ctl(ID.list).getAttribute("data-hwnd"));

// Chooses the capture file entry, names the file and presses Start.
async function startReplay(file) {
  const options = await ctl(ID.adapter).locator("option").allTextContents();
  await ctl(ID.adapter).selectOption({ index: options.indexOf("Capture file:") });
  await ctl(ID.file).fill(file);
  await ctl(ID.start).click();
}
async function stopCapture() {
  await ctl(ID.stop).click();
  await eventually(async () => (await listInfo()).count === 0 && (await text(ID.status)) === "Stopped.", "stopped");
}
async function replayEnded() {
  await eventually(async () => (await text(ID.status) || "").includes("read to its end"), "the replay's end");
}
async function answerBox(caption) {
  const box = page.locator(".msgbox", { has: page.locator(".caption", { hasText: caption }) });
  await box.waitFor();
  const said = await box.locator(".text").textContent();
  await box.locator("button").first().click();
  await box.waitFor({ state: "detached" });
  return said;
}

before(async () => {
  dir = temporaryFolder("ravelink-monitor-e2e-");
  // A copy of the program, so that the settings file beside it is this test's own.
  program = join(dir, "ravelink-monitor");
  copyFileSync(join(bin, "ravelink-monitor"), program);
  writeFileSync(join(dir, "ravelink-monitor.ini"), "[MAIN PROGRAM]\r\nidleseconds=3600\r\n");
  capture = join(dir, "flows.pcap");
  const p = (proto, src, sport, dst, dport, length) => ({ proto, src, sport, dst, dport, length });
  writePcap(capture, [
    p("udp", "10.0.0.1", 1000, "10.0.0.2", 53, 100),
    p("tcp", "10.0.0.3", 2000, "10.0.0.4", 80, 140),
    p("udp", "10.0.0.1", 1000, "10.0.0.2", 53, 100),
    p("udp", "10.0.0.2", 53, "10.0.0.1", 1000, 200),
    p("icmp", "10.0.0.5", 0, "10.0.0.6", 0, 84),
    p("tcp", "10.0.0.4", 80, "10.0.0.3", 2000, 40),
    p("tcp", "10.0.0.3", 2000, "10.0.0.4", 80, 140),
    p("udp", "10.0.0.1", 1000, "10.0.0.2", 53, 100),
  ]);
  // What the command line makes of the same capture is what the window must show.
  const printed = execFileSync(program, ["--adapter", "file:" + capture, "--print-table"], { encoding: "latin1" })
    .trimEnd().split("\n");
  expected = { rows: printed.slice(1, -1).map((l) => l.split("\t")), counter: printed.at(-1) };
  assert.equal(expected.rows.length, 4);

  run = start(program, ["--no-browser", "--data-dir", "{home}/data"]);
  browser = await launch();
  page = await openDesktop(browser, await run.address, { width: 1280, height: 800 });
  await ctl(ID.start).waitFor();
});

// A test that fails while its capture runs leaves it stopped, so that the next one starts as the others do.
afterEach(async () => {
  if (page && !(await ctl(ID.stop).isDisabled())) await stopCapture();
});

after(async () => {
  await browser?.close();
  if (run) await stop(run);
});

test("a replay fills the table with the command line's rows and counter; Stop empties it", async () => {
  assert.equal(await ctl(ID.stop).isDisabled(), true, "Stop is offered only while a capture runs");
  const headings = await page.locator(".ctl.listview .lv-col").allTextContents();
  assert.deepEqual(headings, ["Source", "Src port", "Destination", "Dst port", "Protocol", "Bytes", "Since refresh",
                              "Bytes/s"]);
  await startReplay(capture);
  await replayEnded();
  await eventually(async () => (await shownRows()).length === 4, "four rows");
  assert.deepEqual(firstSix(await shownRows()), firstSix(expected.rows));
  assert.equal(await text(ID.counter), expected.counter);
  assert.equal(await ctl(ID.counter).textContent(), expected.counter);
  await eventually(async () => (await text(ID.rate) || "").startsWith("Rate: "), "the overall rate");
  assert.equal(await ctl(ID.start).isDisabled(), true);
  await page.screenshot({ path: join(artifacts, "monitor.png") });

  await stopCapture();
  await eventually(async () => (await shownRows()).length === 0, "no rows drawn");
});

test("a filter switched on removes its protocol's rows", async () => {
  await startReplay(capture);
  await replayEnded();
  await eventually(async () => (await shownRows()).length === 4, "four rows");
  await ctl(ID.udp).locator("input").click();
  await eventually(async () => (await shownRows()).length === 2, "the UDP rows gone");
  const left = await shownRows();
  assert.ok(left.every((r) => r[4] !== "UDP"), JSON.stringify(left));
  assert.equal(await ctl(ID.udp).locator("input").isChecked(), true);
  await stopCapture();
  // Switched off again, UDP is counted again at the next start.
  await ctl(ID.udp).locator("input").click();
  await eventually(async () => !(await ctl(ID.udp).locator("input").isChecked()), "filter off");
});

test("the Capture filter box: a wrong expression is libpcap's word, a good one keeps its rows and is kept",
     async () => {
  await ctl(ID.captureFilter).fill("port and");
  await ctl(ID.applyFilter).click();
  const said = await answerBox("Ravelink Packet Monitor");
  assert.match(said, /^The capture filter "port and" was refused: .*syntax error/);

  await ctl(ID.captureFilter).fill("udp port 53");
  await startReplay(capture);
  await replayEnded();
  await eventually(async () => (await shownRows()).length === 2, "the two DNS rows");
  assert.ok((await shownRows()).every((r) => r[4] === "UDP"), JSON.stringify(await shownRows()));
  assert.match(await text(ID.counter), /^All packets: 4 /);
  assert.match(readFileSync(join(dir, "ravelink-monitor.ini"), "latin1"), /^filter=udp port 53\r?$/m);
  await stopCapture();

  // Applied while a replay's table is on show: the rows stay, the next packets are filtered.
  await ctl(ID.captureFilter).fill("");
  await ctl(ID.applyFilter).click();
  await startReplay(capture);
  await replayEnded();
  await eventually(async () => (await shownRows()).length === 4, "every row again");
  await ctl(ID.captureFilter).fill("icmp");
  await ctl(ID.applyFilter).click();
  await eventually(async () => /^filter=icmp\r?$/m.test(readFileSync(join(dir, "ravelink-monitor.ini"), "latin1")),
                   "the filter kept");
  assert.equal((await shownRows()).length, 4, "the table is kept");
  await stopCapture();
  await ctl(ID.captureFilter).fill("");
  await ctl(ID.applyFilter).click();
});

test("a heading sorts the view only; selected rows copy as tab-separated lines", async () => {
  await startReplay(capture);
  await replayEnded();
  await eventually(async () => (await shownRows()).length === 4, "four rows");
  const hwnd = await listHwnd();
  const listOrder = async () => (await (await page.request.get(
    new URL(`/api/listview/${hwnd}/rows?first=0&count=10`, page.url()).href)).json()).rows.map((r) => r.cells[5]);
  const before = await listOrder();
  await page.locator(".ctl.listview .lv-col", { hasText: "Bytes" }).first().click(); // Bytes, ascending
  const byBytes = expected.rows.map((r) => r[5]).sort((a, b) => Number(a) - Number(b));
  await eventually(async () => JSON.stringify((await shownRows()).map((r) => r[5])) === JSON.stringify(byBytes),
                   "rows by bytes, ascending");
  await page.locator(".ctl.listview .lv-col", { hasText: "Bytes" }).first().click();
  await eventually(async () => JSON.stringify((await shownRows()).map((r) => r[5])) ===
                   JSON.stringify([...byBytes].reverse()), "rows by bytes, descending");
  assert.deepEqual(await listOrder(), before, "the engine's list keeps its order");

  const rows = page.locator(".ctl.listview .lv-row");
  await rows.nth(0).click();
  await rows.nth(2).click({ modifiers: ["Shift"] });
  await eventually(async () => (await page.locator(".ctl.listview .lv-row.selected").count()) === 3, "three selected");
  await page.keyboard.press("Control+c");
  const copied = await eventually(() => page.evaluate(() => window.__display.lastCopy), "a copy");
  // Columns 6 and 7 change with each once-a-second refresh, also between the copy and the look at the rows.
  const lines = copied.split("\n");
  assert.equal(lines.pop(), "", "every copied row ends with a line feed");
  assert.ok(lines.every((l) => l.split("\t").length === 8), JSON.stringify(lines));
  const shown = (await shownRows()).slice(0, 3);
  assert.deepEqual(lines.map((l) => l.split("\t").slice(0, 6).join("\t")),
                   shown.map((r) => r.slice(0, 6).join("\t")));
  await stopCapture();
});

test("the log settings decide the log of the next start, and are kept in the settings file", async () => {
  const log = join(dir, "packets.log");
  await ctl(ID.log).locator("input").click();
  await ctl(ID.logPath).fill(log);
  await ctl(ID.logType).selectOption({ label: "Header lines only" });
  await startReplay(capture);
  await replayEnded();
  await stopCapture();
  const first = readFileSync(log, "latin1");
  assert.match(first, /Proto: UDP len: 100 10\.0\.0\.1:1000 -> 10\.0\.0\.2:53 \r\n/);
  assert.doesNotMatch(first, /^00000000 /m, "header lines only");

  await ctl(ID.logType).selectOption({ label: "Hex dump, whole packet" });
  await startReplay(capture);
  await replayEnded();
  await stopCapture();
  const second = readFileSync(log, "latin1").slice(first.length);
  assert.match(second, /^00000000 45 00 00 64 /m, "a hex dump follows the header lines now");
  const ini = readFileSync(join(dir, "ravelink-monitor.ini"), "latin1");
  assert.match(ini, /\[PACKET LOG\][^[]*logtype=2/);
  assert.match(ini, /logging=1/);
  assert.ok(ini.includes("logpath=" + log));
});

test("a log that cannot be written is a warning in the window, and the capture goes on without it", async () => {
  const bad = join(dir, "no-such-folder", "x.log");
  await ctl(ID.logPath).fill(bad);
  if (!(await ctl(ID.log).locator("input").isChecked())) await ctl(ID.log).locator("input").click();
  await startReplay(capture);
  const said = await answerBox("Warning");
  assert.equal(said, `Cannot open log file "${bad}" for writing!\r\nThe logging will be disabled.\r\n` +
                     "You could enable it from the Settings.");
  await replayEnded();
  await eventually(async () => (await shownRows()).length === 4, "rows all the same");
  await eventually(async () => !(await ctl(ID.log).locator("input").isChecked()), "logging switched off");
  assert.equal(existsSync(bad), false);
  await stopCapture();
});

test("a capture that cannot be opened is the driver's error box, and the window says why", async () => {
  await startReplay(join(dir, "missing.pcap"));
  const said = await answerBox("Error");
  assert.match(said, /^Unable to open the driver, Error Code : \d+$/);
  await eventually(async () => (await text(ID.status) || "").includes("the capture file does not exist"), "why");
  assert.equal(await ctl(ID.start).isDisabled(), false);
});

test("the Export flows to box sends every flow to a collector from the next Start, and is kept", async () => {
  // A collector of the test's own on loopback: it counts the records and octets of every data set.
  const collector = dgram.createSocket("udp4");
  const got = { messages: 0, records: 0, octets: 0n, packets: 0n };
  collector.on("message", (m) => {
    got.messages++;
    for (let at = 16; at + 4 <= m.length;) {
      const id = m.readUInt16BE(at), length = m.readUInt16BE(at + 2);
      if (id === 256) {
        for (let r = at + 4; r + 46 <= at + length; r += 46) {
          got.records++;
          got.octets += m.readBigUInt64BE(r + 13);
          got.packets += m.readBigUInt64BE(r + 21);
        }
      }
      at += Math.max(length, 4);
    }
  });
  await new Promise((resolve) => collector.bind(0, "127.0.0.1", resolve));
  const target = `127.0.0.1:${collector.address().port}`;
  try {
    await ctl(ID.export).fill(target);
    await startReplay(capture);
    await replayEnded();
    assert.equal(await ctl(ID.export).isDisabled(), true, "the collector is fixed while a capture runs");
    await ctl(ID.stop).click();
    // Every row's record goes at Stop; the state line keeps the counts.
    await eventually(async () => (await text(ID.status) || "").startsWith("Stopped. Exported 4 flow records in "),
                     "the export counts in the state line");
    assert.match(await text(ID.status), new RegExp(`IPFIX messages to ${target.replace(/\./g, "\\.")}\\.$`));
    await eventually(() => got.records === 4, "four records at the collector");
    const bytes = expected.rows.reduce((sum, r) => sum + Number(r[5]), 0);
    assert.equal(got.octets, BigInt(bytes), "octets are the table's bytes");
    assert.equal(got.packets, 7n);
    const ini = readFileSync(join(dir, "ravelink-monitor.ini"), "latin1");
    assert.match(ini, new RegExp(`\\[FLOW EXPORT\\][^[]*exporthost=127\\.0\\.0\\.1\r?\nexportport=${collector.address().port}`));

    // A collector that is no HOST:PORT is named in the state line, and the capture runs without export.
    await ctl(ID.export).fill("nowhere");
    await startReplay(capture);
    await eventually(async () => (await text(ID.status) || "").includes("Not exporting: nowhere: "), "why not");
    await replayEnded();
    await ctl(ID.stop).click();
    await eventually(async () => (await text(ID.status)) === "Stopped.", "stopped without export counts");
  } finally {
    await ctl(ID.export).fill("");
    collector.close();
  }
  await eventually(() => /exporthost=\r?\n/.test(readFileSync(join(dir, "ravelink-monitor.ini"), "latin1")),
                   "the emptied box kept in the settings file");
});

// No capture runs here, so Host names looks nothing up.
test("Names from DNS answers: off by default, offered only with Host names", async () => {
  const names = ctl(ID.names).locator("input"), dns = ctl(ID.dnsNames).locator("input");
  assert.equal(await names.isChecked(), false);
  assert.equal(await dns.isChecked(), false, "off by default");
  assert.equal(await dns.isDisabled(), true, "it does nothing without host names");
  await names.click();
  await eventually(async () => !(await dns.isDisabled()), "offered with host names");
  await dns.click();
  await eventually(() => dns.isChecked(), "on");
  await dns.click();
  await eventually(async () => !(await dns.isChecked()), "off again");
  await names.click();
  await eventually(() => dns.isDisabled(), "taken back with host names");
});

test("IPv6 and Programs: the check boxes, the ninth column and the program filter", async () => {
  const ipv6 = ctl(ID.ipv6).locator("input"), programs = ctl(ID.programs).locator("input");
  const headings = () => page.locator(".ctl.listview .lv-col").allTextContents();
  // IPv6 flows beside an IPv4 one: the command line with --ipv6 says what the window must show.
  const file = join(dir, "six.pcap");
  const p = (proto, src, sport, dst, dport, length) => ({ proto, src, sport, dst, dport, length });
  writePcap(file, [
    p("tcp", "2001:db8::1", 40000, "2001:db8::2", 443, 140),
    p("udp", "2001:db8::2", 53, "2001:db8::1", 40001, 120),
    p("udp", "10.0.0.1", 1000, "10.0.0.2", 53, 100),
  ]);
  const printed = execFileSync(program, ["--adapter", "file:" + file, "--print-table", "--ipv6"],
                               { encoding: "latin1" }).trimEnd().split("\n");
  const sixRows = printed.slice(1, -1).map((l) => l.split("\t"));
  assert.equal(sixRows.length, 3);
  assert.ok(sixRows.some((r) => r[0] === "2001:db8::1" && r[2] === "2001:db8::2"), JSON.stringify(sixRows));

  assert.equal(await ipv6.isChecked(), false, "IPv6 is off by default");
  await startReplay(file);
  await replayEnded();
  await eventually(async () => (await shownRows()).length === 1, "the IPv4 row alone");
  await stopCapture();
  await ipv6.click();
  await eventually(() => ipv6.isChecked(), "IPv6 on");
  await startReplay(file);
  await replayEnded();
  await eventually(async () => (await shownRows()).length === 3, "three rows");
  assert.deepEqual(firstSix(await shownRows()), firstSix(sixRows));
  await stopCapture();

  // Programs adds the ninth column and offers the filter.
  assert.equal((await headings()).length, 8);
  assert.equal(await ctl(ID.programFilter).isDisabled(), true, "no filter while Programs is off");
  await programs.click();
  await eventually(async () => (await headings()).at(-1) === "Program", "the ninth column");
  assert.equal((await headings()).length, 9);
  assert.equal(await ctl(ID.programFilter).isDisabled(), false);
  assert.deepEqual(await ctl(ID.programFilter).locator("option").allTextContents(), ["All programs"]);

  // Live on loopback (capturing needs root): this test's own connection shows this process, and the filter
  // keeps only its rows.
  const adapters = await ctl(ID.adapter).locator("option").allTextContents();
  const lo = adapters.findIndex((o) => o === "lo" || o.startsWith("lo ("));
  if (process.getuid() === 0 && lo >= 0) {
    const mine = `${readFileSync("/proc/self/comm", "latin1").trim()} (${process.pid})`;
    // The client is destroyed while a pong may be on its way: the reset that answers it is no failure.
    const server = createServer((s) => s.on("data", () => s.write("pong")).on("error", () => {}));
    await new Promise((done) => server.listen(0, "127.0.0.1", done));
    const port = server.address().port;
    await ctl(ID.adapter).selectOption({ index: lo });
    await ctl(ID.start).click();
    await eventually(async () => (await text(ID.status) || "").startsWith("Capturing on lo"), "capturing");
    const client = connect(port, "127.0.0.1");
    client.on("data", () => {});
    const ping = setInterval(() => client.write("ping"), 100);
    try {
      await eventually(async () => (await shownRows()).some((r) => r[3] === String(port) && r[8] === mine),
                       "the test's connection with its program");
      await eventually(async () => (await ctl(ID.programFilter).locator("option").allTextContents()).includes(mine),
                       "the program offered in the filter");
      await ctl(ID.programFilter).selectOption({ label: mine });
      await eventually(async () => {
        const rows = await shownRows();
        return rows.length > 0 && rows.every((r) => r[8] === mine);
      }, "only the program's rows");
      await ctl(ID.programFilter).selectOption({ label: "All programs" });
    } finally {
      clearInterval(ping);
      client.destroy();
      server.close();
    }
    await stopCapture();
  }

  await programs.click();
  await eventually(async () => (await headings()).length === 8, "eight columns again");
  await ipv6.click();
  await eventually(async () => !(await ipv6.isChecked()), "IPv6 off");
});

// The graph and the rates during a live capture: a second monitor of its own captures on one end of a veth
// pair whose other end is in a network namespace of the test's, while the test sends datagrams across it.
test("the graph follows a live capture, the selected row's curve and the rates columns",
     { skip: process.getuid() !== 0 && "needs root for a network namespace" }, async () => {
  const ns = `rlt${process.pid}-graph`, end = `rlt${process.pid}g0`, peer = `rlt${process.pid}g1`;
  const ip = (...args) => execFileSync("ip", args);
  const own = join(dir, "graph");
  mkdirSync(own);
  const copy = join(own, "ravelink-monitor");
  copyFileSync(program, copy);
  let live, pages = [], sender, timer;
  ip("netns", "add", ns);
  try {
    ip("link", "add", end, "type", "veth", "peer", "name", peer, "netns", ns);
    ip("addr", "add", "10.231.7.1/30", "dev", end);
    ip("link", "set", end, "up");
    ip("-n", ns, "addr", "add", "10.231.7.2/30", "dev", peer);
    ip("-n", ns, "link", "set", peer, "up");
    live = start(copy, ["--no-browser", "--data-dir", "{home}/data", "--adapter", end]);
    const look = await openDesktop(browser, await live.address, { width: 1280, height: 800 });
    pages.push(look);
    const at = (id) => look.locator(`.ctl[data-id="${id}"]`);
    await eventually(async () => ((await at(ID.status).textContent()) || "").startsWith("Capturing on " + end),
                     "capturing on the veth end");

    // Datagrams of 1000 bytes to the namespace's end, `perTick` of them every 50 ms.
    sender = dgram.createSocket("udp4");
    let perTick = 5;
    timer = setInterval(() => { for (let i = 0; i < perTick; i++) sender.send(Buffer.alloc(1000), 9, "10.231.7.2"); }, 50);

    const graph = () => look.evaluate((id) => {
      const el = document.querySelector(`.ctl[data-id="${id}"]`);
      const g = window.__display.graphs[el.dataset.hwnd];
      return { points: g.points.length, series: g.series.length, label: el.querySelector(".graph-label").textContent };
    }, ID.graph);
    // The canvas's pixels near a curve's colour: how many, and how high the highest stands (0 at the bottom).
    const curve = (colour) => look.evaluate(([id, colour]) => {
      const canvas = document.querySelector(`.ctl[data-id="${id}"] canvas`);
      const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      let count = 0, highest = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (Math.abs(data[i] - colour[0]) + Math.abs(data[i + 1] - colour[1]) + Math.abs(data[i + 2] - colour[2]) > 60) continue;
        count++;
        highest = Math.max(highest, canvas.height - Math.floor(i / 4 / canvas.width));
      }
      return { count, highest, height: canvas.height };
    }, [ID.graph, colour]);
    const OUT = [0x2e, 0x9e, 0x3e], SELECTED_OUT = [0xc0, 0x20, 0x8a];
    const scale = (label) => {
      const m = /^Scale: (\d+) (k|M|G)?bytes\/s$/.exec(label);
      assert.ok(m, label);
      return Number(m[1]) * { undefined: 1, k: 1e3, M: 1e6, G: 1e9 }[m[2]];
    };

    // The out curve rises off the bottom as the datagrams go.
    await eventually(async () => (await graph()).points >= 3, "three points");
    const low = await eventually(async () => { const c = await curve(OUT); return c.highest > c.height / 5 && c; },
                                 "the out curve off the bottom");
    const lowScale = scale((await graph()).label);

    // Ten times the traffic: the scale's label goes up with it, and the curve is drawn anew.
    perTick = 50;
    await eventually(async () => scale((await graph()).label) > lowScale, "a larger scale", 60);
    const high = await curve(OUT);
    assert.notDeepEqual(high, low, "the curve changed");

    // The datagrams' row selected: its curve beside the totals.
    const row = look.locator(`.ctl[data-id="${ID.list}"] .lv-row`, { hasText: "10.231.7.2" }).first();
    await row.click();
    await eventually(async () => (await graph()).series === 4, "the selected row's series");
    await eventually(async () => (await curve(SELECTED_OUT)).count > 0, "the selected row's curve drawn");

    // Rates: four columns more, the row's 2 s rate among them.
    await at(ID.rates).locator("input").click();
    const headings = () => at(ID.list).locator(".lv-col").allTextContents();
    await eventually(async () => (await headings()).slice(-4).join() === "2 s,10 s,40 s,Peak", "the rates' columns");
    await eventually(async () => {
      const cells = await row.locator(".lv-cell").allTextContents();
      return cells.length === 12 && Number(cells[8]) > 0;
    }, "the row's 2 s rate");

    // A page opened now sees every point the run keeps, not only those from its opening on.
    const kept = (await graph()).points;
    const late = await openDesktop(browser, await live.address, { width: 1280, height: 800 });
    pages.push(late);
    await eventually(() => late.evaluate(([id, kept]) => {
      const el = document.querySelector(`.ctl[data-id="${id}"]`);
      const g = el && window.__display.graphs[el.dataset.hwnd];
      return g && g.points.length >= kept;
    }, [ID.graph, kept]), "the late page's whole graph");
    // From then on the stream's events carry both pages on: each asked for the whole graph once, on first
    // sight, the selection's new points included.
    const held = (p) => p.evaluate((id) => {
      const g = window.__display.graphs[document.querySelector(`.ctl[data-id="${id}"]`).dataset.hwnd];
      return { next: g.next, fetches: g.fetches };
    }, ID.graph);
    const lateAt = (await held(late)).next;
    await eventually(async () => (await held(late)).next > lateAt, "the late page's next point");
    assert.equal((await held(late)).fetches, 1);
    assert.equal((await held(look)).fetches, 1);

    await at(ID.rates).locator("input").click();
    await eventually(async () => (await headings()).length === 8, "eight columns again");
  } finally {
    clearInterval(timer);
    sender?.close();
    for (const p of pages) await p.close();
    if (live) await stop(live);
    ip("netns", "del", ns); // the veth pair goes with it
  }
});

test("100 000 rows: scrolling and sorting stay responsive (figures printed)", async () => {
  const big = join(dir, "big.pcap");
  const packets = [];
  for (let i = 0; i < 100000; i++)
    packets.push({ proto: i % 2 ? "udp" : "tcp", src: `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`,
                   sport: 1024 + (i % 50000), dst: "192.168.1.1", dport: 80, length: 60 + (i % 40) });
  writePcap(big, packets);
  await startReplay(big);
  await eventually(async () => ((await listInfo()) || {}).count === 100000, "100 000 rows", 120);
  const body = page.locator(".ctl.listview .lv-body");
  // Each figure: from the action to the rows of the new place or order drawn.
  const timed = (action) => page.evaluate(async (action) => {
    const lv = Object.values(window.__display.lists)[0];
    const body = document.querySelector(".ctl.listview .lv-body");
    const fetchesBefore = lv.fetches;
    const t0 = performance.now();
    let worstFrame = 0, last = t0;
    const frames = (now) => { worstFrame = Math.max(worstFrame, now - last); last = now; if (!done) requestAnimationFrame(frames); };
    let done = false;
    requestAnimationFrame(frames);
    if (action.scroll !== undefined) { body.scrollTop = action.scroll; body.dispatchEvent(new Event("scroll")); }
    if (action.sort !== undefined) document.querySelectorAll(".ctl.listview .lv-col")[action.sort].click();
    // Where the body really went (the end is less than the height of every row).
    const want = action.scroll !== undefined ? Math.max(0, Math.floor(body.scrollTop / 18) - 8) : null;
    while (!(lv.fetches > fetchesBefore && !lv.busy && lv.shown &&
             (want === null || lv.shown.first === want) && (action.sort === undefined || lv.shown.sort === action.sort))) {
      if (performance.now() - t0 > 60000) throw new Error("the rows never came: " + JSON.stringify(lv.shown));
      await new Promise((r) => setTimeout(r, 1));
    }
    const ms = performance.now() - t0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    done = true;
    return { ms, worstFrame };
  }, action);
  const figures = [];
  for (const [name, action] of [["scroll to the middle", { scroll: 18 * 50000 }], ["scroll to the end", { scroll: 18 * 100000 }],
                                ["scroll to the top", { scroll: 0 }], ["sort by bytes", { sort: 5 }],
                                ["sort by source", { sort: 0 }], ["scroll sorted to the middle", { scroll: 18 * 50000 }]]) {
    const f = await timed(action);
    figures.push(`${name}: ${f.ms.toFixed(1)} ms (longest frame ${f.worstFrame.toFixed(1)} ms)`);
  }
  console.log("monitor window with 100 000 rows:\n  " + figures.join("\n  "));
  const shown = await shownRows();
  assert.ok(shown.length > 0 && shown.length < 100, "only the rows in view are drawn: " + shown.length);
  await body.screenshot({ path: join(artifacts, "monitor-100k.png") });
  await stopCapture();
});
