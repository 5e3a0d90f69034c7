// SPDX-License-Identifier: MIT
// A screenshot of the page, as docs/page.png shows it: headless Chromium
// (tools/chromium.mjs) opens the one-file page, lets the effect run a
// moment, and saves the first screen, 1280 x 800.
//
// usage: node web/tools/screenshot.mjs CART2POLAR.HTML OUT.png
import path from "node:path";
import { pathToFileURL } from "node:url";

import { launchChromium } from "./chromium.mjs";

const [html, out] = process.argv.slice(2);
if (!out) {
  console.error("usage: node web/tools/screenshot.mjs CART2POLAR.HTML OUT.png");
  process.exit(2);
}
const { page, close } = await launchChromium({ executablePath: process.env.CART2POLAR_CHROMIUM || "/usr/bin/chromium" });
try {
  await page.goto(pathToFileURL(path.resolve(html)).href);
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Showing"));
  await page.waitForTimeout(1500);
  await page.screenshot({ path: out });
} finally {
  await close();
}
