// SPDX-License-Identifier: MIT
// Headless Firefox as the page's tests and benchmark start it: the system's
// Firefox ESR (no browser is downloaded), driven by puppeteer-core from
// web/node_modules over WebDriver BiDi, with a fresh profile and its own
// update and safe-browsing traffic off.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import puppeteer from "puppeteer-core";

/** A browser with one page, { browser, page, close }; close() also removes the profile. */
export async function launchFirefox(executablePath = "/usr/bin/firefox-esr") {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "cart2polar-firefox-"));
  const browser = await puppeteer.launch({
    browser: "firefox", protocol: "webDriverBiDi", executablePath, headless: true, userDataDir: profile,
    defaultViewport: { width: 1280, height: 800 },
    extraPrefsFirefox: { "app.update.enabled": false, "network.captive-portal-service.enabled": false,
                         "browser.safebrowsing.malware.enabled": false, "browser.safebrowsing.phishing.enabled": false },
  });
  const page = await browser.newPage();
  return {
    browser, page,
    close: async () => {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
