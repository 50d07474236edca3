'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const { ProcessFileDirectory, Roll, TIFF, programFor, runHost, temporaryFolder } = require('./support');

test('an export answers 0, and writes nothing, whenever it fails', async (t) => {
  const roll = new Roll(temporaryFolder(t));
  const name = roll.add('a.tif');
  const withCrop = (properties) => ({ cropRotate: { properties } });
  const cases = [
    [{}, { bitDepth: 16 }],
    [{}, { format: TIFF, bitDepth: 12 }],
    [{}, { folder: roll.path('missing') }],
    [{}, { folder: `${roll.folder}\0` }],
    [withCrop({ orientation: 9 })],
    [withCrop({ cropSize: { width: 0, height: 1 } })],
    [withCrop({ cropSize: { width: 1e4, height: 1e4 } })],
    [withCrop({ cropSize: { width: 4, height: 1.5 } })],
    [withCrop({ cropCenter: { x: 50, y: 0.5 } })],
    [{ process: { properties: { exposure: 1e300 } } }],
  ];
  for (const [settings, options] of cases) {
    roll.directory.setProcessFileProperties(name, JSON.stringify(settings));
    assert.equal(await roll.export(name, options), 0, JSON.stringify([settings, options]));
  }
  fs.rmSync(roll.path('a.tif'));
  for (const other of [name, 'missing.tvlp', 'missing.tif', '../a.tvlp']) {
    assert.equal(await roll.export(other), 0, other);
  }
  assert.deepEqual(fs.readdirSync(roll.folder), [name]);
});

test('what the engine throws becomes an Error, and changes nothing', (t) => {
  const roll = new Roll(temporaryFolder(t));
  const { directory } = roll;
  const name = roll.add('a.tif');
  const saved = fs.readFileSync(roll.path(name));
  fs.writeFileSync(roll.path('damaged.tvlp'), saved.subarray(0, 100));
  const deep = '['.repeat(100_000) + ']'.repeat(100_000);
  const cases = [
    [() => directory.setProcessFileProperties('b.tif', '{'), /parse error/],
    [() => directory.applyAutoSettingsWithoutSaving(name, '{} x'), /parse error/],
    [() => directory.applyProcessFileProperties([name], deep), /nested too deeply/],
    [() => directory.rotateClockwise('damaged.tvlp'), /damaged\.tvlp/],
    [() => directory.setProcessFileProperties('missing/a.tvlp', '{}'), /doesn't exist/],
    [() => directory.rotateClockwise('mistyped.tvlp'), /doesn't exist/],
    [() => directory.applyAutoSettingsWithoutSaving('mistyped.tvlp', '{}'), /doesn't exist/],
    [() => directory.getProcessFile('a.jpg'), /no source/],
    [() => directory.getProcessFile('.'), /no source/],
    [() => directory.flipHorizontally(roll.path('a.tif')), /leads out/],
    [() => directory.makeProcessFileWithAutoSettings('sub/../a.tif', 'process.Digital'), /leads out/],
    [() => directory.setProcessFileProperties('a.tif\0.tvlp', '{}'), /NUL/],
    [() => new ProcessFileDirectory(roll.path('two/levels')), /cannot create directory/],
  ];
  for (const [call, message] of cases) assert.throws(call, { name: 'Error', message });
  directory.applyProcessFileProperties(['mistyped.tvlp', 'a.jpg', '../a.tif'], '{}');
  assert.equal(directory.getProcessFileProperties('mistyped.tvlp'), 'null');
  directory.shutdownQueues();
  assert.deepEqual(fs.readFileSync(roll.path(name)), saved);
  assert.deepEqual(fs.readdirSync(roll.folder), ['a.tif', name, 'damaged.tvlp']);
});

test('nothing is read or written through a stored name that leads out of the folder', async (t) => {
  const outside = new Roll(temporaryFolder(t));
  const name = outside.add('xx_a.tif');
  fs.renameSync(outside.path('xx_a.tif'), outside.path('a.tif'));
  const roll = new Roll(outside.path('roll'));
  fs.writeFileSync(
    roll.path('b.tvlp'),
    fs.readFileSync(outside.path(name), 'latin1').replace('xx_a', '../a'),
    'latin1',
  );

  assert.equal(roll.directory.getProcessFile('b.tvlp').sourceFilename, '../a.tif');
  assert.equal(await roll.export('b.tvlp'), 0);
  assert.equal((await roll.texture('../a.tif')).mat.rows, 0);
  assert.deepEqual(fs.readdirSync(outside.folder), ['a.tif', 'roll', name]);
});

test('without a GL context, what needs none still works and the rest fails politely', (t) => {
  const roll = new Roll(temporaryFolder(t));
  roll.add('a.tif');
  async function host({ Roll }, folder) {
    const assert = require('node:assert/strict');
    const roll = new Roll(folder);
    assert.throws(() => roll.directory.applyAutoSettingsWithoutSaving('a.tvlp', '{}'), {
      message: 'Unable to set up a GL Context',
    });
    roll.directory.applyProcessFileProperties(['a.tvlp'], '{}', true);
    roll.directory.rotateClockwise('a.tvlp');
    assert.equal(await roll.export('a.tvlp'), 0);
    assert.equal((await roll.thumbnail('a.tvlp')).length, 0);
    assert.notEqual((await roll.thumbnail('a.tif')).length, 0);
    process.exitCode = 42;
  }
  const { exit, stderr } = runHost(programFor(host, roll.folder), { env: { __EGL_VENDOR_LIBRARY_FILENAMES: 'none' } });
  assert.equal(exit, 42, stderr);
});

test('damaged files of every kind are answered, and the host lives', (t) => {
  const folder = temporaryFolder(t);
  const program = `require(${JSON.stringify(path.join(__dirname, 'corruption'))})(${JSON.stringify(folder)}, 30, 1)`;
  const { exit, stderr } = runHost(program, { timeout: 300_000 });
  assert.deepEqual([exit, stderr.trim().split('\n').at(-1)], [0, 'All answered'], stderr.slice(-2000));
});
