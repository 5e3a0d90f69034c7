// SPDX-License-Identifier: MIT
// The page: a file becomes a texture (a picture by the README's recipe, any
// other file by the command's rule), the texture its table, and the table
// the effect; the downloads are the table and, for a picture, the texture.
import { pictureKind, pictureSquare, rawTexture, remapToPolar, textureFromRGBA, TEXTURE_SIZE } from "./cart2polar.js";
import { drawFrame, effectView, EFFECT_HEIGHT, EFFECT_WIDTH } from "./effect.js";
import { sampleBase64 } from "./sample.js";

const byId = (id) => document.getElementById(id);
const statusArea = byId("status");
const fileInput = byId("file");
const tableLink = byId("download-table");
const textureLink = byId("download-texture");
const motionSelect = byId("motion");
const speedInput = byId("speed");
const speedOutput = byId("speed-value");
const pauseButton = byId("pause");

// What is shown: the file (kept to convert again when the fit changes), its
// name as the downloads give it, the texture and the table.
let current = { file: null, name: "sample", kind: null, table: new Uint8Array(TEXTURE_SIZE) };
// A newer file wins over a slower older one.
let loads = 0;

function say(text, isError = false) {
  statusArea.textContent = text;
  statusArea.classList.toggle("error", isError);
}

/** The name the command gives a file's result, without ".OUT": up to its first ".". */
function resultName(fileName) {
  const dot = fileName.indexOf(".");
  return dot < 0 ? fileName : fileName.slice(0, dot);
}

const fit = () => document.querySelector('input[name="fit"]:checked').value;

/** A picture's texture, decoded by the browser off the main thread and resized once. */
async function pictureTexture(file, fitting) {
  const whole = await createImageBitmap(file);
  const square = pictureSquare(whole.width, whole.height, fitting);
  let part;
  try {
    part = await createImageBitmap(whole, square.x, square.y, square.width, square.height,
                                   { resizeWidth: 256, resizeHeight: 256, resizeQuality: "high" });
  } finally {
    whole.close();
  }
  const canvas = document.createElement("canvas");
  canvas.width = 256;
  canvas.height = 256;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.imageSmoothingQuality = "high";
  context.drawImage(part, 0, 0, 256, 256);
  part.close();
  return textureFromRGBA(context.getImageData(0, 0, 256, 256).data);
}

function showGrey(canvasId, bytes, toGrey) {
  const canvas = byId(canvasId);
  const context = canvas.getContext("2d");
  const image = context.createImageData(256, 256);
  for (let i = 0; i < TEXTURE_SIZE; ++i) {
    const grey = toGrey(bytes[i]);
    image.data.set([grey, grey, grey, 255], 4 * i);
  }
  context.putImageData(image, 0, 0);
}

function offer(link, bytes, fileName) {
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  link.download = fileName;
  link.textContent = `Download ${fileName}`;
}

function show(name, kind, texture) {
  const table = remapToPolar(texture);
  current = { ...current, name, kind, table };
  showGrey("texture", texture, (texel) => (texel & 15) * 17);
  showGrey("table", table, (value) => (value * 17) / 4);
  offer(tableLink, table, `${name}.OUT`);
  // A raw texture is its own file: only a picture's texture is offered.
  textureLink.hidden = kind === null;
  if (kind !== null) {
    offer(textureLink, texture, `${name}.raw`);
  } else if (textureLink.href) {
    URL.revokeObjectURL(textureLink.href);
    textureLink.removeAttribute("href");
  }
}

async function load(file) {
  const load = ++loads;
  const bytes = new Uint8Array(await file.arrayBuffer());
  // A newer file may have been read meanwhile: it is the one shown.
  if (load !== loads) return;
  const kind = pictureKind(bytes);
  const name = resultName(file.name);
  if (kind === null) {
    current.file = null;
    show(name, null, rawTexture(bytes));
    const rule = bytes.length < TEXTURE_SIZE ? `, followed by ${TEXTURE_SIZE - bytes.length} zero texels`
      : bytes.length > TEXTURE_SIZE ? `, of which the first ${TEXTURE_SIZE} count` : "";
    say(`${file.name}: a raw texture of ${bytes.length} bytes${rule}.`);
    return;
  }
  say(`${file.name}: converting the ${kind.toUpperCase()} picture…`);
  let texture;
  try {
    texture = await pictureTexture(file, fit());
  } catch (error) {
    if (load !== loads) return;
    say(`${file.name} starts as a ${kind.toUpperCase()} picture but cannot be decoded (${error.name}); ` +
        `the page shows what it showed before. Choose another file.`, true);
    return;
  }
  if (load !== loads) return;
  current.file = file;
  show(name, kind, texture);
  say(`${file.name}: a ${kind.toUpperCase()} picture, ${fit() === "fill" ? "filled to" : "squeezed into"} ` +
      `the square, grey, 16 levels.`);
}

function loadReported(file) {
  load(file).catch((error) => say(`${file.name} cannot be read: ${error.message}`, true));
}

fileInput.addEventListener("change", () => {
  if (fileInput.files.length > 0) loadReported(fileInput.files[0]);
  // So that choosing the same file again, after a drop, loads it again.
  fileInput.value = "";
});
for (const radio of document.querySelectorAll('input[name="fit"]')) {
  radio.addEventListener("change", () => {
    if (current.file !== null) loadReported(current.file);
  });
}

// A drop anywhere on the page.
window.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dropping");
});
window.addEventListener("dragleave", () => document.body.classList.remove("dropping"));
window.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dropping");
  const file = event.dataTransfer && event.dataTransfer.files[0];
  if (file) loadReported(file);
});

// The effect, frame by frame.
const effectCanvas = byId("effect");
const effectContext = effectCanvas.getContext("2d");
const frame = effectContext.createImageData(EFFECT_WIDTH, EFFECT_HEIGHT);
const pixels = new Uint32Array(frame.data.buffer);
const view = effectView(EFFECT_WIDTH, EFFECT_HEIGHT);
let time = 0;
let last = null;
let paused = false;

function tick(now) {
  if (last !== null && !paused) time += ((now - last) * 60 / 1000) * Number(speedInput.value);
  last = now;
  drawFrame(pixels, current.table, view, motionSelect.value, time);
  effectContext.putImageData(frame, 0, 0);
  requestAnimationFrame(tick);
}

speedInput.addEventListener("input", () => { speedOutput.textContent = `${speedInput.value}×`; });
pauseButton.addEventListener("click", () => {
  paused = !paused;
  pauseButton.setAttribute("aria-pressed", String(paused));
  pauseButton.textContent = paused ? "Play" : "Pause";
});

show("sample", null, Uint8Array.from(atob(sampleBase64), (c) => c.charCodeAt(0)));
say("Showing the bundled sample texture. Choose or drop a file of your own.");
requestAnimationFrame(tick);
