// SPDX-License-Identifier: MIT
// cart2polar: a raw 256 x 256 texture turned into a polar table, by the remap
// library of the cart2polar command compiled to WebAssembly, and the page's
// rules for turning a file or a picture's pixels into a texture.
//
// A texture is 65,536 bytes: 256 rows of 256 one-byte texels, row after row.
// Its table is 65,536 bytes too: row r is ring r (r * 128 / 255 texels out
// from the texture's centre, column 128 of row 128), column a is angle step a
// (a / 256 of a turn from the +column direction towards +row), and each byte
// is the sampled texel's low four bits times four: 0, 4, ..., 60.
//
// The module is ready once imported (it waits for the WebAssembly module at
// its top level, which it carries inside, so it fetches nothing); from then
// on every function here is synchronous.

// The WebAssembly module, base64; tools/build.mjs puts it in.
const wasmBase64 = "@CART2POLAR_WASM@";

/** Bytes in a texture, and in a table. */
export const TEXTURE_SIZE = 65536;

/** Bytes of RGBA pixels of a 256 x 256 picture, as textureFromRGBA takes them. */
export const RGBA_SIZE = TEXTURE_SIZE * 4;

const wasmBinary = Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0));
const { instance: wasmInstance } = await WebAssembly.instantiate(wasmBinary, {});
const wasm = wasmInstance.exports;
wasm._initialize();

function checkBytes(what, value, size) {
  if (!(value instanceof Uint8Array || value instanceof Uint8ClampedArray)) {
    throw new TypeError(`cart2polar: ${what} must be a Uint8Array`);
  }
  if (size !== undefined && value.length !== size) {
    throw new RangeError(`cart2polar: ${what} must be ${size} bytes, not ${value.length}`);
  }
}

/**
 * The polar table of a texture, as a new Uint8Array of 65,536 bytes: the
 * bytes the cart2polar command writes for a texture file holding `texture`.
 * Given `table`, a Uint8Array of 65,536 bytes (the texture itself too), the
 * table is written there and `table` returned, which spares a new array each
 * call (in Chromium that allocation costs about as much as the remap). A
 * texture or table of any other length is a RangeError; rawTexture makes a
 * texture of any file's bytes by the command's rule.
 */
export function remapToPolar(texture, table) {
  checkBytes("a texture", texture, TEXTURE_SIZE);
  if (table !== undefined) checkBytes("a table", table, TEXTURE_SIZE);
  new Uint8Array(wasm.memory.buffer, wasm.source(), TEXTURE_SIZE).set(texture);
  wasm.remap();
  const result = new Uint8Array(wasm.memory.buffer, wasm.table(), TEXTURE_SIZE);
  if (table === undefined) return result.slice();
  table.set(result);
  return table;
}

/**
 * The texture the command reads from a file of these bytes: its first
 * 65,536 bytes, and zero texels after a shorter file's end.
 */
export function rawTexture(bytes) {
  checkBytes("a file's bytes", bytes);
  const texture = new Uint8Array(TEXTURE_SIZE);
  texture.set(bytes.subarray(0, TEXTURE_SIZE));
  return texture;
}

/**
 * The kind of picture the bytes start as ("png", "jpeg", "gif", "webp",
 * "bmp", "avif", "ico"), or null for any other file, which the page takes as
 * a raw texture. Only the content counts, never the name or a reported type.
 */
export function pictureKind(bytes) {
  checkBytes("a file's bytes", bytes);
  const starts = (offset, text) =>
    bytes.length >= offset + text.length && [...text].every((c, i) => bytes[offset + i] === c.charCodeAt(0));
  if (starts(0, "\x89PNG\r\n\x1a\n")) return "png";
  if (starts(0, "\xff\xd8\xff")) return "jpeg";
  if (starts(0, "GIF87a") || starts(0, "GIF89a")) return "gif";
  if (starts(0, "RIFF") && starts(8, "WEBP")) return "webp";
  if (starts(4, "ftypavif") || starts(4, "ftypavis")) return "avif";
  if (starts(0, "\x00\x00\x01\x00") && bytes.length >= 6 && bytes[4] + bytes[5] > 0) return "ico";
  // "BM" alone begins many raw textures; a BMP also has zero reserved bytes
  // and one of the known sizes of its second header.
  if (starts(0, "BM") && bytes.length >= 18 && bytes[6] === 0 && bytes[7] === 0 && bytes[8] === 0 &&
      bytes[9] === 0 && [12, 40, 52, 56, 64, 108, 124].includes(bytes[14]) && bytes[15] === 0 &&
      bytes[16] === 0 && bytes[17] === 0) {
    return "bmp";
  }
  return null;
}

/**
 * The part of a width x height picture that becomes the texture: "fill"
 * takes the centred square as large as the picture allows, in whole pixels,
 * a spare pixel going to the right or the bottom (the rest is cut
 * off, as the README's `-resize '256x256^' -gravity center -extent 256x256`
 * does), "squeeze" the whole picture, squeezed into the square (as
 * `-resize '256x256!'`).
 */
export function pictureSquare(width, height, fit) {
  if (fit === "squeeze") return { x: 0, y: 0, width, height };
  if (fit !== "fill") throw new RangeError(`cart2polar: fit must be "fill" or "squeeze", not ${fit}`);
  const side = Math.min(width, height);
  return { x: Math.floor((width - side) / 2), y: Math.floor((height - side) / 2), width: side, height: side };
}

/**
 * The texture of a 256 x 256 picture's RGBA pixels (262,144 bytes, row after
 * row, not premultiplied, as a canvas's getImageData gives them): each pixel
 * over white (its transparent parts become white), then its grey
 * 0.299 R + 0.587 G + 0.114 B, brought to 16 levels, level = round(grey *
 * 15 / 255), halves up, and stored as level * 17 (0, 17, ..., 255), whose
 * low four bits are the level: the README's recipe.
 */
export function textureFromRGBA(rgba) {
  checkBytes("the RGBA pixels", rgba, RGBA_SIZE);
  const texture = new Uint8Array(TEXTURE_SIZE);
  // In whole numbers: grey * 255 * 1000 = sum over the three channels of
  // weight * (value * alpha + 255 * (255 - alpha)).
  const whole = 255 * 255 * 1000;
  for (let i = 0; i < TEXTURE_SIZE; ++i) {
    const alpha = rgba[4 * i + 3];
    const white = 255 * (255 - alpha);
    const sum = 299 * (rgba[4 * i] * alpha + white) + 587 * (rgba[4 * i + 1] * alpha + white) +
                114 * (rgba[4 * i + 2] * alpha + white);
    texture[i] = Math.floor((sum * 30 + whole) / (2 * whole)) * 17;
  }
  return texture;
}
