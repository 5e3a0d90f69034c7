// SPDX-License-Identifier: MIT
// The WebAssembly remap in Node and in headless Chromium against the native
// remap, side by side in one run, each timed the same way (the median of
// rounds of calls after a warm-up); the page's effect drawing a 640 x 480
// frame in Chromium; the longest the page is held still by a huge picture;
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
import { serve } from "../web/tools/serve.mjs";

if (process.argv.length !== 4) {
  console.error("usage: node bench/web_bench.mjs BUILD-WEB BUILD");
  process.exit(2);
}
const build = path.resolve(process.argv[2]);
const native = path.resolve(process.argv[3]);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const rounds = 15;
const calls = 500;

// The timing, in Node and in the page alike: remap a texture changed a little
// each call, into a new array or (into true) into one table.
function timeRemap(remapToPolar, rounds, calls, into) {
  const texture = Uint8Array.from({ length: 65536 }, (_, i) => (i * 7 + (i >> 8)) & 255);
  const table = into ? new Uint8Array(65536) : undefined;
  let sink = 0;
  for (let i = 0; i < calls; ++i) sink += remapToPolar(texture, table)[i & 0xffff];
  const perCall = [];
  for (let round = 0; round < rounds; ++round) {
    const start = performance.now();
    for (let i = 0; i < calls; ++i) {
      texture[i & 0xffff] ^= 1;
      sink += remapToPolar(texture, table)[i & 0xffff];
    }
    perCall.push(((performance.now() - start) * 1000) / calls);
  }
  perCall.sort((a, b) => a - b);
  return { median: perCall[perCall.length >> 1], sink };
}

// Native: the remap library of the native build.
const timing = path.join(os.tmpdir(), `web_native_timing-${process.pid}`);
execFileSync("c++", ["-O2", "-std=c++17", path.join(root, "bench", "web_native_timing.cpp"),
  `-I${path.join(root, "remap", "include")}`, `-I${path.join(native, "remap", "include")}`,
  path.join(native, "remap", "libcart2polar_remap.a"), "-o", timing]);
const nativeMicros = Number(execFileSync(timing, [String(rounds), String(calls)], { encoding: "utf8" }).split(" ")[0]);
fs.rmSync(timing);

// WebAssembly in Node: the module as the package has it.
const pkg = await import(pathToFileURL(path.join(build, "web", "package", "cart2polar.js")));
const nodeMicros = timeRemap(pkg.remapToPolar, rounds, calls, true).median;
const nodeNewMicros = timeRemap(pkg.remapToPolar, rounds, calls, false).median;

// WebAssembly in Chromium: the site, served from 127.0.0.1. The page's policy
// refuses scripts made from text, as the timing is here.
const server = await serve(path.join(build, "site"));
const { page, close } = await launchChromium({ bypassCSP: true });
await page.goto(`${server.origin}/`);
await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Showing"));
const inPage = await page.evaluate(async ({ source, rounds, calls }) => {
  const { remapToPolar } = await import("./cart2polar.js");
  const { drawFrame, effectView } = await import("./effect.js");
  const timeRemap = new Function(`return (${source})`)();
  const remap = timeRemap(remapToPolar, rounds, calls, true).median;
  const remapNew = timeRemap(remapToPolar, rounds, calls, false).median;
  // One frame: the lookups of 640 x 480 pixels and the picture put on the canvas.
  const canvas = document.getElementById("effect");
  const context = canvas.getContext("2d");
  const frame = context.createImageData(640, 480);
  const pixels = new Uint32Array(frame.data.buffer);
  const table = remapToPolar(new Uint8Array(65536).map((_, i) => i & 255));
  const view = effectView(640, 480);
  const frames = [];
  for (const motion of ["tunnel", "swirl"]) {
    for (let i = 0; i < 60; ++i) {
      const start = performance.now();
      drawFrame(pixels, table, view, motion, i * 1.5);
      context.putImageData(frame, 0, 0);
      frames.push(performance.now() - start);
    }
  }
  frames.sort((a, b) => a - b);
  // A huge picture, 6000 x 4000, dropped: the longest task meanwhile.
  const big = document.createElement("canvas");
  big.width = 6000;
  big.height = 4000;
  const bigContext = big.getContext("2d");
  bigContext.fillStyle = "#8a6";
  bigContext.fillRect(0, 0, 6000, 4000);
  bigContext.fillStyle = "#fff";
  bigContext.fillRect(1500, 1000, 3000, 2000);
  const blob = await new Promise((resolve) => big.toBlob(resolve, "image/jpeg", 0.9));
  await new Promise((resolve) => setTimeout(resolve, 200));
  let longest = 0;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
  });
  observer.observe({ type: "longtask" });
  const status = document.getElementById("status");
  const transfer = new DataTransfer();
  transfer.items.add(new File([blob], "huge.jpg", { type: "image/jpeg" }));
  const start = performance.now();
  window.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  while (!status.textContent.startsWith("huge.jpg: a JPEG picture")) await new Promise((resolve) => setTimeout(resolve, 10));
  const converted = performance.now() - start;
  await new Promise((resolve) => setTimeout(resolve, 100));
  observer.disconnect();
  return { remap, remapNew, frame: frames[frames.length >> 1], worstFrame: frames[frames.length - 1], converted, longest,
           bytes: blob.size };
}, { source: timeRemap.toString(), rounds, calls });
await close();
await server.close();

const line = (what, micros) => `  ${what.padEnd(26)} ${micros.toFixed(1).padStart(6)} µs  ${(micros / nativeMicros).toFixed(2)}× native`;
console.log(`remap of one texture, median of ${rounds} rounds of ${calls} calls, into one table (remapToPolar(texture, table)):`);
console.log(`  ${`native (${process.argv[3]})`.padEnd(26)} ${nativeMicros.toFixed(1).padStart(6)} µs`);
console.log(line("WebAssembly in Node", nodeMicros));
console.log(line("WebAssembly in Chromium", inPage.remap));
console.log("  the same, each table a new array (remapToPolar(texture)):");
console.log(line("WebAssembly in Node", nodeNewMicros));
console.log(line("WebAssembly in Chromium", inPage.remapNew));
console.log(`effect, one 640 x 480 frame in Chromium: median ${inPage.frame.toFixed(2)} ms, worst ${inPage.worstFrame.toFixed(2)} ms ` +
            `(a 60 Hz frame is 16.7 ms)`);
console.log(`a 6000 x 4000 JPEG (${inPage.bytes} bytes) dropped: converted in ${inPage.converted.toFixed(0)} ms, ` +
            (inPage.longest > 0 ? `the page held still at most ${inPage.longest.toFixed(0)} ms at a time`
                                : "no task of 50 ms or more held the page still"));
const size = (file) => fs.statSync(path.join(build, file)).size;
const version = JSON.parse(fs.readFileSync(path.join(build, "web", "package", "package.json"), "utf8")).version;
console.log(`module: remap.wasm ${size("web/remap.wasm")} bytes; cart2polar.js (the module inside, base64) ` +
            `${size("web/package/cart2polar.js")} bytes; npm tarball ${size(`cart2polar-${version}.tgz`)} bytes`);
