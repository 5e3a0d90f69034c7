// SPDX-License-Identifier: MIT
// The two engines the page's users have, as installed on the machine (no
// browser is downloaded): Chromium driven by playwright-core
// (tools/chromium.mjs), Firefox by puppeteer-core over WebDriver BiDi
// (tools/firefox.mjs); and
// the static server the page is served from (tools/serve.mjs). Every request
// a page makes is recorded.
import fs from "node:fs";

import { launchChromium } from "../tools/chromium.mjs";
import { launchFirefox } from "../tools/firefox.mjs";
import { given } from "./support.mjs";

export { serve } from "../tools/serve.mjs";

/**
 * A browser of the engine ("chromium" or "firefox") with one page:
 * { page, requests, close, download }. page has the calls both drivers share
 * (goto, evaluate, keyboard, screenshot); chooseFile(selector, file) picks a
 * file in a file input; download(selector), in Chromium, clicks a link and
 * gives the file saved, with its suggested name.
 */
export async function launch(engine) {
  const requests = [];
  if (engine === "chromium") {
    const { context, page, close } = await launchChromium({
      executablePath: given("CART2POLAR_CHROMIUM"), acceptDownloads: true });
    context.on("request", (request) => requests.push(request.url()));
    return {
      page, requests, close,
      chooseFile: (selector, file) => page.setInputFiles(selector, file),
      download: async (selector) => {
        const [download] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
        return { name: download.suggestedFilename(), bytes: new Uint8Array(fs.readFileSync(await download.path())) };
      },
    };
  }
  if (engine === "firefox") {
    const { page, close } = await launchFirefox(given("CART2POLAR_FIREFOX"));
    page.on("request", (request) => requests.push(request.url()));
    return {
      page, requests, close,
      chooseFile: async (selector, file) => (await page.$(selector)).uploadFile(file),
      download: null,
    };
  }
  throw new Error(`no engine ${engine}`);
}
