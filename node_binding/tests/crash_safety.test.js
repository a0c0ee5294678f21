// Engines that keep raising events and frames while JavaScript tears them down. Run under
// AddressSanitizer too, where touching a freed wrapper, sink, queue or frame store is fatal.
'use strict';
const nodeTest = require('node:test');
const assert = require('node:assert/strict');

const skip = process.env.ZENTO_CRASH_SAFETY_SKIP;
if (skip) console.log(`crash safety under AddressSanitizer skipped: ${skip}`);
const test = skip ? (name, fn) => nodeTest.test(name, { skip }, fn) : nodeTest.test;
const { addon, fake, exec, signedIn, logRoot } = skip ? {} : require('./helpers');

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('destroyConfEngine while events and frames pour in', async () => {
  for (let round = 0; round < 5; ++round) {
    const handle = await signedIn();
    fake.pour(handle, 4);
    await pause(20);
    addon.loadNodeEvents(handle);
    exec(handle, 'GetVideoFrame', ['pour0', 64, 48, 0, Buffer.alloc(64 * 48 * 3 / 2)]);
    addon.destroyConfEngine(handle);
    assert.equal(fake.liveEngines(), 0);
  }
});

test('repeated Init and UnInit while events and frames pour in', async () => {
  const handle = await signedIn();
  for (let round = 0; round < 10; ++round) {
    fake.pour(handle, 3);
    await pause(5);
    if (round % 2) {
      assert.equal(exec(handle, 'UnInit'), 0);
      assert.deepEqual(addon.loadNodeEvents(handle), [], 'nothing raised before the stop is left behind');
    }
    exec(handle, 'Init', ['h', logRoot, 'me', 'p', 'n']);
    assert.equal(fake.liveEngines(), 1);
  }
  addon.destroyConfEngine(handle);
  assert.equal(fake.liveEngines(), 0);
});
