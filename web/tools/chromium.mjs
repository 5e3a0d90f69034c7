// SPDX-License-Identifier: MIT
// Headless Chromium as the page's tests, its benchmark and its screenshot
// start it: the system's Chromium (no browser is downloaded), driven by
// playwright-core from web/node_modules, with a fresh profile, kept off the
// network (no sync, updates, QUIC probes or first-run pages), and without a
// sandbox only as root, where it cannot start one.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { chromium } from "playwright-core";

/**
 * A browser with one page, { context, page, close }; options go to
 * playwright's launchPersistentContext (executablePath defaults to
 * /usr/bin/chromium). close() also removes the profile.
 */
export async function launchChromium(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "cart2polar-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium", headless: true, viewport: { width: 1280, height: 800 },
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
    ...options,
  });
  const page = context.pages()[0] || (await context.newPage());
  return {
    context, page,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
