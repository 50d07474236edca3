'use strict';

/**
 * An uncompressed 16-bit RGB TIFF file.
 * @param {number} width
 * @param {number} height
 * @param {(x: number, y: number) => number[]} pixel red, green and blue, 0 to 65535
 */
function encodeTiff(width, height, pixel) {
  const [SHORT, LONG] = [3, 4];
  const bitsOffset = 8;
  const pixelsOffset = bitsOffset + 6;
  const pixelBytes = width * height * 6;
  const directoryOffset = pixelsOffset + pixelBytes;
  const tags = [
    [256, LONG, 1, width],
    [257, LONG, 1, height],
    [258, SHORT, 3, bitsOffset],
    [262, SHORT, 1, 2], // RGB
    [273, LONG, 1, pixelsOffset],
    [277, SHORT, 1, 3], // samples in a pixel
    [279, LONG, 1, pixelBytes],
  ];

  const file = Buffer.alloc(directoryOffset + 2 + tags.length * 12 + 4);
  let at = file.writeUInt32LE(directoryOffset, file.write('II*\0'));
  for (const bits of [16, 16, 16]) at = file.writeUInt16LE(bits, at);
  for (let i = 0; i < width * height; i++) {
    for (const sample of pixel(i % width, Math.floor(i / width))) at = file.writeUInt16LE(Math.round(sample), at);
  }
  at = file.writeUInt16LE(tags.length, at);
  for (const [tag, type, count, value] of tags) {
    at = file.writeUInt16LE(type, file.writeUInt16LE(tag, at));
    at = file.writeUInt32LE(value, file.writeUInt32LE(count, at));
  }
  return file;
}

module.exports = { encodeTiff };
