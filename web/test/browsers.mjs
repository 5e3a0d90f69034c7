// SPDX-License-Identifier: MIT
// The two engines the page's users have, as installed on the machine (no
// browser is downloaded): Chromium driven by playwright-core, Firefox by
// puppeteer-core over WebDriver BiDi; and the static server the page is
// served from, on 127.0.0.1. Every request a page makes is recorded.
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import path from "node:path";

import { given, scratch } from "./support.mjs";

const require = createRequire(path.join(given("CART2POLAR_NODE_MODULES"), "index.js"));

// Chromium without anything of its own on the network: no sync, updates,
// QUIC probes or first-run pages; as root it has no sandbox to start.
const chromiumFlags = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync"];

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
    const { chromium } = require("playwright-core");
    const root = process.getuid && process.getuid() === 0;
    const context = await chromium.launchPersistentContext(scratch("chromium-profile"), {
      executablePath: given("CART2POLAR_CHROMIUM"), headless: true, args: chromiumFlags,
      chromiumSandbox: !root, acceptDownloads: true, viewport: { width: 1280, height: 800 },
    });
    context.on("request", (request) => requests.push(request.url()));
    const page = context.pages()[0] || (await context.newPage());
    return {
      page, requests,
      chooseFile: (selector, file) => page.setInputFiles(selector, file),
      download: async (selector) => {
        const [download] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
        return { name: download.suggestedFilename(), bytes: new Uint8Array(fs.readFileSync(await download.path())) };
      },
      close: () => context.close(),
    };
  }
  if (engine === "firefox") {
    process.env.PUPPETEER_SKIP_DOWNLOAD = "1";
    const puppeteer = require("puppeteer-core");
    const browser = await puppeteer.launch({
      browser: "firefox", protocol: "webDriverBiDi", executablePath: given("CART2POLAR_FIREFOX"), headless: true,
      userDataDir: scratch("firefox-profile"), defaultViewport: { width: 1280, height: 800 },
      extraPrefsFirefox: { "app.update.enabled": false, "network.captive-portal-service.enabled": false,
                           "browser.safebrowsing.malware.enabled": false, "browser.safebrowsing.phishing.enabled": false },
    });
    const page = await browser.newPage();
    page.on("request", (request) => requests.push(request.url()));
    return {
      page, requests,
      chooseFile: async (selector, file) => (await page.$(selector)).uploadFile(file),
      download: null,
      close: () => browser.close(),
    };
  }
  throw new Error(`no engine ${engine}`);
}

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };

/** A static server of the folder on 127.0.0.1, on a free port: { origin, close }. */
export async function serve(folder) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const file = path.join(folder, name.endsWith("/") ? `${name}index.html` : name);
    if (!file.startsWith(folder) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": types[path.extname(file)] || "application/octet-stream" });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}
