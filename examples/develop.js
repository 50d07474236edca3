'use strict';

// Develops a folder of colour negatives to JPEG: `npm start -- FOLDER`, or `npm start` for a synthetic one.

const { fork } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { syntheticNegative } = require('./synthetic-negative');

const JPEG = 1;

/**
 * @param {import('..').ProcessFileDirectory} directory
 * @param {import('..').DirectoryEntry} picture
 * @param {string} output
 */
async function develop(directory, { filename, sourceFilename }, output) {
  // A picture that has a process file is listed under that file's name, and keeps the settings in it.
  if (filename === sourceFilename) {
    directory.makeProcessFileWithAutoSettings(filename, 'process.ColorNegative.2023');
    const made = directory.getProcessFile(filename);
    if (!made.sourceFilename) {
      directory.revertFiles([made.filename]); // or every run would leave another empty one
      throw new Error("it can't be loaded");
    }
  }
  const written = await new Promise((resolve) => directory.exportImageFile(filename, output, JPEG, 8, resolve));
  if (!written) throw new Error('the log says why');
}

/**
 * @param {string} folder
 * @param {string} output
 * @param {(line: string) => void} report
 */
async function developFolder(folder, output, report) {
  const { ProcessFileDirectory } = require('..');
  const directory = new ProcessFileDirectory(folder);
  directory.reload();

  const pictures = directory.listFiles();
  for (const [index, picture] of pictures.entries()) {
    const progress = `[${index + 1}/${pictures.length}] ${picture.sourceFilename || picture.filename}`;
    try {
      await develop(directory, picture, output);
      report(`${progress}: developed`);
    } catch (error) {
      report(`${progress}: failed (${/** @type {Error} */ (error).message})`);
      process.exitCode = 1;
    }
  }
  report(pictures.length > 0 ? `The positives are in ${output}` : `There are no pictures in ${folder}`);
}

function folderWithSyntheticNegative() {
  const folder = path.join(__dirname, '..', 'build', 'example');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'lake.tif'), syntheticNegative());
  return folder;
}

/** The engine prints its diagnostics on standard output, so it runs in a child process whose output is a file. */
function main() {
  const [given] = process.argv.slice(2);
  const folder = given ? path.resolve(process.env.INIT_CWD ?? '', given) : folderWithSyntheticNegative();
  if (!fs.statSync(folder, { throwIfNoEntry: false })?.isDirectory()) {
    console.error(`${folder} is not a folder`);
    process.exit(1);
  }
  const output = path.join(folder, 'positives');
  const log = path.join(output, 'tonvella.log');
  fs.mkdirSync(output, { recursive: true });

  fork(__filename, [folder, output], { stdio: ['ignore', fs.openSync(log, 'w'), 'inherit', 'ipc'] })
    .on('message', (line) => console.log(line))
    .on('close', (code) => {
      console.log(`The engine's log is ${log}`);
      process.exitCode = code ?? 1;
    });
}

if (process.send) {
  developFolder(process.argv[2], process.argv[3], (line) => process.send?.(line));
} else {
  main();
}
