// SPDX-License-Identifier: MIT
// Types of cart2polar, the polar remap of a 256 x 256 texture (cart2polar.js).

/** Bytes in a texture, and in a table: 65,536. */
export declare const TEXTURE_SIZE: 65536;

/** Bytes of RGBA pixels of a 256 x 256 picture: 262,144. */
export declare const RGBA_SIZE: 262144;

/** The kinds of picture pictureKind recognises by their first bytes. */
export type PictureKind = "png" | "jpeg" | "gif" | "webp" | "bmp" | "avif" | "ico";

/** How a picture that is not square becomes the square texture. */
export type Fit = "fill" | "squeeze";

/** A part of a picture, in its pixels. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * The polar table of a 65,536-byte texture: the bytes the cart2polar command
 * writes for it, in a new array, or written into `table` (65,536 bytes; the
 * texture itself too), which is returned. Throws a RangeError for any other
 * length.
 */
export declare function remapToPolar(texture: Uint8Array, table?: Uint8Array): Uint8Array;

/** The texture the command reads from a file of these bytes: the first 65,536, zeros after. */
export declare function rawTexture(bytes: Uint8Array): Uint8Array;

/** The kind of picture the bytes start as, or null for a raw texture. */
export declare function pictureKind(bytes: Uint8Array): PictureKind | null;

/** The part of a width x height picture that becomes the texture. */
export declare function pictureSquare(width: number, height: number, fit: Fit): Rect;

/**
 * The texture of a 256 x 256 picture's RGBA pixels (262,144 bytes, not
 * premultiplied): over white, grey, 16 levels stored as level * 17.
 * Throws a RangeError for any other length.
 */
export declare function textureFromRGBA(rgba: Uint8Array | Uint8ClampedArray): Uint8Array;
