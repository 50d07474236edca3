'use strict';

// `npm run bench [-- WORD]` measures the engine through JavaScript: every case, or those with the word in their name.
// Each case runs in a process of its own, so that its peak memory is its own.

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { encodeTiff } = require('../examples/tiff');
const { COLOUR_NEGATIVE, Roll, makeNegative } = require('../test/node/support');

const PROCESSES = ['Digital', 'ColorNegative.2023', 'RA4', 'BWNegative.2023', 'VariableContrastBW'];
const INPUTS = {
  '6.dng': [3000, 2000],
  '24.dng': [6000, 4000],
  '48.dng': [8486, 5656],
  '24.jpg': [6000, 4000],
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

const exporting = (input, properties) => (roll) => {
  const name = processFile(roll, input, COLOUR_NEGATIVE, properties);
  return medianSeconds(5, () => succeed([roll.export(name)]));
};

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

/** For each case: what it should reach, and how it is measured, in seconds. */
const CASES = {
  'Export a 24 MP DNG to JPEG, colour negative': ['4.5 D, 850 MiB', exporting('24.dng')],
  'Export it with denoising 0': ['2.5 D', exporting('24.dng', { denoising: 0 })],
  'Export it at 6 MP': ['a quarter of 24 MP', exporting('6.dng')],
  'Export it at 48 MP': ['twice 24 MP', exporting('48.dng')],
  '36 exports at once': [
    'under 36 single ones, 2 GiB',
    (roll) => {
      const name = processFile(roll, '24.dng');
      return medianSeconds(1, () => succeed(times(36, () => roll.export(name))));
    },
  ],
  'A new process file, automatic settings': [
    '1.5 D',
    (roll) => {
      const sources = linkCopies(roll, roll.path('../24.dng'), 5, '.dng');
      return medianSeconds(5, (run) => roll.directory.makeProcessFileWithAutoSettings(sources[run], COLOUR_NEGATIVE));
    },
  ],
  'One saved adjustment, the slowest process': [
    '16 ms',
    async (roll) => {
      const name = processFile(roll, '24.dng');
      let slowest = 0;
      for (const process of PROCESSES) {
        roll.directory.setProcessFileProperties(name, `{"process":{"class":"process.${process}"}}`);
        slowest = Math.max(
          slowest,
          await medianSeconds(51, () => roll.directory.adjustProcessFileAdjustment([name], 0, 1)),
        );
      }
      return slowest;
    },
  ],
  'Automatic settings for RA-4, the first time': ['5 D', automaticRA4(1)],
  'Automatic settings for RA-4, later times': ['1 D', automaticRA4(7)],
  'Reload 1000 process files': [
    '4 D',
    (roll) => {
      thousandProcessFiles(roll);
      return medianSeconds(5, () => roll.directory.reload());
    },
  ],
  '1000 cached thumbnails of sources': [
    '1 D',
    (roll) => cachedThumbnails(roll, linkCopies(roll, roll.path('../1.jpg'), 1000, '.jpg')),
  ],
  '1000 cached thumbnails of process files': ['1 D', (roll) => cachedThumbnails(roll, thousandProcessFiles(roll))],
  '200 uncached thumbnails of 24 MP JPEGs': [
    '1 GiB',
    (roll) => {
      const sources = linkCopies(roll, roll.path('../24.jpg'), 200, '.jpg');
      return medianSeconds(1, () => succeed(sources.map((name) => roll.thumbnail(name))));
    },
  ],
};

async function measure(name, folder) {
  const seconds = await CASES[name][1](new Roll(folder));
  fs.writeSync(3, JSON.stringify({ seconds, mebibytes: process.resourceUsage().maxRSS / 1024 }));
}

function measureInChild(name, inputs) {
  const folder = fs.mkdtempSync(path.join(inputs, 'roll-'));
  const { status, output } = spawnSync(process.execPath, [__filename, '--measure', name, folder], {
    stdio: ['ignore', 'ignore', 'inherit', 'pipe'],
  });
  if (status !== 0) throw new Error(`"${name}" failed`);
  return JSON.parse(output[3]);
}

function main(word = '') {
  // Beside the build, because a temporary folder may be in memory, where saving costs nothing.
  const inputs = fs.mkdtempSync(path.join(__dirname, '../build/bench-'));
  try {
    for (const [name, size] of Object.entries(INPUTS)) makeNegative(path.join(inputs, name), ...size);
    const decode = () =>
      Number(execFileSync(path.join(__dirname, '../build/bench/libraw_decode'), [path.join(inputs, '24.dng')]));
    const unit = median(times(5, decode));
    console.log(
      `D, LibRaw alone decoding the 24 MP DNG, is ${unit.toFixed(2)} s on ${os.availableParallelism()} cores.\n`,
    );
    console.log('| Work | Median | In D | Peak memory | Aim |\n| --- | ---: | ---: | ---: | --- |');
    for (const [name, [aim]] of Object.entries(CASES).filter(([name]) => name.includes(word))) {
      const { seconds, mebibytes } = measureInChild(name, inputs);
      const time = seconds < 0.1 ? `${(seconds * 1000).toFixed(1)} ms` : `${seconds.toFixed(2)} s`;
      console.log(`| ${name} | ${time} | ${(seconds / unit).toFixed(2)} | ${Math.round(mebibytes)} MiB | ${aim} |`);
    }
  } finally {
    fs.rmSync(inputs, { recursive: true });
  }
}

const [first, ...rest] = process.argv.slice(2);
if (first === '--measure') measure(...rest);
else main(first);
