'use strict';

// Raw files that came from elsewhere, cut short or declaring what their bytes can't hold, on every route into LibRaw.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const zlib = require('node:zlib');
const { test } = require('node:test');

const { Roll, makeNegative, programFor, runHost, temporaryFolder } = require('./support');

/** A Phase One header whose metadata lies past the end, which LibRaw 0.20 would read for ever, as a cut file has. */
function endlessPhaseOneHeader() {
  const bytes = Buffer.alloc(64);
  bytes.write('II*\0', 0, 'latin1');
  bytes.write('IIIICwaR', 8, 'latin1');
  bytes.writeUInt32LE(12, 16); // its directory, empty, 12 bytes after its header
  return bytes;
}

/** A Fujifilm file whose compressed data is missing, on which LibRaw 0.20 throws inside an OpenMP region. */
function cutFujifilmFile() {
  const [width, height] = [768, 36];
  const u16 = (value) => Buffer.from([value >> 8, value & 0xff]);
  const u32 = (value) => Buffer.from([value >>> 24, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff]);
  const entry = (tag, value) => Buffer.concat([u16(tag), u16(4), u32(1), u32(value)]);
  const blockBytes = 100_000;
  const data = Buffer.concat([
    u16(0x4953),
    Buffer.from([1, 16, 14]),
    ...[height, width, width, 0x300].map(u16),
    Buffer.from([1]),
    u16(height / 6),
    u32(blockBytes),
    Buffer.alloc(12),
  ]);
  const [make, fujifilm] = [38, 48];
  const container = Buffer.concat([
    Buffer.from('MM\0*', 'latin1'),
    u32(8),
    u16(2),
    u16(271),
    u16(2),
    u32(9),
    u32(make),
    entry(0xf000, fujifilm),
    u32(0),
    Buffer.from('FUJIFILM\0\0', 'latin1'),
    u16(5),
    entry(0xf001, width),
    entry(0xf002, height),
    entry(0xf003, 14),
    entry(0xf007, fujifilm + 66),
    entry(0xf008, 16 + blockBytes),
    u32(0),
    data,
  ]);
  const sizes = Buffer.concat([u32(2), ...[0x100, 4, height, width, 0x121, 4, height, width].map(u16)]);
  const header = Buffer.alloc(160);
  header.write('FUJIFILMCCD-RAW 0201FF129502X-T2', 'latin1');
  header.write('0100', 0x3c, 'latin1');
  [160, 0, 160 + sizes.length, container.length].forEach((value, i) => header.writeUInt32BE(value, 92 + 4 * i));
  return Buffer.concat([header, sizes, container]);
}

const longs = (...values) => Buffer.from(Uint32Array.from(values).buffer);
const shorts = (...values) => Buffer.from(Uint16Array.from(values).buffer);

/** A little-endian TIFF of DATA, from byte 8 on, and one directory of FIELDS: [tag, type, count, value bytes]. */
function tiffFile(data, fields) {
  const parts = [Buffer.from('II*\0\0\0\0\0', 'latin1'), ...data];
  let end = 8 + data.reduce((sum, bytes) => sum + bytes.length, 0);
  const directory = [shorts(fields.length)];
  for (const [tag, type, count, value] of fields) {
    directory.push(shorts(tag, type), longs(count));
    if (value.length <= 4) {
      directory.push(Buffer.concat([value, Buffer.alloc(4 - value.length)]));
    } else {
      directory.push(longs(end));
      parts.push(value);
      end += value.length;
    }
  }
  parts[0].writeUInt32LE(end, 4);
  return Buffer.concat([...parts, ...directory, longs(0)]);
}

/**
 * A Bayer DNG that declares SIDE × SIDE pixels in lossless-JPEG tiles that all point at the bytes of one, with as many
 * bytes of text beside them as it takes to have PADDED_TO bytes. That one declares DECLARED × DECLARED pixels, and has
 * SCAN_BYTES of scan, which code a bit for each sample of the tile.
 */
function dngOfSharedTiles(side, paddedTo = 0, tile = 256, { declared = tile, scanBytes = (tile * tile) / 8 } = {}) {
  const huffmanTable = Buffer.from([0, 1, ...Array(15).fill(0), 0]); // one code, of one bit, for a difference of 0
  const frame = Buffer.alloc(9);
  frame.writeUInt8(16, 0);
  frame.writeUInt16BE(declared, 1);
  frame.writeUInt16BE(declared, 3);
  frame.set([1, 1, 0x11, 0], 5);
  const scan = Buffer.from([1, 1, 0, 1, 0, 0]);
  const segment = (marker, body) => {
    const head = Buffer.from([0xff, marker, 0, 0]);
    head.writeUInt16BE(body.length + 2, 2);
    return Buffer.concat([head, body]);
  };
  const jpeg = Buffer.concat([
    Buffer.from([0xff, 0xd8]),
    segment(0xc4, huffmanTable),
    segment(0xc3, frame),
    segment(0xda, scan),
    Buffer.alloc(scanBytes),
    Buffer.from([0xff, 0xd9]),
  ]);

  const tiles = (side / tile) ** 2;
  const [SHORT, LONG, ASCII, BYTE, SRATIONAL] = [3, 4, 2, 1, 10];
  const matrix = [32406, -15372, -4986, -9689, 18758, 415, 557, -2040, 10570].flatMap((value) => [value, 10000]);
  const fields = [
    [254, LONG, 1, longs(0)],
    [256, LONG, 1, longs(side)],
    [257, LONG, 1, longs(side)],
    [258, SHORT, 1, shorts(16)],
    [259, SHORT, 1, shorts(7)], // lossless JPEG
    [262, SHORT, 1, shorts(32803)], // a colour filter array
    [271, ASCII, 10, Buffer.from('Synthetic\0')],
    [272, ASCII, 6, Buffer.from('Tiles\0')],
    [274, SHORT, 1, shorts(1)],
    [277, SHORT, 1, shorts(1)],
    [322, LONG, 1, longs(tile)],
    [323, LONG, 1, longs(tile)],
    [324, LONG, tiles, longs(...Array(tiles).fill(8))], // every tile's offset is that of the one JPEG
    [325, LONG, tiles, longs(...Array(tiles).fill(jpeg.length))],
    [33421, SHORT, 2, shorts(2, 2)],
    [33422, BYTE, 4, Buffer.from([0, 1, 1, 2])],
    [50706, BYTE, 4, Buffer.from([1, 4, 0, 0])],
    [50714, SHORT, 1, shorts(0)],
    [50717, SHORT, 1, shorts(65535)],
    [50721, SRATIONAL, 9, Buffer.from(Int32Array.from(matrix).buffer)],
    [50778, SHORT, 1, shorts(21)],
  ];
  const unpadded = 8 + jpeg.length + 12 * fields.length + 6 + 8 * tiles + 200;
  fields.push([305, ASCII, 0, Buffer.from(`${' '.repeat(Math.max(paddedTo - unpadded, 4))}\0`)]);
  fields.at(-1)[2] = fields.at(-1)[3].length;
  return tiffFile([jpeg], fields);
}

test('a raw file that LibRaw would read for ever, or end the process on, is answered on every route', (t) => {
  const roll = new Roll(temporaryFolder(t));
  for (const name of ['a.iiq', 'b.iiq', 'c.iiq', 'd.iiq', 'e.iiq']) {
    fs.writeFileSync(roll.path(name), endlessPhaseOneHeader());
  }
  makeNegative(roll.path('f.jpg'));
  for (const name of ['g.raf', 'h.raf', 'i.raf']) fs.writeFileSync(roll.path(name), cutFujifilmFile());

  async function host({ Roll, COLOUR_NEGATIVE }, folder) {
    const roll = new Roll(folder);
    const { directory } = roll;
    directory.getProcessFile('a.iiq');
    directory.makeProcessFileWithAutoSettings('b.iiq', COLOUR_NEGATIVE);
    // Two of them would take both places for textures, which a later request waits for.
    const textures = await Promise.all(['c.iiq', 'd.iiq', 'f.jpg'].map((name) => roll.texture(name)));
    const widths = textures.map(({ mat }) => mat.cols);
    const thumbnails = await Promise.all(['e.iiq', 'f.jpg'].map((name) => roll.thumbnail(name)));
    directory.makeProcessFileWithAutoSettings('g.raf', COLOUR_NEGATIVE);
    widths.push((await roll.texture('h.raf')).mat.cols);
    thumbnails.push((await roll.thumbnail('i.raf')).length > 0);
    console.error(JSON.stringify({ textures: widths, thumbnails: thumbnails.map((jpeg) => jpeg.length > 0) }));
    // The exit joins what is still at work on them.
    roll.texture('c.iiq');
    roll.thumbnail('d.iiq');
    process.exit(0);
  }
  const start = performance.now();
  const { exit, stderr } = runHost(programFor(host, roll.folder), { timeout: 60_000 });
  assert.equal(exit, 0, stderr);
  assert.deepEqual(JSON.parse(stderr), { textures: [0, 0, 96, 0], thumbnails: [false, true, false] });
  assert.ok(performance.now() - start < 30_000);
});

test('a raw file that declares far more pixels than its bytes could hold is refused before it takes memory', (t) => {
  const roll = new Roll(temporaryFolder(t));
  // One byte of the file for every 4096 pixels is enough to be read, but not a bit for each sample of lossless JPEG,
  // nor tiles that declare more than their place.
  const files = {
    'a.dng': dngOfSharedTiles(16384),
    'b.dng': dngOfSharedTiles(12800, 40_100),
    'c.dng': dngOfSharedTiles(16384, 103_000, 256, { declared: 65535, scanBytes: 65536 }),
    'd.dng': dngOfSharedTiles(32768, 0, 32768, { scanBytes: 262_144 }),
  };
  assert.ok(files['a.dng'].length < 16384 ** 2 / 4096);
  for (const [name, side] of [['b.dng', 12800], ['c.dng', 16384], ['d.dng', 32768]]) {
    assert.ok(files[name].length > side ** 2 / 4096, name);
  }
  for (const [name, bytes] of Object.entries(files)) {
    for (const copy of ['', '-2', '-3']) fs.writeFileSync(roll.path(name.replace('.', `${copy}.`)), bytes);
  }

  async function host({ Roll, COLOUR_NEGATIVE }, folder, name) {
    const roll = new Roll(folder);
    const mebibytes = () => process.resourceUsage().maxRSS / 1024;
    const { mat } = await roll.texture(name);
    const texture = mebibytes();
    const jpeg = await roll.thumbnail(name.replace('.', '-2.'));
    roll.directory.makeProcessFileWithAutoSettings(name.replace('.', '-3.'), COLOUR_NEGATIVE);
    console.error(JSON.stringify({ cols: mat.cols, jpeg: jpeg.length, texture, all: mebibytes() }));
  }
  for (const name of Object.keys(files)) {
    const start = performance.now();
    const { exit, stderr } = runHost(programFor(host, roll.folder, name), { timeout: 60_000 });
    assert.ok(performance.now() - start < 10_000, name);
    assert.equal(exit, 0, stderr);
    const { cols, jpeg, texture, all } = JSON.parse(stderr);
    assert.deepEqual([cols, jpeg], [0, 0], name);
    assert.ok(texture < 1024 && all < 700, `${name}: ${stderr}`);
  }
});

/** An 8-bit RGB TIFF of SIDE × SIDE black pixels, in deflated strips of 256 rows that all have the same bytes. */
function blackTIFF(side) {
  const rows = 256;
  const strip = zlib.deflateSync(Buffer.alloc(side * 3 * rows), { level: 9 });
  const strips = Math.ceil(side / rows);
  const offsets = Array.from({ length: strips }, (_, i) => 8 + i * strip.length);
  return tiffFile(Array(strips).fill(strip), [
    [256, 4, 1, longs(side)],
    [257, 4, 1, longs(side)],
    [258, 3, 3, shorts(8, 8, 8)],
    [259, 3, 1, shorts(8)], // deflate
    [262, 3, 1, shorts(2)], // RGB
    [273, 4, strips, longs(...offsets)],
    [277, 3, 1, shorts(3)],
    [278, 4, 1, longs(rows)],
    [279, 4, strips, longs(...Array(strips).fill(strip.length))],
  ]);
}

test('a texture larger than a Buffer can hold is refused before it is decoded', (t) => {
  const roll = new Roll(temporaryFolder(t));
  // Three channels of half floats: 6 GiB, where a Buffer holds 4.
  fs.writeFileSync(roll.path('a.tif'), blackTIFF(32768));

  async function host({ Roll }, folder) {
    const roll = new Roll(folder);
    const start = performance.now();
    const { mat } = await roll.texture('a.tif');
    const [seconds, mebibytes] = [(performance.now() - start) / 1000, process.resourceUsage().maxRSS / 1024];
    console.error(JSON.stringify({ cols: mat.cols, seconds, mebibytes }));
  }
  const { exit, stderr } = runHost(programFor(host, roll.folder), { timeout: 60_000 });
  assert.equal(exit, 0, stderr);
  const { cols, seconds, mebibytes } = JSON.parse(stderr);
  assert.equal(cols, 0);
  assert.ok(seconds < 5 && mebibytes < 500, stderr);
});
