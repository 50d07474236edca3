'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { test } = require('node:test');

const { Roll, jpegSize, programFor, runHost, temporaryFolder } = require('./support');

/** Starts work on every kind of thread, then ends as it is told to. */
function busyHost({ Roll, withFields }, folder, ending, delay) {
  const roll = new Roll(folder);
  for (let i = 0; i < 5; i++) roll.export('a.tvlp');
  for (const name of ['a.tvlp', 'a.dng']) roll.thumbnail(name);
  roll.texture('a.dng');
  roll.directory.applyProcessFileProperties(['a.tvlp'], '{}', true);
  roll.directory.applyProcessFileProperties(['a.tvlp'], withFields({ sharpening: 0.77 }));
  const end = () => eval(ending);
  if (delay > 0) setTimeout(end, delay);
  else end();
}

function inWorker(program, { onMessage = '', loadHere = false } = {}) {
  return `${loadHere ? programFor(() => {}) : ''};
    const worker = new (require('node:worker_threads').Worker)(${JSON.stringify(program)}, { eval: true });
    worker.on('message', () => { ${onMessage} });`;
}

const tellParent = "require('node:worker_threads').parentPort.postMessage(0)";
const endings = {
  'at its natural end': [0, (busy) => busy('')],
  'on process.exit()': [3, (busy) => busy('process.exit(3)')],
  'on an uncaught exception': [1, (busy) => busy('throw new Error()')],
  'on an exception in a callback': [1, (busy) => busy('roll.directory.getImageTexture16F("", true, () => null.x)')],
  'with its only worker terminated': [0, (busy) => inWorker(busy(tellParent), { onMessage: 'worker.terminate()' })],
  'with a worker terminated beside the main thread': [
    0,
    (busy) => inWorker(busy(tellParent), { onMessage: 'worker.terminate()', loadHere: true }),
  ],
  'on process.exit() while a worker is busy': [
    3,
    (busy) => inWorker(busy(tellParent), { onMessage: 'process.exit(3)', loadHere: true }),
  ],
  'when an exit listener starts the work': [
    3,
    (busy) => `${programFor(() => {})}; process.on('exit', () => ${busy('')}); process.exit(3)`,
  ],
  'when an earlier exit listener exits': [
    4,
    (busy) => `process.on('exit', () => process.exit(4)); ${busy('process.exit(3)')}`,
  ],
  'when an earlier exit listener throws': [1, (busy) => `process.on('exit', () => null.x); ${busy('null.x')}`],
  'when the handler of an uncaught exception throws': [
    7,
    (busy) => `process.on('uncaughtException', () => null.x); ${busy('null.x')}`,
  ],
  'with all listeners removed': [3, (busy) => busy('process.removeAllListeners(); process.exit(3)')],
};

for (const [how, [code, program]] of Object.entries(endings)) {
  test(`the host ends cleanly ${how}, with its edits saved`, (t) => {
    const roll = new Roll(temporaryFolder(t));
    const name = roll.add('a.dng', 1200, 800);
    const unedited = fs.readFileSync(roll.path(name));
    for (const delay of [0, 250]) {
      fs.writeFileSync(roll.path(name), unedited);
      const { exit, stderr } = runHost(program((ending) => programFor(busyHost, roll.folder, ending, delay)));
      assert.equal(exit, code, stderr);
      assert.equal(roll.savedFields(name).sharpening, 0.77);
      for (const file of fs.readdirSync(roll.folder)) {
        assert.match(file, /^(a\.dng|a\.tvlp|a\.dng\.jpg|thumbnails\.db)$/);
        if (file.endsWith('.jpg')) assert.deepEqual(jpegSize(fs.readFileSync(roll.path(file))), [1200, 800]);
      }
    }
  });
}

test('a host whose standard output nobody reads goes on', (t) => {
  const roll = new Roll(temporaryFolder(t));
  roll.add('a.tif');
  function host({ Roll }, folder) {
    const { directory } = new Roll(folder);
    for (let i = 0; i < 200; i++) directory.rotateClockwise('a.tvlp');
  }
  execFileSync('mkfifo', [roll.path('pipe')]);
  const pipe = fs.openSync(roll.path('pipe'), 'r+');
  t.after(() => fs.closeSync(pipe));
  assert.equal(runHost(programFor(host, roll.folder), { stdout: pipe, timeout: 30_000 }).exit, 0);
});

test('memory, threads and file handles stay level over 500 rounds of work', (t) => {
  async function host({ Roll }, folder) {
    const fs = require('node:fs');
    const { setTimeout } = require('node:timers/promises');
    async function usageAfter(rounds) {
      for (let i = 0; i < rounds; i++) {
        const roll = new Roll(folder);
        roll.directory.adjustProcessFileAdjustment(['a.tvlp'], 0, i % 2 ? 1 : -1);
        roll.directory.applyProcessFileProperties(['a.tvlp'], '{}');
        const [jpeg, written] = await Promise.all([
          roll.thumbnail('a.tvlp'),
          roll.export('a.tvlp'),
          roll.texture('a.dng'),
        ]);
        if (jpeg.length === 0 || !written) throw new Error(`Round ${i} failed`);
        roll.directory.shutdownQueues();
        gc();
      }
      for (let i = 0; i < 3; i++) await setTimeout(100).then(() => gc());
      const [threads, handles] = ['task', 'fd'].map((name) => fs.readdirSync(`/proc/self/${name}`).length);
      return { threads, handles, mebibytes: process.memoryUsage.rss() / 2 ** 20 };
    }
    console.error(JSON.stringify([await usageAfter(100), await usageAfter(400)]));
  }
  const roll = new Roll(temporaryFolder(t));
  roll.add('a.dng', 300, 200);
  const { exit, stderr } = runHost(programFor(host, roll.folder), { flags: ['--expose-gc'], timeout: 600_000 });
  assert.equal(exit, 0, stderr);
  t.diagnostic(stderr.trim());
  const [warm, last] = JSON.parse(stderr);
  assert.ok(last.threads <= warm.threads && last.handles <= warm.handles, stderr);
  // The smallest thing that a round makes, its 150 × 100 preview, would come to 46 MiB if it leaked.
  assert.ok(last.mebibytes < warm.mebibytes + 30, stderr);
});

test('open folders share one watching thread, and opening one again watches nothing more', (t) => {
  const { ProcessFileDirectory } = require('./support');
  const inotify = (fd) => {
    try {
      return fs.readlinkSync(`/proc/self/fd/${fd}`).includes('inotify');
    } catch {
      return false; // the descriptor that lists them
    }
  };
  const usage = () => [
    fs.readdirSync('/proc/self/task').length,
    fs.readdirSync('/proc/self/fd').filter(inotify).length,
  ];
  const parent = temporaryFolder(t);
  const [threadsBefore, instancesBefore] = usage();
  const directories = [];
  for (let i = 0; i < 300; i++) {
    for (const spelling of [`${parent}/${i}`, `${parent}/${i}/`]) directories.push(new ProcessFileDirectory(spelling));
  }
  const [threads, instances] = usage();
  const counts = `${threads} threads and ${instances} inotify instances, from ${threadsBefore} and ${instancesBefore}`;
  assert.ok(threads <= threadsBefore + 1 && instances <= instancesBefore + 1, counts);
  assert.equal(directories.length, 600);
});
