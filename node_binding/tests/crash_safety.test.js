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

test('execFun survives hostile argument arrays: huge ones, getters that tear the handle down, a throwing engine', async () => {
  // Each case: arguments built for a live handle, the entry called, what execFun answers.
  const cases = [
    ['a length of 2**32 - 1 is refused without converting anything', 'CloseRoom', () => new Array(2 ** 32 - 1), undefined],
    ['a getter that destroys the handle: the call still ends on a live wrapper', 'SendCustomMessage', (handle) => {
      const args = ['hello', ''];
      Object.defineProperty(args, 1, { get() { addon.destroyConfEngine(handle); return ''; } });
      return args;
    }, 0],
    ['a getter that calls UnInit: the entry finds no engine', 'SendCustomMessage', (handle) => {
      const args = ['hello', ''];
      Object.defineProperty(args, 0, { get() { exec(handle, 'UnInit'); return 'hello'; } });
      return args;
    }, -1],
    ['a getter in the share options that destroys the handle', 'StartScreenShare', (handle) => [1, 0, {
      get excludeWindowList() { addon.destroyConfEngine(handle); return [5]; },
    }], 0],
  ];
  for (const [name, method, build, expected] of cases) {
    const handle = await signedIn();
    assert.equal(exec(handle, method, build(handle)), expected, name);
    try { addon.destroyConfEngine(handle); } catch { /* already destroyed by the case */ }
    assert.equal(fake.liveEngines(), 0, name);
  }

  const handle = await signedIn({ script: { throws: { JoinRoom: 'engine broke' } } });
  assert.throws(() => exec(handle, 'JoinRoom', ['r', '']), { message: 'engine broke' });
  assert.equal(exec(handle, 'LeaveRoom'), 0, 'the handle works on after the error');
  addon.destroyConfEngine(handle);
  fake.script('{}');
});

test('a listener that destroys its handle while a batch is delivered', async () => {
  const handle = await signedIn();
  let batches = 0;
  await new Promise((resolve) => {
    addon.setEventListener(handle, (events) => {
      batches += 1;
      assert.ok(events.length > 0);
      addon.destroyConfEngine(handle);
      resolve();
    });
    fake.pour(handle, 2);
  });
  assert.equal(batches, 1);
  assert.equal(fake.liveEngines(), 0);
});
