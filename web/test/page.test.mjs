// SPDX-License-Identifier: MIT
// The page in a real headless browser (CART2POLAR_ENGINE: chromium or
// firefox), served from 127.0.0.1 and, as cart2polar.html, opened from disk:
// files chosen and dropped, pictures and raw files, a broken picture, the
// downloads against the native command's tables for the same textures, the
// effect moving, the keyboard, and no request beyond the page's own files.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

import { launch, serve } from "./browsers.mjs";
import { given, nativeTables, noisyTexture, offsetNibbleTextures, png, scratch } from "./support.mjs";

const engine = given("CART2POLAR_ENGINE");
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const folder = scratch(`page-${engine}`);
const same = (a, b) => Buffer.from(a).equals(Buffer.from(b));
const base64 = (bytes) => Buffer.from(bytes).toString("base64");

// The files given to the page, and the native command's tables of the raw ones.
const sample = new Uint8Array(fs.readFileSync(path.join(root, "examples", "sample.raw")));
const raws = new Map([
  ["sample.raw", sample],
  ["photo.raw", offsetNibbleTextures()[1]],      // some systems report .raw as a camera picture
  ["fake.png", offsetNibbleTextures()[2]],       // a picture's name, a raw texture's content
  ["short.bin", noisyTexture().subarray(0, 999)],
  ["long.dat", Uint8Array.from({ length: 70001 }, (_, i) => (i * 13 + (i >> 8)) & 255)],
  ["empty", new Uint8Array(0)],
]);
const rawTables = nativeTables(folder, [...raws].filter(([name]) => name.includes(".")));
// A name without a dot gives the command no result; its texture is all zeros,
// like an empty file's.
rawTables.set("empty", nativeTables(folder, [["empty.raw", new Uint8Array(0)]]).get("empty.raw"));

// 16 grey bands, 17 * k for columns 16k to 16k + 15, and a transparent corner:
// its texture is known exactly (the corner on white).
const bands = png(256, 256, (x, y) => (x < 64 && y < 64 ? [200, 10, 10, 0] : [17 * (x >> 4), 17 * (x >> 4), 17 * (x >> 4), 255]));
const bandsTexture = Uint8Array.from({ length: 65536 }, (_, i) => ((i & 255) < 64 && i < 64 * 256 ? 255 : 17 * ((i & 255) >> 4)));
// 512 x 256 in stripes 128 wide, black, white, black, white: filled, the
// texture's column 32 is picture column 160 (white); squeezed, column 64 (black).
const stripes = png(512, 256, (x) => ((x >> 7) & 1 ? [255, 255, 255, 255] : [0, 0, 0, 255]));
const brokenPng = Uint8Array.from([...Buffer.from("\x89PNG\r\n\x1a\n", "latin1"), ...noisyTexture().subarray(0, 200)]);
const brokenJpeg = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, ...noisyTexture().subarray(0, 300)]);

// What the page shows and offers.
const state = (page) => page.evaluate(async () => {
  const read = async (id) => {
    const link = document.getElementById(id);
    if (link.hidden || !link.href) return null;
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return { label: link.textContent, name: link.download, base64: btoa(text) };
  };
  const status = document.getElementById("status");
  return { status: status.textContent, error: status.classList.contains("error"),
           table: await read("download-table"), texture: await read("download-texture") };
}).then((s) => {
  for (const key of ["table", "texture"]) if (s[key]) s[key].bytes = new Uint8Array(Buffer.from(s[key].base64, "base64"));
  return s;
});

/** The page's state once its status tells of the file, done (not converting). */
async function settled(page, fileName) {
  for (let tries = 0; tries < 600; ++tries) {
    const s = await state(page);
    if (s.status.startsWith(fileName) && !s.status.includes("converting")) return s;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`the page never finished with ${fileName}: ${(await state(page)).status}`);
}

/** Drops a file of these bytes on the page, with the type a system might report. */
const drop = (page, name, bytes, type = "") => page.evaluate(({ name, data, type }) => {
  const transfer = new DataTransfer();
  transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name, { type }));
  document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
}, { name, data: base64(bytes), type });

/** Draws a picture in the page and drops it, encoded by the browser as type. */
const dropDrawn = (page, name, width, height, type) => page.evaluate(async ({ name, width, height, type }) => {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  const gradient = context.createLinearGradient(0, 0, width, height);
  gradient.addColorStop(0, "#102030");
  gradient.addColorStop(1, "#f0e0a0");
  context.fillStyle = gradient;
  context.fillRect(0, 0, width, height);
  context.fillStyle = "#ffffff";
  context.fillRect(width / 4, height / 4, width / 8, height / 2);
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, type, 0.9));
  if (blob.type !== type) return false;
  const transfer = new DataTransfer();
  transfer.items.add(new File([blob], name, { type }));
  window.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  return true;
}, { name, width, height, type });

/** Checks a picture's downloads: NAME.raw, and NAME.OUT the native command's table of it. */
function checkPicture(s, name, texture) {
  assert.equal(s.error, false, s.status);
  assert.equal(s.texture.label, `Download ${name}.raw`);
  assert.equal(s.texture.name, `${name}.raw`);
  assert.equal(s.table.label, `Download ${name}.OUT`);
  if (texture) assert.ok(same(s.texture.bytes, texture), `${name}.raw is not the recipe's texture`);
  const native = nativeTables(folder, [[`${name}.raw`, s.texture.bytes]]).get(`${name}.raw`);
  assert.ok(same(s.table.bytes, native), `${name}.OUT is not the native command's table of ${name}.raw`);
}

/** Two frames of the effect, some time apart: whether they differ. */
const effectMoves = (page) => page.evaluate(async () => {
  const canvas = document.getElementById("effect");
  const grab = () => canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data.join(",");
  const first = grab();
  await new Promise((resolve) => setTimeout(resolve, 300));
  return grab() !== first;
});

describe(`the page in ${engine}`, () => {
  let browser;
  let server;
  before(async () => {
    server = await serve(given("CART2POLAR_SITE"));
    browser = await launch(engine);
    await browser.page.goto(`${server.origin}/`);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it("starts with the sample and its table", async () => {
    const s = await settled(browser.page, "Showing the bundled sample");
    assert.equal(s.table.label, "Download sample.OUT");
    assert.ok(same(s.table.bytes, rawTables.get("sample.raw")));
    assert.equal(s.texture, null);
  });

  it("takes any other file as a raw texture by the command's rule, chosen or dropped", async () => {
    const given = [["photo.raw", "choose", "image/x-panasonic-raw"], ["short.bin", "drop", ""], ["fake.png", "drop", "image/png"],
                   ["long.dat", "choose", ""], ["empty", "drop", ""]];
    for (const [name, how, type] of given) {
      if (how === "choose") {
        fs.writeFileSync(path.join(folder, name), raws.get(name));
        await browser.chooseFile("#file", path.join(folder, name));
      } else {
        await drop(browser.page, name, raws.get(name), type);
      }
      const s = await settled(browser.page, name);
      const result = name.split(".")[0];
      assert.match(s.status, /a raw texture/, name);
      assert.equal(s.table.label, `Download ${result}.OUT`, name);
      assert.equal(s.table.name, `${result}.OUT`, name);
      assert.ok(same(s.table.bytes, rawTables.get(name)), `${name}: not the native command's table`);
      assert.equal(s.texture, null, `${name}: a raw texture is offered as a .raw too`);
    }
  });

  it("makes a picture the recipe's texture: grey, 16 levels, transparent parts on white", async () => {
    fs.writeFileSync(path.join(folder, "my.bands.png"), bands);
    await browser.chooseFile("#file", path.join(folder, "my.bands.png"));
    checkPicture(await settled(browser.page, "my.bands.png"), "my", bandsTexture);
  });

  it("fills the square or squeezes the picture in, as chosen", async () => {
    await drop(browser.page, "stripes.png", stripes, "image/png");
    const filled = await settled(browser.page, "stripes.png");
    assert.match(filled.status, /filled to the square/);
    checkPicture(filled, "stripes");
    await browser.page.evaluate(() => document.querySelector('input[value="squeeze"]').click());
    let squeezed;
    for (let tries = 0; tries < 200 && !(squeezed = await settled(browser.page, "stripes.png")).status.includes("squeezed"); ++tries);
    assert.match(squeezed.status, /squeezed into the square/);
    checkPicture(squeezed, "stripes");
    for (const row of [0, 100, 255]) {
      assert.deepEqual([filled.texture.bytes[row * 256 + 32], filled.texture.bytes[row * 256 + 160]], [255, 0], `filled, row ${row}`);
      assert.deepEqual([squeezed.texture.bytes[row * 256 + 32], squeezed.texture.bytes[row * 256 + 96]], [0, 255], `squeezed, row ${row}`);
    }
    await browser.page.evaluate(() => document.querySelector('input[value="fill"]').click());
  });

  it("decodes the pictures the browser makes, a huge one too", async () => {
    const pictures = [["snap.jpg", 300, 200, "image/jpeg"], ["wide.webp", 400, 120, "image/webp"],
                      ["huge.jpg", 6000, 4000, "image/jpeg"]];
    for (const [name, width, height, type] of pictures) {
      if (!(await dropDrawn(browser.page, name, width, height, type))) {
        assert.notEqual(type, "image/jpeg", "the browser encodes no JPEG");
        continue;  // an engine that does not encode this type
      }
      const s = await settled(browser.page, name);
      assert.match(s.status, new RegExp(`a ${type.split("/")[1].toUpperCase()} picture`));
      checkPicture(s, name.split(".")[0]);
      assert.ok(new Set(s.texture.bytes).size > 4, `${name}: the texture has hardly any levels`);
    }
  });

  it("says so when a file starts as a picture but cannot be decoded, and goes on working", async () => {
    const before = await state(browser.page);
    for (const [name, bytes] of [["broken.png", brokenPng], ["cut.jpg", brokenJpeg]]) {
      await drop(browser.page, name, bytes);
      const s = await settled(browser.page, name);
      assert.equal(s.error, true);
      assert.match(s.status, /starts as a (PNG|JPEG) picture but cannot be decoded/);
      assert.equal(s.table.label, before.table.label);
      assert.ok(same(s.table.bytes, before.table.bytes));
      assert.equal(await browser.page.evaluate(() => document.getElementById("status").getAttribute("role")), "status");
    }
    await drop(browser.page, "photo.raw", raws.get("photo.raw"));
    const s = await settled(browser.page, "photo.raw");
    assert.equal(s.error, false);
    assert.ok(same(s.table.bytes, rawTables.get("photo.raw")));
  });

  it("runs the effect, each motion, and holds it when paused", async () => {
    for (const motion of ["tunnel", "turn", "swirl"]) {
      await browser.page.evaluate((value) => {
        const select = document.getElementById("motion");
        select.value = value;
        select.dispatchEvent(new Event("change"));
      }, motion);
      assert.equal(await effectMoves(browser.page), true, `${motion}: two frames the same`);
    }
    await browser.page.evaluate(() => document.getElementById("pause").click());
    assert.equal(await effectMoves(browser.page), false, "paused, and still moving");
    await browser.page.evaluate(() => document.getElementById("pause").click());
    assert.equal(await effectMoves(browser.page), true);
    const speed = (value) => browser.page.evaluate((value) => {
      const input = document.getElementById("speed");
      input.value = value;
      input.dispatchEvent(new Event("input"));
      return document.getElementById("speed-value").textContent;
    }, value);
    assert.equal(await speed("0"), "0×");
    assert.equal(await effectMoves(browser.page), false, "at speed 0, and still moving");
    assert.equal(await speed("1"), "1×");
    assert.equal(await effectMoves(browser.page), true);
  });

  it("shows the newer file when an older picture takes longer", async () => {
    assert.ok(await dropDrawn(browser.page, "slow.jpg", 5000, 4000, "image/jpeg"));
    await drop(browser.page, "short.bin", raws.get("short.bin"));
    await settled(browser.page, "short.bin");
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const s = await settled(browser.page, "short.bin");
    assert.ok(same(s.table.bytes, rawTables.get("short.bin")));
    assert.equal(s.texture, null);
  });

  it("is used with the keyboard alone, every control labelled", async () => {
    const unlabelled = await browser.page.evaluate(() => [...document.querySelectorAll("input, select, button, a")]
      .filter((e) => !e.hidden && !(e.labels && e.labels.length) && !e.getAttribute("aria-label") && !e.textContent.trim())
      .map((e) => e.outerHTML));
    assert.deepEqual(unlabelled, []);
    await browser.page.evaluate(() => document.activeElement && document.activeElement.blur());
    // Tab from the top to the last control, Pause (not beyond: past the page,
    // the focus goes to the browser's own controls).
    const reached = [];
    while (reached.length < 12 && reached[reached.length - 1] !== "pause") {
      await browser.page.keyboard.press("Tab");
      reached.push(await browser.page.evaluate(() => document.activeElement.id || document.activeElement.value));
    }
    assert.deepEqual(reached, ["file", "fill", "download-table", "motion", "speed", "pause"]);
    // Space and Enter each press the focused button (the click may come a moment later).
    const pressed = async (want) => {
      for (let tries = 0; tries < 40; ++tries) {
        const now = await browser.page.evaluate(() => document.getElementById("pause").getAttribute("aria-pressed"));
        if (now === want) return now;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return !want;
    };
    await browser.page.keyboard.press(" ");
    assert.equal(await pressed("true"), "true", "Space did not press Pause");
    await browser.page.keyboard.press("Enter");
    assert.equal(await pressed("false"), "false", "Enter did not press Play");
  });

  it("saves the downloads under the command's names, the same bytes", { skip: engine !== "chromium" && "the driver saves downloads in Chromium only" }, async () => {
    fs.writeFileSync(path.join(folder, "my.bands.png"), bands);
    await browser.chooseFile("#file", path.join(folder, "my.bands.png"));
    const s = await settled(browser.page, "my.bands.png");
    const table = await browser.download("#download-table");
    const texture = await browser.download("#download-texture");
    assert.deepEqual([table.name, texture.name], ["my.OUT", "my.raw"]);
    assert.ok(same(texture.bytes, bandsTexture));
    assert.ok(same(table.bytes, s.table.bytes));
    assert.ok(same(table.bytes, nativeTables(folder, [["saved.raw", texture.bytes]]).get("saved.raw")));
  });

  it("works as cart2polar.html opened from disk", async () => {
    const url = pathToFileURL(given("CART2POLAR_HTML")).href;
    await browser.page.goto(url);
    const start = await settled(browser.page, "Showing the bundled sample");
    assert.ok(same(start.table.bytes, rawTables.get("sample.raw")));
    await drop(browser.page, "photo.raw", raws.get("photo.raw"));
    assert.ok(same((await settled(browser.page, "photo.raw")).table.bytes, rawTables.get("photo.raw")));
    await drop(browser.page, "my.bands.png", bands, "image/png");
    checkPicture(await settled(browser.page, "my.bands.png"), "my", bandsTexture);
    assert.equal(await effectMoves(browser.page), true);
  });

  it("made no request beyond the page's own files", () => {
    const own = (url) => url.startsWith(`${server.origin}/`) || url.startsWith("blob:") || url.startsWith("data:") ||
                         url === pathToFileURL(given("CART2POLAR_HTML")).href;
    assert.ok(browser.requests.length > 0);
    assert.deepEqual(browser.requests.filter((url) => !own(url)), []);
  });
});
