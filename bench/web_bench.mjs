// SPDX-License-Identifier: MIT
// The WebAssembly remap in Node and in headless Chromium and Firefox against
// the native remap, side by side in one run, each timed the same way
// (bench/web_timing.mjs); in each browser, the page's effect drawing a
// 640 x 480 frame and the longest the page is held still by a huge picture;
// and the module's size.
//
// usage: node bench/web_bench.mjs BUILD-WEB BUILD
//   BUILD-WEB  a build of the preset web
//   BUILD      a native build of the project (the README's build), whose
//              static remap library the native timing links
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { launchChromium } from "../web/tools/chromium.mjs";
import { launchFirefox } from "../web/tools/firefox.mjs";
import { serve } from "../web/tools/serve.mjs";
import { timeRemap } from "./web_timing.mjs";

if (process.argv.length !== 4) {
  console.error("usage: node bench/web_bench.mjs BUILD-WEB BUILD");
  process.exit(2);
}
const build = path.resolve(process.argv[2]);
const native = path.resolve(process.argv[3]);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const rounds = 15;
const calls = 500;

// Native: the remap library of the native build.
const timing = path.join(os.tmpdir(), `web_native_timing-${process.pid}`);
execFileSync("c++", ["-O2", "-std=c++17", path.join(root, "bench", "web_native_timing.cpp"),
  `-I${path.join(root, "remap", "include")}`, `-I${path.join(native, "remap", "include")}`,
  path.join(native, "remap", "libcart2polar_remap.a"), "-o", timing]);
const nativeMicros = Number(execFileSync(timing, [String(rounds), String(calls)], { encoding: "utf8" }).split(" ")[0]);
fs.rmSync(timing);

// WebAssembly in Node: the module as the package has it.
const pkg = await import(pathToFileURL(path.join(build, "web", "package", "cart2polar.js")));
const nodeMicros = timeRemap(pkg.remapToPolar, rounds, calls, true);
const nodeNewMicros = timeRemap(pkg.remapToPolar, rounds, calls, false);

// WebAssembly in the browsers: the site, with the timings beside it, served
// from 127.0.0.1.
const site = fs.mkdtempSync(path.join(os.tmpdir(), "web-bench-site-"));
fs.cpSync(path.join(build, "site"), site, { recursive: true });
fs.copyFileSync(path.join(root, "bench", "web_timing.mjs"), path.join(site, "web_timing.mjs"));
const server = await serve(site);
const inBrowser = {};
for (const [name, launch] of [["Chromium", launchChromium], ["Firefox", launchFirefox]]) {
  const { page, close } = await launch();
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Showing"));
  inBrowser[name] = await page.evaluate(({ rounds, calls }) =>
    import("./web_timing.mjs").then((timing) => timing.pageFigures(rounds, calls)), { rounds, calls });
  await close();
}
await server.close();
fs.rmSync(site, { recursive: true, force: true });

const line = (what, micros) => `  ${what.padEnd(26)} ${micros.toFixed(1).padStart(6)} µs  ${(micros / nativeMicros).toFixed(2)}× native`;
console.log(`remap of one texture, median of ${rounds} rounds of ${calls} calls, into one table (remapToPolar(texture, table)):`);
console.log(`  ${`native (${process.argv[3]})`.padEnd(26)} ${nativeMicros.toFixed(1).padStart(6)} µs`);
console.log(line("WebAssembly in Node", nodeMicros));
for (const [name, figures] of Object.entries(inBrowser)) console.log(line(`WebAssembly in ${name}`, figures.into));
console.log("  the same, each table a new array (remapToPolar(texture)):");
console.log(line("WebAssembly in Node", nodeNewMicros));
for (const [name, figures] of Object.entries(inBrowser)) console.log(line(`WebAssembly in ${name}`, figures.fresh));
for (const [name, figures] of Object.entries(inBrowser)) {
  console.log(`${name}: the effect's 640 x 480 frame median ${figures.frame.toFixed(2)} ms, worst ` +
              `${figures.worstFrame.toFixed(2)} ms (a 60 Hz frame is 16.7 ms); a 6000 x 4000 JPEG (${figures.bytes} bytes) ` +
              `shown ${figures.converted.toFixed(0)} ms after its drop, the page at most ${figures.longest.toFixed(0)} ms without a timer`);
}
const size = (file) => fs.statSync(path.join(build, file)).size;
const version = JSON.parse(fs.readFileSync(path.join(build, "web", "package", "package.json"), "utf8")).version;
console.log(`module: remap.wasm ${size("web/remap.wasm")} bytes; cart2polar.js (the module inside, base64) ` +
            `${size("web/package/cart2polar.js")} bytes; npm tarball ${size(`cart2polar-${version}.tgz`)} bytes`);
