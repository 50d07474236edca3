'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');

test('the module loads', () => {
  assert.equal(typeof require('../..'), 'object');
});
