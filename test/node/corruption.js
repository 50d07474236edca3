'use strict';

// Gives the engine damaged copies of small valid files. The same seed does the same damage.
// For a longer run: node test/node/corruption.js EMPTY_FOLDER ROUNDS SEED >/dev/null

const fs = require('node:fs');

const { FalloffProfile, Roll, ThumbnailCache, makeNegative } = require('./support');

const PROCESSES = ['Digital', 'ColorNegative.2023', 'RA4', 'BWNegative.2023', 'VariableContrastBW'];
const ODD_VALUES = [0, -1, 0.001, 9, 1e-300, 1e9, -1e38, 1e308, 2 ** 31, 2 ** 64, null, true, '', [], {}];

/** Whole numbers below a limit, from the Park–Miller generator. */
function generator(seed) {
  return (limit) => (seed = (seed * 48271) % 2147483647) % limit;
}

/** Cut short, or with a few bytes changed: mostly near the ends, where files keep their structure. */
function damaged(bytes, random) {
  if (random(5) === 0) return bytes.subarray(0, random(bytes.length));
  const copy = Buffer.from(bytes);
  for (let count = 1 + random(4); count > 0; count--) {
    const offset = random(Math.min(copy.length, 500));
    const at = [offset, copy.length - 1 - offset, random(copy.length)][random(3)];
    copy[at] = [0, 0x7f, 0xff, random(256)][random(4)];
  }
  return copy;
}

/** Still JSON, which damaged text seldom is, but with a few values that no application would send. */
function withOddValues(settings, random) {
  const copy = structuredClone(settings);
  for (let count = 1 + random(3); count > 0; count--) {
    for (let parent = copy; ;) {
      const keys = Object.keys(parent);
      const key = keys.includes('properties') && random(8) > 0 ? 'properties' : keys[random(keys.length || 1)];
      if (parent[key] instanceof Object && random(10) > 0) {
        parent = parent[key];
      } else {
        parent[key] = structuredClone(ODD_VALUES[random(ODD_VALUES.length)]);
        break;
      }
    }
  }
  return copy;
}

/** Throwing is an answer too. */
function attempt(call) {
  try {
    call();
  } catch (error) {
    if (!(error instanceof Error)) throw error;
  }
}

async function useProcessFile(roll, name) {
  await Promise.all([roll.export(name), roll.thumbnail(name)]);
  attempt(() => roll.directory.rotateClockwise(name));
  attempt(() => roll.directory.applyAutoSettingsWithoutSaving(name, '{}'));
  attempt(() => roll.directory.getProcessFileProperties(name));
}

async function useSource(roll, name) {
  await Promise.all([roll.texture(name), roll.thumbnail(name)]);
  attempt(() => new FalloffProfile(roll.path(name)).getJPEG());
  attempt(() => roll.directory.makeProcessFileWithAutoSettings(name, 'process.BWNegative.2023'));
  await roll.export(name);
}

async function useSettings(roll, text) {
  attempt(() => roll.directory.setProcessFileProperties('valid.tvlp', text));
  await useProcessFile(roll, 'valid.tvlp');
}

function useDatabase(roll, name) {
  const cache = new ThumbnailCache(roll.path(name));
  const request = (source) => new Promise((resolve) => cache.getThumbnail(roll.path(source), 128, resolve));
  return Promise.all([request('valid.jpg'), request('valid.tif')]);
}

async function run(folder, rounds, seed) {
  const random = generator(seed);
  const roll = new Roll(folder);
  const users = {
    dng: useSource,
    exr: useSource,
    tif: useSource,
    jpg: useSource,
    tvlp: useProcessFile,
    db: useDatabase,
  };
  for (const kind of ['exr', 'tif', 'jpg']) makeNegative(roll.path(`valid.${kind}`), 48, 32);
  roll.add('valid.dng', 48, 32);
  await useDatabase(roll, 'valid.db');
  const valid = Object.keys(users).map((kind) => [kind, fs.readFileSync(roll.path(`valid.${kind}`))]);
  const settings = PROCESSES.map((name) =>
    JSON.parse(roll.directory.applyAutoSettingsWithoutSaving('valid.tvlp', `{"process":{"class":"process.${name}"}}`)),
  );

  for (let round = 0; round < rounds; round++) {
    for (const [kind, bytes] of valid) {
      const name = `${round}-${kind}.${kind}`;
      console.error(name);
      fs.writeFileSync(roll.path(name), damaged(bytes, random));
      await users[kind](roll, name);
    }
    const original = settings[round % settings.length];
    for (const text of [
      damaged(Buffer.from(JSON.stringify(original)), random),
      JSON.stringify(withOddValues(original, random)),
    ]) {
      console.error(`${round}.json`);
      fs.writeFileSync(roll.path(`${round}.json`), text);
      await useSettings(roll, text.toString());
    }
    roll.directory.reload();
    for (const name of fs.readdirSync(folder)) if (/^\d/.test(name)) fs.rmSync(roll.path(name));
  }
  console.error('All answered');
}

module.exports = run;
if (require.main === module) run(process.argv[2], Number(process.argv[3]), Number(process.argv[4]));
