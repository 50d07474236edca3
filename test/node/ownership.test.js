'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');

const support = require('./support');

const { COLOUR_NEGATIVE, Roll, makeNegative, temporaryFolder } = support;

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
