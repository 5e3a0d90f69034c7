// SPDX-License-Identifier: MIT
// A screenshot of the page, as docs/page.png shows it: headless Chromium
// (the system's, driven by playwright-core from web/node_modules) opens the
// one-file page, lets the effect run a moment, and saves the first screen.
//
// usage: node web/tools/screenshot.mjs CART2POLAR.HTML OUT.png
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [html, out] = process.argv.slice(2);
if (!out) {
  console.error("usage: node web/tools/screenshot.mjs CART2POLAR.HTML OUT.png");
  process.exit(2);
}
const web = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const { chromium } = createRequire(path.join(web, "node_modules", "index.js"))("playwright-core");
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "cart2polar-screenshot-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CART2POLAR_CHROMIUM || "/usr/bin/chromium", headless: true,
  chromiumSandbox: !(process.getuid && process.getuid() === 0), viewport: { width: 1280, height: 800 },
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
try {
  const page = context.pages()[0] || (await context.newPage());
  await page.goto(pathToFileURL(path.resolve(html)).href);
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Showing"));
  await page.waitForTimeout(1500);
  await page.screenshot({ path: out });
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
