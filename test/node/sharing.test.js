'use strict';

// The engine is not alone with its folders: they are synced, restored, linked and protected.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const { Roll, ThumbnailCache, jpegSize, makeNegative, temporaryFolder, withFields } = require('./support');

const orientation = (roll, name) => roll.settings(name).cropRotate.properties.orientation;

test('paths mean what they meant when they were given', async (t) => {
  const [first, second] = [0, 1].map(() => new Roll(temporaryFolder(t)));
  for (const { folder } of [first, second]) {
    fs.mkdirSync(`${folder}/roll`);
    makeNegative(`${folder}/roll/a.tif`);
  }
  fs.writeFileSync(second.path('roll/a.tvlp'), 'work');
  fs.symlinkSync('roll', first.path('link'));
  const home = process.cwd();
  t.after(() => process.chdir(home));

  process.chdir(first.folder);
  const roll = new Roll('link');
  const answers = [roll.export('a.tif', { folder: '.' }), roll.thumbnail('a.tvlp')];
  process.chdir(second.folder);
  assert.deepEqual([await answers[0], jpegSize(await answers[1])], [1, [96, 64]]);
  fs.rmSync(first.path('link'));
  fs.symlinkSync(second.path('roll'), first.path('link'));

  new Roll(first.path('roll')).directory.revertFiles(['a.tvlp']);
  assert.deepEqual(fs.readdirSync(first.path('roll')), ['a.tif', 'thumbnails.db']);
  assert.deepEqual(fs.readdirSync(second.folder, { recursive: true }), ['roll', 'roll/a.tif', 'roll/a.tvlp']);
});

test('a file that another program has replaced is read again', async (t) => {
  const roll = new Roll(temporaryFolder(t));
  const { directory } = roll;
  roll.add('a.tif');
  roll.add('b.tif', 64, 96);
  directory.setProcessFileProperties('b.tvlp', withFields({ contrast: 0.25 }));
  assert.deepEqual(jpegSize(await roll.thumbnail('a.tvlp')), [96, 64]);

  fs.renameSync(roll.path('b.tvlp'), roll.path('a.tvlp'));
  assert.deepEqual(jpegSize(await roll.thumbnail('a.tvlp')), [64, 96]);
  directory.rotateClockwise('a.tvlp');
  assert.equal(roll.savedFields('a.tvlp').contrast, 0.25);
  directory.flipHorizontally('a.tif');
  assert.deepEqual([orientation(roll, 'a.tvlp'), orientation(roll, 'a-2.tvlp')], [6, 2]);

  // In place, and of the same size: the last byte is the format's version.
  const later = fs.readFileSync(roll.path('a.tvlp'));
  later[later.length - 1] = 2;
  fs.writeFileSync(roll.path('a.tvlp'), later);
  assert.throws(() => directory.rotateClockwise('a.tvlp'), /couldn't be read/);
  assert.deepEqual(fs.readFileSync(roll.path('a.tvlp')), later);

  const exported = roll.export('a-2.tvlp');
  fs.rmSync(roll.path('a-2.tvlp'));
  assert.throws(() => directory.rotateClockwise('a-2.tvlp'), /doesn't exist/);
  await exported;
});

test('saving respects write protection, owners and links', async (t) => {
  const roll = new Roll(temporaryFolder(t));
  const name = roll.add('a.tif');
  fs.writeFileSync(roll.path('a.tif.jpg'), 'kept');
  for (const file of [name, 'a.tif.jpg']) fs.chmodSync(roll.path(file), 0o444);
  assert.throws(() => roll.directory.rotateClockwise(name), /Permission denied/);
  assert.equal(await roll.export(name), 0);

  fs.mkdirSync(roll.path('archive'));
  for (const file of [name, 'a.tif.jpg']) {
    fs.chmodSync(roll.path(file), 0o640);
    fs.renameSync(roll.path(file), roll.path(`archive/${file}`));
    fs.symlinkSync(`archive/${file}`, roll.path(file));
  }
  const owner = process.getuid() === 0 ? [1234, 5678] : [process.getuid(), process.getgroups().at(-1)];
  fs.chownSync(roll.path(name), ...owner);
  roll.directory.rotateClockwise(name);
  assert.equal(orientation(roll, `archive/${name}`), 6);
  const { uid, gid, mode } = fs.statSync(roll.path(name));
  assert.deepEqual([uid, gid, mode & 0o777], [...owner, 0o640]);

  assert.equal(await roll.export(name), 1);
  assert.equal(fs.readFileSync(roll.path('archive/a.tif.jpg'), 'utf8'), 'kept');
});

test('caches that share a database answer every request', async (t) => {
  const roll = new Roll(temporaryFolder(t));
  makeNegative(roll.path('0.jpg'));
  const sources = Array.from({ length: 30 }, (_, i) => roll.path(`${i}.jpg`));
  for (const source of sources.slice(1)) fs.linkSync(sources[0], source);
  const requests = [0, 1, 2].flatMap(() => {
    const cache = new ThumbnailCache(roll.path('shared.db'));
    return sources.map((source) => new Promise((resolve) => cache.getThumbnail(source, 128, resolve)));
  });
  assert.equal((await Promise.all(requests)).filter((jpeg) => jpeg.length === 0).length, 0);
});

test('textures and exports follow links inside the folder, and none that lead out', async (t) => {
  const base = temporaryFolder(t);
  const at = (name) => path.join(base, name);
  for (const folder of ['private', 'elsewhere', 'out', 'roll/sub']) fs.mkdirSync(at(folder), { recursive: true });
  makeNegative(at('private/a.tif'), 80, 40);
  const roll = new Roll(at('roll'));
  const name = roll.add('sub/a.tif');
  fs.symlinkSync('sub/a.tif', roll.path('inside.tif'));
  fs.symlinkSync('../private/a.tif', roll.path('outside.tif'));
  fs.symlinkSync('../private', roll.path('away'));
  fs.symlinkSync('../elsewhere', at('out/sub'));
  fs.symlinkSync('roll', at('via'));

  const rows = async (someRoll, source) => (await someRoll.texture(source)).mat.rows;
  assert.deepEqual(
    await Promise.all(['inside.tif', 'sub/a.tif', 'outside.tif', 'away/a.tif'].map((source) => rows(roll, source))),
    [64, 64, 0, 0],
  );
  assert.equal(await rows(new Roll(at('via')), 'inside.tif'), 64);
  assert.deepEqual([await roll.export(name, { folder: at('out') }), await roll.export(name)], [0, 1]);

  // The stored input, as a received folder may have it: through a link out.
  fs.renameSync(roll.path('sub'), roll.path('kept'));
  fs.symlinkSync('../private', roll.path('sub'));
  assert.deepEqual([await roll.export(name), await roll.export(name, { folder: at('out') })], [0, 0]);
  assert.deepEqual(
    ['private', 'elsewhere', 'out'].map((folder) => fs.readdirSync(at(folder))),
    [['a.tif'], [], ['sub']],
  );
  assert.deepEqual(fs.readdirSync(roll.path('kept')), ['a.tif', 'a.tif.jpg']);
});
