// Handles and engines over time: Init, a second Init, UnInit, destroyConfEngine, stale handles,
// and the add-on's log file.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { addon, fake, exec, calls, raise, logText, eventsUntil, signedIn, logRoot } = require('./helpers');

test('Init signs in with the log folder and root host, then reports the result as an event', async () => {
  fake.script(JSON.stringify({}));
  const handle = addon.createConfEngine();
  assert.equal(exec(handle, 'SetLogTag', ['shell']), 0);
  assert.equal(exec(handle, 'Init', ['https://meet.example', logRoot, 'u-7', 'pw', 'Ann']), 0);
  const events = await eventsUntil(handle, (seen) => seen.length > 0);
  assert.deepEqual(events, [{ key: 'Init', parms: [0] }]);
  const folder = path.join(logRoot, 'shell_u-7');
  assert.deepEqual(calls(handle), [
    ['SetLogFilePath', folder], ['SetRootHost', 'https://meet.example'], ['Init', 'u-7', 'Ann', 'pw'], ['EnableExternalRender', true],
  ]);
  const logFile = fake.logPath(handle);
  assert.equal(path.dirname(logFile), path.join(folder, 'ZentoConferenceNodeExt'));
  assert.match(path.basename(logFile), /^ZTNodeExt_\d{6}\.\d{1,3}\.log$/);
  const log = logText(handle);
  assert.match(log, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{1,3} \[\d+\]\[:ZentoNodeConferenceEngine::Init:\d+\]\[INFO\]SetLogFilePath:/m);
  assert.match(log, /\[INFO\]SetRootHost:https:\/\/meet\.example\n[^]*\[INFO\]Init name:Ann\n/);
  assert.match(log, /\[:ZentoNodeConferenceEngine::Init::<lambda_1>::operator \(\):\d+\]\[INFO\]method return 0\n/);
  assert.doesNotMatch(log, /pw/, 'the password is not logged');
  addon.destroyConfEngine(handle);
});

test('a refused sign-in is reported without turning external rendering on', async () => {
  const handle = await signedIn({ script: { initResult: 4 } });
  assert.deepEqual(calls(handle), []);
  addon.destroyConfEngine(handle);
  const again = addon.createConfEngine();
  exec(again, 'Init', ['h', logRoot, 'u', 'p', 'n']);
  assert.deepEqual(await eventsUntil(again, (seen) => seen.length > 0), [{ key: 'Init', parms: [4] }]);
  addon.destroyConfEngine(again);
});

test('a second Init stops the first engine and keeps writing to the first log file', async () => {
  const handle = await signedIn({ user: 'first' });
  const firstLog = fake.logPath(handle);
  raise(handle, 'OnRoomStateChange', ['r', 'first'], [3]);
  assert.equal(exec(handle, 'Init', ['h', logRoot, 'second', 'p', 'n']), 0);
  assert.equal(fake.liveEngines(), 1, 'the first engine is gone');
  assert.equal(fake.logPath(handle), firstLog);
  await eventsUntil(handle, (seen) => seen.some((e) => e.key === 'Init'));
  assert.ok(logText(handle).includes(`[INFO]SetLogFilePath:${path.join(logRoot, '_second')}\n`));
  addon.destroyConfEngine(handle);
  assert.equal(fake.liveEngines(), 0);
});

test('Init with the wrong count answers undefined but marks the wrapper initialised', () => {
  const handle = addon.createConfEngine();
  assert.equal(exec(handle, 'Init', []), undefined);
  assert.equal(exec(handle, 'UnInit'), 0);
  assert.equal(exec(handle, 'UnInit'), -1);
  addon.destroyConfEngine(handle);
});

test('UnInit stops and destroys the engine; Init afterwards starts a new one', async () => {
  const handle = await signedIn();
  assert.equal(fake.liveEngines(), 1);
  assert.equal(exec(handle, 'UnInit'), 0);
  assert.equal(fake.liveEngines(), 0);
  assert.equal(exec(handle, 'CloseRoom'), -1, 'no engine after UnInit');
  assert.match(logText(handle), /\[INFO\] UnInit args:\n.*\[INFO\] DestroyConfEngine args:\n/);
  exec(handle, 'Init', ['h', logRoot, 'me', 'p', 'n']);
  await eventsUntil(handle, (seen) => seen.some((e) => e.key === 'Init'));
  assert.equal(exec(handle, 'CloseRoom'), 0);
  addon.destroyConfEngine(handle);
});

test('a handle used after destroyConfEngine is refused like a bad handle', async () => {
  const stale = await signedIn();
  addon.destroyConfEngine(stale);
  const fresh = await signedIn(); // may well reuse the freed wrapper's memory
  for (const use of [() => addon.execFun(stale, 'CloseRoom', []), () => addon.loadNodeEvents(stale), () => addon.destroyConfEngine(stale)])
    assert.throws(use, { name: 'TypeError', message: 'Expected an object as the first argument' });
  assert.deepEqual(calls(fresh), [], 'the stale handle never reaches the newer wrapper');
  assert.equal(exec(fresh, 'CloseRoom'), 0);
  addon.destroyConfEngine(fresh);
});

test('GetSDKVersion answers the engine version; GetLogPath the documents folder of the program', () => {
  const handle = addon.createConfEngine();
  assert.match(exec(handle, 'GetSDKVersion', ['/opt/shell', '28.1.0']), /^\d+\.\d+\.\d+\.\d+$/);
  const folder = exec(handle, 'GetLogPath');
  assert.equal(folder, path.join(logRoot, 'Documents', path.parse(process.execPath).name));
  assert.ok(fs.statSync(folder).isDirectory(), 'the folder is created');
  addon.destroyConfEngine(handle);
});
