'use strict';

// Through a module of the tests' own, which hands JavaScript results with the engine's conversions and channels.

const assert = require('node:assert/strict');
const path = require('node:path');
const { setImmediate } = require('node:timers/promises');
const { test } = require('node:test');

const probe = require(path.join(__dirname, '../../build/test/node/results_probe.node'));

/** Rows 1 to 3 and columns 2 to 5 of a 6 × 8 picture of three 16-bit channels, whose samples count up from 0. */
function expectedView() {
  const samples = [];
  for (let row = 1; row <= 3; row++) {
    for (let sample = (row * 8 + 2) * 3; sample < (row * 8 + 6) * 3; sample++) samples.push(sample);
  }
  return Buffer.from(new Uint16Array(samples).buffer);
}

test('a view of part of a picture arrives without the gaps between its rows', () => {
  const { data, ...header } = probe.viewOfAPicture();
  assert.deepEqual(header, { rows: 3, cols: 4, type: 18, channels: 3, depth: 2 });
  assert.deepEqual(data, expectedView());
});

test('every callback is answered once, with an empty answer for a result that cannot be handed over', async () => {
  const receiver = {};
  const answers = { view: [], cube: [], bytes: [], dropped: [] };
  for (const kind of Object.keys(answers)) {
    probe.answerFromAWorker.call(receiver, kind, function (answer) {
      assert.equal(this, receiver);
      answers[kind].push(answer);
    });
  }
  for (let turn = 0; turn < 20; turn++) await setImmediate();

  const { view, cube, bytes, dropped } = answers;
  assert.deepEqual([view.length, cube.length, bytes.length, dropped.length], [1, 1, 1, 1]);
  assert.deepEqual(view[0].mat.data, expectedView());
  assert.equal(view[0].format.orientation, 6);
  assert.deepEqual([cube[0].mat.rows, cube[0].mat.data.length, cube[0].format.orientation], [0, 0, 6]);
  assert.deepEqual(bytes[0], Buffer.from([1, 2, 3]));
  assert.deepEqual([dropped[0].mat.rows, dropped[0].mat.data.length], [0, 0]);
});
