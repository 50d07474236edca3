'use strict';

const fs = require('node:fs');
const path = require('node:path');

const modulePath = path.join(__dirname, 'build', 'node-tonvella.node');

try {
  module.exports = require(modulePath);
} catch (cause) {
  const problem = fs.existsSync(modulePath)
    ? `could not be loaded (${cause.message}). A library that it needs may be missing or have changed`
    : 'has not been built';
  throw new Error(
    `Tonvella's native module ${problem}.\nRun scripts/setup in ${__dirname}: it installs what is missing and builds.`,
    { cause },
  );
}
