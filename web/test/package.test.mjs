// SPDX-License-Identifier: MIT
// The npm package as its users get it: the tarball installed into an empty
// project with no network, its tables compared with the native command's for
// the same files, its rules for pictures and files, and its types under tsc.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

import { given, nativeTables, noisyTexture, offsetNibbleTextures, sampledOffsets, scratch } from "./support.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..", "..");

// An empty project, the tarball installed into it offline (the registry set to
// a closed port, so that any fetch fails at once), and a file of its own that
// imports the package by name.
const project = scratch("consumer");
fs.writeFileSync(path.join(project, "package.json"), '{"name": "consumer", "private": true, "type": "module"}\n');
execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", "--ignore-scripts", given("CART2POLAR_TARBALL")], {
  cwd: project, stdio: ["ignore", "ignore", "inherit"],
  env: { ...process.env, npm_config_registry: "http://127.0.0.1:9/", npm_config_update_notifier: "false" },
});
fs.writeFileSync(path.join(project, "entry.mjs"), 'export * from "cart2polar";\n');
const c2p = await import(pathToFileURL(path.join(project, "entry.mjs")));

describe("remapToPolar", () => {
  const folder = scratch("native");
  const nibbles = offsetNibbleTextures();
  const files = new Map([
    ["sample.raw", new Uint8Array(fs.readFileSync(path.join(root, "examples", "sample.raw")))],
    ...nibbles.map((texture, k) => [`nibble${k}.raw`, texture]),
    ["noise.raw", noisyTexture()],
    ["empty.raw", new Uint8Array(0)],
    ["short.bin", noisyTexture().subarray(0, 1000)],
    ["long.dat", Uint8Array.from({ length: 70000 }, (_, i) => (i * 7 + (i >> 8)) & 255)],
  ]);
  const native = nativeTables(folder, files);

  it("gives the native command's table for each file, byte for byte", () => {
    for (const [name, bytes] of files) {
      const table = c2p.remapToPolar(c2p.rawTexture(bytes));
      assert.ok(table instanceof Uint8Array && table.length === 65536, name);
      assert.ok(Buffer.from(table).equals(Buffer.from(native.get(name))), `${name}: not the native table`);
    }
  });

  it("samples every cell where the command does, and where the header says", () => {
    const offsets = sampledOffsets(nibbles.map((texture) => c2p.remapToPolar(texture)));
    assert.deepEqual(offsets, sampledOffsets(nibbles.map((_, k) => native.get(`nibble${k}.raw`))));
    // Ring 0 is the centre; ring 255 at angle step 0 is row 129, column 0, at
    // step 64 (row 256) row 0, column 128.
    for (let step = 0; step < 256; ++step) assert.equal(offsets[step], 128 * 256 + 128);
    assert.equal(offsets[255 * 256 + 0], 129 * 256 + 0);
    assert.equal(offsets[255 * 256 + 64], 0 * 256 + 128);
  });

  it("gives a new array each call and leaves the texture as it was", () => {
    const texture = noisyTexture();
    const first = c2p.remapToPolar(texture);
    const second = c2p.remapToPolar(new Uint8Array(65536));
    assert.notEqual(first.buffer, second.buffer);
    assert.ok(Buffer.from(first).equals(Buffer.from(native.get("noise.raw"))));
    assert.deepEqual(texture, noisyTexture());
  });

  it("writes into a table it is given, the texture itself too", () => {
    const texture = noisyTexture();
    const table = new Uint8Array(65536).fill(99);
    assert.equal(c2p.remapToPolar(texture, table), table);
    assert.ok(Buffer.from(table).equals(Buffer.from(native.get("noise.raw"))));
    assert.equal(c2p.remapToPolar(texture, texture), texture);
    assert.ok(Buffer.from(texture).equals(Buffer.from(native.get("noise.raw"))));
    assert.throws(() => c2p.remapToPolar(noisyTexture(), new Uint8Array(100)), /a table must be 65536 bytes, not 100/);
  });

  it("refuses what is not a texture with a clear error", () => {
    const cases = [
      [new Uint8Array(65535), RangeError, /65536 bytes, not 65535/],
      [new Uint8Array(65537), RangeError, /65536 bytes, not 65537/],
      [new Uint16Array(65536), TypeError, /must be a Uint8Array/],
      ["sample.raw", TypeError, /must be a Uint8Array/],
    ];
    for (const [value, type, message] of cases) {
      assert.throws(() => c2p.remapToPolar(value), (error) => error instanceof type && message.test(error.message));
    }
  });
});

describe("rawTexture", () => {
  it("takes a file as the command does: zero texels after a short one, the first 65,536 bytes of a long one", () => {
    const short = c2p.rawTexture(new Uint8Array([7, 8, 9]));
    assert.equal(short.length, 65536);
    assert.deepEqual([...short.subarray(0, 4)], [7, 8, 9, 0]);
    assert.ok(short.subarray(3).every((texel) => texel === 0));
    const long = Uint8Array.from({ length: 65540 }, (_, i) => i % 251);
    assert.deepEqual(c2p.rawTexture(long), long.subarray(0, 65536));
  });
});

describe("textureFromRGBA", () => {
  // One pixel's RGBA and the texel it must give, worked out by hand:
  // grey = 0.299 R + 0.587 G + 0.114 B over white, level = round(grey * 15 / 255).
  const cases = [
    [[0, 0, 0, 255], 0, "opaque black"],
    [[255, 255, 255, 255], 255, "opaque white"],
    [[0, 0, 0, 0], 255, "transparent black, on white"],
    [[12, 200, 99, 0], 255, "transparent colour, on white"],
    [[0, 0, 0, 128], 7 * 17, "half-transparent black: 127 on white, level 7.47"],
    [[255, 0, 0, 255], 4 * 17, "red: grey 76.2, level 4.49"],
    [[0, 255, 0, 255], 9 * 17, "green: grey 149.7, level 8.81"],
    [[0, 0, 255, 255], 2 * 17, "blue: grey 29.1, level 1.71"],
    [[8, 8, 8, 255], 0, "grey 8, level 0.47"],
    [[9, 9, 9, 255], 17, "grey 9, level 0.53"],
    ...Array.from({ length: 16 }, (_, k) => [[17 * k, 17 * k, 17 * k, 255], 17 * k, `grey level ${k}`]),
  ];
  it("turns each pixel into its level times 17", () => {
    for (const [pixel, texel, what] of cases) {
      const rgba = new Uint8ClampedArray(256 * 256 * 4);
      for (let i = 0; i < rgba.length; i += 4) rgba.set(pixel, i);
      const texture = c2p.textureFromRGBA(rgba);
      assert.equal(texture.length, 65536);
      assert.ok(texture.every((value) => value === texel), `${what}: ${texture[0]}, not ${texel}`);
    }
  });

  it("keeps each pixel at its place, row after row", () => {
    const rgba = new Uint8Array(256 * 256 * 4);
    for (let i = 3; i < rgba.length; i += 4) rgba[i] = 255;  // opaque black
    rgba.set([255, 255, 255, 255], 4 * (1 * 256 + 3));        // column 3, row 1: white
    const texture = c2p.textureFromRGBA(rgba);
    assert.deepEqual([...texture.keys()].filter((i) => texture[i] !== 0), [259]);
    assert.equal(texture[259], 255);
  });

  it("refuses pixels of another size", () => {
    assert.throws(() => c2p.textureFromRGBA(new Uint8Array(256 * 256 * 3)), RangeError);
  });
});

describe("pictureKind and pictureSquare", () => {
  const bytes = (...parts) => Uint8Array.from(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
  const bmpHeader = (dib) => bytes("BM", [0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, dib, 0, 0, 0]);
  const cases = [
    [bytes("\x89PNG\r\n\x1a\n", [0, 0, 0, 13]), "png"],
    [bytes([0xff, 0xd8, 0xff, 0xe0]), "jpeg"],
    [bytes("GIF89a", [1, 0]), "gif"],
    [bytes("GIF87a"), "gif"],
    [bytes("RIFF", [0, 0, 0, 0], "WEBPVP8 "), "webp"],
    [bytes([0, 0, 0, 0x1c], "ftypavif"), "avif"],
    [bytes([0, 0, 1, 0, 1, 0]), "ico"],
    [bmpHeader(40), "bmp"],
    [bmpHeader(124), "bmp"],
    [bmpHeader(41), null],                 // "BM" and no BMP header: a raw texture
    [bytes("BM", new Array(70).fill(0)), null],
    [bytes("\x89PN"), null],               // a PNG's signature cut short
    [bytes("RIFF", [0, 0, 0, 0], "WAVE"), null],
    [bytes([0, 0, 1, 0, 0, 0]), null],
    [new Uint8Array(0), null],
    [new Uint8Array(fs.readFileSync(path.join(root, "examples", "sample.raw"))), null],
  ];
  it("tells a picture by its first bytes", () => {
    for (const [start, kind] of cases) assert.equal(c2p.pictureKind(start), kind, Buffer.from(start.subarray(0, 12)).toString("latin1"));
  });

  it("fills with the centred square or squeezes the whole", () => {
    const squares = [
      [400, 300, "fill", { x: 50, y: 0, width: 300, height: 300 }],
      [301, 400, "fill", { x: 0, y: 49, width: 301, height: 301 }],
      [7, 7, "fill", { x: 0, y: 0, width: 7, height: 7 }],
      [400, 300, "squeeze", { x: 0, y: 0, width: 400, height: 300 }],
    ];
    for (const [width, height, fit, square] of squares) assert.deepEqual(c2p.pictureSquare(width, height, fit), square);
    assert.throws(() => c2p.pictureSquare(4, 3, "stretch"), RangeError);
  });
});

describe("the types", () => {
  it("let a TypeScript user write what the package takes, and refuse the rest", () => {
    fs.copyFileSync(path.join(here, "consumer.ts"), path.join(project, "consumer.ts"));
    fs.writeFileSync(path.join(project, "tsconfig.json"), JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, module: "nodenext", moduleResolution: "nodenext",
                         target: "es2022", lib: ["es2022", "dom"], types: [] },
      files: ["consumer.ts"],
    }));
    const tsc = path.join(given("CART2POLAR_NODE_MODULES"), "typescript", "bin", "tsc");
    execFileSync(process.execPath, [tsc, "-p", "tsconfig.json"], { cwd: project, stdio: "inherit" });
  });
});
