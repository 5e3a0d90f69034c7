// SPDX-License-Identifier: MIT
// The effect the page runs from a polar table: each screen pixel's ring and
// angle step are worked out once (effectView), and every frame adds the time
// to them and looks the result up (drawFrame), as examples/tunnel.cpp does.

/** The effect's size in pixels. */
export const EFFECT_WIDTH = 640;
export const EFFECT_HEIGHT = 480;

const fullTurn = 2 * Math.PI;

/**
 * Per pixel of a width x height screen, for two views: "depth", the tunnel,
 * whose ring grows towards the middle (far away) and whose far end fades to
 * black; and "flat", the texture itself, ring growing with the distance,
 * 255 at the screen's half height, black beyond.
 */
export function effectView(width, height) {
  const size = width * height;
  const view = {
    width, height,
    depthRing: new Uint8Array(size), flatRing: new Uint8Array(size), angle: new Uint8Array(size),
    depthLight: new Uint8Array(size), flatLight: new Uint8Array(size),
  };
  // tunnel.cpp's 4096 / distance and fade, for a screen 200 pixels wide.
  const scale = width / 200;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const i = y * width + x;
      const dx = x - width / 2 + 0.5;
      const dy = y - height / 2 + 0.5;
      const distance = Math.sqrt(dx * dx + dy * dy);
      view.depthRing[i] = Math.trunc((4096 * scale) / distance) & 255;
      view.angle[i] = Math.floor((Math.atan2(dy, dx) / fullTurn) * 256) & 255;
      view.depthLight[i] = distance >= 64 * scale ? 8 : Math.trunc(distance / (8 * scale));
      const ring = Math.trunc((distance * 255) / (height / 2));
      view.flatRing[i] = Math.min(ring, 255);
      view.flatLight[i] = ring <= 255 ? 8 : 0;
    }
  }
  return view;
}

// Grey of a table value (0, 4, ..., 60) in light 0-8, as 32-bit RGBA
// pixels in the machine's byte order: 16 levels, 9 lights.
const palette = new Uint32Array(16 * 9);
const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
for (let light = 0; light <= 8; ++light) {
  for (let level = 0; level < 16; ++level) {
    const grey = Math.trunc((level * light * 255) / (15 * 8));
    const rgba = littleEndian ? (0xff000000 | (grey << 16) | (grey << 8) | grey) >>> 0
                              : ((grey << 24) | (grey << 16) | (grey << 8) | 0xff) >>> 0;
    palette[light * 16 + level] = rgba;
  }
}

/**
 * Draws one frame into pixels (a Uint32Array over the screen's RGBA bytes)
 * from the table, at time (in frames of 1/60 s; fractions count) for the
 * motion "tunnel" (the ring moves on 4 a frame, the angle sways as in
 * docs/tunnel.gif), "turn" (the angle moves on 1 a frame) or "swirl" (the
 * angle moves on more the further out, swaying).
 */
export function drawFrame(pixels, table, view, motion, time) {
  const size = view.width * view.height;
  const angles = view.angle;
  if (motion === "tunnel") {
    const forward = Math.floor(time * 4);
    const sway = Math.round(12 * Math.sin((fullTurn * time) / 64));
    const rings = view.depthRing;
    const lights = view.depthLight;
    for (let i = 0; i < size; ++i) {
      const value = table[(((rings[i] + forward) & 255) << 8) | ((angles[i] + sway) & 255)];
      pixels[i] = palette[(lights[i] << 4) | (value >> 2)];
    }
    return;
  }
  const turn = Math.floor(time);
  // Swirl: up to a quarter turn more at the rim, to and fro every 4 s.
  const twist = motion === "swirl" ? 64 * Math.sin((fullTurn * time) / 240) : 0;
  const rings = view.flatRing;
  const lights = view.flatLight;
  for (let i = 0; i < size; ++i) {
    const ring = rings[i];
    const angle = (angles[i] + turn + Math.trunc((twist * ring) / 256)) & 255;
    pixels[i] = palette[(lights[i] << 4) | (table[(ring << 8) | angle] >> 2)];
  }
}
