'use strict';

// Develops a folder of negatives to JPEG: `npm start -- FOLDER [PROCESS]`, or `npm start` for a synthetic one.

const { fork } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { syntheticNegative } = require('./synthetic-negative');

const JPEG = 1;
/** @type {import('..').ProcessClass[]} The first is the default. */
const PROCESSES = [
  'process.ColorNegative.2023',
  'process.RA4',
  'process.BWNegative.2023',
  'process.VariableContrastBW',
  'process.Digital',
];
const USAGE =
  '"npm start -- FOLDER [PROCESS]" develops the pictures in FOLDER with the first of these, or the one you name: ' +
  `${PROCESSES.join(', ')}.`;

/**
 * Adjusts on the middle of the picture, because the film holder and the bare light round the frame would mislead it.
 * @param {import('..').ProcessFileDirectory} directory
 * @param {string} source
 * @param {import('..').ProcessClass} processClass
 */
function makeProcessFile(directory, source, processClass) {
  directory.makeProcessFileWithAutoSettings(source, processClass);
  const { filename, sourceFilename } = directory.getProcessFile(source);
  if (!sourceFilename) {
    directory.revertFiles([filename]); // or every run would leave another empty one
    throw new Error("it can't be loaded");
  }
  const middle = { cropRotate: { properties: { cropSize: { width: 0.5, height: 0.5 } } } };
  const settings = JSON.parse(directory.applyAutoSettingsWithoutSaving(filename, JSON.stringify(middle)));
  settings.cropRotate.properties.cropSize = { width: 1, height: 1 };
  directory.setProcessFileProperties(filename, JSON.stringify(settings));
}

/**
 * Answers what to report.
 * @param {import('..').ProcessFileDirectory} directory
 * @param {import('..').DirectoryEntry} picture
 * @param {import('..').ProcessClass} processClass
 * @param {string} output
 */
async function develop(directory, { filename, sourceFilename }, processClass, output) {
  // A picture that has a process file is listed under that file's name, and keeps the settings in it.
  if (filename === sourceFilename) makeProcessFile(directory, filename, processClass);
  const written = await new Promise((resolve) => directory.exportImageFile(filename, output, JPEG, 8, resolve));
  if (!written) throw new Error('the log says why');
  const used = JSON.parse(directory.getProcessFileProperties(filename))?.process?.class;
  return used === processClass ? 'developed' : `developed with ${used}, as ${filename} says`;
}

/**
 * @param {string} folder
 * @param {import('..').ProcessClass} processClass
 * @param {string} output
 * @param {(line: string) => void} report
 */
async function developFolder(folder, processClass, output, report) {
  const { ProcessFileDirectory } = require('..');
  const directory = new ProcessFileDirectory(folder);
  directory.reload();

  const pictures = directory.listFiles();
  let developed = 0;
  for (const [index, picture] of pictures.entries()) {
    const progress = `[${index + 1}/${pictures.length}] ${picture.sourceFilename || picture.filename}`;
    try {
      report(`${progress}: ${await develop(directory, picture, processClass, output)}`);
      developed++;
    } catch (error) {
      report(`${progress}: failed (${/** @type {Error} */ (error).message})`);
      process.exitCode = 1;
    }
  }
  if (pictures.length === 0) report(`There are no pictures in ${folder}`);
  else report(developed > 0 ? `The positives are in ${output}` : 'Nothing could be developed');
}

function folderWithSyntheticNegative() {
  const folder = path.join(__dirname, '..', 'build', 'example');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'lake.tif'), syntheticNegative());
  return folder;
}

/** @type {(sentence: string) => never} */
const fail = (sentence) => {
  console.error(sentence);
  process.exit(1);
};

/**
 * Makes the folder for the positives, and answers a descriptor for the log in it; nothing if the folder is read-only.
 * @param {string} folder
 * @param {string} log
 */
function openLog(folder, log) {
  if ((fs.statSync(folder).mode & 0o222) === 0) return undefined; // the superuser wouldn't be stopped
  try {
    fs.accessSync(folder, fs.constants.W_OK);
    fs.mkdirSync(path.dirname(log), { recursive: true });
    return fs.openSync(log, 'w');
  } catch {
    return undefined;
  }
}

/** The engine prints its diagnostics on standard output, so it runs in a child process whose output is a file. */
function main() {
  const args = process.argv.slice(2);
  if (args.includes('--help') || args.includes('-h')) return console.log(USAGE);
  const [given, processClass = PROCESSES[0]] = args;
  if (args.length > 2 || !PROCESSES.some((known) => known === processClass)) fail(USAGE);

  const folder = given ? path.resolve(process.env.INIT_CWD ?? '', given) : folderWithSyntheticNegative();
  if (!fs.existsSync(folder) || !fs.statSync(folder).isDirectory()) fail(`${folder} is not a folder`);
  const output = path.join(folder, 'positives');
  const log = path.join(output, 'tonvella.log');
  const stdout = openLog(folder, log) ?? fail(`${folder} is read-only, so please develop a copy of it.`);

  fork(__filename, [folder, processClass, output], { stdio: ['ignore', stdout, 'inherit', 'ipc'] })
    .on('message', (line) => console.log(line))
    .on('close', (code) => {
      console.log(`The engine's log is ${log}`);
      process.exitCode = code ?? 1;
    });
}

if (process.send) {
  const [folder, processClass, output] = process.argv.slice(2);
  developFolder(folder, /** @type {import('..').ProcessClass} */ (processClass), output, (line) => process.send?.(line));
} else {
  main();
}
