'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');

const support = require('./support');

/** Text whose bytes aren't UTF-8, as another program may store it. */
class Latin1 {
  constructor(text) {
    this.bytes = Buffer.from(text, 'latin1');
  }
}

function double(number) {
  const bytes = Buffer.alloc(9);
  bytes[0] = 0xfb;
  bytes.writeDoubleBE(number, 1);
  return bytes;
}

/** CBOR of the few kinds of value that a process file needs here: numbers are doubles, unless they are BigInts. */
function cbor(value) {
  const head = (major, length) => {
    if (length < 24n) return Buffer.from([(major << 5) | Number(length)]);
    const bytes = Buffer.alloc(9);
    bytes[0] = (major << 5) | 27;
    bytes.writeBigUInt64BE(length, 1);
    return bytes;
  };
  const withHead = (major, bytes) => Buffer.concat([head(major, BigInt(bytes.length)), bytes]);
  if (value === null) return Buffer.from([0xf6]);
  if (typeof value === 'boolean') return Buffer.from([value ? 0xf5 : 0xf4]);
  if (typeof value === 'bigint') return value < 0n ? head(1, -1n - value) : head(0, value);
  if (typeof value === 'number') return double(value);
  if (typeof value === 'string') return withHead(3, Buffer.from(value));
  if (value instanceof Latin1) return withHead(3, value.bytes);
  if (Buffer.isBuffer(value)) return withHead(2, value);
  if (Array.isArray(value)) return Buffer.concat([head(4, BigInt(value.length)), ...value.map(cbor)]);
  const keys = Object.keys(value);
  return Buffer.concat([head(5, BigInt(keys.length)), ...keys.flatMap((key) => [cbor(key), cbor(value[key])])]);
}

/** The few kinds of value that the engine writes, integers as BigInts, floats of any width as numbers. */
function uncbor(bytes) {
  let at = 0;
  const argument = (info) => {
    if (info < 24) return BigInt(info);
    const width = 1 << (info - 24);
    at += width;
    return bytes.subarray(at - width, at).reduce((n, byte) => (n << 8n) | BigInt(byte), 0n);
  };
  const floats = { 25: (b) => halfFloat(b.readUInt16BE()), 26: (b) => b.readFloatBE(), 27: (b) => b.readDoubleBE() };
  const item = () => {
    const first = bytes[at++];
    const [major, info] = [first >> 5, first & 31];
    if (major === 7) {
      if (floats[info]) return floats[info](bytes.subarray(at, (at += 1 << (info - 24))));
      return { 20: false, 21: true, 22: null }[info];
    }
    const n = argument(info);
    const take = () => bytes.subarray(at, (at += Number(n)));
    if (major === 0) return n;
    if (major === 1) return -1n - n;
    if (major === 2) return Buffer.from(take());
    if (major === 3) return take().toString();
    if (major === 4) return Array.from({ length: Number(n) }, item);
    return Object.fromEntries(Array.from({ length: Number(n) }, () => [item(), item()]));
  };
  return item();
}

function halfFloat(bits) {
  const [sign, exponent, fraction] = [bits >> 15 ? -1 : 1, (bits >> 10) & 31, bits & 1023];
  if (exponent === 31) return fraction ? NaN : sign * Infinity;
  return sign * (exponent ? 1 + fraction / 1024 : fraction / 1024) * 2 ** (exponent ? exponent - 15 : -14);
}

/** The value at a path of keys. */
const valueAt = (tree, path) => path.reduce((value, key) => value?.[key], tree);

/** The file's bytes but for its edit time, which every edit moves. */
function withoutEditTime(file) {
  const bytes = fs.readFileSync(file);
  const at = bytes.indexOf(cbor('editTime')) + cbor('editTime').length;
  return Buffer.concat([bytes.subarray(0, at), bytes.subarray(at + 9)]);
}

test('settings given back as getProcessFileProperties showed them leave the file as it was', (t) => {
  const roll = new support.Roll(support.temporaryFolder(t));
  const odd = {
    bytes: Buffer.from([1, 2, 3]),
    nan: NaN,
    infinity: -Infinity,
    largest: 2n ** 64n - 1n,
    beyondDoubles: 2n ** 53n + 1n,
    whole: 1,
    film: new Latin1('Ilford\xa0HP5'),
  };
  const settings = {
    process: { class: 'process.Digital', systemVersion: 1n, properties: { grain: odd } },
    retouch: odd,
    layers: [1n, ...Object.values(odd), 'top'],
  };
  const properties = { uuid: 'f'.repeat(32), createTime: 1n, editTime: 1n, inputs: [], processorProperties: settings };
  fs.writeFileSync(roll.path('a.tvlp'), cbor({ class: 'ProcessFile', systemVersion: 1n, properties }));
  roll.directory.rotateClockwise('a.tvlp'); // which writes the file as the engine does
  const written = withoutEditTime(roll.path('a.tvlp'));

  const shown = JSON.parse(roll.directory.getProcessFileProperties('a.tvlp'));
  assert.deepEqual(shown.retouch, {
    bytes: { bytes: [1, 2, 3], subtype: null },
    nan: null,
    infinity: null,
    largest: 2 ** 64,
    beyondDoubles: 2 ** 53,
    whole: 1,
    film: 'Ilford\ufffdHP5',
  });
  roll.directory.setProcessFileProperties('a.tvlp', JSON.stringify(shown));
  assert.deepEqual(withoutEditTime(roll.path('a.tvlp')), written);

  shown.retouch.nan = 0; // a value that the caller changes
  roll.directory.setProcessFileProperties('a.tvlp', JSON.stringify(shown));
  assert.equal(JSON.parse(roll.directory.getProcessFileProperties('a.tvlp')).retouch.nan, 0);
});

test('a value that this version cannot read stays as it was stored through every edit that does not set it', (t) => {
  const roll = new support.Roll(support.temporaryFolder(t));
  const name = roll.add('a.tif', 96, 64);
  const made = uncbor(fs.readFileSync(roll.path(name)));
  const settings = ['properties', 'processorProperties'];
  const [fields, crop] = [[...settings, 'process', 'properties'], [...settings, 'cropRotate', 'properties']];
  const [film, format] = [[...fields, 'filmProfile', 'properties'], ['properties', 'inputs', 0, 'format']];
  const unread = [
    [[...format, 'colorSpace'], 'Future'],
    [[...format, 'pixelOrder'], 'gbr'],
    [[...film, 'colorBalance'], 'moonlight'],
    [[...film, 'grade'], 'amateur'],
    [[...film, 'iso'], null],
    [[...fields, 'exposure'], null],
    [[...fields, 'sharpening'], null],
    [[...fields, 'illuminant'], null],
    [[...crop, 'cropCenter'], null],
    [[...crop, 'orientation'], 'six'],
    [[...crop, 'rotationZ'], 2n ** 64n - 1n],
    [[...film, 'version'], 1.5],
    [[...film, 'baseDensity', 'interval'], -10n],
    [[...fields, 'magentaFilter'], 2n ** 53n + 1n],
    [[...settings, 'inputFalloff'], null],
    [[...settings, 'later'], -(2n ** 64n)],
    [[...settings, 'sooner'], -(2n ** 63n) - 1n],
  ];
  const d = roll.directory;
  const edits = {
    'the round trip': () => d.setProcessFileProperties(name, JSON.stringify(JSON.parse(d.getProcessFileProperties(name)))),
    'the get laid over': () => {
      d.applyProcessFileProperties([name], d.getProcessFileProperties(name));
      d.shutdownQueues();
    },
    'a sharpening adjustment': () => d.adjustProcessFileAdjustment([name], 7, 1),
    'a turn': () => d.rotateClockwise(name),
  };
  const setBy = { 'a sharpening adjustment': 'sharpening', 'a turn': 'orientation' };
  for (const [edit, make] of Object.entries(edits)) {
    const stored = structuredClone(made);
    for (const [place, value] of unread) valueAt(stored, place.slice(0, -1))[place.at(-1)] = value;
    fs.writeFileSync(roll.path(name), cbor(stored));
    make();
    const written = uncbor(fs.readFileSync(roll.path(name)));
    for (const [place, value] of unread) {
      if (place.at(-1) !== setBy[edit]) assert.deepEqual(valueAt(written, place), value, `${place.at(-1)} after ${edit}`);
    }
  }

  // What automatic adjustment answers is what the get shows, but for what it adjusts.
  const stored = structuredClone(made);
  for (const [place, value] of unread) valueAt(stored, place.slice(0, -1))[place.at(-1)] = value;
  fs.writeFileSync(roll.path(name), cbor(stored));
  const shown = JSON.parse(d.getProcessFileProperties(name));
  assert.equal(shown.later, -(2 ** 64));
  assert.equal(shown.sooner, -(2 ** 63));
  const answer = JSON.parse(d.applyAutoSettingsWithoutSaving(name, '{}'));
  for (const adjusted of ['exposure', 'yellowFilter', 'magentaFilter', 'autoAdjustments']) {
    delete shown.process.properties[adjusted];
    delete answer.process.properties[adjusted];
  }
  assert.deepEqual(answer, shown);
});
