'use strict';

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const tonvella = require('../..');

const JPEG = 1;
const TIFF = 2;
const COLOUR_NEGATIVE = 'process.ColorNegative.2023';

/**
 * Removes a folder in which the engine's threads may still be writing: a thumbnail cache opening its database, a
 * queued save. What they add meanwhile goes too; once the folder has gone, they can add nothing.
 */
function removeFolder(folder) {
  for (let attempt = 1; ; attempt++) {
    try {
      return fs.rmSync(folder, { recursive: true, force: true });
    } catch (error) {
      if (error.code !== 'ENOTEMPTY' || attempt === 100) throw error;
    }
  }
}

/** An empty folder that goes when the test does, whatever still runs in the background. */
function temporaryFolder(test) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tonvella-test-'));
  test.after(() => removeFolder(folder));
  return folder;
}

/** Writes a grainy colour negative of the kind that the extension names; a dense one is as costly as a real scan. */
function makeNegative(file, width = 96, height = 64, { dense = false } = {}) {
  const program = path.join(__dirname, '../../build/test/support/make_negative');
  execFileSync(program, [file, width, height, ...(dense ? ['dense'] : [])].map(String));
}

/** The engine on one folder, with promises in place of callbacks. */
class Roll {
  constructor(folder) {
    this.folder = folder;
    this.directory = new tonvella.ProcessFileDirectory(folder);
    this.directory.reload();
  }

  get thumbnails() {
    return (this.cache ??= new tonvella.ThumbnailCache(this.path('thumbnails.db')));
  }

  path(name) {
    return path.join(this.folder, name);
  }

  /** Makes a source and its process file, whose name it answers. */
  add(source, width, height, processClass = COLOUR_NEGATIVE) {
    makeNegative(this.path(source), width, height);
    this.directory.makeProcessFileWithAutoSettings(source, processClass);
    return this.directory.getProcessFile(source).filename;
  }

  settings(name) {
    return JSON.parse(this.directory.getProcessFileProperties(name));
  }

  /** The process's fields as they are on disk, whatever the engine holds in memory. */
  savedFields(name) {
    const copy = `copy-${process.hrtime.bigint()}.tvlp`;
    fs.copyFileSync(this.path(name), this.path(copy));
    const { properties } = this.settings(copy).process;
    fs.rmSync(this.path(copy));
    return properties;
  }

  export(name, { folder = this.folder, format = JPEG, bitDepth = 8 } = {}) {
    return new Promise((resolve) => this.directory.exportImageFile(name, folder, format, bitDepth, resolve));
  }

  texture(name, halfSize = false) {
    return new Promise((resolve) => this.directory.getImageTexture16F(name, halfSize, resolve));
  }

  thumbnail(name, longSide = 256) {
    return new Promise((resolve) => this.thumbnails.getThumbnail(this.path(name), longSide, resolve));
  }
}

/** Settings that set fields of whatever process there is. */
const withFields = (properties) => JSON.stringify({ process: { properties } });

/** Red, green and blue of a texture's pixel. */
function colourAt({ format, mat }, x, y) {
  const colour = [0, 1, 2].map((channel) => {
    const bits = mat.data.readUInt16LE(2 * ((y * mat.cols + x) * mat.channels + channel));
    const [exponent, fraction] = [bits >> 10, (bits & 1023) / 1024];
    return exponent === 0 ? fraction * 2 ** -14 : (1 + fraction) * 2 ** (exponent - 15);
  });
  return format.pixelOrder === 1 ? colour.reverse() : colour;
}

/** The width and height in a baseline JPEG file's frame header. */
function jpegSize(jpeg) {
  let at = 2;
  while (jpeg[at + 1] !== 0xc0) at += 2 + jpeg.readUInt16BE(at + 2);
  return [jpeg.readUInt16BE(at + 7), jpeg.readUInt16BE(at + 5)];
}

/** The source text of a program that calls the function with this module and the other arguments. */
const programFor = (main, ...args) => `(${main})(require(${JSON.stringify(__filename)}), ...${JSON.stringify(args)})`;

/** Runs such a program in a Node of its own, for tests of how that ends. */
function runHost(program, { env = {}, flags = [], stdout = 'ignore', timeout = 120_000 } = {}) {
  const { status, signal, stderr } = spawnSync(process.execPath, [...flags, '--eval', program], {
    encoding: 'utf8',
    env: { ...process.env, ...env },
    killSignal: 'SIGKILL',
    stdio: ['ignore', stdout, 'pipe'],
    timeout,
  });
  return { exit: signal ?? status, stderr };
}

module.exports = {
  ...tonvella,
  COLOUR_NEGATIVE,
  JPEG,
  TIFF,
  Roll,
  colourAt,
  jpegSize,
  makeNegative,
  programFor,
  runHost,
  temporaryFolder,
  withFields,
};
