'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const tonvella = require('../..');
const { encodeTiff } = require('../../examples/tiff');
const { Roll, jpegSize, makeNegative, runHost, temporaryFolder } = require('./support');

const root = path.join(__dirname, '../..');

test('the module has the classes and methods that index.d.ts declares, and no others', () => {
  const classes = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8').split('export class ').slice(1);
  const declared = classes.map((text) => [text.match(/\w+/)[0], text.match(/(?<=^ {2})\w+(?=\()/gm).sort()]);
  const actual = Object.entries(tonvella).map(([key, type]) => [
    key,
    Object.getOwnPropertyNames(type.prototype).sort(),
  ]);
  assert.deepEqual(actual, declared);
  assert.deepEqual(
    Object.values(tonvella).map((type) => type.name),
    ['ProcessFileDirectory', 'ThumbnailCacheConstructor', 'FalloffProfileConstructor'],
  );
});

test('a wrong argument throws, does nothing, and leaves nothing that keeps Node alive', (t) => {
  const roll = new Roll(temporaryFolder(t));
  const { directory, thumbnails } = roll;
  const never = () => assert.fail('called back');
  const filename = 'String argument for filename expected';
  const cases = [
    ...Object.values(tonvella).map((type) => [() => new type(42), 'String argument for path expected']),
    [() => directory.getProcessFile(), filename],
    [() => directory.getProcessFileProperties(null), filename],
    [
      () => directory.setProcessFileProperties('a.tif', {}),
      'setProcessFileProperties, string arguments for filename and properties JSON expected',
    ],
    [
      () => directory.makeProcessFileWithAutoSettings('a.tif'),
      'makeProcessFileWithAutoSettings: string arguments for filename and process type expected',
    ],
    [() => directory.applyProcessFileProperties(['a.tif', 1], '{}'), /string/],
    [() => directory.applyAutoSettingsWithoutSaving('a.tif', '{}', 'yes'), /boolean/],
    [() => directory.adjustProcessFileAdjustment(['a.tif'], 0, '1'), /number/],
    [() => directory.exportImageFile('a.tif', roll.folder, 'jpeg', 8, never), /number/],
    [() => directory.getImageTexture16F('a.tif', 0, never), /boolean/],
    [() => thumbnails.getThumbnail(7, 128, never), /string/],
  ];
  for (const [call, message] of cases) assert.throws(call, { name: 'TypeError', message });
  assert.throws(() => directory.exportImageFile('a.tif', roll.folder, 1, 8, 'no function'), Error);
  assert.throws(() => directory.revertFiles('a.tvlp'), Error);

  directory.shutdownQueues();
  assert.equal(directory.hasChanged(), false);
});

test('a module that is not built, or is broken, says what to do', (t) => {
  const folder = temporaryFolder(t);
  fs.copyFileSync(path.join(root, 'index.js'), path.join(folder, 'index.js'));
  const load = () => runHost(`require(${JSON.stringify(folder)})`).stderr;
  assert.match(load(), /has not been built.\nRun scripts\/setup/);
  fs.mkdirSync(path.join(folder, 'build'));
  fs.writeFileSync(path.join(folder, 'build/node-tonvella.node'), '');
  assert.match(load(), /could not be loaded.*\nRun scripts\/setup/);
});

const runExample = (...args) =>
  spawnSync(process.execPath, [path.join(root, 'examples/develop.js'), ...args], { encoding: 'utf8' });

test('the example develops a folder, and does so again without a second process file', (t) => {
  const folder = temporaryFolder(t);
  makeNegative(path.join(folder, 'frame.dng'));
  fs.writeFileSync(path.join(folder, 'torn.jpg'), '');
  for (let run = 0; run < 2; run++) {
    const printed = runExample(folder).stdout;
    assert.match(printed, /^\[1\/2] frame.dng: developed\n\[2\/2] torn.jpg: failed.*\nThe positives .*\n.*\.log\n$/);
    assert.deepEqual(fs.readdirSync(folder), ['frame.dng', 'frame.tvlp', 'positives', 'torn.jpg']);
  }
  assert.deepEqual(jpegSize(fs.readFileSync(path.join(folder, 'positives/frame.dng.jpg'))), [96, 64]);
});

test('the example takes a process, and is not misled by a holder', async (t) => {
  const roll = new Roll(temporaryFolder(t));
  const inFrame = (x, y) => Math.abs(x - 48) < 30 && Math.abs(y - 32) < 20;
  const negative = (holder) => encodeTiff(96, 64, (x, y) => Array(3).fill(inFrame(x, y) ? 25000 + 100 * x : holder));
  fs.writeFileSync(roll.path('black.tif'), negative(300));
  fs.writeFileSync(roll.path('white.tif'), negative(65000));
  assert.equal(runExample(roll.folder, 'process.BWNegative.2023').status, 0);
  const [black, white] = ['black.tvlp', 'white.tvlp'].map((name) => roll.settings(name).process);
  assert.deepEqual([black.class, black.properties.exposure], ['process.BWNegative.2023', white.properties.exposure]);
});

test('the example says plainly what it can and cannot do', (t) => {
  const [torn, locked] = [temporaryFolder(t), temporaryFolder(t)];
  fs.writeFileSync(path.join(torn, 'torn.jpg'), '');
  fs.chmodSync(locked, 0o555);
  const cases = [
    [['--help'], 0, /^"npm start .*process\.RA4.*\n$/],
    [[torn, 'process.Cyanotype'], 1, /^"npm start .*\n$/],
    [[locked], 1, /^.* is read-only.*\n$/],
    [[torn], 1, /failed.*\nNothing could be developed\n/],
  ];
  for (const [args, code, text] of cases) {
    const { status, stdout, stderr } = runExample(...args);
    assert.match(stdout + stderr, text);
    assert.equal(status, code);
  }
});

test("the README's snippets run, and can be repeated", (t) => {
  const folder = temporaryFolder(t);
  fs.mkdirSync(path.join(folder, 'photos/roll-12'), { recursive: true });
  fs.mkdirSync(path.join(folder, 'node_modules'));
  fs.symlinkSync(root, path.join(folder, 'node_modules/tonvella'));
  makeNegative(path.join(folder, 'photos/roll-12/frame-01.dng'));
  const snippets = fs.readFileSync(path.join(root, 'README.md'), 'utf8').match(/(?<=```js\n)[^]*?(?=```)/g);
  const roll = new Roll(path.join(folder, 'photos/roll-12'));
  const run = (program) => {
    const { status, stderr } = spawnSync(process.execPath, ['--eval', program], { cwd: folder, encoding: 'utf8' });
    assert.equal(status, 0, stderr);
    return roll.settings('frame-01.tvlp');
  };
  assert.deepEqual(run(snippets[0]), run(snippets[0]));
  assert.equal(run(snippets.join('')).process.properties.filmProfile.properties.name, 'Kodak Ektar 100');
  assert.deepEqual(fs.readdirSync(roll.folder), ['frame-01.dng', 'frame-01.tvlp']);
});

test('an install that lacks a system package names it, with the command', (t) => {
  const env = { PATH: process.env.PATH, PKG_CONFIG_LIBDIR: temporaryFolder(t) };
  const { status, stderr } = spawnSync(path.join(root, 'scripts/install'), { env, encoding: 'utf8' });
  assert.equal(status, 1);
  assert.match(stderr, /sudo apt-get install .*libraw-dev/);
});
