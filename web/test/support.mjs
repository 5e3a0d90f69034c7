// SPDX-License-Identifier: MIT
// What the web tests share: the paths CTest passes, scratch folders, the
// native command run on texture files, and the textures that pin every cell.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

/** A path CTest passes in the environment (web/CMakeLists.txt). */
export function given(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the web tests through ctest (preset web)`);
  return value;
}

/** A new scratch folder, removed when the process ends. */
export function scratch(prefix) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `cart2polar-${prefix}-`));
  process.on("exit", () => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

/**
 * The native command's table for each of the files (name -> bytes), written
 * into folder and converted there as the README runs it: `cart2polar NAME`.
 */
export function nativeTables(folder, files) {
  const native = given("CART2POLAR_NATIVE");
  const tables = new Map();
  for (const [name, bytes] of files) {
    fs.writeFileSync(path.join(folder, name), bytes);
    const out = execFileSync(native, [name], { cwd: folder, encoding: "utf8" });
    const result = `${name.slice(0, name.indexOf("."))}.OUT`;
    if (!out.includes(`Writing ${result}: ok.`)) throw new Error(`the native command did not convert ${name}:\n${out}`);
    tables.set(name, new Uint8Array(fs.readFileSync(path.join(folder, result))));
  }
  return tables;
}

/**
 * Four textures whose texels hold nibble k (k = 0..3) of their own offset:
 * the four tables of them give, cell by cell, the offset each cell samples.
 */
export function offsetNibbleTextures() {
  return [0, 1, 2, 3].map((k) => Uint8Array.from({ length: 65536 }, (_, offset) => (offset >> (4 * k)) & 15));
}

/** Per cell of the four tables of offsetNibbleTextures, the offset it sampled. */
export function sampledOffsets(tables) {
  return Uint32Array.from({ length: 65536 }, (_, cell) =>
    tables.reduce((offset, table, k) => offset | ((table[cell] >> 2) << (4 * k)), 0));
}

/** A texture with every high bit pattern and no symmetry. */
export function noisyTexture() {
  let state = 12345;
  return Uint8Array.from({ length: 65536 }, () => {
    state = (state * 1103515245 + 12345) >>> 0;
    return state >>> 24;
  });
}

// CRC-32 of PNG chunks.
const crcTable = Uint32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** An RGBA PNG of width x height pixels, pixel(x, y) giving [r, g, b, a]. */
export function png(width, height, pixel) {
  const rows = Buffer.alloc(height * (1 + 4 * width));
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) rows.set(pixel(x, y), y * (1 + 4 * width) + 1 + 4 * x);
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);  // 8 bits, RGBA
  return new Uint8Array(Buffer.concat([Buffer.from("\x89PNG\r\n\x1a\n", "latin1"), chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]));
}
