'use strict';

const fs = require('node:fs');
const path = require('node:path');

const modulePath = path.join(__dirname, 'build', 'node-tonvella.node');

function load() {
  try {
    return require(modulePath);
  } catch (cause) {
    const problem = fs.existsSync(modulePath)
      ? `could not be loaded (${cause.message}). A library that it needs may be missing or have changed`
      : 'has not been built';
    const advice = `Run scripts/setup in ${__dirname} if that is a clone, or else "npm rebuild tonvella".`;
    throw new Error(`Tonvella's native module ${problem}.\n${advice}`, { cause });
  }
}

// Spelt out, because Node finds the names for `import` by reading this file.
const { ProcessFileDirectory, ThumbnailCache, FalloffProfile } = load();
module.exports = { ProcessFileDirectory, ThumbnailCache, FalloffProfile };
