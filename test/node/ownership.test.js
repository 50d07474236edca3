'use strict';

const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const support = require('./support');

const { COLOUR_NEGATIVE, JPEG, Roll, TIFF, jpegSize, makeNegative, programFor, runHost, temporaryFolder } = support;

const names = (roll) => roll.directory.listFiles().map((row) => `${row.filename}<${row.sourceFilename}`);

/** Makes a process file for a source that is there already, and answers its name. */
function develop(roll, source) {
  roll.directory.makeProcessFileWithAutoSettings(source, COLOUR_NEGATIVE);
  return roll.directory.getProcessFile(source).filename;
}

test('a process file is listed, however much its name looks like an export', (t) => {
  const roll = new Roll(temporaryFolder(t));
  makeNegative(roll.path('frame7.jpg'));
  fs.copyFileSync(roll.path('frame7.jpg'), roll.path('frame7'));
  makeNegative(roll.path('e.jpg'));
  makeNegative(roll.path('e.jpg.jpg'));
  for (const source of ['frame7.jpg', 'frame7', 'e.jpg', 'e.jpg.jpg']) develop(roll, source);
  const expected = ['e.jpg.tvlp<e.jpg.jpg', 'e.tvlp<e.jpg', 'frame7-2.tvlp<frame7', 'frame7.tvlp<frame7.jpg'];
  assert.deepEqual(names(roll).sort(), expected);
  roll.directory.reload();
  assert.deepEqual(names(roll).sort(), expected);

  // A picture that is named like an export of another is still taken for one.
  fs.copyFileSync(roll.path('e.jpg'), roll.path('e.jpg.tiff'));
  roll.directory.reload();
  assert.deepEqual(names(roll).sort(), expected);
});

test('an export replaces an earlier one, but never a source that a process file of its folder uses', async (t) => {
  const roll = new Roll(temporaryFolder(t));
  const exported = roll.add('a.tif', 120, 80);
  assert.equal(await roll.export(exported), 1, 'into a folder that has no such name');
  assert.deepEqual(jpegSize(fs.readFileSync(roll.path('a.tif.jpg'))), [120, 80]);
  fs.writeFileSync(roll.path('a.tif.jpg'), 'an earlier export, cut short');
  assert.equal(await roll.export(exported), 1, 'over an earlier export');
  assert.deepEqual(jpegSize(fs.readFileSync(roll.path('a.tif.jpg'))), [120, 80]);

  const out = new Roll(roll.path('out'));
  const picture = (at, name) => (makeNegative(at.path(name), 64, 48), name);
  const cases = [
    ['a source with its process file', roll, 'a.tif.jpg', () => develop(roll, picture(roll, 'a.tif.jpg'))],
    ['a source of a process file in another folder', out, 'a.tif.jpg', () => develop(out, picture(out, 'a.tif.jpg'))],
    [
      'a source that a process file names through a link',
      roll,
      'a.tif.tiff',
      () => {
        fs.symlinkSync(picture(roll, 'a.tif.tiff'), roll.path('link.tif'));
        return develop(roll, 'link.tif');
      },
    ],
    ['a link to a process file', roll, 'a.tif.jpg', () => fs.symlinkSync(exported, roll.path('a.tif.jpg'))],
  ];
  for (const [what, at, target, make] of cases) {
    fs.rmSync(at.path(target), { force: true });
    const owner = make();
    const [before, processFile] = [fs.readFileSync(at.path(target)), fs.readFileSync(roll.path(exported))];
    const options = { folder: at.folder, format: target.endsWith('.tiff') ? TIFF : JPEG };
    assert.equal(await roll.export(exported, options), 0, what);
    assert.deepEqual(fs.readFileSync(at.path(target)), before, what);
    assert.deepEqual(fs.readFileSync(roll.path(exported)), processFile, what);

    // Once no process file uses it, it is taken for an earlier export.
    if (owner) at.directory.revertFiles([owner]);
    else fs.rmSync(at.path(target));
    assert.equal(await roll.export(exported, options), 1, `${what}, reverted`);
    assert.notDeepEqual(fs.readFileSync(at.path(target)), before, `${what}, reverted`);
  }
});

test('an export keeps a source that a process file of a folder above the print uses', async (t) => {
  const roll = new Roll(temporaryFolder(t));
  fs.mkdirSync(roll.path('sub'));
  const sub = new Roll(roll.path('sub'));
  const exported = roll.add('a.tif', 64, 48);
  makeNegative(sub.path('a.tif.jpg'), 64, 48);
  const frame = sub.add('frame.jpg', 64, 48);
  fs.copyFileSync(sub.path('frame.jpg'), sub.path('frame'));
  const cases = [
    // The print of a source in a subfolder goes into that subfolder of the output folder.
    ['a source of a process file of that subfolder', develop(roll, 'sub/frame'), roll.folder, 'sub/frame.jpg', sub, frame],
    [
      'a source in an output folder within the sources folder, of a process file there',
      exported,
      sub.folder,
      'sub/a.tif.jpg',
      roll,
      develop(roll, 'sub/a.tif.jpg'),
    ],
  ];
  for (const [what, name, folder, target, owners, owner] of cases) {
    const before = fs.readFileSync(roll.path(target));
    assert.equal(await roll.export(name, { folder }), 0, what);
    assert.deepEqual(fs.readFileSync(roll.path(target)), before, what);

    owners.directory.revertFiles([owner]);
    assert.equal(await roll.export(name, { folder }), 1, `${what}, reverted`);
    assert.notDeepEqual(fs.readFileSync(roll.path(target)), before, `${what}, reverted`);
  }
});

test('an export takes only a file for an earlier one, and a revert deletes only a file', async (t) => {
  const roll = new Roll(temporaryFolder(t));
  const exported = roll.add('a.tif', 64, 48);
  const obstacles = [
    ['a pipe', (at) => execFileSync('mkfifo', [at]), (stat) => stat.isFIFO()],
    ['a folder', (at) => fs.mkdirSync(at), (stat) => stat.isDirectory()],
  ];
  for (const [what, make, isStill] of obstacles) {
    make(roll.path('a.tif.jpg'));
    assert.equal(await roll.export(exported), 0, what);
    assert.ok(isStill(fs.lstatSync(roll.path('a.tif.jpg'))), what);
    fs.rmSync(roll.path('a.tif.jpg'), { recursive: true });

    make(roll.path('holiday.tvlp'));
    roll.directory.revertFiles(['holiday.tvlp', exported]);
    assert.ok(isStill(fs.lstatSync(roll.path('holiday.tvlp'))), what);
    assert.ok(!fs.existsSync(roll.path(exported)), 'the process file beside it is reverted');
    fs.rmSync(roll.path('holiday.tvlp'), { recursive: true });
    roll.add('a.tif', 64, 48);
  }
});

test('a process file that another program writes counts at the next export', async (t) => {
  const roll = new Roll(temporaryFolder(t));
  const exported = roll.add('a.tif', 64, 48);
  assert.equal(await roll.export(exported), 1);
  const owner = develop(roll, 'a.tif.jpg');
  const naming = fs.readFileSync(roll.path(owner));
  roll.directory.revertFiles([owner]);
  const other = roll.add('b.tif', 64, 48);
  const writes = [
    ['a new process file', () => fs.writeFileSync(roll.path('copy.tvlp'), naming), 'copy.tvlp'],
    ['a process file written over in place', () => fs.writeFileSync(roll.path(other), naming), other],
  ];
  for (const [what, write, written] of writes) {
    assert.equal(await roll.export(exported), 1, `${what}: before`);
    write();
    const before = fs.readFileSync(roll.path('a.tif.jpg'));
    assert.equal(await roll.export(exported), 0, what);
    assert.deepEqual(fs.readFileSync(roll.path('a.tif.jpg')), before, what);
    fs.rmSync(roll.path(written));
  }
});

test('an export over an earlier one costs what the first did, in a folder of more process files than stay in memory', (t) => {
  async function host({ Roll }, folder) {
    const roll = new Roll(folder);
    const names = [];
    for (let i = 0; i < 80; i++) names.push(roll.add(`f${i}.jpg`, 32, 24, 'process.Digital'));
    const exportAll = () => Promise.all(names.map((name) => roll.export(name)));
    console.log('FIRST');
    await exportAll();
    console.log('AGAIN');
    await exportAll();
    process.exit(0);
  }
  const folder = temporaryFolder(t);
  const output = fs.openSync(path.join(folder, 'printed.txt'), 'w');
  fs.mkdirSync(path.join(folder, 'roll'));
  const { exit } = runHost(programFor(host, path.join(folder, 'roll')), { stdout: output });
  fs.closeSync(output);
  assert.equal(exit, 0);
  const [, first, again] = fs.readFileSync(path.join(folder, 'printed.txt'), 'utf8').split(/\n(?:FIRST|AGAIN)\n/);
  const reads = (text) => text.split('\n').filter((line) => line.startsWith('Attempting to load serialized data'));
  assert.ok(reads(again).length <= reads(first).length, `${reads(again).length} reads, ${reads(first).length} at first`);
  assert.ok(again.length < 1.1 * first.length, `${again.length} bytes printed, ${first.length} at first`);
});

/**
 * Runs the program in a Node of its own, and kills it as soon as bytes are written into a temporary file in the
 * folder; or, once the time has come, just after a temporary has been renamed into place, when the next save has all
 * of its writing before it. A save names its bytes only when they are whole, and renames them within microseconds.
 */
async function killDuringSaves(program, folder, after) {
  const host = spawn(process.execPath, ['--eval', program], { stdio: 'ignore' });
  const kill = () => host.kill('SIGKILL');
  const start = Date.now();
  const watcher = fs.watch(folder, (event, name) => {
    if (!name?.startsWith('.tonvella-')) return;
    if (event === 'change' || (Date.now() > start + after && !fs.existsSync(`${folder}/${name}`))) kill();
  });
  const timer = setTimeout(kill, after + 10_000); // if no save comes
  const [, signal] = await once(host, 'exit');
  watcher.close();
  clearTimeout(timer);
  return signal;
}

test('a host killed during exports and edits leaves no temporary file, and every file whole', async (t) => {
  async function host({ Roll, TIFF, withFields }, folder) {
    const { setTimeout } = require('node:timers/promises');
    const roll = new Roll(folder);
    for (let i = 0; ; i++) {
      await roll.export('a.tvlp', { format: TIFF, bitDepth: 16 });
      await setTimeout(5);
      roll.directory.setProcessFileProperties('a.tvlp', withFields({ sharpening: (i % 10) / 10 }));
      await setTimeout(5);
      await roll.export('a.tvlp');
      await setTimeout(5);
      roll.directory.rotateClockwise('a.tvlp');
      await setTimeout(5);
    }
  }
  const roll = new Roll(temporaryFolder(t));
  roll.add('a.tif', 1200, 800);
  roll.directory.shutdownQueues();
  const sides = (size) => size.sort((a, b) => a - b); // whichever way it was turned
  const left = [];
  for (let kill = 0; kill < 8; kill++) {
    assert.equal(await killDuringSaves(programFor(host, roll.folder), roll.folder, 300 * kill), 'SIGKILL');
    for (const name of fs.readdirSync(roll.folder).filter((name) => name.startsWith('.tonvella-'))) {
      left.push(name);
      fs.rmSync(roll.path(name));
    }
    assert.equal(typeof roll.savedFields('a.tvlp').sharpening, 'number');
    const jpeg = fs.existsSync(roll.path('a.tif.jpg')) && fs.readFileSync(roll.path('a.tif.jpg'));
    if (jpeg) assert.deepEqual(sides(jpegSize(jpeg)), [800, 1200]);
  }
  assert.deepEqual(left, []);
  const { mat } = await roll.texture('a.tif.tiff');
  assert.deepEqual(sides([mat.cols, mat.rows]), [800, 1200], 'an export of each kind was written meanwhile');
});
