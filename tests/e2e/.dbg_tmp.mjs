import { start, launch, openDesktop, stop } from "./harness.mjs";
const run = start("ravelink-patch", ["--no-browser", "--data-dir", "{home}/data"]);
const address = await run.address;
const browser = await launch();
const page = await openDesktop(browser, address);
page.on("console", (m) => console.log("console:", m.text()));
page.on("pageerror", (e) => console.log("pageerror:", e.message));
for (let i = 0; i < 10; i++) {
  await new Promise((r) => setTimeout(r, 500));
  const info = await page.evaluate(() => {
    const f = document.querySelector(".window iframe");
    const w = window.__display.state.windows.map((w) => ({ hwnd: w.hwnd, view: w.view, visible: w.visible, text: w.text, children: (w.children||[]).length }));
    return { src: f && f.src, gen: f && f.dataset.generation, w, edit: f && f.contentDocument && !!f.contentDocument.getElementById("IDC_EDIT2") };
  });
  console.log(JSON.stringify(info));
}
await browser.close();
await stop(run);
