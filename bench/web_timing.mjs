// SPDX-License-Identifier: MIT
// The timings of bench/web_bench.mjs, one copy for Node and the browsers
// alike (the benchmark serves this file beside the page's own).

/**
 * Microseconds per call of remapToPolar, the median of rounds of calls after
 * a warm-up, each call on a texture changed a little; into one table, or
 * (into false) into a new array each call.
 */
export function timeRemap(remapToPolar, rounds, calls, into) {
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
  return sink < 0 ? NaN : perCall[perCall.length >> 1];
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * In the page (served with its modules): the remap both ways, one 640 x 480
 * frame of the effect (its lookups and putImageData, tunnel and swirl), and a
 * 6000 x 4000 JPEG dropped on the page: how long until it is shown, and the
 * longest the page's main thread went without running a timer meanwhile.
 */
export async function pageFigures(rounds, calls) {
  const { remapToPolar } = await import("./cart2polar.js");
  const { drawFrame, effectView } = await import("./effect.js");
  const figures = { into: timeRemap(remapToPolar, rounds, calls, true), fresh: timeRemap(remapToPolar, rounds, calls, false) };

  const context = document.getElementById("effect").getContext("2d");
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
  figures.frame = frames[frames.length >> 1];
  figures.worstFrame = frames[frames.length - 1];

  const big = document.createElement("canvas");
  big.width = 6000;
  big.height = 4000;
  const bigContext = big.getContext("2d");
  bigContext.fillStyle = "#8a6";
  bigContext.fillRect(0, 0, 6000, 4000);
  bigContext.fillStyle = "#fff";
  bigContext.fillRect(1500, 1000, 3000, 2000);
  const blob = await new Promise((resolve) => big.toBlob(resolve, "image/jpeg", 0.9));
  figures.bytes = blob.size;
  await pause(200);
  const status = document.getElementById("status");
  const transfer = new DataTransfer();
  transfer.items.add(new File([blob], "huge.jpg", { type: "image/jpeg" }));
  let longest = 0;
  let last = performance.now();
  let beating = true;
  const beat = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (beating) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  const start = performance.now();
  window.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  while (!status.textContent.startsWith("huge.jpg: a JPEG picture")) await pause(5);
  figures.converted = performance.now() - start;
  await pause(50);
  beating = false;
  figures.longest = longest;
  return figures;
}
