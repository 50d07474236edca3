'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');

const { encodeTiff } = require('../../examples/tiff');
const reference = require('../data/reference-colours.json');
const support = require('./support');

const { FalloffProfile, ProcessFileDirectory, Roll, TIFF, colourAt, jpegSize, makeNegative, withFields } = support;
const newRoll = (t) => new Roll(support.temporaryFolder(t));
const names = (directory) => directory.listFiles().map((entry) => entry.filename);

function assertNear(actual, expected, tolerance, message) {
  const near = actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);
  assert.ok(near, `${message}: ${actual} is not within ${tolerance} of ${expected}`);
}

test('a folder goes from opening through edits, thumbnails and exports to revert', async (t) => {
  const roll = new Roll(`${support.temporaryFolder(t)}/Négatifs 写真`);
  const { directory } = roll;
  const onlooker = new ProcessFileDirectory(`${roll.folder}/`);
  const [source, name] = ['été 🎞.dng', 'été 🎞.tvlp'];
  makeNegative(roll.path(source), 600, 400);
  assert.deepEqual(names(directory), []);
  directory.reload();
  assert.deepEqual(names(onlooker), [source]);

  directory.makeProcessFileWithAutoSettings(source, support.COLOUR_NEGATIVE);
  assert.deepEqual([onlooker.hasChanged(), onlooker.hasChanged()], [true, false]);
  assert.deepEqual(directory.listFiles(), [directory.getProcessFile(source)]);
  assert.deepEqual(Object.keys(directory.listFiles()[0]), [
    'filename',
    'sourceFilename',
    'modificationTime',
    'createTime',
  ]);
  const automatic = roll.savedFields(name);
  assert.equal(automatic.exposure, automatic.autoAdjustments.exposure);
  assert.deepEqual(jpegSize(await roll.thumbnail(name)), [256, 171]);

  const middleOfExport = async () => {
    assert.equal(await roll.export(name), 1);
    return colourAt(await roll.texture(`${source}.jpg`), 200, 200)[1];
  };
  const before = await middleOfExport();
  directory.adjustProcessFileAdjustment([name], 0, 30);
  assertNear([roll.savedFields(name).exposure], [automatic.exposure - 0.3], 1e-9, 'exposure');
  assert.ok((await middleOfExport()) > before + 0.03, 'a positive step makes the print lighter');

  directory.rotateClockwise(name);
  directory.flipHorizontally(name);
  assert.deepEqual(jpegSize(await roll.thumbnail(name)), [171, 256]);
  directory.rotateCounterClockwise(name);
  assert.equal(roll.settings(name).cropRotate.properties.orientation, 4);

  const trial = JSON.parse(
    directory.applyAutoSettingsWithoutSaving(name, '{"process":{"class":"process.BWNegative.2023"}}'),
  );
  assert.equal(trial.process.class, 'process.BWNegative.2023');
  assert.deepEqual(roll.settings(name), trial);
  assert.ok('filmProfile' in roll.savedFields(name));

  directory.revertFiles([name]);
  assert.deepEqual(names(directory), [source]);
  directory.shutdownQueues();
  directory.reload();
  assert.deepEqual(names(directory), [source]);
  assert.deepEqual(fs.readdirSync(roll.folder).sort(), ['thumbnails.db', source, `${source}.jpg`]);
});

test('exports have the colours of the reference model', async (t) => {
  const roll = newRoll(t);
  for (const [index, { settings, input, expected, tolerance }] of reference.cases.entries()) {
    const source = `${index}.tif`;
    fs.writeFileSync(
      roll.path(source),
      encodeTiff(32 * input.length, 32, (x) => input[x >> 5]),
    );
    roll.directory.setProcessFileProperties(source, JSON.stringify(settings));
    assert.equal(await roll.export(source, { format: TIFF, bitDepth: 16 }), 1);
    const print = await roll.texture(`${source}.tiff`);
    expected.forEach((colour, i) => assertNear(colourAt(print, 32 * i + 16, 16), colour, tolerance, `case ${index}`));
  }
});

test('a texture has the shape that index.d.ts gives, and a new request cancels a raw one', async (t) => {
  const roll = newRoll(t);
  makeNegative(roll.path('large.dng'), 3000, 2000);
  makeNegative(roll.path('small.dng'));
  const [cancelled, { format, mat }] = await Promise.all([roll.texture('large.dng'), roll.texture('small.dng', true)]);
  assert.deepEqual(cancelled.mat, { rows: 0, cols: 0, type: 0, channels: 1, depth: 0, data: Buffer.alloc(0) });
  assert.deepEqual(
    { ...mat, data: mat.data.length },
    { rows: 32, cols: 48, type: 23, channels: 3, depth: 7, data: 9216 },
  );

  const [record] = format.colorSpaceRecords;
  assert.deepEqual([format.orientation, format.colorSpace, format.pixelOrder], [0, 4, 0]);
  assert.deepEqual(Object.keys(format.metadata), ['make', 'model', 'displayMake', 'displayModel']);
  assert.equal(format.metadata.displayModel, 'Test camera');
  assert.equal(
    Object.entries(record)
      .map(([key, bytes]) => `${key} ${bytes.length}`)
      .join(),
    'illuminant 16,cm 96,cc 128,ab 128,fm 96',
  );
  assertNear([record.illuminant.readDoubleLE(8), record.cm.readDoubleLE(8)], [0.329, -1.5374], 1e-3, 'record');

  const [self, count] = await new Promise((resolve) => {
    roll.directory.getImageTexture16F('missing.jpg', false, function () {
      resolve([this, arguments.length]);
    });
  });
  assert.deepEqual([self === roll.directory, count], [true, 1]);
});

test('textures wait undecoded for a busy host, the newest goes first, and only raw ones are dropped', async (t) => {
  const roll = newRoll(t);
  makeNegative(roll.path('a.tif'), 3000, 2000);
  makeNegative(roll.path('a.dng'));
  const answered = [];
  const sources = ['a.tif', 'a.tif', 'a.tif', 'a.dng', ...Array(6).fill('a.tif')];
  const request = (source, i) => roll.texture(source).then(({ mat }) => answered.push(i) && mat.rows);
  const before = process.memoryUsage.rss();
  const requests = sources.map(request);
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 1500);
  const pictures = (process.memoryUsage.rss() - before) / (3000 * 2000 * 6);
  assert.ok(pictures < 6, `${pictures} pictures are in memory`);
  assert.deepEqual(await Promise.all(requests), [2000, 2000, 2000, 0, ...Array(6).fill(2000)]);
  assert.ok(answered.indexOf(9) < answered.indexOf(2), `${answered}`);
});

test('automatic adjustment gets in between the tiles of an export', async (t) => {
  const roll = newRoll(t);
  const [large, small] = [roll.add('large.dng', 6000, 4000), roll.add('small.tif')];
  const exported = roll.export(large, { format: TIFF, bitDepth: 16 });
  const start = performance.now();
  let longest = 0;
  do {
    const called = performance.now();
    roll.directory.applyAutoSettingsWithoutSaving(small, '{}');
    longest = Math.max(longest, performance.now() - called);
  } while (await Promise.race([exported.then(() => false), new Promise((go) => setTimeout(go, 100, true))]));
  assert.equal(await exported, 1);
  // A call that waited for the whole print, or for its encoding, would take a quarter of the export or more; one that
  // waits for a tile takes a twentieth.
  assert.ok(longest < (performance.now() - start) / 8, `one call took ${longest} ms`);
});

test('queued settings are applied in order, and a source among them gets a new file', (t) => {
  const roll = newRoll(t);
  const name = roll.add('a.tif');
  roll.directory.applyProcessFileProperties([name], withFields({ sharpening: 0.7 }), true);
  for (let contrast = 1; contrast <= 30; contrast++) {
    roll.directory.applyProcessFileProperties([name], withFields({ contrast }));
  }
  roll.directory.applyProcessFileProperties(['a.tif'], withFields({ denoising: 0.5 }));
  roll.directory.shutdownQueues();
  assert.deepEqual([roll.savedFields(name).contrast, roll.savedFields(name).sharpening], [30, 0.7]);
  assert.equal(roll.savedFields('a-2.tvlp').denoising, 0.5);
  assert.ok('temp' in roll.savedFields('a-2.tvlp').autoAdjustments);
});

test('edits, textures and shutdowns go on during a batch of exports, and none is undone', async (t) => {
  const roll = newRoll(t);
  const name = roll.add('a.dng', 1500, 1000);
  let exported = 0;
  const batch = Array.from({ length: 10 }, () => roll.export(name).then((written) => (exported += written)));
  assert.equal((await roll.texture('a.dng', true)).mat.cols, 750);
  assert.ok(exported < 5, 'the texture waited for the exports');

  let edits = 0;
  for (let running = true; running; edits++) {
    roll.directory.adjustProcessFileAdjustment([name], 1, 0.01);
    if (edits % 20 === 0) roll.directory.shutdownQueues();
    running = await Promise.race([Promise.all(batch).then(() => false), new Promise((go) => setTimeout(go, 5, true))]);
  }
  assert.equal(exported, 10);
  assertNear([roll.settings(name).process.properties.contrast], [edits * 0.001], 1e-9, 'contrast');
});

test('a flat field becomes a profile that settings can hold', (t) => {
  const roll = newRoll(t);
  const light = (x, y) => Array(3).fill(60000 - 2 * ((x - 96) ** 2 + (y - 64) ** 2));
  fs.writeFileSync(roll.path('light.tif'), encodeTiff(192, 128, light));
  const profile = new FalloffProfile(roll.path('light.tif'));
  assert.deepEqual(jpegSize(profile.getJPEG()), [48, 32]);

  const name = roll.add('a.tif');
  roll.directory.setProcessFileProperties(name, `{"inputFalloff":${profile.getJSON()}}`);
  roll.directory.rotateClockwise(name);
  assert.deepEqual(roll.settings(name).inputFalloff, JSON.parse(profile.getJSON()));

  const empty = new FalloffProfile(roll.path('missing.tif'));
  assert.deepEqual([empty.getJPEG().length, JSON.parse(empty.getJSON()).properties.enabled], [0, false]);
});

/** A JPEG 2000 codestream of one grey in one component, five levels of resolution and empty packets. */
function greyCodestream(side) {
  const segment = ([marker, body]) => {
    const head = Buffer.alloc(4);
    head.writeUInt16BE(marker);
    head.writeUInt16BE(2 + body.length, 2);
    return Buffer.concat([head, body]);
  };
  const size = Buffer.alloc(39);
  [side, side, 0, 0, side, side, 0, 0].forEach((number, i) => size.writeUInt32BE(number, 2 + 4 * i));
  size.set([0, 1, 7, 1, 1], 34);
  const levels = 5;
  const coding = Buffer.from([0, 0, 0, 1, 0, levels, 4, 4, 0, 1]);
  const quantization = Buffer.from([0x40, ...Array(1 + 3 * levels).fill(10 << 3)]);
  const packets = Buffer.alloc((side * side) / 4096 + 1000);
  const tilePart = Buffer.alloc(8);
  tilePart.writeUInt32BE(12 + 2 + packets.length, 2);
  tilePart[7] = 1;
  return Buffer.concat([
    Buffer.from([0xff, 0x4f]),
    ...[
      [0xff51, size],
      [0xff52, coding],
      [0xff5c, quantization],
      [0xff90, tilePart],
    ].map(segment),
    Buffer.from([0xff, 0x93]),
    packets,
    Buffer.from([0xff, 0xd9]),
  ]);
}

test('a flat field is decoded no larger than its map needs', (t) => {
  // Whole, this one would give 4,000 samples for each of its 66 KB, far more than they justify: it is refused.
  const roll = newRoll(t);
  fs.writeFileSync(roll.path('light.j2k'), greyCodestream(16384));
  const profile = new FalloffProfile(roll.path('light.j2k'));
  assert.deepEqual(jpegSize(profile.getJPEG()), [32, 32]);
  assert.equal(JSON.parse(profile.getJSON()).properties.enabled, true);
});
