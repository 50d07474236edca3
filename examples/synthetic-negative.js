'use strict';

// A made-up evening by a lake, as a camera would see it on colour-negative film over a light table.

const { encodeTiff } = require('./tiff');

/** @typedef {number[]} Colour linear red, green and blue */

const [WIDTH, HEIGHT] = [900, 600];
const SHORE = 0.6;
const FILM_BASE = [0.75, 0.42, 0.28];
// As an sRGB camera sees the three dyes, whose own contrasts are alike.
const FILM_GAMMA = [0.33, 0.44, 0.56];

/** @type {(a: Colour, b: Colour, t: number) => Colour} */
const mix = (a, b, t) => a.map((value, i) => value + (b[i] - value) * Math.min(Math.max(t, 0), 1));

const RIDGES = [
  { height: 0.2, phase: 0.4, colour: [0.16, 0.16, 0.22] },
  { height: 0.13, phase: 2.9, colour: [0.08, 0.11, 0.1] },
  { height: 0.06, phase: 5.2, colour: [0.04, 0.07, 0.025] },
];

const CHART = [
  [
    [0.44, 0.03, 0.04],
    [0.8, 0.57, 0.02],
    [0.07, 0.3, 0.07],
    [0.02, 0.23, 0.36],
    [0.04, 0.05, 0.3],
    [0.5, 0.09, 0.3],
  ],
  [0.88, 0.58, 0.36, 0.19, 0.09, 0.03].map((grey) => [grey, grey, grey]),
];

/** Above the shore; y runs from 0 at the top to 1, and x in the same unit. @type {(x: number, y: number) => Colour} */
function landscape(x, y) {
  const sky = mix([0.14, 0.24, 0.46], [0.8, 0.56, 0.32], (y / 0.5) ** 2);
  let colour = mix([1.8, 1.5, 1], sky, (Math.hypot(x - 1.08, y - 0.29) / 0.055 - 1) * 6);
  for (const { height, phase, colour: rock } of RIDGES) {
    const outline = 0.35 * Math.sin(4 * x + phase) + 0.12 * Math.sin(13 * x + 2 * phase) + 0.04 * Math.sin(37 * x);
    colour = mix(colour, rock, (y - SHORE + height * (1 + outline)) * HEIGHT);
  }
  return colour;
}

/** @type {(x: number, y: number) => Colour} */
function scene(x, y) {
  const [column, row] = [(x - 0.08) / 0.09, (y - 0.75) / 0.09];
  if (column > -0.15 && column < 6 && row > -0.15 && row < 2) {
    const onPatch = column > 0 && row > 0 && column % 1 < 0.85 && row % 1 < 0.85;
    return onPatch ? CHART[Math.floor(row)][Math.floor(column)] : [0.015, 0.015, 0.015];
  }
  if (y < SHORE) return landscape(x, y);
  const ripple = 0.03 * (y - SHORE) * Math.sin(40 / (y - SHORE + 0.3));
  return mix(landscape(x + ripple, 2 * SHORE - y), [0.03, 0.04, 0.04], 0.4);
}

/** What the developed film lets through. @type {(light: Colour) => Colour} */
const transmittance = (light) => light.map((exposure, i) => FILM_BASE[i] * (1 + exposure / 0.02) ** -FILM_GAMMA[i]);

/** @param {number} linear */
const encodeSRGB = (linear) => (linear <= 0.0031308 ? 12.92 * linear : 1.055 * linear ** (1 / 2.4) - 0.055);

/** The bytes of a TIFF file. */
function syntheticNegative() {
  return encodeTiff(WIDTH, HEIGHT, (x, y) =>
    transmittance(scene(x / HEIGHT, y / HEIGHT)).map((value) => 65535 * encodeSRGB(value)),
  );
}

module.exports = { syntheticNegative };
