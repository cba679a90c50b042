// Takes the README's picture of the page: ravelink-patch on the release build, seen by headless chromium
// through the browser tests' harness, the dialog and the notification area clipped out of an 800x560 desktop.
//   bash tests/e2e/setup.sh && node docs/img/take_page_picture.mjs
import { fileURLToPath } from "node:url";
import { start, launch, openDesktop, readyDialog, stop } from "../../tests/e2e/harness.mjs";

const run = start("ravelink-patch", ["--no-browser"]);
const browser = await launch();
try {
  const page = await openDesktop(browser, await run.address, { width: 800, height: 560 });
  await readyDialog(page);
  // The page's pictures load after its text; wait until every one has.
  await page.frameLocator(".window iframe").locator("body").evaluate(() =>
    Promise.all([...document.images].map((i) => i.complete || new Promise((r) => (i.onload = i.onerror = r)))));
  const path = fileURLToPath(new URL("page.png", import.meta.url));
  await page.screenshot({ path, clip: { x: 330, y: 236, width: 470, height: 324 } });
  console.log("wrote " + path);
} finally {
  await browser.close();
  await stop(run);
}
