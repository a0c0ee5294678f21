// An engine made in a worker thread ends with the worker: its engine stops and everything it
// held (its threads, its queue) is given back, whether the worker is terminated or ends by itself.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Worker } = require('node:worker_threads');
const { addon, fake, logRoot } = require('./helpers');

const threads = () => Number(/^Threads:\s+(\d+)/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Three busy engines, one with pushed events; the worker says "busy" once their queues have grown.
// With "stay", it keeps running (the pushed engine holds its loop) until terminated.
const workerSource = `
const { parentPort, workerData } = require('node:worker_threads');
const addon = require(workerData.addonFile);
const handles = [0, 1, 2].map(() => addon.createConfEngine());
for (const handle of handles) {
  addon.execFun(handle, 'Init', ['http://127.0.0.1:9', workerData.logRoot, 'w', 'p', 'W']);
  addon.fake.pour(handle, 2);
}
if (workerData.stay) addon.setEventListener(handles[0], () => {});
setTimeout(() => parentPort.postMessage(handles.map((h) => addon.fake.queueSize(h))), 300);
`;

async function runWorker(stay) {
  const worker = new Worker(workerSource, {
    eval: true,
    workerData: { addonFile: require.resolve(process.env.ZENTO_FAKE_ADDON || require('node:path').join(process.env.ZENTO_BIN_DIR || `${__dirname}/../../build/bin`, 'ZentoConferenceNodeExtFake.node')), logRoot, stay },
  });
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  const sizes = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  assert.ok(sizes.some((size) => size > 1000), `the engines were busy: ${sizes}`);
  if (stay) {
    await pause(200);
    assert.equal(fake.liveEngines(), 3, 'a pushed engine keeps its worker alive');
    await worker.terminate();
  }
  await exited;
}

async function settles(read, target, what) {
  let value = read();
  for (let i = 0; i < 100 && value > target; ++i) {
    await pause(20);
    value = read();
  }
  assert.ok(value <= target, `${what}: ${value} > ${target}`);
}

test('engines made in a worker stop with it; threads and memory come back', async () => {
  await runWorker(false);  // the first worker sets up what workers share for the rest of the process
  const threadsBefore = threads();
  const heapBefore = fake.heapInUse();
  for (const stay of [false, true]) {
    await runWorker(stay);
    assert.equal(fake.liveEngines(), 0, stay ? 'terminated worker' : 'worker that ended by itself');
    await settles(threads, threadsBefore, 'threads');
    await settles(() => fake.heapInUse(), heapBefore + 4 * 1024 * 1024, 'heap in use');
  }
  assert.ok(addon.createConfEngine(), 'the add-on works on in the main thread');
});
