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
  if (typeof value === 'bigint') return head(0, value);
  if (typeof value === 'number') return double(value);
  if (typeof value === 'string') return withHead(3, Buffer.from(value));
  if (value instanceof Latin1) return withHead(3, value.bytes);
  if (Buffer.isBuffer(value)) return withHead(2, value);
  if (Array.isArray(value)) return Buffer.concat([head(4, BigInt(value.length)), ...value.map(cbor)]);
  const keys = Object.keys(value);
  return Buffer.concat([head(5, BigInt(keys.length)), ...keys.flatMap((key) => [cbor(key), cbor(value[key])])]);
}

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
