'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');

const support = require('./support');

const { COLOUR_NEGATIVE, Roll, jpegSize, makeNegative, programFor, runHost, temporaryFolder } = support;

const names = (roll) => roll.directory.listFiles().map((row) => `${row.filename}<${row.sourceFilename}`);

/** Makes a process file for a source that is there already, and answers its name. */
function develop(roll, source) {
  roll.directory.makeProcessFileWithAutoSettings(source, COLOUR_NEGATIVE);
  return roll.directory.getProcessFile(source).filename;
}

test('a process file is listed, however much its name looks like an export', (t) => {
  const roll = new Roll(temporaryFolder(t));
  makeNegative(roll.path('frame7.jpg'));
  fs.copyFileSync(roll.path('frame7.jpg'), roll.path('frame7'));
  makeNegative(roll.path('e.jpg'));
  makeNegative(roll.path('e.jpg.jpg'));
  for (const source of ['frame7.jpg', 'frame7', 'e.jpg', 'e.jpg.jpg']) develop(roll, source);
  const expected = ['e.jpg.tvlp<e.jpg.jpg', 'e.tvlp<e.jpg', 'frame7-2.tvlp<frame7', 'frame7.tvlp<frame7.jpg'];
  assert.deepEqual(names(roll).sort(), expected);
  roll.directory.reload();
  assert.deepEqual(names(roll).sort(), expected);

  // A picture that is named like an export of another is still taken for one.
  fs.copyFileSync(roll.path('e.jpg'), roll.path('e.jpg.tiff'));
  roll.directory.reload();
  assert.deepEqual(names(roll).sort(), expected);
});

test('a host killed during exports and edits leaves no temporary file, and every file whole', async (t) => {
  function host({ Roll, TIFF, withFields }, folder) {
    const roll = new Roll(folder);
    (async () => {
      for (;;) for (const kind of [{}, { format: TIFF, bitDepth: 16 }]) await roll.export('a.tvlp', kind);
    })();
    let i = 0;
    const edit = () => {
      roll.directory.setProcessFileProperties('a.tvlp', withFields({ sharpening: (i++ % 10) / 10 }));
      roll.directory.rotateClockwise('a.tvlp');
      roll.directory.applyProcessFileProperties(['a.tvlp'], withFields({ denoising: (i % 7) / 10 }));
      setImmediate(edit);
    };
    edit();
  }
  const roll = new Roll(temporaryFolder(t));
  roll.add('a.tif', 1200, 800);
  roll.directory.shutdownQueues();
  const sides = (size) => size.sort((a, b) => a - b); // whichever way it was turned
  const left = [];
  for (let kill = 0; kill < 12; kill++) {
    const { exit } = runHost(programFor(host, roll.folder), { timeout: 1500 + 250 * kill });
    assert.equal(exit, 'SIGKILL');
    for (const name of fs.readdirSync(roll.folder).filter((name) => name.startsWith('.tonvella-'))) {
      left.push(name);
      fs.rmSync(roll.path(name));
    }
    assert.equal(typeof roll.savedFields('a.tvlp').sharpening, 'number');
    const jpeg = fs.existsSync(roll.path('a.tif.jpg')) && fs.readFileSync(roll.path('a.tif.jpg'));
    if (jpeg) assert.deepEqual(sides(jpegSize(jpeg)), [800, 1200]);
  }
  assert.deepEqual(left, []);
  const { mat } = await roll.texture('a.tif.tiff');
  assert.deepEqual(sides([mat.cols, mat.rows]), [800, 1200], 'an export of each kind was written meanwhile');
});
