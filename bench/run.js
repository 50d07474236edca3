'use strict';

// `npm run bench [-- WORD]` measures the engine through JavaScript: every case, or those with the word in their name.
// Each case runs in a process of its own, so that its peak memory is its own.

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { setTimeout } = require('node:timers/promises');

const { encodeTiff } = require('../examples/tiff');
const { COLOUR_NEGATIVE, Roll, TIFF, makeNegative } = require('../test/node/support');

const PROCESSES = ['Digital', 'ColorNegative.2023', 'RA4', 'BWNegative.2023', 'VariableContrastBW'];
const INPUTS = {
  '6.dng': [3000, 2000],
  '24.dng': [6000, 4000],
  '48.dng': [8486, 5656],
  '24.jpg': [6000, 4000],
  '24.tif': [6000, 4000],
  '1.tif': [1080, 720],
  '1.jpg': [1080, 720],
};

const median = (values) => values.toSorted((a, b) => a - b)[values.length >> 1];
const times = (count, make) => Array.from({ length: count }, (_, i) => make(i));

async function medianSeconds(runs, work) {
  const seconds = [];
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    await work(run);
    seconds.push((performance.now() - start) / 1000);
  }
  return median(seconds);
}

/** Waits for requests, each of which must answer 1 or some bytes. */
async function succeed(requests) {
  if ((await Promise.all(requests)).some((answer) => answer === 0 || answer.length === 0))
    throw new Error('A request failed');
}

/** Puts an input into the roll under further names, without copying it. */
function linkCopies(roll, original, count, extension) {
  const names = times(count, (i) => `${i}${extension}`);
  for (const name of names) fs.linkSync(original, roll.path(name));
  return names;
}

function processFile(roll, input, processClass = COLOUR_NEGATIVE, properties = {}) {
  const [source] = linkCopies(roll, roll.path(`../${input}`), 1, path.extname(input));
  roll.directory.setProcessFileProperties(source, JSON.stringify({ process: { class: processClass, properties } }));
  const { filename } = roll.directory.getProcessFile(source);
  fs.renameSync(roll.path(filename), roll.path('picture.tvlp'));
  return 'picture.tvlp';
}

const exporting = (input) => (roll) => {
  const name = processFile(roll, input);
  return medianSeconds(5, () => succeed([roll.export(name)]));
};

/** A whole Node process, from start to exit, of which the memory counts too. */
const exportingCold = (properties) => async (roll) => {
  const name = processFile(roll, '24.dng', COLOUR_NEGATIVE, properties);
  const program = `
    const [engine, folder, name] = process.argv.slice(1);
    new (require(engine).ProcessFileDirectory)(folder).exportImageFile(name, folder, 1, 8, (written) => {
      require('node:fs').writeSync(3, String(process.resourceUsage().maxRSS / 1024));
      process.exitCode = written ? 0 : 1;
    });`;
  let mebibytes = 0;
  const seconds = await medianSeconds(5, () => {
    mebibytes = Math.max(mebibytes, answerOfChild('--eval', program, path.join(__dirname, '..'), roll.folder, name));
  });
  return { seconds, mebibytes };
};

async function longestCallDuringExports(roll) {
  const sources = linkCopies(roll, roll.path('../24.dng'), 8, '.dng');
  for (const source of sources) roll.directory.makeProcessFileWithAutoSettings(source, COLOUR_NEGATIVE);
  const [small] = linkCopies(roll, roll.path('../1.tif'), 1, '.tif');
  const batch = succeed(sources.map((source) => roll.export(source, { format: TIFF, bitDepth: 16 })));
  let longest = 0;
  do {
    const call = () => roll.directory.makeProcessFileWithAutoSettings(small, COLOUR_NEGATIVE);
    longest = Math.max(longest, await medianSeconds(1, call));
  } while (await Promise.race([batch, setTimeout(200, true)]));
  return longest;
}

/** As when an arrow key is held down. No picture is kept. */
function browseTextures(roll) {
  const [source] = linkCopies(roll, roll.path('../24.tif'), 1, '.tif');
  const request = async (i) => (await setTimeout(33 * i).then(() => roll.texture(source))).mat.rows;
  return medianSeconds(1, () => succeed(times(16, request)));
}

const automaticRA4 = (runs) => (roll) => {
  const name = processFile(roll, '24.dng');
  return medianSeconds(runs, () =>
    roll.directory.applyAutoSettingsWithoutSaving(name, '{"process":{"class":"process.RA4"}}'),
  );
};

async function cachedThumbnails(roll, names) {
  await succeed(names.map((name) => roll.thumbnail(name)));
  return medianSeconds(5, () => succeed(names.map((name) => roll.thumbnail(name))));
}

/** With previews so full of detail that they are as large as those of real scans, about 500 KB. */
function thousandProcessFiles(roll) {
  const grain = () => Array(3).fill(25000 + Math.random() * 15000);
  fs.writeFileSync(roll.path('../detailed.tif'), encodeTiff(1080, 720, grain));
  return linkCopies(roll, roll.path(processFile(roll, 'detailed.tif')), 1000, '.tvlp');
}

/** Each answers its seconds, or those with the memory if that isn't its own process's. */
const CASES = {
  'Start Node, export a 24 MP DNG to JPEG as a colour negative, exit': exportingCold({}),
  'The same with denoising 0': exportingCold({ denoising: 0 }),
  'The same with denoising 1': exportingCold({ denoising: 1 }),
  'Export it in a running engine': exporting('24.dng'),
  'Export it at 6 MP': exporting('6.dng'),
  'Export it at 48 MP': exporting('48.dng'),
  '36 exports at once': (roll) => {
    const name = processFile(roll, '24.dng');
    return medianSeconds(1, () => succeed(times(36, () => roll.export(name))));
  },
  'A new process file, automatic settings': (roll) => {
    const sources = linkCopies(roll, roll.path('../24.dng'), 5, '.dng');
    return medianSeconds(5, (run) => roll.directory.makeProcessFileWithAutoSettings(sources[run], COLOUR_NEGATIVE));
  },
  'The same for a small TIFF during 8 exports to 16-bit TIFF, the longest call': longestCallDuringExports,
  'One saved adjustment, the slowest process': async (roll) => {
    const name = processFile(roll, '24.dng');
    let slowest = 0;
    for (const process of PROCESSES) {
      roll.directory.setProcessFileProperties(name, `{"process":{"class":"process.${process}"}}`);
      const adjust = () => roll.directory.adjustProcessFileAdjustment([name], 0, 1);
      slowest = Math.max(slowest, await medianSeconds(51, adjust));
    }
    return slowest;
  },
  'Automatic settings for RA-4, the first time': automaticRA4(1),
  'Automatic settings for RA-4, later times': automaticRA4(7),
  'Reload 1000 process files': (roll) => {
    thousandProcessFiles(roll);
    return medianSeconds(5, () => roll.directory.reload());
  },
  '1000 cached thumbnails of sources': (roll) =>
    cachedThumbnails(roll, linkCopies(roll, roll.path('../1.jpg'), 1000, '.jpg')),
  '1000 cached thumbnails of process files': (roll) => cachedThumbnails(roll, thousandProcessFiles(roll)),
  'An uncached thumbnail of a 24 MP JPEG': (roll) => {
    const sources = linkCopies(roll, roll.path('../24.jpg'), 9, '.jpg');
    return medianSeconds(9, (run) => succeed([roll.thumbnail(sources[run])]));
  },
  '200 uncached thumbnails of 24 MP JPEGs': (roll) => {
    const sources = linkCopies(roll, roll.path('../24.jpg'), 200, '.jpg');
    return medianSeconds(1, () => succeed(sources.map((name) => roll.thumbnail(name))));
  },
  '16 texture requests for a 24 MP TIFF, 33 ms apart': browseTextures,
};

async function measure(name, folder) {
  const result = await CASES[name](new Roll(folder));
  const mebibytes = process.resourceUsage().maxRSS / 1024;
  fs.writeSync(3, JSON.stringify(typeof result === 'number' ? { seconds: result, mebibytes } : result));
}

/** The JSON that a Node of its own writes to its descriptor 3. */
function answerOfChild(...args) {
  const { status, output } = spawnSync(process.execPath, args, { stdio: ['ignore', 'ignore', 'inherit', 'pipe'] });
  if (status !== 0) throw new Error(`This failed: ${args.join(' ')}`);
  return JSON.parse(output[3]);
}

function main(word = '') {
  // Beside the build, because a temporary folder may be in memory, where saving costs nothing.
  const inputs = fs.mkdtempSync(path.join(__dirname, '../build/bench-'));
  try {
    for (const [name, size] of Object.entries(INPUTS)) makeNegative(path.join(inputs, name), ...size, { dense: true });
    const decode = () =>
      Number(execFileSync(path.join(__dirname, '../build/bench/libraw_decode'), [path.join(inputs, '24.dng')]));
    const unit = median(times(5, decode));
    console.log(
      `D, LibRaw alone decoding the 24 MP DNG, is ${unit.toFixed(2)} s on ${os.availableParallelism()} cores.\n`,
    );
    console.log('| Work | Median | In D | Peak memory |\n| --- | ---: | ---: | ---: |');
    for (const name of Object.keys(CASES).filter((name) => name.includes(word))) {
      const folder = fs.mkdtempSync(path.join(inputs, 'roll-'));
      const { seconds, mebibytes } = answerOfChild(__filename, '--measure', name, folder);
      const time = seconds < 0.1 ? `${(seconds * 1000).toFixed(1)} ms` : `${seconds.toFixed(2)} s`;
      console.log(`| ${name} | ${time} | ${(seconds / unit).toFixed(2)} | ${Math.round(mebibytes)} MiB |`);
    }
  } finally {
    fs.rmSync(inputs, { recursive: true });
  }
}

const [first, ...rest] = process.argv.slice(2);
if (first === '--measure') measure(...rest);
else main(first);
