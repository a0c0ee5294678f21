// Pictures of received video: I420 (full-size luma, then the two quarter-size chroma planes) to
// RGBA with the BT.601 limited-range matrix, and RGBA to a PNG file.
'use strict';

const fs = require('node:fs');
const { PNG } = require('pngjs');

function clamp(value) {
  return value < 0 ? 0 : value > 255 ? 255 : value;
}

function i420ToRgba(i420, width, height) {
  const rgba = Buffer.alloc(width * height * 4);
  const chromaWidth = width >> 1;
  const uPlane = width * height;
  const vPlane = uPlane + chromaWidth * (height >> 1);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const c = 1.164 * (i420[y * width + x] - 16);
      const chroma = (y >> 1) * chromaWidth + (x >> 1);
      const d = i420[uPlane + chroma] - 128;
      const e = i420[vPlane + chroma] - 128;
      const at = (y * width + x) * 4;
      rgba[at] = clamp(Math.round(c + 1.596 * e));
      rgba[at + 1] = clamp(Math.round(c - 0.392 * d - 0.813 * e));
      rgba[at + 2] = clamp(Math.round(c + 2.017 * d));
      rgba[at + 3] = 255;
    }
  }
  return rgba;
}

function writePng(file, width, height, rgba) {
  const png = new PNG({ width, height });
  rgba.copy(png.data);
  fs.writeFileSync(file, PNG.sync.write(png));
}

// The chroma of a user's synthetic camera (the stand-in media engine paints it from the user id with
// FNV-1a), so a picture can be checked against its sender.
function patternChroma(userId) {
  let hash = 2166136261;
  for (const byte of Buffer.from(userId, 'utf8')) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
  return { u: 40 + (hash % 176), v: 40 + ((hash >>> 8) % 176) };
}

// Whether a picture shows drawn content (a clock's face, hands and ticks) rather than one flat
// colour: the share of luma samples far from the most common luma, which a blank or uniform
// picture does not reach.
function drawnShare(i420, width, height) {
  const counts = new Uint32Array(256);
  const samples = width * height;
  for (let i = 0; i < samples; i += 1) counts[i420[i]] += 1;
  const dominant = counts.indexOf(Math.max(...counts));
  let far = 0;
  for (let luma = 0; luma < 256; luma += 1) if (Math.abs(luma - dominant) > 48) far += counts[luma];
  return far / samples;
}

// Where the moving bar of a test-pattern picture starts on its middle row (its first bright column
// whose left neighbour is dark: the bar wraps around the right edge), -1 when there is none. Between
// the pattern's background and bar lumas, so coding noise does not move it.
function patternBar(i420, width, height) {
  if (width <= 0 || height <= 0 || i420.length < width * height) return -1;
  const row = (height >> 1) * width;
  const bright = (x) => i420[row + ((x + width) % width)] > (96 + 235) / 2;
  for (let x = 0; x < width; x += 1) if (bright(x) && !bright(x - 1)) return x;
  return -1;
}

module.exports = { i420ToRgba, writePng, patternChroma, drawnShare, patternBar };
