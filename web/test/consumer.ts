// SPDX-License-Identifier: MIT
// A TypeScript user of the package, type-checked by tsc: what it may write,
// and (each marked @ts-expect-error) what the declarations must refuse.
import { pictureKind, pictureSquare, rawTexture, remapToPolar, textureFromRGBA, TEXTURE_SIZE } from "cart2polar";
import type { Fit, PictureKind, Rect } from "cart2polar";

const texture: Uint8Array = rawTexture(new Uint8Array([1, 2, 3]));
const table: Uint8Array = remapToPolar(texture);
const again: Uint8Array = remapToPolar(texture, table);
const size: 65536 = TEXTURE_SIZE;
const kind: PictureKind | null = pictureKind(table);
const fit: Fit = "squeeze";
const square: Rect = pictureSquare(640, 480, fit);
const fromCanvas: Uint8Array = textureFromRGBA(new Uint8ClampedArray(256 * 256 * 4));
console.log(size, kind, square.width, fromCanvas.length, again.length);

// @ts-expect-error a texture is bytes, not a string
remapToPolar("sample.raw");
// @ts-expect-error the table is bytes, not a promise
const notPromise: Promise<Uint8Array> = remapToPolar(texture);
// @ts-expect-error the table to fill is bytes too
remapToPolar(texture, [0, 4, 8]);
// @ts-expect-error only two ways to fit a picture
pictureSquare(640, 480, "stretch");
// @ts-expect-error a kind is one of the known names
const notKind: "tiff" = pictureKind(table);
console.log(notPromise, notKind);
